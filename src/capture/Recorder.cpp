#include "capture/Recorder.h"

#include "capture/CameraSizeRecording.h"
#include "capture/MediaFolder.h"
#include "capture/UnfinishedFolder.h"
#include "video/CameraUnitQueue.h"
#include "video/RecordQueue.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

Recorder::Recorder(RecordQueue& queue, CameraUnitQueue* units) : queue_(queue), units_(units) {}

Recorder::~Recorder()
{
    FinishRecording();
}

int Recorder::StartRecording(std::string finalPath)
{
    // Set from the start, so that a second start cannot open the encoder twice and a stop that comes
    // before the thread has settled is not undone by it.
    if (recording)
        return 0;
    // A previous recording may still be finishing its file with this encoder.
    if (recordThread_.joinable())
        recordThread_.join();
    queue_.Clear(); // stale pictures of an earlier recording
    if (units_ != nullptr)
        units_->Clear();
    recordingSize = recordSize;

    recordPath = std::move(finalPath);
    recordFps = 20;
    StorageResult opened = PrepareUnfinishedFolder();
    if (opened) {
        // A name left there by an earlier run is kept for recovery, not overwritten.
        const std::filesystem::path name = std::filesystem::path(recordPath).filename();
        opened = encoder.OpenNewFile(opened.path / (name.empty() ? std::filesystem::path("recording.mp4") : name),
                                     recordSize);
    }
    if (!opened) {
        encoder.CloseFile();
        Report({std::move(opened), 0, {}});
        return 0;
    }
    recordTempPath = opened.path.string();
    // The file plays from the moment it was asked for, less the seconds kept from before.
    startUs_ = clockUs ? clockUs() : av_gettime_relative();
    beforeUs_ = recordSize == RecordSize::Camera && units_ != nullptr ? units_->window() : 0;
    if (recordSize == RecordSize::Camera) {
        encoder.SetPlayFrom(startUs_ - beforeUs_);
        if (units_ != nullptr)
            units_->BeginAt(startUs_ - beforeUs_);
    }
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        file_ = {recordTempPath, TrackKind::Standard, recordSize == RecordSize::Camera ? 0 : 640,
                 recordSize == RecordSize::Camera ? 0 : 480};
    }
    firstPictureUs_ = -1;
    finishing_ = true;
    recording = true;
    recordThreadId = recordThreadId == kNoThread ? 1 : recordThreadId + 1;
    recordThread_ = std::thread(
        recordSize == RecordSize::Camera ? &Recorder::RecordAtCameraSize : &Recorder::RecordThread, this);
    return 0;
}

void Recorder::SetPreRecord(double seconds)
{
    if (units_ != nullptr)
        units_->SetWindow(static_cast<int64_t>(seconds * 1e6));
}

double Recorder::preRecordSeconds() const
{
    return units_ != nullptr ? static_cast<double>(units_->window()) / 1e6 : 0;
}

CameraUnitQueue::LateStart Recorder::lateStart() const
{
    return units_ != nullptr ? units_->lateStart() : CameraUnitQueue::LateStart::No;
}

double Recorder::secondsBeforeStart() const
{
    const int64_t first = firstPictureUs_.load();
    if (first < 0 || startUs_.load() < 0)
        return 0;
    return static_cast<double>(std::clamp<int64_t>(startUs_.load() - first, 0, beforeUs_.load())) / 1e6;
}

void Recorder::FinishRecording()
{
    recording = false;
    if (recordThread_.joinable())
        recordThread_.join();
}

RecordingFile Recorder::currentFile() const
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    return file_;
}

void Recorder::NoteFile(const RecordingFile& file)
{
    std::lock_guard<std::mutex> lock(fileMutex_);
    file_ = file;
}

void Recorder::Report(RecordingOutcome outcome)
{
    if (onFinished)
        onFinished(outcome);
}

void Recorder::RecordThread()
{
    using Clock = std::chrono::steady_clock;
    // Gives the pipeline a moment to queue the first picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto period = std::chrono::milliseconds(1000 / recordFps);
    auto tickStart = Clock::now();
    int64_t encoded = 0;
    int64_t inFile = 0;
    StorageResult cut;
    while (recording) {
        const RecordQueue::Taken taken = queue_.Take();
        if (taken.picture == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The next file's encoder begins with a key picture.
        if (segments.lengthUs > 0 && inFile * 1'000'000 >= segments.lengthUs * recordFps) {
            cut = NextSegment();
            if (!cut)
                break;
            inFile = 0;
        }
        encoder.EncodePicture(*taken.picture);
        ++inFile;
        if (encoded == 0)
            firstPictureUs_ = av_gettime_relative();
        ++encoded;
        // Nothing more reaches the file after a write failed; what it holds is finished below.
        if (!encoder.failure())
            break;
        std::this_thread::sleep_until(tickStart + period);
        tickStart = Clock::now();
    }
    recording = false;
    queue_.Clear();

    RecordingOutcome outcome;
    outcome.seconds = static_cast<double>(encoded) / recordFps;
    if (!cut) {
        finishing_ = false;
        outcome.result = std::move(cut);
        Report(std::move(outcome));
        return;
    }
    StorageResult written = encoder.failure();
    StorageResult finished = encoder.CloseFile(recordPath);
    if (!written && finished) {
        // Told as the failure it is, with the file that keeps what fit.
        written.path = finished.path;
        outcome.result = std::move(written);
    } else {
        outcome.result = std::move(finished);
    }
    // Lowered before the report, so whoever reacts to the report already sees the recorder free.
    finishing_ = false;
    Report(std::move(outcome));
}

StorageResult Recorder::NextSegment()
{
    const StorageResult written = encoder.failure();
    StorageResult finished = encoder.CloseFile(recordPath);
    if (!written) {
        StorageResult failure = written;
        failure.path = finished.path;
        return failure;
    }
    if (!finished)
        return finished;
    if (segments.saved)
        segments.saved(finished.path);
    recordPath = SegmentFileName(segments.folder, std::time(nullptr));
    StorageResult opened = PrepareUnfinishedFolder();
    if (opened)
        opened = encoder.OpenNewFile(opened.path / std::filesystem::path(recordPath).filename(), RecordSize::Standard);
    if (!opened) {
        encoder.CloseFile();
        return opened;
    }
    recordTempPath = opened.path.string();
    NoteFile({recordTempPath, TrackKind::Standard, 640, 480});
    return opened;
}

void Recorder::RecordAtCameraSize()
{
    CameraSizeRecording run(
        encoder, queue_, units_, recordPath, [this](const RecordingFile& file) { NoteFile(file); }, firstPictureUs_,
        segments);
    RecordingOutcome outcome = run.Run(recording);
    finishing_ = false;
    Report(std::move(outcome));
}
