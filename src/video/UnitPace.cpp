/*
 * A token bucket. credit_ starts at burst_ and refills at ratePerSecond_ per second, capped at
 * burst_, over the time since at_, and each Count spends one unit. Wait returns the refill time a
 * negative credit needs: e.g. -0.5 at 10 per second gives 50 ms.
 */
#include "video/UnitPace.h"

#include <algorithm>

UnitPace::UnitPace(int ratePerSecond, int burst)
    : ratePerSecond_(std::max(1, ratePerSecond)), burst_(std::max(1, burst)), credit_(burst_)
{
}

double UnitPace::Credit(Clock::time_point now) const
{
    // Before the first Count, at_ is the clock's zero, so no refill is added.
    if (at_ == Clock::time_point{} || now <= at_)
        return credit_;
    const double seconds = std::chrono::duration<double>(now - at_).count();
    return std::min(burst_, credit_ + seconds * ratePerSecond_);
}

void UnitPace::Count(Clock::time_point now)
{
    credit_ = Credit(now) - 1;
    at_ = std::max(at_, now);
    if (credit_ < 0)
        ++beyondPace_;
}

UnitPace::Clock::duration UnitPace::Wait(Clock::time_point now) const
{
    const double credit = Credit(now);
    if (credit >= 0)
        return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(-credit / ratePerSecond_));
}

void UnitPace::Reset()
{
    credit_ = burst_;
    at_ = {};
    beyondPace_ = 0;
}
