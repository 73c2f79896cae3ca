#pragma once

#include "serve/GlibHandles.h"
#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class HttpService;
class RtspService;

// Serves the frames of a tap to other programs: RTSP (the camera's own stream at /camera) and HTTP (an
// MJPEG stream of the camera's own JPEGs, the newest picture, the status as JSON and a page), both on one
// GLib main loop of the server's own thread. Clients stay connected through a camera's drops: they get
// nothing while it is away and pictures again when it is back.
//
// Threads: Start and Stop on the owner's thread; the status source is called on the server's thread.
class CameraServer {
  public:
    CameraServer(FrameTap& tap, CameraStatusSource status);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Listens and starts serving; false with error set (one line, naming the port) when a port cannot be had.
    bool Start(const ServeOptions& options, std::string& error);
    void Stop();

    std::string RtspUrl() const;
    std::string HttpUrl() const;
    // Clients connected now, over both servers.
    int clients() const;

  private:
    FrameTap& tap_;
    CameraStatusSource status_;
    ServeOptions options_;
    std::atomic<int> clients_{0};
    // Made by Start, used on the server's thread, released by Stop after the thread has ended.
    MainContextPtr context_;
    MainLoopPtr loop_;
    std::unique_ptr<HttpService> http_;
    std::unique_ptr<RtspService> rtsp_;
    std::thread thread_;
};
