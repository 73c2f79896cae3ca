// The pace that holds a stream to what a camera can send, on a clock the test moves by hand.
#include "video/PictureRefusal.h"
#include "video/UnitPace.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Clock = UnitPace::Clock;

// A camera's backlog after a moment out of range goes through at once; what runs ahead of the pace makes
// the reader wait just long enough; a camera at 30 a second is never held back.
TEST(UnitPace, BurstThenWaitThenCameraRate)
{
    UnitPace pace(60, 60);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 60; ++i)
        pace.Count(start);
    EXPECT_EQ(pace.Wait(start), Clock::duration::zero());
    EXPECT_EQ(pace.beyondPace(), 0u);
    for (int i = 0; i < 30; ++i)
        pace.Count(start);
    EXPECT_EQ(pace.beyondPace(), 30u);
    // 30 units ahead at 60 a second: half a second.
    EXPECT_NEAR(std::chrono::duration<double>(pace.Wait(start)).count(), 0.5, 1e-6);
    EXPECT_NEAR(std::chrono::duration<double>(pace.Wait(start + 200ms)).count(), 0.3, 1e-6);
    EXPECT_EQ(pace.Wait(start + 500ms), Clock::duration::zero());

    pace.Reset();
    Clock::time_point at = start + 10s;
    for (int i = 0; i < 30 * 60; ++i, at += 33ms) {
        pace.Count(at);
        ASSERT_EQ(pace.Wait(at), Clock::duration::zero()) << i;
    }
    EXPECT_EQ(pace.beyondPace(), 0u);
}

// What a refusal says survives the one word it travels in, and a word no refusal made reads as none.
TEST(PictureRefusal, PacksAndUnpacks)
{
    const PictureRefusal cases[] = {{RefusalReason::TooLarge, 8192, 8192},
                                    {RefusalReason::TooLarge, 65535, 1},
                                    {RefusalReason::Unreadable, 0, 0},
                                    {RefusalReason::Unshowable, 0, 0, 110, 10},
                                    {RefusalReason::Unshowable, 0, 0, -99, 12},
                                    {RefusalReason::None, 0, 0}};
    for (const PictureRefusal& refusal : cases) {
        const PictureRefusal back = UnpackRefusal(PackRefusal(refusal));
        EXPECT_EQ(back.reason, refusal.reason);
        EXPECT_EQ(back.width, refusal.width);
        EXPECT_EQ(back.height, refusal.height);
        EXPECT_EQ(back.profile, refusal.profile);
        EXPECT_EQ(back.depth, refusal.depth);
    }
    EXPECT_EQ(UnpackRefusal(~uint64_t{0}).reason, RefusalReason::None);
}
