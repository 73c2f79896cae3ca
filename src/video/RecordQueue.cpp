/*
 * Guards a deque of owned frames with one mutex, for one producer and one consumer. Frames that
 * find it full are counted in an atomic rather than queued.
 */
#include "video/RecordQueue.h"

#include <utility>

void RecordFrameDeleter::operator()(AVFrame* frame) const
{
    // A frame without a reference-counted buffer owns its pixels through data[0], which
    // av_frame_free would not release.
    if (frame != nullptr && frame->buf[0] == nullptr)
        av_freep(&frame->data[0]);
    av_frame_free(&frame);
}

bool RecordQueue::HasRoom()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    if (recordQueue.size() < kLimit)
        return true;
    recordDrops.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void RecordQueue::Push(FramePtr frame)
{
    // Moving the frame into RecordFramePtr gives it this deleter. A null frame is ignored and not
    // counted as a drop.
    RecordFramePtr owned(frame.release());
    if (!owned)
        return;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (recordQueue.size() >= kLimit) {
        recordDrops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    recordQueue.push_back(std::move(owned));
}

RecordQueue::Taken RecordQueue::Take()
{
    Taken taken;
    std::lock_guard<std::mutex> lock(queueMutex);
    if (recordQueue.empty())
        return taken;
    taken.picture = recordQueue.front().get();
    // With more than one picture queued, ownership moves to the caller and the front is popped.
    // The lent pointer then lives on in taken.owned.
    if (recordQueue.size() > 1) {
        taken.owned = std::move(recordQueue.front());
        recordQueue.pop_front();
    }
    return taken;
}

RecordFramePtr RecordQueue::TakeNext()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    if (recordQueue.empty())
        return nullptr;
    RecordFramePtr front = std::move(recordQueue.front());
    recordQueue.pop_front();
    return front;
}

void RecordQueue::Clear()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    recordQueue.clear();
}

size_t RecordQueue::size() const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return recordQueue.size();
}

const AVFrame* RecordQueue::at(size_t index) const
{
    std::lock_guard<std::mutex> lock(queueMutex);
    return index < recordQueue.size() ? recordQueue[index].get() : nullptr;
}
