#pragma once

#include "capture/JpegUnitDecoder.h"
#include "capture/MP4Encoder.h"
#include "capture/RecordingOutcome.h"
#include "capture/StorageResult.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

class CameraUnitQueue;
class RecordQueue;

// A long recording cut into files of about lengthUs each: a file ends at the first picture after its length
// (the first key picture, for a camera's own H.264) and the next one is named by its start in folder. saved
// is told each file finished and in place, on the record thread. lengthUs 0: one file.
struct RecordingSegments {
    int64_t lengthUs = 0;
    std::string folder; // ends in '/'
    std::function<void(const std::filesystem::path&)> saved;

    // Whether a file whose first picture came at firstUs is due to end at a picture that came at nowUs.
    bool Due(int64_t firstUs, int64_t nowUs) const { return lengthUs > 0 && firstUs >= 0 && nowUs - firstUs >= lengthUs; }
};

// The record thread of a recording at the camera's size: every picture of a RecordQueue and every unit of
// a camera's CameraUnitQueue (H.264 units kept as they came, JPEGs encoded) once, at its own size, timed by
// its arrival. A picture of another size, or a change between the camera's units and encoded pictures,
// finishes the file and opens the next one.
// Made and run on the record thread, which owns the encoder while it runs.
class CameraSizeRecording {
  public:
    // encoder holds the file the recording opened, waiting for its first picture; finished files go to
    // finalPath's name. units may be null. noteFile is told each file begun; firstPictureUs gets the
    // arrival of the recording's first picture. With segments, each file but the last is told to
    // segments.saved rather than kept in the outcome's earlierFiles.
    CameraSizeRecording(MP4Encoder& encoder, RecordQueue& queue, CameraUnitQueue* units, std::string finalPath,
                        std::function<void(const RecordingFile&)> noteFile, std::atomic<int64_t>& firstPictureUs,
                        RecordingSegments segments = {});

    // Records until recording is cleared or a file fails; then clears recording and both queues, finishes
    // the last file and says how the recording ended.
    RecordingOutcome Run(std::atomic<bool>& recording);

  private:
    // Takes and writes the next queued unit or picture; false when nothing is queued.
    bool WriteNext();
    // Finishes the file being written and opens the next one for a track of kind at width x height; false
    // (the recording ends) when either fails, failure_ holding what failed.
    bool NextFile(TrackKind kind, int width, int height, int64_t nowUs);

    MP4Encoder& encoder_;
    RecordQueue& queue_;
    CameraUnitQueue* units_;
    std::string finalPath_;
    const std::function<void(const RecordingFile&)> noteFile_;
    std::atomic<int64_t>& firstPictureUs_;
    const RecordingSegments segments_;
    JpegUnitDecoder jpeg_;
    RecordingOutcome outcome_;
    StorageResult failure_;
    // After units were lost, the next ones cannot be decoded before a key picture.
    bool waitForKey_ = false;
    bool going_ = true;
};
