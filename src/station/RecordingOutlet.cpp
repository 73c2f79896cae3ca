/*
 * Runs one station's recordings through a shared Recorder. The constructor hooks the recorder's
 * callbacks so each outcome and saved segment is posted to the owner's thread and handled by Ended
 * or SegmentSaved. Recover runs recovery on its own thread, and a Start meanwhile is parked in
 * pendingPath_ until Recovered calls Begin. Begin configures and starts the recorder and counts
 * the recording in unreported_ until Ended sees its outcome. Retain applies the retention policy
 * and stops the recording when space stays short, leaving noRoom_ for Ended to report.
 */
#include "station/RecordingOutlet.h"

#include "capture/Recovery.h"
#include "platform/DebugPrint.h"
#include "platform/Translate.h"
#include "station/RecordSizeChoice.h"
#include "station/StationText.h"

#include <filesystem>

RecordingOutlet::RecordingOutlet(Recorder& recorder, Post post, Emit emit)
    : recorder_(recorder), post_(std::move(post)), emit_(std::move(emit)) {
    // The recorder calls this on its own thread. Posting the copied outcome moves the handling to
    // the owner's thread.
    recorder_.onFinished = [this](const RecordingOutcome& outcome) {
        post_([this, outcome] { Ended(outcome); });
    };
    recorder_.segments.saved = [this](const std::filesystem::path& file) {
        // The path is turned into a string inside the capture, so the posted job owns its own
        // copy.
        post_([this, file = file.string()] { SegmentSaved(file); });
    };
}

RecordingOutlet::~RecordingOutlet() {
    // Finish waits for the record thread first, then the recovery thread is joined, and only after
    // both are the callbacks cleared.
    Finish();
    if (recovery_.joinable())
        recovery_.join();
    recorder_.onFinished = nullptr;
    recorder_.segments.saved = nullptr;
}

void RecordingOutlet::SetSegments(double seconds, std::string folder, RetentionPolicy policy) {
    segmentSeconds_ = seconds;
    segmentFolder_ = std::move(folder);
    policy_ = policy;
}

void RecordingOutlet::Recover(const std::string& folder) {
    std::error_code error;
    // An empty or absent folder starts nothing and leaves recovering_ false, so Start begins at
    // once. A second call while recovery runs is ignored.
    if (folder.empty() || !std::filesystem::is_directory(folder, error) || recovering_)
        return;
    recovering_ = true;
    recovery_ = std::thread([this, folder] {
        std::vector<std::string> files;
        for (const std::filesystem::path& file : RecoverUnfinishedRecordings(folder)) {
            std::error_code absolute;
            files.push_back(std::filesystem::absolute(file, absolute).string());
        }
        post_([this, files] { Recovered(files); });
    });
}

void RecordingOutlet::Recovered(const std::vector<std::string>& files) {
    // The worker has posted its last act, so this join is brief. It must happen before a later
    // Recover assigns recovery_, since assigning over a joinable std::thread terminates.
    if (recovery_.joinable())
        recovery_.join();
    recovering_ = false;
    recovered_ = static_cast<int>(files.size());
    if (!files.empty()) {
        DebugPrint("RecoveredRecordings %d", recovered_);
        StationEvent event;
        event.kind = StationEvent::Kind::Recovered;
        event.tone = StationEvent::Tone::Notice;
        event.sentence = RecoveredText(files);
        event.file = files.front();
        event.files = files;
        emit_(std::move(event));
    }
    // A Start that arrived during recovery begins now. The exchange empties pendingPath_ so the
    // recording starts only once.
    if (!pendingPath_.empty())
        Begin(std::exchange(pendingPath_, std::string()));
}

