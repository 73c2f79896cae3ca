#pragma once

#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// The camera's status as status.json and the page tell it, read off the tap it is served from: its picture
// size from the newest picture and its pictures per second over the last second or more, measured from
// construction on, so that the first status asked for already has a rate.
//
// Threads: Now from any one thread at a time (the server's).
class TapStatus {
  public:
    TapStatus(const FrameTap& tap, std::string camera, int family);
    // away: why the camera is gone, in plain words; empty while it streams.
    CameraStatus Now(std::string away);

  private:
    const FrameTap& tap_;
    const std::string camera_;
    const int family_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point at_;
    uint64_t count_ = 0;
    double rate_ = 0;
};
