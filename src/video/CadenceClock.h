#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

// Times a camera's pictures on its own cadence rather than by their arrival, which carries the network's
// jitter: each picture follows the last by the camera's period, found from the arrivals' long-run rate
// (snapped to the rate a camera is set to when the arrivals agree with it), so a steady camera gives a
// constant rate. The clock stays with the arrivals: a pause restarts it at once; arrivals that keep
// drifting away from it (a gap of lost pictures, a change of rate) restart it within a second. Pure; one
// thread.
class CadenceClock {
  public:
    // The time of the picture that arrived at arrivalUs (microseconds of a monotonic clock, pictures in order
    // of arrival). Strictly increasing, by at least kMinStepUs; no more than kPauseUs behind the arrival nor
    // kAheadUs ahead of it, but for a burst that comes faster than kMinStepUs.
    int64_t Next(int64_t arrivalUs);
    // A new stream: its rate is found afresh; its times still follow those already given.
    void Reset();
    // The camera's period as found so far; 0 before the second picture.
    int64_t periodUs() const { return periodUs_; }

    // Finer than any container's resolution that matters here (MP4 ticks at 90 kHz), and far below the
    // period of any camera.
    static constexpr int64_t kMinStepUs = 1000;
    // A picture this much later than its place on the cadence starts a new one: the camera paused. Less
    // late, it may be the first of a burst after a stall.
    static constexpr int64_t kPauseUs = 1000000;
    // A picture this much earlier than its place starts a new one: the burst after a pause.
    static constexpr int64_t kAheadUs = 300000;

  private:
    struct Point {
        int64_t slot; // pictures since the cadence restarted
        int64_t arrivalUs;
        int64_t timeUs; // the time given
    };
    struct Fit {
        double periodUs = 0;
        double errorUs = 0; // standard error of periodUs
        double reach = 0;   // how far the slots spread (the root of their sum of squares): the error shrinks with it
    };
    int64_t Restart(int64_t arrivalUs);
    // The newest picture's time on the cadence through the points at periodUs_.
    int64_t Anchor();
    Fit FitRate() const;
    enum class Slip { None, Phase, Rate };
    // Whether the arrivals have all lain on one side of their times, well away, for a while (the phase
    // slipped), or ever further away (the rate changed).
    Slip OffCadence() const;
    size_t DriftPoints() const;

    bool started_ = false;
    int64_t lastTimeUs_ = 0;
    int64_t lastArrivalUs_ = 0;
    int64_t slot_ = 0; // pictures since the cadence restarted
    int64_t periodUs_ = 0;
    // The reach of the fit periodUs_ came from; 0 while the rate is to be found again.
    double periodReach_ = 0;
    // The arrivals since the cadence restarted, over the last kRateWindowUs.
    std::deque<Point> points_;
};
