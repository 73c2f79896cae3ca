#include "video/H264UnitQueue.h"

#include <utility>

void H264UnitQueue::Push(AccessUnit unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (units_.size() >= kLimit || bytes_ + unit.bytes.size() > kLimitBytes) {
        drops_.fetch_add(1, std::memory_order_relaxed);
        gap_ = true;
        return;
    }
    unit.afterGap = unit.afterGap || std::exchange(gap_, false);
    bytes_ += unit.bytes.size();
    units_.push_back(std::move(unit));
}

void H264UnitQueue::MarkGap()
{
    std::lock_guard<std::mutex> lock(mutex_);
    gap_ = true;
}

std::optional<AccessUnit> H264UnitQueue::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (units_.empty())
        return std::nullopt;
    AccessUnit unit = std::move(units_.front());
    units_.pop_front();
    bytes_ -= unit.bytes.size();
    return unit;
}

void H264UnitQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    units_.clear();
    bytes_ = 0;
    gap_ = false;
}

size_t H264UnitQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.size();
}
