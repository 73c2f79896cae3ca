#pragma once

#include "capture/CameraSizeRecording.h"
#include "capture/MP4Encoder.h"
#include "capture/RecordingOutcome.h"
#include "capture/StorageResult.h"
#include "platform/ThreadId.h"
#include "video/CameraUnitQueue.h"
#include "video/RecordSize.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class RecordQueue;

// One recording at a time: a record thread takes 640x480 pictures from a RecordQueue at recordFps,
// encodes them through the MP4Encoder into a file of the unfinished-recordings folder, and when
// recording is cleared finishes the file and moves it into place. At the camera's size (recordSize), it
// takes every picture once, at its own size, timed by its arrival, and an H.264 camera's units from an
// CameraUnitQueue as they came; a picture of another size ends the file and starts the next one.
//
// Threads: StartRecording and FinishRecording on the owner's thread; recording may be cleared from any
// thread; the encoder belongs to the record thread while one runs.
class Recorder {
  public:
    // units: where an H.264 camera's access units come from at the camera's size; may be null.
    explicit Recorder(RecordQueue& queue, CameraUnitQueue* units = nullptr);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Records into a file of finalPath's name in UnfinishedRecordingsFolder(), finished into finalPath
    // (or a free "_N" variant of it) when recording is cleared or the file cannot be written any more.
    // Returns 0; does nothing while recording. When the file cannot be created, nothing records and
    // onFinished is called at once.
    int StartRecording(std::string finalPath);
    // Clears recording and waits until the record thread has finished and moved its file.
    void FinishRecording();

    // Called once per StartRecording when its recording has ended (on the record thread, or on the
    // caller's thread when it could not start); set by the owner while no recording runs.
    std::function<void(const RecordingOutcome&)> onFinished;
    // True from StartRecording until the record thread has finished and moved its file; lowered just
    // before onFinished is called.
    bool finishing() const { return finishing_.load(); }

    MP4Encoder encoder;
    // True while a recording accepts frames; set by StartRecording, cleared by the owner.
    std::atomic<bool> recording{false};
    // kNoThread before the first recording; counts recordings after.
    std::atomic<uint32_t> recordThreadId{kNoThread};
    // The owner's choice, taken by the next StartRecording; owner's thread only.
    RecordSize recordSize = RecordSize::Standard;
    // The size of the recording that runs, for the pipeline; written by StartRecording before recording.
    std::atomic<RecordSize> recordingSize{RecordSize::Standard};
    // What the record thread writes now; any thread.
    RecordingFile currentFile() const;
    // When the recording's first picture arrived (av_gettime_relative, as steady_clock counts it); -1 until
    // one is in its file. Any thread.
    int64_t firstPictureUs() const { return firstPictureUs_.load(); }
    // How many seconds before StartRecording a recording at the camera's size begins with (0 to 60): the
    // camera's own pictures of that time are kept in memory as they came (see CameraUnitQueue). Any thread.
    void SetPreRecord(double seconds);
    double preRecordSeconds() const;
    // Why a recording at the camera's size started now would begin after this moment (no key picture kept).
    CameraUnitQueue::LateStart lateStart() const;
    // How many seconds of the file being written come before the moment it was asked for. Any thread.
    double secondsBeforeStart() const;
    // Cutting the recording into files named by their start (see RecordingSegments); lengthUs 0, the
    // default, records one file. Set by the owner while no recording runs; the next StartRecording takes it.
    RecordingSegments segments;
    // The clock of the pictures' arrivals (av_gettime_relative); a test gives it the arrivals of a link of
    // its own making.
    std::function<int64_t()> clockUs;
    // Written by StartRecording while no record thread runs.
    int recordFps = 20;
    std::string recordPath;
    std::string recordTempPath;

  private:
    // Encodes one queued picture per tick until recording is cleared, then finishes and moves the file.
    void RecordThread();
    void Report(RecordingOutcome outcome);
    // The record thread at the camera's size (CameraSizeRecording): every picture or unit once, until
    // recording is cleared.
    void RecordAtCameraSize();
    void NoteFile(const RecordingFile& file);
    // Finishes the 640x480 file into place as a segment and opens the next; the failure when either fails.
    StorageResult NextSegment();

    RecordQueue& queue_;
    CameraUnitQueue* units_;
    mutable std::mutex fileMutex_;
    RecordingFile file_; // guarded by fileMutex_
    // Owner's thread only. Joined before a new recording opens the encoder and before the recorder goes.
    std::thread recordThread_;
    std::atomic<bool> finishing_{false};
    std::atomic<int64_t> firstPictureUs_{-1};
    // When the recording was asked for and what it keeps from before (av_gettime_relative, microseconds).
    std::atomic<int64_t> startUs_{-1};
    std::atomic<int64_t> beforeUs_{0};
};
