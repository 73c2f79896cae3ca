/*
 * Keeps a sorted, bounded list of arrival times under one lock and turns it into a rate on
 * request.
 */
#include "video/PictureRate.h"

#include <algorithm>

void PictureRate::Arrived(Clock::time_point at)
{
    // Clamping a late time keeps the list sorted, which the binary searches in PerSecond rely on.
    const std::lock_guard lock(mutex_);
    // Arrivals come in order from one stream; one out of order is taken as the newest.
    if (!arrivals_.empty() && at < arrivals_.back())
        at = arrivals_.back();
    arrivals_.push_back(at);
    while (arrivals_.size() > kMaxKept || (!arrivals_.empty() && arrivals_.front() < at - kWindow))
        arrivals_.pop_front();
}

double PictureRate::PerSecond(Clock::time_point now) const
{
    const std::lock_guard lock(mutex_);
    const auto first = std::lower_bound(arrivals_.begin(), arrivals_.end(), now - kWindow);
    const auto last = std::upper_bound(first, arrivals_.end(), now);
    // The rate is intervals over their span: 11 arrivals from 0 s to 1 s give 10 / 1.0 = 10 per
    // second.
    if (last - first < 2)
        return 0;
    const double span = std::chrono::duration<double>(*(last - 1) - *first).count();
    return span > 0 ? static_cast<double>(last - first - 1) / span : 0;
}
