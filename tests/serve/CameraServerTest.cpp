// The server's own thread against its owner: Stop ends it whenever it comes, even before the thread first
// waits for work (as when sharing is turned off the moment it was turned on).
#include "serve/CameraServer.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

TEST(CameraServerTest, StopRightAfterStartEndsAtOnce)
{
    FrameTap tap;
    for (int cycle = 0; cycle < 100; ++cycle) {
        CameraServer server(tap, [] { return CameraStatus{}; });
        ServeOptions options;
        options.rtspPort = FreePort(SOCK_STREAM);
        options.httpPort = FreePort(SOCK_STREAM);
        std::string error;
        ASSERT_TRUE(server.Start(options, error)) << error;
        std::promise<void> stopped;
        std::thread stopper([&] {
            server.Stop();
            stopped.set_value();
        });
        if (stopped.get_future().wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // The server's thread would never end: nothing can be cleaned up.
            std::fprintf(stderr, "Stop had not ended after 5 s (cycle %d)\n", cycle);
            std::abort();
        }
        stopper.join();
        EXPECT_FALSE(tap.active()) << "cycle " << cycle;
    }
}
