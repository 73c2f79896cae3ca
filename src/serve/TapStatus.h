#pragma once

#include "serve/ServeOptions.h"
#include "video/FrameTap.h"
#include "video/PictureRate.h"

#include <memory>
#include <string>

// The camera's status as status.json and the page tell it, read off the tap it is served from: its picture
// size from the newest picture and its pictures per second from the arrivals of the last two seconds,
// counted as they are published.
//
// Threads: Now from any thread.
class TapStatus {
  public:
    TapStatus(FrameTap& tap, std::string camera, int family);
    ~TapStatus();
    TapStatus(const TapStatus&) = delete;
    TapStatus& operator=(const TapStatus&) = delete;
    // away: why the camera is gone, in plain words; empty while it streams.
    CameraStatus Now(std::string away) const;

  private:
    FrameTap& tap_;
    const std::string camera_;
    const int family_;
    // Shared with the reader's wake, which the publishing thread may still be running as the reader goes.
    const std::shared_ptr<PictureRate> rate_;
    FrameTap::ReaderPtr reader_;
};
