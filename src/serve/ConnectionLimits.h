#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// What one connection may hold of the server before it watches, the same for HTTP and RTSP.

// How long a connection has to send a whole request (and, between requests, the next one).
inline constexpr unsigned kRequestSeconds = 5;
// Connections waiting to listen: enough that a burst of players is let in at once.
inline constexpr int kListenBacklog = 128;
// How long a refused request's connection is read, and how much of it, before it is closed, so that the
// client sees the answer rather than a reset. A client busy sending may read the answer only after many
// megabytes on loopback (1 MB was seen to be too few on a loaded machine); it stops sending once it has.
inline constexpr unsigned kRefusedDrainMs = 1000;
inline constexpr size_t kRefusedDrainBytes = 16u << 20;
// Connections of one address that do not watch (yet) at once, when serving beyond this computer.
inline constexpr int kWaitingPerAddress = 32;

// The connections of each address that do not watch, so that no one address takes every connection the
// server can have. Any thread.
class WaitingConnections {
  public:
    // limit: at most this many per address; 0: no limit (serving this computer only, whose programs can
    // read the camera anyway, and which may open many connections at once).
    explicit WaitingConnections(int limit) : limit_(limit) {}

    // A connection of address waits; false (and not counted) when its address has as many as allowed.
    bool Enter(const std::string& address)
    {
        const std::lock_guard lock(mutex_);
        int& count = waiting_[address];
        if (limit_ > 0 && count >= limit_)
            return false;
        ++count;
        return true;
    }
    // A connection counted by Enter watches, or went.
    void Leave(const std::string& address)
    {
        const std::lock_guard lock(mutex_);
        const auto it = waiting_.find(address);
        if (it != waiting_.end() && --it->second <= 0)
            waiting_.erase(it);
    }

  private:
    const int limit_;
    std::mutex mutex_;
    std::map<std::string, int> waiting_; // guarded by mutex_
};
