// The clock that times pictures on the camera's cadence, fed arrival times made up by the test.
#include "video/CadenceClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int64_t kSecond = 1000000;
constexpr int64_t k25 = 40000;
constexpr int64_t k15 = 66667;

// Arrivals of a camera that sends every periodUs from startUs to endUs, each held up by the link for a
// random 0..jitterUs: intervals of period +- jitter, the camera's own pace underneath.
void Camera(std::vector<int64_t>& arrivals, std::mt19937& random, int64_t startUs, int64_t endUs, int64_t periodUs,
            int64_t jitterUs)
{
    std::uniform_int_distribution<int64_t> delay(0, jitterUs);
    for (int64_t sent = startUs; sent < endUs; sent += periodUs)
        arrivals.push_back(sent + delay(random));
}

struct Case {
    std::string name;
    std::function<std::vector<int64_t>(std::mt19937&)> arrivals;
    // From this arrival on, every picture follows the last by exactly periodUs.
    int64_t steadyFromUs;
    int64_t periodUs;
};

} // namespace

// Whatever the arrivals, the times strictly increase and stay near the arrivals; once the cadence is found
// (at once after a pause or a burst, within two seconds of a start, a gap of lost pictures or a change of
// rate) each picture follows the last by exactly the camera's period, whatever the jitter. Would catch
// times that carry the jitter (a file of uneven intervals), that go back or repeat (what players warn of),
// or a clock that loses the camera.
TEST(CadenceClock, TimesFollowTheCameraNotTheLink)
{
    const std::vector<Case> cases = {
        {"steady",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 20 * kSecond, k25, 0);
             return a;
         },
         0, k25},
        // Intervals between 5 and 75 ms around 40.
        {"jittered",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 60 * kSecond, k25, 35000);
             return a;
         },
         1500000, k25},
        {"pause of 3 s",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 5 * kSecond, k25, 35000);
             Camera(a, r, 8 * kSecond, 15 * kSecond, k25, 35000);
             return a;
         },
         8 * kSecond + 50000, k25},
        {"25/s then 15/s",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 5 * kSecond, k25, 35000);
             Camera(a, r, 5 * kSecond, 12 * kSecond, k15, 35000);
             return a;
         },
         7 * kSecond, k15},
        {"15/s then 25/s",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 5 * kSecond, k15, 35000);
             Camera(a, r, 5 * kSecond, 12 * kSecond, k25, 35000);
             return a;
         },
         7 * kSecond, k25},
        // Half a second held up, then its pictures at once.
        {"burst after a stall",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 3 * kSecond, k25, 35000);
             for (int i = 0; i < 13; ++i)
                 a.push_back(3 * kSecond + 500000 + i * 500);
             Camera(a, r, 3 * kSecond + 520000, 10 * kSecond, k25, 35000);
             return a;
         },
         3 * kSecond + 510000, k25},
        // A third of a second of pictures that never came.
        {"pictures lost",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 3 * kSecond, k25, 35000);
             Camera(a, r, 3 * kSecond + 320000, 10 * kSecond, k25, 35000);
             return a;
         },
         5 * kSecond + 320000, k25},
        // A longer stall, with more pictures in the burst than the clock can stay ahead of.
        {"burst after a long stall",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 3 * kSecond, k25, 35000);
             for (int i = 0; i < 40; ++i)
                 a.push_back(4 * kSecond + 600000 + i * 200);
             Camera(a, r, 4 * kSecond + 620000, 10 * kSecond, k25, 35000);
             return a;
         },
         7 * kSecond, k25},
        // The monotonic clock read on another core, a little behind the last reading.
        {"arrival clock steps back",
         [](std::mt19937& r) {
             std::vector<int64_t> a;
             Camera(a, r, 0, 10 * kSecond, k25, 35000);
             a[100] = a[99] - 30000;
             a[101] = a[99] - 10;
             return a;
         },
         4 * kSecond, k25},
    };
    for (const Case& c : cases) {
        for (uint32_t seed = 1; seed <= 20; ++seed) {
            SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
            std::mt19937 random(seed);
            const std::vector<int64_t> arrivals = c.arrivals(random);
            CadenceClock clock;
            int64_t last = 0;
            int uneven = 0;
            for (size_t i = 0; i < arrivals.size(); ++i) {
                const int64_t time = clock.Next(arrivals[i]);
                if (i > 0) {
                    ASSERT_GE(time - last, CadenceClock::kMinStepUs) << "picture " << i;
                    if (arrivals[i] >= c.steadyFromUs && time - last != c.periodUs && ++uneven <= 3)
                        ADD_FAILURE() << "picture " << i << " at " << arrivals[i] << " follows by " << time - last
                                      << ", not " << c.periodUs;
                }
                ASSERT_LE(arrivals[i] - time, CadenceClock::kPauseUs) << "picture " << i;
                ASSERT_LE(time - arrivals[i], CadenceClock::kAheadUs + c.periodUs) << "picture " << i;
                last = time;
            }
            EXPECT_EQ(uneven, 0);
            EXPECT_EQ(clock.periodUs(), c.periodUs);
        }
    }
}

// Arrivals whose intervals are each an independent 5..75 ms: no pace underneath but the average. The
// times keep that long-run rate and never wander far from the arrivals.
TEST(CadenceClock, FollowsTheLongRunRateOfAWanderingLink)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<int64_t> interval(5000, 75000);
        CadenceClock clock;
        int64_t arrival = 0;
        int64_t firstArrival = 0;
        int64_t first = 0;
        int64_t last = 0;
        constexpr int kPictures = 1500;
        for (int i = 0; i < kPictures; ++i) {
            arrival += interval(random);
            const int64_t time = clock.Next(arrival);
            if (i == 0) {
                first = time;
                firstArrival = arrival;
            } else
                ASSERT_GE(time - last, CadenceClock::kMinStepUs);
            ASSERT_LE(std::llabs(time - arrival), CadenceClock::kAheadUs);
            last = time;
        }
        EXPECT_NEAR(static_cast<double>(last - first) / (kPictures - 1),
                    static_cast<double>(arrival - firstArrival) / (kPictures - 1), 400.0);
    }
}

// A new stream finds its own rate, and its times go on from the last stream's.
TEST(CadenceClock, ResetKeepsTimeGoingForward)
{
    CadenceClock clock;
    int64_t time = 0;
    for (int i = 0; i < 100; ++i)
        time = clock.Next(1000000 + i * k25);
    EXPECT_EQ(clock.periodUs(), k25);
    clock.Reset();
    EXPECT_EQ(clock.periodUs(), 0);
    const int64_t next = clock.Next(1000000 + 99 * k25 + 10);
    EXPECT_GE(next, time + CadenceClock::kMinStepUs);
    int64_t later = next;
    for (int i = 1; i < 50; ++i)
        later = clock.Next(1000000 + 99 * k25 + 10 + i * k15);
    EXPECT_EQ(clock.periodUs(), k15);
    EXPECT_GT(later, next);
}
