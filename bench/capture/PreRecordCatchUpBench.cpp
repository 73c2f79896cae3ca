// What catching up a JPEG camera's pre-record costs when Record is pressed: 30 s of 1280x720 JPEGs kept as
// they came, each decoded (JpegUnitDecoder) and encoded at the camera's size (MP4Encoder, an Encoded track
// timed by arrival), as the record thread does before it reaches the live pictures. The anchor is the 30 s
// of real time those pictures cover: the catch-up has to run faster than that to ever reach them.
// Prints figures; asserts nothing. Usage: prerecord_catch_up_bench [SECONDS] (30).
#include "CameraStreams.h"
#include "CpuClock.h"
#include "capture/CaptureTestSupport.h"
#include "capture/JpegUnitDecoder.h"
#include "capture/MP4Encoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    ScratchFolders folders;
    std::vector<AccessUnit> units = CameraJpegUnits(folders.temp, seconds);
    if (units.empty()) {
        std::printf("FFmpeg made no JPEGs\n");
        return 1;
    }
    size_t bytes = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        units[i].arrivalUs = 1'000'000 + static_cast<int64_t>(i) * kPictureUs;
        bytes += units[i].bytes.size();
    }
    const double covers = static_cast<double>(units.size()) / kCameraFps;

    const double cpuStart = ProcessCpuSeconds();
    const auto wallStart = Clock::now();
    JpegUnitDecoder decoder;
    MP4Encoder encoder;
    const StorageResult opened = encoder.OpenNewFile(folders.media / "catch-up.mp4", RecordSize::Camera);
    if (!opened) {
        std::printf("cannot open the file: %s\n", opened.message.c_str());
        return 1;
    }
    encoder.SetPlayFrom(units.front().arrivalUs);
    double decodeCpu = 0;
    int decoded = 0;
    for (const AccessUnit& unit : units) {
        const double before = ThreadCpuSeconds();
        RecordFramePtr frame = decoder.Decode(unit);
        decodeCpu += ThreadCpuSeconds() - before;
        if (!frame)
            continue;
        ++decoded;
        if (encoder.width == 0 && !encoder.BeginTrack(TrackKind::Encoded, frame->width, frame->height)) {
            std::printf("x264 cannot be set up: %s\n", encoder.failure().message.c_str());
            return 1;
        }
        encoder.EncodePicture(*frame);
    }
    encoder.EndHeldPicture(units.back().arrivalUs + kPictureUs);
    const StorageResult finished = encoder.CloseFile();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;

    std::printf("Catch-up of %.0f s of %dx%d JPEGs (%zu pictures, %.1f MB, %.1f Mbit/s), decoded and encoded at "
                "the camera's size\n",
                covers, kCameraWidth, kCameraHeight, units.size(), static_cast<double>(bytes) / (1 << 20),
                static_cast<double>(bytes) * 8 / covers / 1e6);
    std::printf("  wall %.2f s (%.3f of real time, %.1fx faster)  CPU %.2f s (%.3f of one core over the real time; "
                "decoding %.2f s, %.2f ms a picture)\n",
                wall, wall / covers, covers / wall, cpu, cpu / covers, decodeCpu,
                decoded > 0 ? decodeCpu * 1000 / decoded : 0.0);
    std::printf("  file: %s, %d pictures decoded, %.2f s long\n",
                finished ? finished.path.filename().c_str() : finished.message.c_str(), decoded,
                finished ? FileSeconds(finished.path) : 0.0);
    return 0;
}
