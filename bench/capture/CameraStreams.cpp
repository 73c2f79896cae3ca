/*
 * Builds a camera's test streams by running FFmpeg, reads each file back as the access units the
 * benchmarks feed to recordings, then deletes it. Also reads a file's duration through ffprobe and
 * this process's resident memory from /proc.
 */
#include "CameraStreams.h"

#include "capture/CaptureTestSupport.h"
#include "video/H264StreamState.h"
#include "StreamFile.h"

#include <cstdlib>
#include <fstream>
#include <string>

std::vector<AccessUnit> CameraH264Units(const std::filesystem::path& folder, int seconds)
{
    // The picture count and the key interval are both in pictures: 10 seconds at 25 a second gives
    // 250 pictures, with a key picture every 50.
    const std::filesystem::path file = MakeH264(folder, "camera.h264", seconds * kCameraFps, 2 * kCameraFps, false,
                                                std::to_string(kCameraWidth) + "x" + std::to_string(kCameraHeight));
    // One state serves the whole loop, so each unit is looked at after all the units before it.
    H264StreamState state;
    std::vector<AccessUnit> units;
    for (const std::vector<uint8_t>& bytes : SplitAccessUnits(ReadBytes(file))) {
        AccessUnit unit;
        state.Look(bytes.data(), static_cast<int>(bytes.size()), unit);
        units.push_back(std::move(unit));
    }
    std::filesystem::remove(file);
    return units;
}

std::vector<AccessUnit> CameraJpegUnits(const std::filesystem::path& folder, int seconds)
{
    const std::filesystem::path file = folder / "camera.mjpeg";
    RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(kCameraWidth) + "x" +
               std::to_string(kCameraHeight) + ":rate=" + std::to_string(kCameraFps) + " -frames:v " +
               std::to_string(seconds * kCameraFps) + " -c:v mjpeg -pix_fmt yuvj422p -q:v 4 -f mjpeg -y '" +
               file.string() + "'");
    std::vector<AccessUnit> units;
    for (std::vector<uint8_t>& bytes : ReadMjpegFile(file.string())) {
        AccessUnit unit;
        unit.bytes = std::move(bytes);
        unit.jpeg = true;
        // Every JPEG stands alone, so each one is marked as a key picture.
        unit.key = true;
        units.push_back(std::move(unit));
    }
    std::filesystem::remove(file);
    return units;
}

double FileSeconds(const std::filesystem::path& file)
{
    // atof gives 0 when ffprobe prints no number.
    return std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'").c_str());
}

double ResidentMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 tests only the prefix; VmRSS is given in kB, hence the division by
        // 1024.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
