// What the pre-record costs in memory: 30 s of a 1280x720 camera at 25 pictures a second kept by the
// CameraUnitQueue, H.264 and JPEG, against the bytes of 30 s of the stream itself (the anchor: the buffer
// should cost about what the stream is). 40 s of pictures go in with arrivals 40 ms apart, as the
// pipeline hands them on while no recording runs. Prints figures; asserts nothing. Usage:
// prerecord_memory_bench [WINDOW_SECONDS [FED_SECONDS]] (30, 40).
#include "CameraStreams.h"
#include "capture/CaptureTestSupport.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

struct Kept {
    size_t keptBytes = 0;
    double keptSeconds = 0;
    double residentGrowthMb = 0;
    double peakGrowthMb = 0;
    double afterReleaseMb = 0;
};

Kept KeepAll(const std::vector<AccessUnit>& units, int64_t windowUs)
{
    // What earlier cases freed goes back to the system first, so that this one's growth is its own.
    malloc_trim(0);
    Kept kept;
    const double before = ResidentMb();
    {
        CameraUnitQueue queue;
        queue.SetWindow(windowUs);
        int64_t arrivalUs = 1'000'000;
        for (size_t i = 0; i < units.size(); ++i) {
            // A copy, as the pipeline makes of each picture it hands on.
            AccessUnit unit = units[i];
            unit.arrivalUs = arrivalUs;
            queue.Keep(std::move(unit));
            arrivalUs += kPictureUs;
            if (i % kCameraFps == 0)
                kept.peakGrowthMb = std::max(kept.peakGrowthMb, ResidentMb() - before);
        }
        kept.keptBytes = queue.keptBytes();
        kept.keptSeconds = static_cast<double>(arrivalUs - kPictureUs - queue.keptSinceUs()) / 1e6;
        kept.residentGrowthMb = ResidentMb() - before;
        kept.peakGrowthMb = std::max(kept.peakGrowthMb, kept.residentGrowthMb);
    }
    malloc_trim(0);
    kept.afterReleaseMb = ResidentMb() - before;
    return kept;
}

// The bytes of the stream's last `seconds`: what the camera sends in that time.
size_t StreamBytes(const std::vector<AccessUnit>& units, double seconds)
{
    const size_t count = std::min(units.size(), static_cast<size_t>(seconds * kCameraFps));
    size_t bytes = 0;
    for (size_t i = units.size() - count; i < units.size(); ++i)
        bytes += units[i].bytes.size();
    return bytes;
}

constexpr double kMb = 1 << 20;

} // namespace

int main(int argc, char** argv)
{
    const double windowSeconds = argc > 1 ? std::atof(argv[1]) : 30;
    const int fedSeconds = argc > 2 ? std::atoi(argv[2]) : 40;
    ScratchFolders folders;
    // Made and read before any measurement: the stream itself is the camera's, not the buffer's.
    const std::vector<AccessUnit> h264 = CameraH264Units(folders.temp, fedSeconds);
    const std::vector<AccessUnit> jpeg = CameraJpegUnits(folders.temp, fedSeconds);

    std::printf("Pre-record of %.0f s, %dx%d at %d pictures/s, %d s of pictures fed (MB of 2^20 bytes)\n",
                windowSeconds, kCameraWidth, kCameraHeight, kCameraFps, fedSeconds);
    for (const bool isJpeg : {false, true}) {
        const std::vector<AccessUnit>& units = isJpeg ? jpeg : h264;
        if (units.empty()) {
            std::printf("  %s: FFmpeg made no pictures\n", isJpeg ? "JPEG" : "H.264");
            continue;
        }
        const Kept kept = KeepAll(units, static_cast<int64_t>(windowSeconds * 1e6));
        const double anchor = static_cast<double>(StreamBytes(units, windowSeconds));
        std::printf("  %-6s stream %5.2f Mbit/s, %.0f s of it %6.1f MB | kept %6.1f MB over %.2f s (kept / stream "
                    "= %.2f) | resident growth %6.1f MB (/ stream = %.2f), peak %6.1f MB, after the queue is gone "
                    "%+.1f MB\n",
                    isJpeg ? "JPEG" : "H.264", anchor * 8 / windowSeconds / 1e6, windowSeconds, anchor / kMb,
                    static_cast<double>(kept.keptBytes) / kMb, kept.keptSeconds,
                    static_cast<double>(kept.keptBytes) / anchor, kept.residentGrowthMb,
                    kept.residentGrowthMb * kMb / anchor, kept.peakGrowthMb, kept.afterReleaseMb);
    }
    return 0;
}
