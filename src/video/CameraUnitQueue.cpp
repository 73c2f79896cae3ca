/*
 * Hands a camera's units from the receive thread to the record thread through two stores under one
 * mutex: kept_, the rolling past trimmed to the window and back to a key unit, and units_, what a
 * recording takes. The first Push after Clear copies kept_ into units_ ahead of the live unit and
 * counts those copies in fromKept_ and fromKeptBytes_, so only live units meet kLimit and
 * kLimitBytes. Push and Keep both feed kept_ through KeepLocked, and Take drains units_ from the
 * front.
 */
#include "video/CameraUnitQueue.h"

#include <algorithm>
#include <utility>

void CameraUnitQueue::SetWindow(int64_t windowUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    windowUs_ = std::clamp<int64_t>(windowUs, 0, kMaxWindowUs);
}

int64_t CameraUnitQueue::window() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return windowUs_;
}

void CameraUnitQueue::Push(AccessUnit unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!taking_) {
        // The recording begins with what was kept before it.
        taking_ = true;
        for (const AccessUnit& kept : kept_) {
            bytes_ += kept.bytes.size();
            fromKeptBytes_ += kept.bytes.size();
            units_.push_back(kept);
        }
        fromKept_ = kept_.size();
    }
    // Kept copies are left out of the limits: with 100 kept and 2048 live units queued,
    // units_.size() is 2148 and fromKept_ is 100, so the 2048 live units reach kLimit and this
    // unit is dropped.
    if (units_.size() - fromKept_ >= kLimit || bytes_ - fromKeptBytes_ + unit.bytes.size() > kLimitBytes) {
        drops_.fetch_add(1, std::memory_order_relaxed);
        gap_ = true;
        return;
    }
    // Exchanging clears gap_, so only the first unit accepted after drops is marked.
    unit.afterGap = unit.afterGap || std::exchange(gap_, false);
    // Kept as well, so that a recording begun just after this one ends still has its past.
    KeepLocked(unit);
    bytes_ += unit.bytes.size();
    units_.push_back(std::move(unit));
}

void CameraUnitQueue::Keep(AccessUnit unit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::exchange(gap_, false))
        unit.afterGap = true;
    KeepLocked(std::move(unit));
}

void CameraUnitQueue::KeepLocked(AccessUnit unit)
{
    // Units kept before a gap cannot lead into those after it, so the store starts over.
    if (unit.afterGap) {
        kept_.clear();
        keptBytes_ = 0;
    }
    // Every JPEG stands alone: without a window, a recording just begins with the next one.
    if ((kept_.empty() && !unit.key) || (unit.jpeg && windowUs_ == 0))
        return;
    // A key unit that starts the store afresh ends any earlier reason for a late start.
    if (unit.key && kept_.empty())
        lateStart_ = LateStart::No;
    keptBytes_ += unit.bytes.size();
    kept_.push_back(std::move(unit));
    TrimKept();
}

void CameraUnitQueue::TrimKept()
{
    // The newest key unit that came before the window opened is where a recording begins.
    const int64_t opensAt = kept_.back().arrivalUs - windowUs_;
    size_t from = 0;
    // The search starts at 1, so the front stays when no later key unit opens the window. Example:
    // window 5 s, newest unit at 20 s, so opensAt is 15 s; with key units at 8 s, 14 s and 16 s,
    // the loop stops at 16 s and everything before 14 s is dropped.
    for (size_t i = 1; i < kept_.size() && kept_[i].arrivalUs <= opensAt; ++i) {
        if (kept_[i].key)
            from = i;
    }
    DropFront(from);
    // A key unit far older than the window: begin at a later one, or wait for the next.
    if (kept_.front().arrivalUs < opensAt - kNoKeyUs && !DropFront(NextKey()))
        return DropKept(LateStart::NoKeyPicture);
    // Each pass drops a whole group up to the next key unit, so the store still begins at a key
    // unit; when only one group is left, everything is dropped.
    while (keptBytes_ > kKeptBytes || kept_.size() > kKeptLimit) {
        if (!DropFront(NextKey()))
            return DropKept(LateStart::TooLarge);
    }
}

void CameraUnitQueue::BeginAt(int64_t opensAtUs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t from = 0;
    for (size_t i = 1; i < kept_.size() && kept_[i].arrivalUs <= opensAtUs; ++i) {
        if (kept_[i].key)
            from = i;
    }
    DropFront(from);
}

size_t CameraUnitQueue::NextKey() const
{
    // The front unit is where the store begins now, so the search starts after it.
    for (size_t i = 1; i < kept_.size(); ++i) {
        if (kept_[i].key)
            return i;
    }
    return 0;
}

bool CameraUnitQueue::DropFront(size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        keptBytes_ -= kept_.front().bytes.size();
        kept_.pop_front();
    }
    return count > 0;
}

void CameraUnitQueue::DropKept(LateStart why)
{
    kept_.clear();
    keptBytes_ = 0;
    lateStart_ = why;
}

void CameraUnitQueue::MarkGap()
{
    std::lock_guard<std::mutex> lock(mutex_);
    gap_ = true;
    kept_.clear();
    keptBytes_ = 0;
}

std::optional<AccessUnit> CameraUnitQueue::Take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (units_.empty())
        return std::nullopt;
    AccessUnit unit = std::move(units_.front());
    units_.pop_front();
    bytes_ -= unit.bytes.size();
    // The kept copies sit at the front of units_, so the first units taken are counted off
    // fromKept_ and fromKeptBytes_.
    if (fromKept_ > 0) {
        --fromKept_;
        fromKeptBytes_ -= unit.bytes.size();
    }
    return unit;
}

void CameraUnitQueue::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    units_.clear();
    bytes_ = 0;
    fromKept_ = 0;
    fromKeptBytes_ = 0;
    // The next Push copies what is kept into units_ again.
    taking_ = false;
}

CameraUnitQueue::LateStart CameraUnitQueue::lateStart() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A non-empty store means a recording would begin in time, so the stored reason is reported
    // only while nothing is kept.
    return kept_.empty() ? lateStart_ : LateStart::No;
}

int64_t CameraUnitQueue::keptSinceUs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.empty() ? -1 : kept_.front().arrivalUs;
}

size_t CameraUnitQueue::keptBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return keptBytes_;
}

size_t CameraUnitQueue::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return units_.size();
}
