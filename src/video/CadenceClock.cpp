#include "video/CadenceClock.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

// The rate is fitted to the arrivals of the last three seconds: long enough to see through the jitter of a
// Wi-Fi link (the fit of the last two, 50 pictures at 25 a second, is found once more in it).
constexpr int64_t kRateWindowUs = 3000000;
// Arrivals that all lie more than half a period to one side of their times for this long (in pictures of
// the period): the cadence has slipped (pictures lost, or the camera's clock differs from ours).
constexpr int64_t kDriftWindowUs = 600000;
// Or that many in a row more than two periods away, each further: the camera's rate changed.
constexpr size_t kFarInARow = 3;
// The rates cameras are set to. A fit that agrees with one is taken as exactly that rate, so a steady
// camera's pictures are evenly spaced rather than spaced by an estimate.
constexpr double kNominalRates[] = {1,  2,  2.5, 3,  4,  5,  6,  7.5, 8,  10,     12,    12.5,  14, 15,
                                    16, 18, 20,  22, 24, 25, 30, 48,  50, 23.976, 29.97, 59.94, 60};
constexpr double kSnapShare = 0.01;
constexpr double kSnapErrors = 4.0;

// The period a fit gives: the nearest nominal one that it agrees with, else its own.
int64_t Snap(double periodUs, double errorUs)
{
    const auto agrees = [&](double nominal) {
        return std::fabs(periodUs - nominal) <= std::max(kSnapShare * nominal, kSnapErrors * errorUs);
    };
    double best = periodUs;
    double bestDistance = INFINITY;
    for (const double rate : kNominalRates) {
        const double nominal = 1e6 / rate;
        if (agrees(nominal) && std::fabs(periodUs - nominal) < bestDistance) {
            best = nominal;
            bestDistance = std::fabs(periodUs - nominal);
        }
    }
    return std::max<int64_t>(CadenceClock::kMinStepUs, std::llround(best));
}

} // namespace

void CadenceClock::Reset()
{
    points_.clear();
    periodUs_ = 0;
    periodReach_ = 0;
}

int64_t CadenceClock::Restart(int64_t arrivalUs)
{
    const int64_t time = started_ ? std::max(lastTimeUs_ + kMinStepUs, arrivalUs) : arrivalUs;
    started_ = true;
    lastTimeUs_ = time;
    points_.clear();
    slot_ = 0;
    points_.push_back({0, arrivalUs, time});
    return time;
}

int64_t CadenceClock::Anchor()
{
    // The least held-up arrivals are the nearest to when the camera sent its pictures: the cadence goes
    // through the earliest of them.
    int64_t base = INT64_MAX;
    for (const Point& point : points_)
        base = std::min(base, point.arrivalUs - point.slot * periodUs_);
    Point& newest = points_.back();
    newest.timeUs = std::max(lastTimeUs_ + kMinStepUs, base + newest.slot * periodUs_);
    lastTimeUs_ = newest.timeUs;
    return newest.timeUs;
}

CadenceClock::Fit CadenceClock::FitRate() const
{
    // Least squares of arrival on slot: the slope is the period, the residuals its error.
    const double n = static_cast<double>(points_.size());
    const Point& first = points_.front();
    double sumX = 0, sumY = 0;
    for (const Point& point : points_) {
        sumX += static_cast<double>(point.slot - first.slot);
        sumY += static_cast<double>(point.arrivalUs - first.arrivalUs);
    }
    const double meanX = sumX / n;
    const double meanY = sumY / n;
    double sxx = 0, sxy = 0;
    for (const Point& point : points_) {
        const double x = static_cast<double>(point.slot - first.slot) - meanX;
        sxx += x * x;
        sxy += x * (static_cast<double>(point.arrivalUs - first.arrivalUs) - meanY);
    }
    Fit fit;
    fit.periodUs = sxy / sxx;
    fit.reach = std::sqrt(sxx);
    if (points_.size() < 3) {
        // Two arrivals say nothing of their own jitter.
        fit.errorUs = std::fabs(fit.periodUs);
        return fit;
    }
    double residuals = 0;
    for (const Point& point : points_) {
        const double x = static_cast<double>(point.slot - first.slot) - meanX;
        const double r = static_cast<double>(point.arrivalUs - first.arrivalUs) - meanY - fit.periodUs * x;
        residuals += r * r;
    }
    fit.errorUs = std::sqrt(residuals / (n - 2) / sxx);
    return fit;
}

