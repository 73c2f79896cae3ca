/*
 * Hands each whole camera picture to any number of readers, each with a bounded queue of its own,
 * and keeps the newest frame, the newest key frame and, for H.264, the run of units since the last
 * key unit. Publish first scans H.264 units for SPS, PPS and IDR slices, even while the tap is
 * off. It then copies the bytes once into a shared frame, updates latest_, latestKey_ and run_
 * under mutex_, and offers the frame to a snapshot of readers_ taken outside that lock. Subscribe
 * and Unsubscribe hold demandMutex_, so the listener hears first-reader and last-reader changes in
 * order.
 */
#include "video/FrameTap.h"

#include <algorithm>

namespace {

// NAL unit types, as found in the low five bits of a unit's header byte.
constexpr uint8_t kIdrSlice = 5;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

// Calls unit(type, begin, end) for each NAL unit of an Annex B buffer, begin at its header byte.
template <typename Unit> void EachNalUnit(const uint8_t* data, size_t size, Unit unit)
{
    // 0 can stand for "none open" because a header always lies at index 3 or later; for 00 00 01
    // 67 the match at i=2 sets header to 3.
    size_t header = 0; // 0: no unit open yet
    size_t i = 2;
    for (; i < size; ++i) {
        // Only 00 00 01 is matched; starting i at 2 keeps data[i - 2] inside the buffer.
        if (data[i] != 1 || data[i - 1] != 0 || data[i - 2] != 0)
            continue;
        if (header != 0) {
            size_t end = i - 2;
            // For 00 00 00 01, end starts at the second zero and steps back past the first.
            while (end > header && data[end - 1] == 0)
                --end; // the zero of a four-byte start code, and trailing zeros
            unit(static_cast<uint8_t>(data[header] & 0x1F), header, end);
        }
        header = i + 1;
    }
    // The last unit runs to the end of the buffer; a start code ending the buffer (header == size)
    // yields no unit.
    if (header != 0 && header < size)
        unit(static_cast<uint8_t>(data[header] & 0x1F), header, size);
}

} // namespace

TappedFramePtr FrameTap::Reader::Take()
{
    const std::lock_guard lock(mutex_);
    if (queue_.empty())
        return nullptr;
    TappedFramePtr frame = std::move(queue_.front());
    queue_.pop_front();
    return frame;
}

size_t FrameTap::Reader::queued() const
{
    const std::lock_guard lock(mutex_);
    return queue_.size();
}

void FrameTap::Reader::Offer(const TappedFramePtr& frame)
{
    {
        const std::lock_guard lock(mutex_);
        const bool h264 = frame->codec == TappedFrame::Codec::H264;
        // awaitingKey_ starts true, so H.264 units before a reader's first key unit are counted as
        // dropped; a JPEG always clears the flag.
        if (h264 && awaitingKey_ && !frame->key) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        awaitingKey_ = false;
        // With capacity 2 and two frames queued, a non-key unit adds 3 to dropped, empties the
        // queue and waits for a key unit; a key unit adds 2 and is queued alone.
        if (queue_.size() >= capacity_) {
            if (h264) {
                dropped_.fetch_add(queue_.size() + (frame->key ? 0 : 1), std::memory_order_relaxed);
                queue_.clear();
                if (!frame->key) {
                    awaitingKey_ = true;
                    return;
                }
            } else {
                queue_.pop_front();
                dropped_.fetch_add(1, std::memory_order_relaxed);
            }
        }
        queue_.push_back(frame);
    }
    // wake_ runs after the reader's lock is released, so it may call Take without deadlocking on
    // the same mutex.
    if (wake_)
        wake_(*this);
}

FrameTap::ReaderPtr FrameTap::Subscribe(size_t capacity, std::function<void()> wake, bool fromLatestKey)
{
    std::function<void(Reader&)> take;
    // Wraps the plain wake so that it ignores the reader it is handed.
    if (wake)
        take = [wake = std::move(wake)](Reader&) { wake(); };
    return SubscribeTaking(capacity, std::move(take), fromLatestKey);
}

