#pragma once

#include "video/CameraUnitQueue.h"

#include <cstdint>
#include <filesystem>
#include <vector>

// A 1280x720 camera's own pictures at 25 a second, made by FFmpeg from a moving test pattern, for the
// benchmarks of what recordings keep of them.
constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
constexpr int kCameraFps = 25;
constexpr int64_t kPictureUs = 1'000'000 / kCameraFps;

// H.264 as such a camera sends it (x264, no B-frames, a key picture every 2 s) as access units, each as
// the pipeline hands it on: its bytes, key, size, picture order and parameter sets; arrivals are 0.
std::vector<AccessUnit> CameraH264Units(const std::filesystem::path& folder, int seconds);
// JPEGs of FFmpeg's mjpeg encoder at quality 4 (4:2:2, as such cameras send them); arrivals are 0.
std::vector<AccessUnit> CameraJpegUnits(const std::filesystem::path& folder, int seconds);

// How long a media file plays, as ffprobe tells it; 0 when it cannot tell.
double FileSeconds(const std::filesystem::path& file);

// The process's resident memory (VmRSS of /proc/self/status), in MB.
double ResidentMb();