bool RecordingOutlet::Start(std::string finalPath, RecordSize size) {
    // A start is refused while recording, while one waits, or while an earlier recording's outcome
    // has not arrived.
    if (recorder_.recording || !pendingPath_.empty() || unreported_ > 0)
        return false;
    size_ = size;
    // Only the 640x480 choice needs decoded pixels. Camera size records the camera's own units.
    encodes_ = size == RecordSize::Standard;
    finalPath_ = finalPath;
    startedAt_ = std::chrono::steady_clock::now();
    noRoom_.clear();
    // Retention runs only in segment mode. On failure Start still returns true, but nothing is
    // recorded and a DiskFull failure is emitted instead.
    if (segmentSeconds_ > 0 && !Retain()) {
        // Nothing recorded: the disk is too full to begin.
        StationEvent event;
        event.kind = StationEvent::Kind::RecordingFailed;
        event.tone = StationEvent::Tone::Problem;
        event.sentence = std::exchange(noRoom_, std::string());
        event.error = StorageError::DiskFull;
        event.noRoom = true;
        emit_(std::move(event));
        return true;
    }
    if (recovering_)
        pendingPath_ = std::move(finalPath);
    else
        Begin(std::move(finalPath));
    return true;
}

void RecordingOutlet::Begin(std::string finalPath) {
    // The count is raised before the recorder starts, so Now reports Saving even if its outcome
    // arrives quickly.
    ++unreported_;
    recorder_.recordSize = size_;
    // Seconds become microseconds: 2.5 s gives 2500000. With 0 seconds the length is 0.
    recorder_.segments.lengthUs = static_cast<int64_t>(segmentSeconds_ * 1e6);
    recorder_.segments.folder = segmentFolder_;
    lastCheck_ = std::chrono::steady_clock::now();
    // Asked before the start: what the camera sent meanwhile goes into the file.
    const CameraUnitQueue::LateStart late = size_ == RecordSize::Camera ? recorder_.lateStart()
                                                                        : CameraUnitQueue::LateStart::No;
    recorder_.StartRecording(std::move(finalPath));
    StationEvent event;
    event.kind = StationEvent::Kind::RecordingStarted;
    event.tone = StationEvent::Tone::Step;
    emit_(std::move(event));
    if (late != CameraUnitQueue::LateStart::No) {
        StationEvent notice;
        notice.kind = StationEvent::Kind::RecordingLate;
        notice.tone = StationEvent::Tone::Notice;
        notice.sentence = late == CameraUnitQueue::LateStart::NoKeyPicture
                              ? Tr("The recording begins at the camera's next key picture: none came in the last "
                                   "10 seconds.")
                              : Tr("The recording begins at the camera's next key picture: the pictures since the "
                                   "last one were too many to keep.");
        emit_(std::move(notice));
    }
}

void RecordingOutlet::Stop() {
    // This only clears the recorder's flag. The record thread finishes the file and reports
    // through onFinished, and a waiting start is dropped.
    recorder_.recording = false;
    pendingPath_.clear();
    encodes_ = false;
}

void RecordingOutlet::Finish() {
    Stop();
    recorder_.FinishRecording();
}

void RecordingOutlet::Ended(const RecordingOutcome& outcome) {
    // The guard keeps the count from going below zero.
    if (unreported_ > 0)
        --unreported_;
    StationEvent event;
    // A non-empty noRoom_ means Retain stopped the recording. The saved file is reported as a
    // DiskFull failure, and noRoom_ is cleared for the next recording.
    if (outcome.result && !noRoom_.empty()) {
        // Stopped for want of room, with what it recorded saved.
        lastSaved_ = outcome.result.path.string();
        event.kind = StationEvent::Kind::RecordingFailed;
        event.tone = StationEvent::Tone::Problem;
        event.sentence = std::exchange(noRoom_, std::string());
        event.file = lastSaved_;
        event.files = {lastSaved_};
        event.error = StorageError::DiskFull;
        event.noRoom = true;
    } else if (outcome.result) {
        lastSaved_ = outcome.result.path.string();
        event.kind = StationEvent::Kind::RecordingSaved;
        event.tone = StationEvent::Tone::Notice;
        // Earlier segments are listed first and the last file at the end, in the order written.
        for (const std::filesystem::path& earlier : outcome.earlierFiles)
            event.files.push_back(earlier.string());
        event.files.push_back(lastSaved_);
        event.file = lastSaved_;
        event.sentence = RecordingSavedText(event.files, outcome.seconds);
    } else {
        event.kind = StationEvent::Kind::RecordingFailed;
        event.tone = StationEvent::Tone::Problem;
        event.sentence = outcome.result.message;
        event.file = outcome.result.path.string();
        event.error = outcome.result.error;
    }
    emit_(std::move(event));
}