FrameTap::ReaderPtr FrameTap::SubscribeTaking(size_t capacity, std::function<void(Reader&)> take, bool fromLatestKey)
{
    auto reader = std::make_shared<Reader>(capacity, std::move(take));
    // demandMutex_ is held from here to the listener call, so two subscriptions cannot report
    // their changes out of order.
    const std::lock_guard demand(demandMutex_);
    bool first = false;
    {
        const std::lock_guard lock(mutex_);
        if (fromLatestKey && !run_.empty()) {
            const std::lock_guard queue(reader->mutex_);
            // The run is copied whole, even past capacity; with an empty run the reader keeps
            // waiting for a key unit.
            reader->queue_.assign(run_.begin(), run_.end());
            reader->awaitingKey_ = false;
        }
        readers_.push_back(reader);
        first = readers_.size() == 1;
    }
    if (first && demandListener_)
        demandListener_(true);
    return reader;
}

void FrameTap::Unsubscribe(const ReaderPtr& reader)
{
    const std::lock_guard demand(demandMutex_);
    bool last = false;
    {
        const std::lock_guard lock(mutex_);
        const size_t before = readers_.size();
        // Removing a reader that is not subscribed changes nothing, and last stays false.
        std::erase(readers_, reader);
        last = before > 0 && readers_.empty();
    }
    if (last && demandListener_)
        demandListener_(false);
}

size_t FrameTap::readers() const
{
    const std::lock_guard lock(mutex_);
    return readers_.size();
}

bool FrameTap::FollowParameterSets(const uint8_t* data, size_t size)
{
    bool key = false;
    bool newSets = false;
    // Only the newest SPS and the newest PPS are kept, whatever their ids.
    EachNalUnit(data, size, [&](uint8_t type, size_t begin, size_t end) {
        if (type == kIdrSlice)
            key = true;
        std::vector<uint8_t>* set = type == kSps ? &sps_ : type == kPps ? &pps_ : nullptr;
        if (set != nullptr && !std::equal(set->begin(), set->end(), data + begin, data + end)) {
            set->assign(data + begin, data + end);
            newSets = true;
        }
    });
    // Rebuilt only when a set changed and both are known, so units that repeat the same sets share
    // one buffer of the form 00 00 00 01 SPS 00 00 00 01 PPS.
    if (newSets && !sps_.empty() && !pps_.empty()) {
        auto sets = std::make_shared<std::vector<uint8_t>>();
        for (const std::vector<uint8_t>* set : {&sps_, &pps_}) {
            sets->insert(sets->end(), std::begin(kStartCode), std::end(kStartCode));
            sets->insert(sets->end(), set->begin(), set->end());
        }
        parameterSets_ = std::move(sets);
    }
    return key;
}

void FrameTap::Publish(TappedFrame::Codec codec, const uint8_t* data, size_t size,
                       std::chrono::steady_clock::time_point arrival, int width, int height, bool rtpJpeg)
{
    if (data == nullptr || size == 0)
        return;
    // H.264 parameter sets are followed while nobody taps too: a camera may send them once, before anyone came.
    const bool h264Key = codec == TappedFrame::Codec::H264 && FollowParameterSets(data, size);
    if (!active())
        return;
    auto frame = std::make_shared<TappedFrame>();
    frame->codec = codec;
    frame->bytes.assign(data, data + size);
    frame->arrival = arrival;
    frame->width = width;
    frame->height = height;
    frame->rtpJpeg = rtpJpeg;
    // Only frames published while active are counted.
    frame->number = published_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (codec == TappedFrame::Codec::H264) {
        // A JPEG keeps key true and a null parameterSets, so latestKey_ follows every JPEG.
        frame->key = h264Key;
        frame->parameterSets = parameterSets_;
    }
    TappedFramePtr shared = std::move(frame);
    std::vector<ReaderPtr> readers;
    {
        const std::lock_guard lock(mutex_);
        latest_ = shared;
        if (shared->key)
            latestKey_ = shared;
        if (shared->codec == TappedFrame::Codec::H264) {
            // A key unit restarts the run; a non-key unit extends a run holding fewer than 300
            // units; otherwise the run is emptied, including for non-key units before any key
            // unit.
            if (shared->key)
                run_.clear();
            // A run too long to replay waits for the next key unit.
            if (shared->key || (!run_.empty() && run_.size() < kMaxRun))
                run_.push_back(shared);
            else
                run_.clear();
        }
        // Readers are offered the frame outside mutex_; a reader that unsubscribes meanwhile may
        // still get this frame.
        readers = readers_;
    }
    for (const ReaderPtr& reader : readers)
        reader->Offer(shared);
}

TappedFramePtr FrameTap::Latest() const
{
    const std::lock_guard lock(mutex_);
    return latest_;
}

TappedFramePtr FrameTap::LatestKey() const
{
    const std::lock_guard lock(mutex_);
    return latestKey_;
}
