#pragma once

#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class HttpService;
class LoginGuard;
class RtspService;
class TranscodedTap;

// Serves the frames of a tap to other programs: RTSP (the camera's own stream at /camera, H.264 for every
// camera at /camera.h264) and HTTP (an MJPEG stream, the newest picture, the status as JSON and a page),
// both on one GLib main loop of the server's own thread. Whatever is not the camera's own codec is made
// only while someone watches it. Clients stay connected through a camera's drops: they get nothing while
// it is away and pictures again when it is back.
//
// Threads: Start and Stop on the owner's thread; the status source is called on the server's thread.
class CameraServer {
  public:
    CameraServer(FrameTap& tap, CameraStatusSource status);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Listens and starts serving; false with error set (one line, naming the port) when a port cannot be had
    // or the TLS files cannot be used.
    bool Start(const ServeOptions& options, std::string& error);
    void Stop();

    // The camera's own stream; RtspUrl() + ".h264" is H.264 for every camera. rtsps:// and https:// with TLS.
    std::string RtspUrl() const;
    std::string HttpUrl() const;
    // Clients watching now, over both servers: RTSP sessions set up and HTTP picture streams.
    int clients() const;

  private:
    FrameTap& tap_;
    CameraStatusSource status_;
    ServeOptions options_;
    // Shared with whatever of the RTSP server's may still tell a client's end after the server has gone.
    std::shared_ptr<std::atomic<int>> clients_ = std::make_shared<std::atomic<int>>(0);
    // GLib's context and loop: made by Start, used on the server's thread, released by Stop after the thread
    // has ended. Kept out of this header, whose users need not see GLib.
    struct Loop;
    std::unique_ptr<Loop> loop_;
    // The camera's pictures in the codec it does not send; made by Start and kept until the server goes,
    // so that it outlives every media and stream that reads it.
    std::unique_ptr<TranscodedTap> transcoded_;
    // A JPEG camera's pictures as baseline JPEGs, for RTSP clients when its own cannot be carried.
    std::unique_ptr<TranscodedTap> baseline_;
    // Wrong passwords over both servers, from Start until the server goes.
    std::shared_ptr<LoginGuard> guard_;
    std::unique_ptr<HttpService> http_;
    std::unique_ptr<RtspService> rtsp_;
    std::thread thread_;
};
