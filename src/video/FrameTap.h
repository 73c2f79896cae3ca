#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// One whole picture as the camera sent it, shared read-only by everyone who takes it.
struct TappedFrame {
    enum class Codec { Jpeg, H264 };
    Codec codec = Codec::Jpeg;
    // The JPEG, or the H.264 access unit in Annex B form.
    std::vector<uint8_t> bytes;
    // Its time: when its last byte came from the camera, put on the camera's cadence (CadenceClock), so
    // that it carries the camera's pace and not the link's jitter.
    std::chrono::steady_clock::time_point arrival;
    // JPEG: always; H.264: the unit holds an IDR slice, so a decoder can start with it.
    bool key = true;
    // H.264: the newest SPS and PPS seen up to this unit (Annex B), for whoever joins the stream late; null
    // for JPEG or before any came.
    std::shared_ptr<const std::vector<uint8_t>> parameterSets;
    // The picture's size as its header or SPS tells it; 0 when unknown.
    int width = 0;
    int height = 0;
    // JPEG: RTP/JPEG can carry it as it is (RtpJpegFit::AsItIs).
    bool rtpJpeg = false;
    // Counts the tap's frames from 1.
    uint64_t number = 0;
};
using TappedFramePtr = std::shared_ptr<const TappedFrame>;

// Every whole picture of the stream, as it came, for any number of readers that each take them from a
// queue of their own: the camera's thread never waits for a reader, a slow or stalled reader costs no more
// than its queue, and no reader gets a copy of its own.
//
// Threads: Publish on the receive thread; everything else on any thread.
class FrameTap {
  public:
    // A reader's bounded queue. When it is full, a JPEG stream loses its oldest frame; an H.264 stream
    // loses all it holds and takes nothing until the next key unit, since a unit without those before it
    // would only decode to damage. Either way the frames lost are counted.
    class Reader {
      public:
        // wake is called with the reader on the publishing thread after a frame was queued; it must not block.
        Reader(size_t capacity, std::function<void(Reader&)> wake)
            : capacity_(capacity == 0 ? 1 : capacity), wake_(std::move(wake))
        {
        }
        // The oldest queued frame, or null when none is queued.
        TappedFramePtr Take();
        uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
        size_t queued() const;

      private:
        friend class FrameTap;
        void Offer(const TappedFramePtr& frame);

        const size_t capacity_;
        // Called on the publishing thread after a frame was queued; it must not block.
        const std::function<void(Reader&)> wake_;
        mutable std::mutex mutex_;
        std::deque<TappedFramePtr> queue_; // guarded by mutex_
        bool awaitingKey_ = true;          // guarded by mutex_; H.264 starts at a key unit
        std::atomic<uint64_t> dropped_{0};
    };
    using ReaderPtr = std::shared_ptr<Reader>;

    // fromLatestKey: an H.264 reader's queue starts with the units since the newest key unit, beyond its
    // capacity, so that a decoder gets a picture at once rather than at the next key unit.
    ReaderPtr Subscribe(size_t capacity, std::function<void()> wake = {}, bool fromLatestKey = false);
    // The same with a wake that is handed the reader, for whoever takes the frames on the publishing thread.
    ReaderPtr SubscribeTaking(size_t capacity, std::function<void(Reader&)> take, bool fromLatestKey = false);
    void Unsubscribe(const ReaderPtr& reader);
    size_t readers() const;
    // Told true when the first reader comes and false when the last goes, on the thread that subscribed or
    // unsubscribed, in that order; for whoever makes the frames only while someone reads them. Set before
    // any reader comes.
    void SetDemandListener(std::function<void(bool wanted)> listener) { demandListener_ = std::move(listener); }

    // Off until someone turns it on, so that a stream nobody taps costs no copies (H.264 units are still
    // looked through for their parameter sets).
    void SetActive(bool on) { active_.store(on, std::memory_order_relaxed); }
    bool active() const { return active_.load(std::memory_order_relaxed); }

    // Receive thread: one whole frame, copied once, offered to every reader and kept as the newest. An
    // H.264 unit's parameter sets are taken note of even while the tap is off.
    void Publish(TappedFrame::Codec codec, const uint8_t* data, size_t size,
                 std::chrono::steady_clock::time_point arrival, int width = 0, int height = 0, bool rtpJpeg = false);
    // The newest frame, and the newest key frame (what a snapshot of an H.264 stream starts from).
    TappedFramePtr Latest() const;
    TappedFramePtr LatestKey() const;
    // Frames published so far.
    uint64_t published() const { return published_.load(std::memory_order_relaxed); }

  private:
    // Receive thread: notes the unit's SPS and PPS; whether it holds an IDR slice.
    bool FollowParameterSets(const uint8_t* data, size_t size);

    std::atomic<bool> active_{false};
    std::atomic<uint64_t> published_{0};
    mutable std::mutex mutex_;
    std::vector<ReaderPtr> readers_;                           // guarded by mutex_
    // H.264: the units since the newest key unit, up to kMaxRun; empty after a longer run.
    std::vector<TappedFramePtr> run_;                          // guarded by mutex_
    static constexpr size_t kMaxRun = 300;
    std::function<void(bool)> demandListener_;
    // Keeps the listener's calls in the order of the changes they tell.
    std::mutex demandMutex_;
    TappedFramePtr latest_;                                    // guarded by mutex_
    TappedFramePtr latestKey_;                                 // guarded by mutex_
    std::shared_ptr<const std::vector<uint8_t>> parameterSets_; // receive thread only
    std::vector<uint8_t> sps_, pps_;                           // receive thread only
};
