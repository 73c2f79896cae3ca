#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// One access unit of an H.264 camera as the parser cut it from the stream (Annex B, parameter sets and all),
// with what the recording needs to know about it without decoding it.
struct AccessUnit {
    std::vector<uint8_t> bytes;
    int64_t arrivalUs = 0; // av_gettime_relative() when the unit was complete
    int width = 0;         // the picture size of the stream's SPS; 0 before one was seen
    int height = 0;
    bool key = false; // holds an IDR slice: a file may start here
    // Units before this one were lost (a full queue, or the camera's stream started again): a decoder
    // needs the next key unit.
    bool afterGap = false;
};

// The hand-off of a family-5 camera's access units from the receive thread to the record thread, for
// recordings that keep them as they came. Bounded by kLimit units and kLimitBytes; a unit that finds it
// full is dropped and counted, and the next one accepted is marked afterGap. The lock is inside.
class H264UnitQueue {
  public:
    static constexpr size_t kLimit = 64;
    static constexpr size_t kLimitBytes = 32u << 20;

    // Producer side (one thread).
    void Push(AccessUnit unit);
    // The next unit pushed is marked afterGap (the stream it came from was cut).
    void MarkGap();
    // Consumer side (one thread).
    std::optional<AccessUnit> Take();
    void Clear();

    size_t size() const;
    uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::deque<AccessUnit> units_;
    size_t bytes_ = 0;
    bool gap_ = false;
    std::atomic<uint64_t> drops_{0};
};
