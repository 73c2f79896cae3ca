#pragma once

#include "capture/Recorder.h"
#include "capture/Retention.h"
#include "station/StationEvent.h"
#include "station/StationState.h"
#include "video/RecordSize.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The camera's recording: starts and stops the client's recorder at the size chosen, tells how each
// recording ended, and finishes at start-up the recordings an earlier run left unfinished. The lock a live
// recording holds does not cover the moment its file is created nor its rewrite at the end, so no recording
// starts before that recovery is over: one asked for meanwhile waits for it.
//
// Threads: everything on the owner's thread. What the recorder's and the recovery's threads report goes
// through post, which must hand it to the owner's thread; emit is called on the owner's thread.
class RecordingOutlet {
  public:
    using Post = std::function<void(std::function<void()>)>;
    using Emit = std::function<void(StationEvent)>;
    RecordingOutlet(Recorder& recorder, Post post, Emit emit);
    ~RecordingOutlet();
    RecordingOutlet(const RecordingOutlet&) = delete;
    RecordingOutlet& operator=(const RecordingOutlet&) = delete;

    // Finishes and moves what an earlier run left in folder, off this thread; told as Recovered.
    void Recover(const std::string& folder);
    // Recordings from now on are cut into segments of seconds each in folder (ending in '/'), named by their
    // start, each told as SegmentSaved; policy is applied to folder before the first segment, after each,
    // and every few seconds while one is written (Check), each deletion told as RecordingDeleted. When the
    // disk stays too full, the recording stops, its file saved, told as RecordingFailed with noRoom.
    // seconds 0: one file and no retention.
    void SetSegments(double seconds, std::string folder, RetentionPolicy policy);
    double segmentSeconds() const { return segmentSeconds_; }
    const std::string& segmentFolder() const { return segmentFolder_; }
    // Records into finalPath; false when the last recording is still being saved or one runs.
    bool Start(std::string finalPath, RecordSize size);
    // Once a second: applies the retention policy every few seconds while a recording in segments runs.
    void Check();
    // Ends the recording (or the one that waits); its file is finished on the record thread.
    void Stop();
    // Waits until the record thread has finished and moved its file.
    void Finish();

    bool recovering() const { return recovering_; }
    int recovered() const { return recovered_; }
    // Whether the pipeline must decode for the recording that runs or waits. Any thread.
    bool needsPixels() const;
    // The recording's part of the station's state; family names the size of a camera's own H.264.
    StationState::Recording Now(int family) const;
    const std::string& lastSaved() const { return lastSaved_; }

  private:
    void Begin(std::string finalPath);
    void Recovered(const std::vector<std::string>& files);
    void Ended(const RecordingOutcome& outcome);
    void SegmentSaved(const std::string& file);
    // Applies the policy; false, the recording stopping, when the disk stays too full.
    bool Retain();

    Recorder& recorder_;
    Post post_;
    Emit emit_;
    RecordSize size_ = RecordSize::Standard;
    std::string finalPath_;
    std::string pendingPath_;
    std::chrono::steady_clock::time_point startedAt_;
    // Recordings started whose outcome has not come yet: "Saving" follows the one report each recording
    // gives, whichever thread runs first.
    int unreported_ = 0;
    // Whether the recording asked for (waiting or running) encodes pixels; read on any thread.
    std::atomic<bool> encodes_{false};
    bool recovering_ = false;
    int recovered_ = 0;
    std::string lastSaved_;
    double segmentSeconds_ = 0;
    std::string segmentFolder_;
    RetentionPolicy policy_;
    std::chrono::steady_clock::time_point lastCheck_;
    // Why the recording stopped for want of room; empty while it goes on.
    std::string noRoom_;
    std::thread recovery_;
};