CadenceClock::Slip CadenceClock::OffCadence() const
{
    const double half = static_cast<double>(periodUs_) / 2;
    const auto offset = [](const Point& point) { return static_cast<double>(point.arrivalUs - point.timeUs); };
    if (points_.size() >= kFarInARow) {
        // Further each time: the rest of a burst comes nearer each time.
        const auto far = [&](double sign) {
            double before = 4 * half;
            return std::all_of(std::prev(points_.end(), kFarInARow), points_.end(), [&](const Point& point) {
                const bool further = sign * offset(point) > before;
                before = sign * offset(point);
                return further;
            });
        };
        if (far(1) || far(-1))
            return Slip::Rate;
    }
    // Counted in pictures, not read off the clock: a stall leaves the window without the pictures that
    // show the cadence held.
    if (points_.size() < DriftPoints())
        return Slip::None;
    bool allLate = true;
    bool allEarly = true;
    for (auto point = std::prev(points_.end(), static_cast<std::ptrdiff_t>(DriftPoints())); point != points_.end();
         ++point) {
        allLate = allLate && offset(*point) > half;
        allEarly = allEarly && offset(*point) < -half;
    }
    return allLate || allEarly ? Slip::Phase : Slip::None;
}

size_t CadenceClock::DriftPoints() const
{
    return std::max(static_cast<size_t>(kDriftWindowUs / std::max<int64_t>(periodUs_, 1)) + 1, kFarInARow);
}

int64_t CadenceClock::Next(int64_t arrivalUs)
{
    // Arrivals never go back; a clock that did is held where it was.
    if (started_)
        arrivalUs = std::max(arrivalUs, lastArrivalUs_);
    // Pictures far closer than the period are a burst, a backlog the link let through at once: they keep
    // the cadence, and tell nothing of the rate or of where the cadence lies.
    const bool burst = arrivalUs - lastArrivalUs_ < periodUs_ / 4;
    lastArrivalUs_ = arrivalUs;
    if (!started_ || points_.empty())
        return Restart(arrivalUs);

    ++slot_;
    if (!burst) {
        points_.push_back({slot_, arrivalUs, 0});
        while (points_.front().arrivalUs < arrivalUs - kRateWindowUs)
            points_.pop_front();
    }
    if (!burst && points_.size() >= 2) {
        const Fit fit = FitRate();
        // Each time the arrivals span twice the slots they did (the period's error halved), the period is
        // found again: a stream's first pictures give a rough rate that the next ones settle.
        if (fit.reach >= 2 * periodReach_) {
            periodReach_ = fit.reach;
            const int64_t refined = Snap(fit.periodUs, fit.errorUs);
            if (refined != periodUs_) {
                periodUs_ = refined;
                return Anchor();
            }
        }
    }
    const int64_t time = lastTimeUs_ + periodUs_;
    // No rate yet (the arrival before lies beyond the window), a pause, or pictures far ahead of their
    // arrival (a burst after a pause). A picture less late keeps the cadence: if it is the first of a burst
    // after a stall, the rest of the burst catches up; if not, the cadence has slipped (OffCadence).
    if (periodUs_ == 0 || arrivalUs - time > kPauseUs || time - arrivalUs > kAheadUs)
        return Restart(arrivalUs);
    if (burst) {
        lastTimeUs_ = time;
        return time;
    }
    points_.back().timeUs = time;
    switch (OffCadence()) {
    case Slip::None:
        lastTimeUs_ = time;
        return time;
    case Slip::Rate:
        // Found again from the arrivals that come next.
        periodReach_ = 0;
        return Restart(arrivalUs);
    case Slip::Phase:
        // Pictures were lost: the cadence goes on at its rate from the arrivals that showed it.
        points_.erase(points_.begin(), std::prev(points_.end(), static_cast<std::ptrdiff_t>(DriftPoints())));
        return Anchor();
    }
    lastTimeUs_ = time;
    return time;
}
