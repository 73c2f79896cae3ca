#pragma once

#include "app/capture/CaptureOptions.h"
#include "platform/UniqueFd.h"
#include "station/CameraStation.h"
#include "station/PictureTrouble.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

// The command line's driver of a camera station: makes it from the options, waits on its wake (an eventfd)
// and the stop signals, pumps its events on this thread and writes what it tells of drops and returns as
// lines on standard error. The other events go to onEvent.
class CaptureSession {
  public:
    // mediaFolder: where photos and recordings go; recoverInto: where record finishes what an earlier run
    // left (empty for the other commands: they recover nothing).
    CaptureSession(const CaptureOptions& options, StopSignals& signals, const std::string& mediaFolder,
                   const std::string& recoverInto = {});
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    CameraStation& station() { return *station_; }
    // Called from Pump, on this thread, with each event but pictures, drops and the camera's start.
    std::function<void(const StationEvent&)> onEvent;

    // Starts the camera and waits until it streams. Returns kStatusOk or the failure's status with message
    // set.
    int Connect(std::string& message);

    enum class Wait { Done, Timeout, Signal };
    // Pumps the station's events until done() holds, until `deadline` or until a stop signal.
    Wait WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    Wait WaitForPicture(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
        return WaitUntil([this, seen] { return Count() > seen; }, deadline);
    }
    // Waits until `deadline`; false when a stop signal came first.
    bool Sleep(std::chrono::steady_clock::time_point deadline) {
        return WaitUntil([] { return false; }, deadline) != Wait::Signal;
    }
    uint64_t Count() const { return station_->pictureCount(); }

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
    void OnEvent(const StationEvent& event);

    const CaptureOptions& options_;
    StopSignals& signals_;
    UniqueFd wake_;
    int started_ = -1; // the first start's result, -1 until known
    StartProblem problem_;
    bool progressShown_ = false;
    std::string description_;
    // Declared last: destroyed first, so that its threads end before the eventfd they write goes.
    std::unique_ptr<CameraStation> station_;
};
