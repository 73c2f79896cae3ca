#pragma once

#include "app/DemoCamera.h"
#include "app/capture/CaptureOptions.h"
#include "camera/CVideoClient.h"
#include "platform/UniqueFd.h"
#include "video/Bitmap.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

    // Finds the camera and starts its stream. Returns kStatusOk or the failure's status with message set.
    int Connect(std::string& message);

    enum class Wait { Picture, Timeout, Signal };
    // Waits until more than `seen` pictures have come, until `deadline` or until a stop signal.
    Wait WaitForPicture(uint64_t seen, std::chrono::steady_clock::time_point deadline);
    // Waits until `deadline`; false when a stop signal came first.
    bool Sleep(std::chrono::steady_clock::time_point deadline);

    // The latest picture and how many came so far.
    BitmapPtr Latest(uint64_t* count = nullptr) const;
    uint64_t Count() const;

    CVideoClient& client() { return *client_; }
    // "the family 8 camera at 192.168.29.1 (127.0.0.1)"
    std::string Describe() const;
    std::string NoPictureMessage(double seconds) const;

  private:
    static void OnFrame(BitmapPtr bitmap, void* user);
    // Waits for the eventfd, the signalfd or the deadline.
    Wait WaitEvent(std::chrono::steady_clock::time_point deadline);

    const CaptureOptions& options_;
    StopSignals& signals_;
    UniqueFd pictureEvent_;
    mutable std::mutex mutex_;
    BitmapPtr latest_;   // guarded by mutex_
    uint64_t count_ = 0; // guarded by mutex_
    std::unique_ptr<DemoCamera> demo_;
    // Declared last: destroyed first, so that its receive thread ends before what it calls into goes.
    std::unique_ptr<CVideoClient> client_;
};
