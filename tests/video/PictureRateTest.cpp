// Pictures per second over the last two seconds, on arrival times the test makes by hand.
#include "video/PictureRate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = PictureRate::Clock;

// A camera's 25 a second, however the pictures bunch on their way and whenever the status is asked (a
// rate from the count since the last asking said 41.5 for it when asked soon after the one before).
TEST(PictureRate, SteadyWhenAskedAtAnyMoment)
{
    struct Case {
        const char* name;
        int together;              // pictures that arrive at the same instant
        Clock::duration spacing;   // between those instants
    };
    for (const Case c : {Case{"one by one", 1, 40ms}, Case{"in pairs", 2, 80ms}, Case{"five at once", 5, 200ms}}) {
        SCOPED_TRACE(c.name);
        PictureRate rate;
        const Clock::time_point start = Clock::now();
        Clock::time_point at = start;
        for (; at < start + 6s; at += c.spacing) {
            for (int i = 0; i < c.together; ++i)
                rate.Arrived(at);
            if (at < start + 2s)
                continue;
            // Asked just after the pictures and just before the next ones.
            EXPECT_NEAR(rate.PerSecond(at + 1ms), 25.0, 25.0 / c.together / 2 + 0.5);
            EXPECT_NEAR(rate.PerSecond(at + c.spacing - 1ms), 25.0, 25.0 / c.together / 2 + 0.5);
        }
    }
}

// Before two pictures there is no rate; a camera gone for the window counts 0; arrivals told late or out
// of order do not make a rate of their own.
TEST(PictureRate, StartSilenceAndOrder)
{
    PictureRate rate;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(rate.PerSecond(start), 0.0);
    rate.Arrived(start);
    EXPECT_EQ(rate.PerSecond(start), 0.0);
    rate.Arrived(start + 40ms);
    EXPECT_NEAR(rate.PerSecond(start + 50ms), 25.0, 1e-9);
    for (int i = 2; i < 50; ++i)
        rate.Arrived(start + i * 40ms);
    const Clock::time_point last = start + 49 * 40ms;
    EXPECT_NEAR(rate.PerSecond(last), 25.0, 1e-9);
    EXPECT_EQ(rate.PerSecond(last + 2s + 1ms), 0.0);
    // One told with an earlier time than the newest counts as arriving with it.
    rate.Arrived(last - 500ms);
    EXPECT_NEAR(rate.PerSecond(last), 50.0 / (49 * 0.040), 1e-9);
}

// A flood keeps its memory bounded and still tells its rate; arrivals from another thread than the
// asking one are counted.
TEST(PictureRate, FloodAndThreads)
{
    PictureRate rate;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 100000; ++i)
        rate.Arrived(start + i * 100us);
    EXPECT_NEAR(rate.PerSecond(start + 100000 * 100us), 10000.0, 1.0);

    PictureRate shared;
    std::thread camera([&shared, start] {
        for (int i = 0; i < 1000; ++i)
            shared.Arrived(start + i * 1ms);
    });
    for (int i = 0; i < 1000; ++i)
        (void)shared.PerSecond(start + 500ms);
    camera.join();
    EXPECT_NEAR(shared.PerSecond(start + 999ms), 1000.0, 1e-6);
}
