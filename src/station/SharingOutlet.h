#pragma once

#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <functional>
#include <memory>
#include <string>

class CameraServer;
class TapStatus;

// The camera shared over RTSP and HTTP: the server of the client's tap and what it tells of the camera,
// while the camera streams. Owner's thread.
class SharingOutlet {
  public:
    explicit SharingOutlet(FrameTap& tap);
    ~SharingOutlet();
    SharingOutlet(const SharingOutlet&) = delete;
    SharingOutlet& operator=(const SharingOutlet&) = delete;

    // Serves the tap of a camera (as told, and its family); complete adds what the tap does not know (why
    // the camera is away, what is being recorded) on the server's thread for each status. False with error
    // set (one line, naming the port) when it cannot.
    bool Start(const ServeOptions& options, const std::string& camera, int family,
               std::function<void(CameraStatus&)> complete, std::string& error);
    void Stop();
    bool serving() const { return server_ != nullptr; }
    std::string rtspUrl() const;
    std::string httpUrl() const;
    int clients() const;

  private:
    FrameTap& tap_;
    std::unique_ptr<TapStatus> status_;
    std::unique_ptr<CameraServer> server_;
};
