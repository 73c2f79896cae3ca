#pragma once

#include "serve/PipeWireSource.h"
#include "serve/V4l2Loopback.h"
#include "video/Picture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The picture as shown, as a PipeWire camera and, when a device is given, written into a v4l2loopback
// device. While the camera is away its last picture goes out again, banded, so that readers keep a camera
// that says what is happening.
//
// Threads: OpenLoopback, Start and Stop on the owner's thread; Push and the getters from any thread. The
// callbacks come from PipeWire's thread, the repeat thread or the pusher's: demandChanged when whether
// pixels are needed may have changed, problem when the loopback device failed (it is closed then).
class WebcamOutlet {
  public:
    struct Callbacks {
        std::function<bool()> away;
        std::function<void()> demandChanged;
        std::function<void(const std::string&)> problem;
    };
    explicit WebcamOutlet(Callbacks callbacks);
    ~WebcamOutlet();
    WebcamOutlet(const WebcamOutlet&) = delete;
    WebcamOutlet& operator=(const WebcamOutlet&) = delete;

    // False with error set when path is no v4l2loopback device that can be written.
    bool OpenLoopback(const std::string& path, std::string& error);
    // Publishes the PipeWire camera; false with error set when PipeWire cannot be reached.
    bool Start(const PipeWireSourceSettings& settings, std::string& error);
    // Takes the PipeWire camera away and closes the loopback device.
    void Stop();
    void Push(PicturePtr picture);

    bool offered() const;
    uint32_t node() const;
    // Whether anyone reads pixels now: a PipeWire consumer, or the loopback device.
    bool needsPixels() const;

  private:
    std::string Send(const PicturePtr& picture);
    void Failed(const std::string& error);
    void RepeatWhileAway(std::stop_token stop);

    Callbacks callbacks_;
    mutable std::mutex mutex_;
    // Guarded by mutex_: the source, the device, the last picture sent (and its banded copy) and when.
    std::shared_ptr<PipeWireSource> source_;
    V4l2Loopback loopback_;
    PicturePtr last_;
    PicturePtr banded_;
    std::chrono::steady_clock::time_point lastSent_;
    std::atomic<bool> loopbackOpen_{false};
    // Whether PipeWire has a reader, as its thread last told; read without the lock, which a push holds
    // while PipeWire's thread may be telling it.
    std::atomic<bool> consumed_{false};
    std::condition_variable_any wake_;
    // Last: ends before what it reads.
    std::jthread repeater_;
};
