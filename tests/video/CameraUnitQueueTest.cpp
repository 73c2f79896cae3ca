#include "video/CameraUnitQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr int64_t kSecond = 1'000'000;

// A unit that arrived at `at` (microseconds), holding `bytes` bytes.
AccessUnit Unit(int64_t at, bool key, size_t bytes = 100, bool jpeg = false)
{
    AccessUnit unit;
    unit.arrivalUs = at;
    unit.key = key;
    unit.jpeg = jpeg;
    unit.bytes.assign(bytes, 0);
    return unit;
}

// The arrivals a recording started now would begin with, in order.
std::vector<int64_t> Begins(CameraUnitQueue& queue, int64_t at)
{
    queue.Clear();
    queue.Push(Unit(at, false));
    std::vector<int64_t> arrivals;
    while (std::optional<AccessUnit> unit = queue.Take())
        arrivals.push_back(unit->arrivalUs);
    queue.Clear();
    return arrivals;
}

} // namespace

// What a recording begins with: the group in progress, the pre-record back to the key picture that opens it,
// JPEGs only for a pre-record; and nothing, said why, when the kept pictures pass their bounds.
TEST(CameraUnitQueue, KeepsWhatARecordingBeginsWith)
{
    struct Case {
        const char* name;
        int64_t window;
        int64_t keyEvery; // microseconds; 0: only the first unit is key
        int64_t seconds;  // of units at 25 a second
        size_t bytes;
        bool jpeg;
        int64_t firstKept; // arrival of the first unit kept; -1: none
        CameraUnitQueue::LateStart late;
    };
    const Case cases[] = {
        {"the group in progress", 0, 2 * kSecond, 5, 100, false, 4 * kSecond, CameraUnitQueue::LateStart::No},
        {"three seconds back to their key picture", 3 * kSecond, 2 * kSecond, 10, 100, false, 6 * kSecond,
         CameraUnitQueue::LateStart::No},
        {"a pre-record longer than what came", 30 * kSecond, kSecond, 5, 100, false, 0, CameraUnitQueue::LateStart::No},
        {"no key picture for ten seconds", 0, 0, 12, 100, false, -1, CameraUnitQueue::LateStart::NoKeyPicture},
        {"a group too large to keep", 0, 0, 4, 800'000, false, -1, CameraUnitQueue::LateStart::TooLarge},
        {"JPEGs without a pre-record", 0, 40'000, 5, 100, true, -1, CameraUnitQueue::LateStart::No},
        {"two seconds of JPEGs", 2 * kSecond, 40'000, 5, 100, true, 2'960'000, CameraUnitQueue::LateStart::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CameraUnitQueue queue;
        queue.SetWindow(c.window);
        int64_t at = 0;
        for (; at < c.seconds * kSecond; at += 40'000)
            queue.Keep(Unit(at, at == 0 || (c.keyEvery > 0 && at % c.keyEvery == 0), c.bytes, c.jpeg));
        EXPECT_EQ(queue.keptSinceUs(), c.firstKept);
        EXPECT_EQ(queue.lateStart(), c.late);
        EXPECT_LE(queue.keptBytes(), CameraUnitQueue::kKeptBytes);
        const std::vector<int64_t> begins = Begins(queue, at);
        if (c.firstKept >= 0) {
            ASSERT_FALSE(begins.empty());
            EXPECT_EQ(begins.front(), c.firstKept);
            EXPECT_EQ(begins.back(), at) << "the live unit follows what was kept";
        }
    }
}

// A recording keeps what it takes as well, so the next one, begun just after it, still has its past; a cut
// stream leaves nothing to begin with before its next key picture.
TEST(CameraUnitQueue, NextRecordingAndGaps)
{
    CameraUnitQueue queue;
    queue.SetWindow(kSecond);
    queue.Keep(Unit(0, true));
    for (int64_t at = 40'000; at < 3 * kSecond; at += 40'000)
        queue.Push(Unit(at, at % kSecond == 0));
    EXPECT_EQ(Begins(queue, 3 * kSecond).front(), kSecond);

    // Asked for a little after the newest unit: begun at the key picture at or before the window's opening.
    queue.Keep(Unit(3 * kSecond, true));
    queue.Keep(Unit(3 * kSecond + 40'000, false));
    EXPECT_EQ(queue.keptSinceUs(), 2 * kSecond);
    queue.BeginAt(3 * kSecond + 50'000 - kSecond);
    EXPECT_EQ(queue.keptSinceUs(), 2 * kSecond);
    queue.BeginAt(4 * kSecond - kSecond);
    EXPECT_EQ(queue.keptSinceUs(), 3 * kSecond);

    queue.MarkGap();
    EXPECT_EQ(queue.keptSinceUs(), -1);
    queue.Keep(Unit(4 * kSecond, false));
    EXPECT_EQ(queue.keptSinceUs(), -1);
    queue.Keep(Unit(5 * kSecond, true));
    EXPECT_EQ(queue.keptSinceUs(), 5 * kSecond);
}
