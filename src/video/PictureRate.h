#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>

// Pictures per second as a person reading a status wants it: the pictures that arrived within the last
// two seconds, counted over the time between the first and the last of them. A rate taken from a count
// over whatever time passed between two askings jumps with the asking (a burst, a late timer, a status
// asked twice in a moment); this one does not, and it falls to 0 once no picture came for the window.
//
// Threads: Arrived and PerSecond from any threads.
class PictureRate {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kWindow = std::chrono::seconds(2);

    void Arrived(Clock::time_point at);
    double PerSecond(Clock::time_point now) const;

  private:
    // Far beyond any camera's two seconds; a flood keeps only its newest arrivals.
    static constexpr size_t kMaxKept = 4096;

    mutable std::mutex mutex_;
    std::deque<Clock::time_point> arrivals_; // guarded by mutex_; oldest first
};
