#pragma once

#include "video/FfmpegHandles.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

// Queued pictures come from av_frame_get_buffer (reference counted) or from av_image_alloc (the buffer
// owned through data[0]); releasing one frees either kind.
struct RecordFrameDeleter {
    void operator()(AVFrame* frame) const;
};
using RecordFramePtr = std::unique_ptr<AVFrame, RecordFrameDeleter>;

// The hand-off from the picture pipeline to the record thread: at most kLimit I420 copies (640x480, or at
// the camera's size with their arrival time in pts, microseconds), each owning its buffer. The pipeline appends (dropping the newest picture when full, and counting it); the
// record thread takes from the front. The lock is inside; no caller holds it.
class RecordQueue {
  public:
    static constexpr size_t kLimit = 8;

    // What the record thread encodes next. `picture` stays valid until the next Take or Clear: when it is
    // the only queued picture it stays queued (owned is null) and is encoded again on later ticks until a
    // newer one comes, so a recording keeps its rate whatever the camera delivers.
    struct Taken {
        const AVFrame* picture = nullptr;
        RecordFramePtr owned;
    };

    // Producer side: false (and one more drop) when the queue is full. Only one thread produces, so room
    // seen here is still there at Push, which takes the frame in any case (a frame that finds the queue
    // full is released and counted).
    bool HasRoom();
    void Push(FramePtr frame);
    // Consumer side (only one thread consumes).
    Taken Take();
    // The front picture, always removed: for recordings timed by arrival, which never repeat one.
    RecordFramePtr TakeNext();
    void Clear();

    size_t size() const;
    uint64_t drops() const { return recordDrops.load(std::memory_order_relaxed); }
    // The picture at index (front is 0), or null; for tests, while nobody consumes.
    const AVFrame* at(size_t index) const;

  private:
    mutable std::mutex queueMutex;
    // Guarded by queueMutex.
    std::deque<RecordFramePtr> recordQueue;
    // Pictures left out because the queue was full; written by the producer.
    std::atomic<uint64_t> recordDrops{0};
};
