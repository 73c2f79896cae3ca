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

// One picture as the camera sent it: an H.264 access unit as the parser cut it from the stream (Annex B,
// parameter sets and all), or a whole JPEG; with what the recording needs to know about it without decoding
// it.
struct AccessUnit {
    // Parameter sets that the unit's pictures do not use are left out.
    std::vector<uint8_t> bytes;
    int64_t arrivalUs = 0; // av_gettime_relative() when the unit was complete
    // A JPEG: every one stands alone (key), its size known once decoded.
    bool jpeg = false;
    int width = 0; // the picture size of the SPS its slices use; 0 when it has none to use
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

// The hand-off of a camera's own pictures (H.264 units, JPEGs) from the receive thread to the record thread,
// for recordings that keep them as they came, and what a recording begins with.
//
// While no recording takes units, the queue keeps the latest of them: the pre-record window (0 to 60 s) and,
// for H.264, back to the key picture that opens it, so that a recording begins at or before the moment it is
// asked for, never a group of pictures later. That store is bounded: when no key picture came for kNoKeyUs
// beyond the window, or it would pass kKeptBytes, it is dropped and the recording begins at the next key
// picture (lateStart() says why).
//
// While a recording takes units, the kept ones go first and the live ones follow, bounded by kLimit units
// and kLimitBytes; a unit that finds it full is dropped and counted, and the next one accepted is marked
// afterGap. The record thread may be seconds behind while it encodes what was kept. The lock is inside.
class CameraUnitQueue {
  public:
    static constexpr size_t kLimit = 2048;
    static constexpr size_t kLimitBytes = 64u << 20;
    static constexpr size_t kKeptBytes = 64u << 20;
    static constexpr int64_t kNoKeyUs = 10'000'000;
    static constexpr int64_t kMaxWindowUs = 60'000'000;
    // More than 70 s at 60 pictures a second.
    static constexpr size_t kKeptLimit = 4500;

    enum class LateStart {
        No,
        NoKeyPicture, // none came for kNoKeyUs
        TooLarge,     // the pictures since the last key one pass kKeptBytes
    };

    // How much of the past a recording begins with; clamped to 0..kMaxWindowUs. Any thread.
    void SetWindow(int64_t windowUs);
    int64_t window() const;

    // Producer side (one thread). Push while a recording takes units: the kept ones go first.
    void Push(AccessUnit unit);
    // While no recording takes units.
    void Keep(AccessUnit unit);
    // When a recording is asked for at opensAtUs (its start less the window): what is kept begins at the
    // newest key unit at or before it, so a recording begins no more than one group of pictures early.
    void BeginAt(int64_t opensAtUs);
    // The next unit pushed is marked afterGap (the stream it came from was cut); what was kept is dropped.
    void MarkGap();
    // Consumer side (one thread).
    std::optional<AccessUnit> Take();
    // Drops the queued units; what is kept stays for the next recording.
    void Clear();

    // Why a recording asked for now would begin after the moment it is asked for; No when it would not.
    LateStart lateStart() const;
    // Arrival of the oldest unit kept, or -1 when none is.
    int64_t keptSinceUs() const;
    size_t keptBytes() const;
    size_t size() const;
    uint64_t drops() const { return drops_.load(std::memory_order_relaxed); }

  private:
    // Drops kept units from the front while a later key unit still opens the window, then applies the bounds.
    void KeepLocked(AccessUnit unit);
    void TrimKept();
    // The index of the first key unit after the front one; 0 when there is none.
    size_t NextKey() const;
    // Drops count units from the front of what is kept; false when count is 0.
    bool DropFront(size_t count);
    void DropKept(LateStart why);

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::deque<AccessUnit> units_;
    size_t bytes_ = 0;
    // Units at the front of units_ that came from the kept ones: not counted against the limits.
    size_t fromKept_ = 0;
    size_t fromKeptBytes_ = 0;
    // Whether the recording has taken what was kept (the first Push after Clear).
    bool taking_ = false;
    std::deque<AccessUnit> kept_;
    size_t keptBytes_ = 0;
    int64_t windowUs_ = 0;
    LateStart lateStart_ = LateStart::No;
    bool gap_ = false;
    std::atomic<uint64_t> drops_{0};
};
