#include "capture/CameraSizeTrack.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <utility>

namespace {
constexpr int64_t kTicksPerSecond = 90000;
} // namespace

void CameraSizeTrack::Reset()
{
    Clear();
    firstArrivalUs_ = -1;
    lastDurationTicks_ = 0;
    keyCount_ = 0;
    reorder_ = 0;
    lastPts_ = -1;
}

void CameraSizeTrack::Clear()
{
    held_.reset();
    units_.clear();
}

int64_t CameraSizeTrack::TicksSinceStart(int64_t arrivalUs)
{
    if (firstArrivalUs_ < 0)
        firstArrivalUs_ = arrivalUs;
    return av_rescale(arrivalUs - firstArrivalUs_, kTicksPerSecond, 1000000);
}

bool CameraSizeTrack::StorePicture(PacketPtr packet, int64_t ticks)
{
    if (held_)
        ticks = std::max(ticks, held_->dts + 1);
    packet->pts = packet->dts = ticks;
    PacketPtr previous = std::exchange(held_, std::move(packet));
    if (!previous)
        return true;
    previous->duration = ticks - previous->dts;
    lastDurationTicks_ = previous->duration;
    return write_(*previous);
}

bool CameraSizeTrack::StoreUnit(PacketPtr packet, bool key, int poc, int reorder, int64_t ticks, int64_t endTicks,
                                int64_t storedSamples)
{
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
        ++keyCount_;
        reorder_ = static_cast<size_t>(std::clamp(reorder, 0, 16));
    }
    // Decoded in the order of arrival, each at its arrival.
    packet->dts = units_.empty() ? std::max(ticks, endTicks) : std::max(ticks, units_.back().packet->dts + 1);
    units_.push_back({std::move(packet), keyCount_, poc, false});
    return ReleaseInOrder(reorder_, false, 0, storedSamples);
}

bool CameraSizeTrack::ReleaseInOrder(size_t keep, bool flushing, int64_t untilTicks, int64_t storedSamples)
{
    // Presentation times are the decoding times shifted by the reorder depth: the picture first in
    // presentation among those waiting takes the time of the one that has just come, so that no picture
    // is presented before it is decoded and none goes backwards.
    const auto untimed = [this] {
        return static_cast<size_t>(
            std::count_if(units_.begin(), units_.end(), [](const HeldUnit& held) { return !held.timed; }));
    };
    const int64_t newest = units_.empty() ? 0 : units_.back().packet->dts;
    // At the end, the pictures still waiting follow at the pace the track had (its dts start at 0).
    const int64_t decoded = storedSamples + static_cast<int64_t>(units_.size());
    const int64_t step = decoded > 1 && newest > 0 ? std::max<int64_t>(1, newest / (decoded - 1)) : 3600;
    while (untimed() > keep) {
        HeldUnit* first = nullptr;
        for (HeldUnit& held : units_) {
            if (!held.timed && (first == nullptr || held.keyCount < first->keyCount ||
                                (held.keyCount == first->keyCount && held.poc < first->poc)))
                first = &held;
        }
        const int64_t at = flushing ? std::max(lastPts_, newest) + step : newest;
        first->packet->pts = std::max(at, lastPts_ + 1);
        lastPts_ = first->packet->pts;
        first->timed = true;
    }
    // A sample lasts until the next one is decoded.
    while (!units_.empty() && units_.front().timed && (units_.size() > 1 || flushing)) {
        PacketPtr packet = std::move(units_.front().packet);
        units_.pop_front();
        const int64_t next = units_.empty() ? untilTicks : units_.front().packet->dts;
        packet->duration = std::max<int64_t>(1, next - packet->dts);
        if (!write_(*packet))
            return false;
    }
    return true;
}

void CameraSizeTrack::EndUnits(int64_t untilUs, int64_t storedSamples)
{
    if (units_.empty() || firstArrivalUs_ < 0)
        return;
    ReleaseInOrder(0, true, std::max(TicksSinceStart(untilUs), units_.back().packet->dts + 1), storedSamples);
    units_.clear();
}

void CameraSizeTrack::EndPicture(int64_t untilUs)
{
    if (!held_ || firstArrivalUs_ < 0)
        return;
    PacketPtr last = std::move(held_);
    last->duration = std::max<int64_t>(1, TicksSinceStart(untilUs) - last->dts);
    // Ended before the picture after it was due (the recording stopped): it lasts as long as the picture
    // before, so that a steady camera's file keeps its rate to the end.
    if (lastDurationTicks_ > 0 && last->duration < 2 * lastDurationTicks_)
        last->duration = lastDurationTicks_;
    write_(*last);
}
