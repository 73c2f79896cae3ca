#pragma once

#include <chrono>
#include <cstdint>

// Holds a stream to what a camera can send: units (pictures) go through at ratePerSecond on average, with
// bursts of up to `burst` at once (the backlog a camera sends after a moment out of range). A source that
// sends faster is not one of these cameras; its reader is told to wait, so that the bytes stay in the
// socket and the sender, not in our memory or on our CPU.
class UnitPace {
  public:
    using Clock = std::chrono::steady_clock;

    UnitPace(int ratePerSecond, int burst);

    // One unit went through at `now`.
    void Count(Clock::time_point now);
    // How long the reader should wait before it reads more; zero while the stream keeps to the pace.
    Clock::duration Wait(Clock::time_point now) const;
    // Forgets what was counted (a new stream).
    void Reset();
    // Units that went through while the stream ran ahead of the pace, since the last Reset.
    uint64_t beyondPace() const { return beyondPace_; }

  private:
    double Credit(Clock::time_point now) const;

    const double ratePerSecond_;
    const double burst_;
    // Units that may still go through at once, as of `at`; below zero, how far the stream is ahead.
    double credit_;
    Clock::time_point at_{};
    uint64_t beyondPace_ = 0;
};
