/*
 * Hands units from producer to consumer under one lock, with a kept group. While no recording
 * runs, Keep collects units from a key unit onward; the first Push moves that group to the front
 * of units_ before queueing its own unit. fromGroup_ counts those moved units so that only units
 * pushed live count against kLimit. bytes_ covers all queued units and may reach kGroupLimitBytes
 * beyond kLimitBytes. Take pops from the front and lowers fromGroup_ in step.
 */
#include "video/H264UnitQueue.h"

#include <utility>

void H264UnitQueue::Push(AccessUnit unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!group_.empty()) {
        // The recording begins with the group kept before it; the group's own bounds limit it.
        for (AccessUnit& kept : group_) {
            bytes_ += kept.bytes.size();
            units_.push_back(std::move(kept));
        }
        fromGroup_ += group_.size();
        group_.clear();
        groupBytes_ = 0;
    }
    // Example: after 600 group units are moved in, fromGroup_ is 600, so 64 live units are still
    // accepted before drops begin.
    if (units_.size() - fromGroup_ >= kLimit || bytes_ + unit.bytes.size() > kLimitBytes + kGroupLimitBytes) {
        drops_.fetch_add(1, std::memory_order_relaxed);
        gap_ = true;
        return;
    }
    // A drop sets gap_; the next accepted unit takes it and clears it, so each run of drops is
    // marked once.
    unit.afterGap = unit.afterGap || std::exchange(gap_, false);
    bytes_ += unit.bytes.size();
    units_.push_back(std::move(unit));
}

void H264UnitQueue::Keep(AccessUnit unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A key unit starts a new group. After a gap the old group cannot be decoded, so it is dropped
    // too.
    if (unit.key || unit.afterGap || gap_) {
        group_.clear();
        groupBytes_ = 0;
    }
    // A non-key unit with no key unit kept before it cannot start a recording, so it is not kept.
    if (!unit.key && group_.empty())
        return;
    if (group_.size() >= kGroupLimit || groupBytes_ + unit.bytes.size() > kGroupLimitBytes) {
        // A group this long is no use without its key picture: wait for the next one.
        group_.clear();
        groupBytes_ = 0;
        return;
    }
    gap_ = false;
    groupBytes_ += unit.bytes.size();
    group_.push_back(std::move(unit));
}

void H264UnitQueue::MarkGap()
{
    std::lock_guard<std::mutex> lock(mutex_);
    gap_ = true;
    group_.clear();
    groupBytes_ = 0;
}

std::optional<AccessUnit> H264UnitQueue::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (units_.empty())
        return std::nullopt;
    AccessUnit unit = std::move(units_.front());
    units_.pop_front();
    bytes_ -= unit.bytes.size();
    // Units from the group leave first, since they were queued at the front.
    if (fromGroup_ > 0)
        --fromGroup_;
    return unit;
}

void H264UnitQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    units_.clear();
    bytes_ = 0;
    fromGroup_ = 0;
    gap_ = false;
}

size_t H264UnitQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.size();
}
