#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The sequence and picture parameter sets in effect, each a NAL unit without its start code.
struct H264ParameterSets {
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
};

// One access unit of an H.264 camera as the parser cut it from the stream (Annex B, parameter sets and all),
// with what the recording needs to know about it without decoding it.
struct AccessUnit {
    // Parameter sets that the unit's pictures do not use are left out.
    std::vector<uint8_t> bytes;
    int64_t arrivalUs = 0; // av_gettime_relative() when the unit was complete
    int width = 0;         // the picture size of the SPS its slices use; 0 when it has none to use
    int height = 0;
    bool key = false; // holds an IDR slice, and the sets it uses are known: a file may start here
    // The picture's order of presentation among those since the last key unit (picture order count).
    int poc = 0;
    // How many pictures may come ahead of one in decoding that follow it in presentation.
    int reorder = 0;
    // Key units: the parameter sets in effect from here, for a file that starts here.
    std::shared_ptr<const H264ParameterSets> sets;
    // Units before this one were lost (a full queue, or the camera's stream started again): a decoder
    // needs the next key unit.
    bool afterGap = false;
};

// The hand-off of a family-5 camera's access units from the receive thread to the record thread, for
// recordings that keep them as they came. Bounded by kLimit units and kLimitBytes; a unit that finds it
// full is dropped and counted, and the next one accepted is marked afterGap. The lock is inside.
// While no recording takes units, the units since the last key unit are kept (up to kGroupLimit units and
// kGroupLimitBytes), so that a recording begins with the key picture that came before it, not a whole
// group of pictures later.
class H264UnitQueue {
  public:
    static constexpr size_t kLimit = 64;
    static constexpr size_t kLimitBytes = 32u << 20;
    // Ten seconds at 60 pictures a second.
    static constexpr size_t kGroupLimit = 600;
    static constexpr size_t kGroupLimitBytes = 24u << 20;

    // Producer side (one thread). Push while a recording takes units: the kept group goes first.
    void Push(AccessUnit unit);
    // While no recording takes units: kept if it is a key unit or follows the one kept.
    void Keep(AccessUnit unit);
    // The next unit pushed is marked afterGap (the stream it came from was cut); the kept group is dropped.
    void MarkGap();
    // Consumer side (one thread).
    std::optional<AccessUnit> Take();
    // Drops the queued units; the kept group stays for the next recording.
    void Clear();

    size_t size() const;
    uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

  private:
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::deque<AccessUnit> units_;
    size_t bytes_ = 0;
    // Units at the front of units_ that came from the kept group: not counted against kLimit.
    size_t fromGroup_ = 0;
    std::deque<AccessUnit> group_;
    size_t groupBytes_ = 0;
    bool gap_ = false;
    std::atomic<uint64_t> drops_{0};
};
