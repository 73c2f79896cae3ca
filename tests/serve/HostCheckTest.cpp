// Which Host headers name this server: every spelling a browser or player may send of the names allowed,
// and none of another site's, however it is dressed.
#include "serve/HostCheck.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>

TEST(HostCheckTest, ThisServersNamesInEverySpellingAndNoOtherSites) {
    std::array<char, 256> own{};
    ASSERT_EQ(::gethostname(own.data(), own.size() - 1), 0);
    const std::string host = own.data();
    const HostCheck check("192.0.2.10", {"Camera.Home", "viewer.example."});
    struct Case {
        std::string host;
        bool allowed;
    };
    const Case cases[] = {
        {"", true}, // a player that sends none
        {"localhost", true},
        {"LocalHost:8081", true},
        {"localhost.", true},
        {"127.0.0.1:8081", true},
        {"[::1]:8554", true},
        {"[::1]", true},
        {"::1", true},
        {"192.0.2.10:8081", true},
        {"10.1.2.3", true}, // any address: no site can make an address point elsewhere
        {host, true},
        {host + ".local:8081", true},
        {"camera.home", true},
        {"CAMERA.HOME.:80", true},
        {"viewer.example", true},
        {"attacker.example", false},
        {"attacker.example:8081", false},
        {"localhost.attacker.example", false},
        {"camera.home.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"localhost:8081@attacker.example", false},
        {"localhost:80:81", false},
        {"localhost:", false},
        {"[::1]x", false},
        {"[::1", false},
        {"[attacker.example]", false},
        {"local host", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check.Allows(c.host), c.allowed) << "Host: " << c.host;
}

TEST(HostCheckTest, ListeningOnLoopbackAllowsNoExtraName) {
    const HostCheck check("", {});
    EXPECT_TRUE(check.Allows("localhost:8081"));
    EXPECT_FALSE(check.Allows("camera.home"));
    EXPECT_FALSE(check.Allows("local"));
}
