// The guard against guessed passwords, on a clock of the test's own: when an address is refused and for
// how long, that others never are, and that each refusal is said once.
#include "serve/LoginGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Guarded {
    LoginGuard::Clock::time_point now{};
    std::vector<std::string> said;
    LoginGuard guard{[this](const std::string& line) { said.push_back(line); }, [this] { return now; }};

    void Fail(const std::string& address, int times)
    {
        for (int i = 0; i < times; ++i)
            guard.Failed(address);
    }
};

} // namespace

// Four wrong logins cost nothing; the fifth within a minute refuses that address for 30 s and no other.
TEST(LoginGuardTest, FiveWrongWithinAMinuteRefuseThatAddressOnly)
{
    Guarded g;
    g.Fail("192.0.2.7", 4);
    EXPECT_FALSE(g.guard.Refused("192.0.2.7"));
    EXPECT_TRUE(g.said.empty());
    g.now += 50s;
    g.Fail("192.0.2.7", 1);
    EXPECT_TRUE(g.guard.Refused("192.0.2.7"));
    EXPECT_FALSE(g.guard.Refused("192.0.2.8"));
    ASSERT_EQ(g.said.size(), 1u);
    EXPECT_EQ(g.said[0], "192.0.2.7 gave a wrong password 5 times: refused for 30 s");
    // Its guesses while refused are not even counted, nor said again.
    g.Fail("192.0.2.7", 20);
    EXPECT_EQ(g.said.size(), 1u);
    g.now += 29s;
    EXPECT_TRUE(g.guard.Refused("192.0.2.7"));
    g.now += 1s;
    EXPECT_FALSE(g.guard.Refused("192.0.2.7"));
}

// Each refusal after the first lasts twice as long; wrong logins spread over more than a minute, or
// broken by a right one, never add up to one.
TEST(LoginGuardTest, RefusalsDoubleAndOnlyQuickGuessesCount)
{
    Guarded g;
    for (const auto expected : {30s, 60s, 120s, 240s}) {
        g.Fail("192.0.2.7", 5);
        EXPECT_TRUE(g.guard.Refused("192.0.2.7"));
        g.now += expected - 1s;
        EXPECT_TRUE(g.guard.Refused("192.0.2.7")) << expected.count();
        g.now += 1s;
        EXPECT_FALSE(g.guard.Refused("192.0.2.7")) << expected.count();
    }
    EXPECT_EQ(g.said.back(), "192.0.2.7 gave a wrong password 5 times: refused for 240 s");

    g.Fail("192.0.2.9", 4);
    g.now += 61s;
    g.Fail("192.0.2.9", 4);
    EXPECT_FALSE(g.guard.Refused("192.0.2.9"));
    g.guard.Succeeded("192.0.2.9");
    g.Fail("192.0.2.9", 4);
    EXPECT_FALSE(g.guard.Refused("192.0.2.9"));
    g.Fail("192.0.2.9", 1);
    EXPECT_TRUE(g.guard.Refused("192.0.2.9"));
    // The right password does not lift a refusal.
    g.guard.Succeeded("192.0.2.9");
    EXPECT_TRUE(g.guard.Refused("192.0.2.9"));
}

// A flood of made-up addresses costs bounded memory and does not free the one being refused.
TEST(LoginGuardTest, ManyAddressesKeepTheRefused)
{
    Guarded g;
    g.Fail("192.0.2.7", 5);
    for (int i = 0; i < 20000; ++i)
        g.guard.Failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    EXPECT_TRUE(g.guard.Refused("192.0.2.7"));
}
