#include "capture/Recorder.h"

#include "capture/MediaFolder.h"
#include "capture/Recovery.h"
#include "video/RecordQueue.h"

#include <chrono>
#include <filesystem>
#include <system_error>

namespace {

std::string FolderOf(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

} // namespace

Recorder::Recorder(RecordQueue& queue) : queue_(queue) {}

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

    const std::filesystem::path folder = UnfinishedRecordingsFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A name left there by an earlier run is kept for recovery, not overwritten.
    const std::filesystem::path name = std::filesystem::path(finalPath).filename();
    recordTempPath =
        FreePath(folder / (name.empty() ? std::filesystem::path("recording.mp4") : name)).string();
    recordPath = std::move(finalPath);
    recordFps = 20;
    if (encoder.OpenFile(recordTempPath.c_str()) == nullptr) {
        encoder.CloseFile();
        RecordingOutcome outcome;
        outcome.kind = RecordingOutcome::Kind::CannotCreate;
        outcome.message = "The recording could not start: no file can be created in " + folder.string() + ".";
        Report(std::move(outcome));
        return 0;
    }
    finishing_ = true;
    recording = true;
    recordThreadId = recordThreadId == kNoThread ? 1 : recordThreadId + 1;
    recordThread_ = std::thread(&Recorder::RecordThread, this);
    return 0;
}

void Recorder::FinishRecording()
{
    recording = false;
    if (recordThread_.joinable())
        recordThread_.join();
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
    while (recording) {
        const RecordQueue::Taken taken = queue_.Take();
        if (taken.picture == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        encoder.EncodePicture(*taken.picture);
        ++encoded;
        std::this_thread::sleep_until(tickStart + period);
        tickStart = Clock::now();
    }
    queue_.Clear();

    RecordingOutcome outcome;
    outcome.seconds = static_cast<double>(encoded) / recordFps;
    if (encoded == 0) {
        encoder.CloseFile(); // removes the empty file
        outcome.kind = RecordingOutcome::Kind::NoPicture;
        outcome.message = "Nothing was recorded: no picture arrived from the camera.";
    } else if (!encoder.CloseFile()) {
        // Still fragmented and playable; the next start-up recovery finishes it.
        outcome.kind = RecordingOutcome::Kind::CannotFinish;
        outcome.path = recordTempPath;
        outcome.message = "The recording could not be finished in " + FolderOf(recordTempPath) +
                          "; what was recorded stays there and is recovered at the next start.";
    } else {
        const std::filesystem::path moved = MoveWithoutReplacing(recordTempPath, recordPath);
        if (moved.empty()) {
            outcome.kind = RecordingOutcome::Kind::CannotMove;
            outcome.path = recordTempPath;
            outcome.message = "The recording could not be moved into " + FolderOf(recordPath) +
                              "; it stays in " + FolderOf(recordTempPath) + " and is recovered at the next start.";
        } else {
            outcome.path = moved.string();
        }
    }
    Report(std::move(outcome));
    finishing_ = false;
}
