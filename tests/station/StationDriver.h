#pragma once

// A camera station driven as a front end drives it, for tests without Qt or a display: the simulator on
// loopback as its camera, the events kept, Pump called on the test's thread when the station wakes it.
#include "station/CameraStation.h"
#include "camera/LinkConfig.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

// A simulated camera on fixed loopback ports: dropped, it hangs up; returned, it answers where it did.
class Camera {
  public:
    explicit Camera(int family) : options_(CameraOnFixedPorts(family)) { Return(); }

    void Drop() { simulator_.reset(); }
    void Return()
    {
        simulator_ = std::make_unique<camsim::CameraSimulator>(options_);
        EXPECT_TRUE(simulator_->Start()) << simulator_->error();
    }
    LinkConfig Link() const
    {
        return LinkConfig::Loopback(FamilyAdapterAddress(options_.family), options_.commandPort, options_.tcpPort,
                                    options_.udpTargetPort);
    }

  private:
    const camsim::SimOptions options_;
    std::unique_ptr<camsim::CameraSimulator> simulator_;
};

// A front end of one station: it keeps what the station tells, pumps it on the test's thread when woken and
// ticks it once a second.
class Front {
  public:
    explicit Front(StationOptions options)
        : station(
              std::move(options), [this](const StationEvent& event) { events.push_back(event); }, [this] { Wake(); })
    {}

    size_t Count(StationEvent::Kind kind) const
    {
        return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                                 [kind](const StationEvent& event) { return event.kind == kind; }));
    }
    // The newest event of the kind; an empty one when none came.
    StationEvent Last(StationEvent::Kind kind) const
    {
        for (auto event = events.rbegin(); event != events.rend(); ++event)
            if (event->kind == kind)
                return *event;
        return {};
    }
    // Everything told but pictures, one line each, for the failure messages.
    std::string Told() const
    {
        std::ostringstream told;
        for (const StationEvent& event : events)
            if (event.kind != StationEvent::Kind::Picture)
                told << "\n  [" << static_cast<int>(event.kind) << "] " << event.sentence;
        return told.str();
    }

    std::mutex mutex;
    std::condition_variable woken;
    bool awake = false;
    std::chrono::steady_clock::time_point ticked = std::chrono::steady_clock::now();
    // Written by the listener, which runs inside Pump on the test's thread.
    std::vector<StationEvent> events;
    // Last: it goes first, while what its wake touches is still there.
    CameraStation station;

  private:
    void Wake()
    {
        {
            const std::lock_guard lock(mutex);
            awake = true;
        }
        woken.notify_all();
    }
};

// Pumps the station each time it wakes until done() holds; false when limit passes first. done() may read
// what changes without a wake (the pipeline's counts, the sharing's clients), so a wait lasts at most a
// moment before done() is asked again.
inline bool PumpUntil(Front& front, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        front.station.Pump();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        if (now - front.ticked >= std::chrono::seconds(1)) {
            front.ticked = now;
            front.station.Tick();
        }
        std::unique_lock lock(front.mutex);
        front.woken.wait_until(lock, std::min(end, now + std::chrono::milliseconds(50)),
                               [&front] { return front.awake; });
        front.awake = false;
    }
}

// Starts the station and waits for its first picture.
inline void StartStreaming(Front& front)
{
    ASSERT_TRUE(front.station.Start());
    ASSERT_TRUE(PumpUntil(
        front,
        [&] {
            return front.Count(StationEvent::Kind::CameraStarted) > 0 &&
                   front.station.state().camera == StationState::Camera::Streaming && front.station.pictureCount() > 0;
        },
        std::chrono::seconds(15)))
        << front.Told();
}

// Sharing on this computer only, on ports that were free a moment ago.
inline ServeOptions SharingOnFreePorts()
{
    ServeOptions options;
    options.rtspPort = FreePort(SOCK_STREAM);
    options.httpPort = FreePort(SOCK_STREAM);
    return options;
}
