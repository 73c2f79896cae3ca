#pragma once

#include "video/FfmpegHandles.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

// The timing of an MP4 track at the camera's size, in 90 kHz ticks since its first picture arrived: each
// sample is timed by its arrival and lasts until the next one came, which only the next one tells, so the
// newest is held back. A camera's own units are decoded in arrival order and presented in the order of
// their picture order counts: each is held back until the pictures that may be presented before it have
// come. Samples whose times are known go to the write callback, in decoding order. The MP4Encoder owns it;
// its thread only.
class CameraSizeTrack {
  public:
    // Writes one timed sample to the file; false when it could not.
    using Write = std::function<bool(AVPacket&)>;
    explicit CameraSizeTrack(Write write) : write_(std::move(write)) {}

    // A new file's track: nothing held, no picture yet.
    void Reset();
    // Drops what is held.
    void Clear();
    // The ticks of an arrival (av_gettime_relative); the first arrival asked about starts the track.
    int64_t TicksSinceStart(int64_t arrivalUs);
    // Arrival of the track's first picture; -1 before it.
    int64_t firstArrivalUs() const { return firstArrivalUs_; }
    // Whether a sample waits for its time or its duration, and the decoding time of the newest one that does.
    bool holds() const { return held_ || !units_.empty(); }
    int64_t newestHeldDts() const { return held_ ? held_->dts : units_.back().packet->dts; }

    // An encoded picture's sample at ticks (just after the one before, should that be later): stores the
    // one before, lasting until this one.
    bool StorePicture(PacketPtr packet, int64_t ticks);
    // A camera's unit as one sample (key: it holds an IDR slice), decoded at ticks, or after the sample
    // before (or the samples stored, ending at endTicks) should that be later. storedSamples: how many the
    // file holds. Stores the samples whose times are then known.
    bool StoreUnit(PacketPtr packet, bool key, int poc, int reorder, int64_t ticks, int64_t endTicks,
                   int64_t storedSamples);
    // Gives every unit held its time, the last lasting until untilUs, and stores them.
    void EndUnits(int64_t untilUs, int64_t storedSamples);
    // Stores the picture held back, lasting until untilUs, or as long as the picture before when untilUs
    // comes before the next was due.
    void EndPicture(int64_t untilUs);

  private:
    // Gives the units held their presentation times, the earliest in presentation first, while more than
    // `keep` wait for one; flushing (at the end) gives every one a time, the last lasting until untilTicks.
    // Writes the samples, in decoding order, whose times are known.
    bool ReleaseInOrder(size_t keep, bool flushing, int64_t untilTicks, int64_t storedSamples);

    const Write write_;
    int64_t firstArrivalUs_ = -1;
    // Encoded pictures: the sample held back, and the duration of the one stored before it (0 before one).
    PacketPtr held_;
    int64_t lastDurationTicks_ = 0;
    // A camera's units: samples in decoding order waiting for their presentation time or their duration; the
    // count of key units so far (picture order counts start again at each) and how far the stream reorders.
    struct HeldUnit {
        PacketPtr packet;
        int64_t keyCount = 0;
        int poc = 0;
        bool timed = false;
    };
    std::deque<HeldUnit> units_;
    int64_t keyCount_ = 0;
    size_t reorder_ = 0;
    int64_t lastPts_ = -1;
};