void RecordingOutlet::SegmentSaved(const std::string& file) {
    lastSaved_ = file;
    StationEvent event;
    event.kind = StationEvent::Kind::SegmentSaved;
    event.tone = StationEvent::Tone::Notice;
    event.sentence = Fill(Tr("Segment saved: %1."), {std::filesystem::path(file).filename().string()});
    event.file = file;
    emit_(std::move(event));
    // Retention after a segment runs only while recording continues, so it cannot stop a recording
    // that already ended.
    if (recorder_.recording)
        Retain();
}

void RecordingOutlet::Check() {
    // Often enough that a long segment cannot fill the disk, seldom enough to cost nothing.
    constexpr auto kCheckEvery = std::chrono::seconds(5);
    const auto now = std::chrono::steady_clock::now();
    // Called once a second, this applies retention on roughly every fifth call, and only in
    // segment mode while recording.
    if (segmentSeconds_ <= 0 || !recorder_.recording || now - lastCheck_ < kCheckEvery)
        return;
    lastCheck_ = now;
    Retain();
}

bool RecordingOutlet::Retain() {
    // The segment folder ends in '/', so parent_path of "rec/" is "rec", which is the folder
    // itself. The file being written is passed along to ApplyRetention.
    const RetentionResult result =
        ApplyRetention(std::filesystem::path(segmentFolder_).parent_path(), policy_, std::chrono::system_clock::now(), recorder_.currentFile().path);
    for (const RetentionDeletion& deletion : result.deleted) {
        StationEvent event;
        event.kind = StationEvent::Kind::RecordingDeleted;
        event.tone = StationEvent::Tone::Notice;
        event.sentence = deletion.message;
        event.file = deletion.path.string();
        emit_(std::move(event));
    }
    for (const std::string& error : result.errors) {
        StationEvent event;
        event.kind = StationEvent::Kind::Problem;
        event.tone = StationEvent::Tone::Problem;
        event.sentence = error;
        emit_(std::move(event));
    }
    if (!result.stillShort)
        return true;
    noRoom_ = result.shortMessage;
    // Clearing the flag makes the record thread finish the file. Ended then finds noRoom_ set and
    // reports it.
    recorder_.recording = false;
    encodes_ = false;
    return false;
}

bool RecordingOutlet::needsPixels() const {
    // Both are atomic loads, so a pipeline thread can ask while the owner starts or stops.
    return encodes_.load() && recorder_.recording.load();
}

StationState::Recording RecordingOutlet::Now(int family) const {
    StationState::Recording now;
    now.size = size_;
    // Waiting outranks Recording, which outranks Saving. If none applies, the phase keeps its
    // default of Off.
    if (!pendingPath_.empty())
        now.phase = StationState::Recording::Phase::Waiting;
    else if (recorder_.recording)
        now.phase = StationState::Recording::Phase::Recording;
    else if (unreported_ > 0)
        now.phase = StationState::Recording::Phase::Saving;
    if (now.phase == StationState::Recording::Phase::Off)
        return now;
    now.file = finalPath_;
    // This counts from Start, so time spent waiting for recovery is included.
    now.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    now.beforeSeconds = recorder_.recording ? recorder_.secondsBeforeStart() : 0;
    // Until the recorder runs (the recovery still going) there is no file of its own yet.
    const RecordingFile file = recorder_.recording ? recorder_.currentFile() : RecordingFile{};
    // In segments, the file is the segment being written, which takes its name into the folder.
    if (segmentSeconds_ > 0 && !file.path.empty())
        now.file = (std::filesystem::path(segmentFolder_) / std::filesystem::path(file.path).filename()).string();
    now.sizeText = RecordingSizeText(file, family);
    std::error_code error;
    // file_size with an error_code returns a sentinel on failure, so a failed size is reported as
    // 0 bytes.
    const std::uintmax_t bytes = file.path.empty() ? 0 : std::filesystem::file_size(file.path, error);
    now.bytes = error ? 0 : bytes;
    return now;
}
