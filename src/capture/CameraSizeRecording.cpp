// The record thread of recordings at the camera's size.
#include "capture/Recorder.h"

#include "capture/UnfinishedFolder.h"
#include "video/H264UnitQueue.h"
#include "video/RecordQueue.h"

extern "C" {
#include <libavutil/time.h>
}

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

namespace {
// How long the record thread sleeps when nothing is queued: less than a picture period of 25 a second, and
// far less than the queues hold.
constexpr auto kIdleWait = std::chrono::milliseconds(25);
} // namespace

RecordingFile Recorder::currentFile() const
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    return file_;
}

void Recorder::NoteFile(TrackKind kind, int width, int height)
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    file_ = {encoder.path(), kind, width, height};
}

bool Recorder::NextFile(TrackKind kind, int width, int height, int64_t nowUs, RecordingOutcome& outcome,
                        StorageResult& failure)
{
    // The file StartRecording opened waits for its first picture; any other has had its own and is done.
    if (encoder.width != 0) {
        encoder.EndHeldPicture(nowUs);
        outcome.seconds += encoder.TimedSeconds();
        const StorageResult written = encoder.failure();
        StorageResult finished = encoder.CloseFile(recordPath);
        if (!written) {
            failure = written;
            failure.path = finished.path;
            return false;
        }
        if (finished)
            outcome.earlierFiles.push_back(finished.path);
        else if (finished.error != StorageError::NoPicture) {
            failure = std::move(finished);
            return false;
        }
        StorageResult opened = PrepareUnfinishedFolder();
        if (opened)
            opened =
                encoder.OpenNewFile(opened.path / std::filesystem::path(recordPath).filename(), RecordSize::Camera);
        if (!opened) {
            failure = std::move(opened);
            return false;
        }
    }
    if (!encoder.BeginTrack(kind, width, height)) {
        failure = encoder.failure();
        return false;
    }
    NoteFile(kind, width, height);
    return true;
}

void Recorder::RecordAtCameraSize()
{
    RecordingOutcome outcome;
    StorageResult failure;
    // After units were lost, the next ones cannot be decoded before a key picture.
    bool waitForKey = false;
    bool going = true;
    // Takes and writes the next queued unit or picture; false when nothing is queued.
    const auto writeNext = [&] {
        // The queue of the file being written first: when the recording changes between units and encoded
        // pictures, what is left of the old kind goes into the old file before the next one starts.
        const bool unitsFirst = encoder.trackKind() == TrackKind::CameraUnits;
        std::optional<AccessUnit> unit;
        RecordFramePtr frame;
        if (units_ != nullptr && unitsFirst)
            unit = units_->Take();
        if (!unit)
            frame = queue_.TakeNext();
        if (!unit && !frame && units_ != nullptr && !unitsFirst)
            unit = units_->Take();
        if (!unit && !frame)
            return false;
        if (unit) {
            if (unit->afterGap)
                waitForKey = true;
            waitForKey = waitForKey && !unit->key;
            if (waitForKey || unit->width <= 0 || unit->height <= 0)
                return true;
            if (encoder.trackKind() != TrackKind::CameraUnits || encoder.width != unit->width ||
                encoder.height != unit->height) {
                // A file can start only at a key picture; the units before it are left out.
                if (!unit->key)
                    return true;
                going = NextFile(TrackKind::CameraUnits, unit->width, unit->height, unit->arrivalUs, outcome, failure);
            }
            if (going)
                encoder.WriteAccessUnit(*unit);
        } else {
            if (encoder.trackKind() != TrackKind::Encoded || encoder.width != frame->width ||
                encoder.height != frame->height)
                going = NextFile(TrackKind::Encoded, frame->width, frame->height, frame->pts, outcome, failure);
            if (going)
                encoder.EncodePicture(*frame);
        }
        if (firstPictureUs_ < 0 && encoder.FirstPictureUs() >= 0)
            firstPictureUs_ = encoder.FirstPictureUs();
        // Nothing more reaches the file after a write failed; what it holds is finished below.
        if (going && !encoder.failure()) {
            failure = encoder.failure();
            going = false;
        }
        return true;
    };
    while (recording && going) {
        // Each unit and picture carries its arrival time, so waiting longer costs the file nothing; it
        // saves the wakeups that were most of what a recording of the camera's own stream cost.
        if (!writeNext())
            std::this_thread::sleep_for(kIdleWait);
    }
    // What came before the stop belongs in the file, though the encoder may still have been behind.
    const int64_t stoppedUs = av_gettime_relative();
    while (going && writeNext()) {
    }
    recording = false;
    queue_.Clear();
    if (units_ != nullptr)
        units_->Clear();

    // The last picture lasts until the recording stopped.
    encoder.EndHeldPicture(stoppedUs);
    outcome.seconds += encoder.TimedSeconds();
    StorageResult finished = encoder.CloseFile(recordPath);
    if (!failure) {
        // Told as the failure it is, with the file that keeps what fit.
        if (!finished.path.empty())
            failure.path = finished.path;
        outcome.result = std::move(failure);
    } else if (finished.error == StorageError::NoPicture && !outcome.earlierFiles.empty()) {
        // The last file got no picture of its own: the recording ends with the one before.
        outcome.result = StorageResult::Done(outcome.earlierFiles.back());
        outcome.earlierFiles.pop_back();
    } else {
        outcome.result = std::move(finished);
    }
    finishing_ = false;
    Report(std::move(outcome));
}
