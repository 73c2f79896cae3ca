#pragma once

#include "app/DemoCamera.h"
#include "app/capture/CaptureOptions.h"
#include "camera/CVideoClient.h"
#include "camera/StreamKeeper.h"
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

// One camera connection for the subcommands: the demo camera or the chosen one, the client, and the
// pictures it delivers, counted and woken on through an eventfd.
class CameraSession {
  public:
    CameraSession(const CaptureOptions& options, StopSignals& signals);
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Once: a single start, and a camera that drops stays gone (photo, probe). ThroughDrops: a stream that
    // the camera hangs up or lets fall silent is started again after pauses of 1, 2, 4, 8 s, each drop and
    // return told in a line on standard error (record, frames).
    enum class Keep { Once, ThroughDrops };
    // Before Connect: the pictures are only passed on through the tap, never decoded (serving the camera's
    // own stream); Latest then has none, while drops and returns are told as ever.
    void PassPicturesUndecoded() { decodes_ = false; }
    // Finds the camera and starts its stream. Returns kStatusOk or the failure's status with message set.
    int Connect(std::string& message, Keep keep = Keep::Once);

    enum class Wait { Picture, Timeout, Signal };
    // Waits until more than `seen` pictures have come, until `deadline` or until a stop signal.
    Wait WaitForPicture(uint64_t seen, std::chrono::steady_clock::time_point deadline);
    // Waits until `deadline`; false when a stop signal came first.
    bool Sleep(std::chrono::steady_clock::time_point deadline);

    // The latest picture and how many came so far.
    PicturePtr Latest(uint64_t* count = nullptr) const;
    uint64_t Count() const;
    // Why the camera is gone ("camera lost: it hung up"), from a drop until its next picture; else empty.
    std::string AwayReason() const;

    // Stops the stream and any reconnecting; the recording too.
    void Stop();

    CVideoClient& client() { return *client_; }
    // "the family 8 camera at 192.168.29.1 (127.0.0.1)", as it was when connected.
    std::string Describe() const;
    std::string NoPictureMessage(double seconds) const;

    // A line on a terminal that each call replaces (the record progress), kept apart from the drop lines.
    void ShowProgress(const std::string& text);
    // Ends the progress line, if one is shown.
    void EndProgress();

  private:
    static void OnFrame(PicturePtr picture, void* user);
    // Waits for the eventfd, the signalfd or the deadline.
    Wait WaitEvent(std::chrono::steady_clock::time_point deadline);
    // On the keeper's thread: the outcome of the first start, or a line about a drop for TellDrops.
    void OnKeeperEvent(const StreamKeeper::Event& event);
    std::string DropLine(const StreamKeeper::Event& event);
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
    // Guarded by mutex_: the first start's result (-1 until known), the lines about drops still to be
    // told, when the last picture came, and of the latest drop why, the last try, and whether a picture
    // is awaited to say the camera is back.
    int keeperStart_ = -1;
    std::vector<std::string> dropLines_;
    std::chrono::steady_clock::time_point lastPictureAt_;
    std::string lostReason_;
    int lastTry_ = 0;
    bool backPending_ = false;
    bool away_ = false;
    bool progressShown_ = false; // owner's thread
    std::string description_;    // owner's thread
    std::unique_ptr<DemoCamera> demo_;
    // Declared last: destroyed first, so that its receive thread ends before what it calls into goes.
    std::unique_ptr<CVideoClient> client_;
    // Destroyed before the client it keeps; its Stop stops the client.
    std::unique_ptr<StreamKeeper> keeper_;
};
