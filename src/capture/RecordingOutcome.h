#pragma once

#include "capture/MP4Encoder.h"
#include "capture/StorageResult.h"

#include <filesystem>
#include <string>
#include <vector>

// How a recording ended, told once per StartRecording: the finished file, or what failed in plain
// words with the folder involved (and where what was written stays, if anything does).
struct RecordingOutcome {
    StorageResult result;
    // Length of what was recorded.
    double seconds = 0;
    // Files this recording finished before `result`'s, because the camera's picture changed size or the
    // recording changed between the camera's own units and encoding (camera size only).
    std::vector<std::filesystem::path> earlierFiles;
};

// The file a recording writes now. width is 0 while a camera-size recording waits for its first picture.
struct RecordingFile {
    std::string path;
    TrackKind kind = TrackKind::Standard;
    int width = 0;
    int height = 0;
};
