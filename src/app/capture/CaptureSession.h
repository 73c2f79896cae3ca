#pragma once

#include "station/CameraSession.h"
#include "station/PictureTrouble.h"
#include "station/DemoCamera.h"
#include "app/capture/CaptureOptions.h"
#include "camera/CVideoClient.h"
#include "platform/UniqueFd.h"
#include "video/Picture.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// SIGINT and SIGTERM as readable events: blocked in every thread (so call Block before any thread starts)
// and read from a signalfd by the main loop.
class StopSignals {
  public:
    // False when the signals could not be blocked or the signalfd made.
    bool Block();
    int fd() const { return fd_.get(); }
    // Reads a pending signal; true when one came.
    bool Take();

  private:
    UniqueFd fd_;
};

// The camera session on the command line: the demo camera or the chosen one, the pictures it delivers,
// counted and woken on through an eventfd, and what the session tells of drops and returns written as lines
// on standard error.
class CaptureSession {
  public:
    CaptureSession(const CaptureOptions& options, StopSignals& signals);
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    using Keep = CameraSession::Keep;
    // Before Connect: nothing here needs the pictures' pixels (serving the camera's own stream, recording
    // it): they are decoded only for whoever else needs them (a recording that encodes them). Latest may
    // then have none, and Count counts every picture that came, decoded or not; drops and returns are told
    // as ever.
    void PassPicturesUndecoded() { decodes_ = false; }
    // Finds the camera and starts its stream (Once: a camera that drops stays gone; ThroughDrops: it is
    // dialled again, each drop and return told in a line on standard error). Returns kStatusOk or the
    // failure's status with message set.
    int Connect(std::string& message, Keep keep = Keep::Once);

    enum class Wait { Picture, Timeout, Signal };
    // Waits until more than `seen` pictures have come, until `deadline` or until a stop signal.
    Wait WaitForPicture(uint64_t seen, std::chrono::steady_clock::time_point deadline);
    // Waits until `deadline`; false when a stop signal came first.
    bool Sleep(std::chrono::steady_clock::time_point deadline);

    // The latest picture and how many came so far.
    PicturePtr Latest(uint64_t* count = nullptr) const;
    uint64_t Count() const;
    // Why the camera is gone, from a drop until its next picture; else empty.
    std::string AwayReason() const;

    // Stops the stream and any reconnecting; the recording too.
    void Stop();

    CVideoClient& client() { return session_->client(); }
    // "the family 8 camera at 192.168.29.1 (127.0.0.1)", as it was when connected.
    std::string Describe() const;
    std::string NoPictureMessage(double seconds) const;
    // The pipeline's counts now, for telling what keeps the pictures away.
    StreamCounts Counts() const;

    // A line on a terminal that each call replaces (the record progress), kept apart from the drop lines.
    void ShowProgress(const std::string& text);
    // Ends the progress line, if one is shown.
    void EndProgress();

  private:
    static void OnFrame(PicturePtr picture, void* user);
    // On the session's threads: the outcome of the first start, or a line about a drop for TellDrops.
    void OnSessionEvent(const CameraSession::Event& event);
    // Waits for the eventfd, the signalfd or the deadline.
    Wait WaitEvent(std::chrono::steady_clock::time_point deadline);
    // Writes the lines about drops that came meanwhile.
    void TellDrops();
    void Wake();

    const CaptureOptions& options_;
    StopSignals& signals_;
    UniqueFd pictureEvent_;
    bool decodes_ = true;
    mutable std::mutex mutex_;
    PicturePtr latest_;  // guarded by mutex_
    uint64_t count_ = 0; // guarded by mutex_
    // Guarded by mutex_: the first start's result (-1 until known) and why it failed, and the lines about
    // drops still to be told.
    int started_ = -1;
    StartProblem problem_;
    std::vector<std::string> dropLines_;
    bool progressShown_ = false; // owner's thread
    std::string description_;    // owner's thread
    std::unique_ptr<DemoCamera> demo_;
    // Declared last: destroyed first, so that its threads end before what they call into goes.
    std::unique_ptr<CameraSession> session_;
};
