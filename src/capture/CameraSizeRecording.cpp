#include "capture/CameraSizeRecording.h"

#include "capture/MediaFolder.h"
#include "capture/UnfinishedFolder.h"
#include "video/CameraUnitQueue.h"
#include "video/RecordQueue.h"

extern "C" {
#include <libavutil/time.h>
}

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

namespace {
// How long the record thread sleeps when nothing is queued: less than a picture period of 25 a second, and
// far less than the queues hold.
constexpr auto kIdleWait = std::chrono::milliseconds(25);
} // namespace

CameraSizeRecording::CameraSizeRecording(MP4Encoder& encoder, RecordQueue& queue, CameraUnitQueue* units,
                                         std::string finalPath, std::function<void(const RecordingFile&)> noteFile,
                                         std::atomic<int64_t>& firstPictureUs, RecordingSegments segments)
    : encoder_(encoder), queue_(queue), units_(units), finalPath_(std::move(finalPath)), noteFile_(std::move(noteFile)),
      firstPictureUs_(firstPictureUs), segments_(std::move(segments))
{}

bool CameraSizeRecording::NextFile(TrackKind kind, int width, int height, int64_t nowUs)
{
    // The file the recording opened waits for its first picture; any other has had its own and is done.
    if (encoder_.width != 0) {
        encoder_.EndHeldPicture(nowUs);
        outcome_.seconds += encoder_.TimedSeconds();
        const StorageResult written = encoder_.failure();
        StorageResult finished = encoder_.CloseFile(finalPath_);
        if (!written) {
            failure_ = written;
            failure_.path = finished.path;
            return false;
        }
        if (finished && segments_.lengthUs > 0) {
            if (segments_.saved)
                segments_.saved(finished.path);
            finalPath_ = SegmentFileName(segments_.folder, std::time(nullptr));
        } else if (finished) {
            outcome_.earlierFiles.push_back(finished.path);
        } else if (finished.error != StorageError::NoPicture) {
            failure_ = std::move(finished);
            return false;
        }
        StorageResult opened = PrepareUnfinishedFolder();
        if (opened)
            opened =
                encoder_.OpenNewFile(opened.path / std::filesystem::path(finalPath_).filename(), RecordSize::Camera);
        if (!opened) {
            failure_ = std::move(opened);
            return false;
        }
    }
    if (!encoder_.BeginTrack(kind, width, height)) {
        failure_ = encoder_.failure();
        return false;
    }
    if (noteFile_)
        noteFile_({encoder_.path(), kind, width, height});
    return true;
}

bool CameraSizeRecording::WriteNext()
{
    // The queue of the file being written first: when the recording changes between units and encoded
    // pictures, what is left of the old kind goes into the old file before the next one starts.
    const bool unitsFirst = encoder_.trackKind() == TrackKind::CameraUnits;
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
    if (unit && unit->jpeg) {
        // A JPEG kept as it came is encoded like a decoded picture; one that no decoder takes is left out.
        frame = jpeg_.Decode(*unit);
        unit.reset();
        if (!frame)
            return true;
    }
    if (unit) {
        if (unit->afterGap)
            waitForKey_ = true;
        waitForKey_ = waitForKey_ && !unit->key;
        if (waitForKey_ || unit->width <= 0 || unit->height <= 0)
            return true;
        if (encoder_.trackKind() != TrackKind::CameraUnits || encoder_.width != unit->width ||
            encoder_.height != unit->height ||
            (unit->key && segments_.Due(encoder_.FirstPictureUs(), unit->arrivalUs))) {
            // A file can start only at a key picture; the units before it are left out.
            if (!unit->key)
                return true;
            going_ = NextFile(TrackKind::CameraUnits, unit->width, unit->height, unit->arrivalUs);
        }
        if (going_)
            encoder_.WriteAccessUnit(*unit);
    } else {
        if (encoder_.trackKind() != TrackKind::Encoded || encoder_.width != frame->width ||
            encoder_.height != frame->height || segments_.Due(encoder_.FirstPictureUs(), frame->pts))
            going_ = NextFile(TrackKind::Encoded, frame->width, frame->height, frame->pts);
        if (going_)
            encoder_.EncodePicture(*frame);
    }
    if (firstPictureUs_ < 0 && encoder_.FirstPictureUs() >= 0)
        firstPictureUs_ = encoder_.FirstPictureUs();
    // Nothing more reaches the file after a write failed; what it holds is finished below.
    if (going_ && !encoder_.failure()) {
        failure_ = encoder_.failure();
        going_ = false;
    }
    return true;
}

RecordingOutcome CameraSizeRecording::Run(std::atomic<bool>& recording)
{
    while (recording && going_) {
        // Each unit and picture carries its arrival time, so waiting longer costs the file nothing; it
        // saves the wakeups that were most of what a recording of the camera's own stream cost.
        if (!WriteNext())
            std::this_thread::sleep_for(kIdleWait);
    }
    // What came before the stop belongs in the file, though the encoder may still have been behind.
    const int64_t stoppedUs = av_gettime_relative();
    while (going_ && WriteNext()) {
    }
    recording = false;
    queue_.Clear();
    if (units_ != nullptr)
        units_->Clear();

    // The last picture lasts until the recording stopped.
    encoder_.EndHeldPicture(stoppedUs);
    outcome_.seconds += encoder_.TimedSeconds();
    StorageResult finished = encoder_.CloseFile(finalPath_);
    if (!failure_) {
        // Told as the failure it is, with the file that keeps what fit.
        if (!finished.path.empty())
            failure_.path = finished.path;
        outcome_.result = std::move(failure_);
    } else if (finished.error == StorageError::NoPicture && !outcome_.earlierFiles.empty()) {
        // The last file got no picture of its own: the recording ends with the one before.
        outcome_.result = StorageResult::Done(outcome_.earlierFiles.back());
        outcome_.earlierFiles.pop_back();
    } else {
        outcome_.result = std::move(finished);
    }
    return std::move(outcome_);
}
