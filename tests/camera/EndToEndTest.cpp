#include "camera/CVideoClient.h"
#include "camsim/CameraSimulator.h"
#include "camsim/Packetize.h"
#include "platform/Sockets.h"
#include "platform/UniqueFd.h"
#include "support/FrameCollector.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

using namespace std::chrono_literals;

namespace {

struct Link {
    explicit Link(camsim::SimOptions options)
    {
        udpPort = FreePort(SOCK_DGRAM);
        options.udpTargetPort = udpPort;
        simulator = std::make_unique<camsim::CameraSimulator>(options);
        EXPECT_TRUE(simulator->Start()) << simulator->error();
        client = std::make_unique<CVideoClient>(LinkConfig::Loopback(
            FamilyAdapterAddress(options.family), simulator->commandPort(), simulator->tcpPort(), udpPort));
        collector.Attach(*client);
    }

    uint16_t udpPort = 0;
    std::unique_ptr<camsim::CameraSimulator> simulator;
    std::unique_ptr<CVideoClient> client;
    FrameCollector collector;
};

long Count(const std::vector<camsim::SeenCommand>& commands, const CameraCommand& which)
{
    return std::count_if(commands.begin(), commands.end(), [&](const auto& c) { return c.bytes == which; });
}

} // namespace

// Frames reach the callback whole and in order, and the camera hears exactly what it should.
TEST(EndToEnd, EachFamilyStreamsInOrder)
{
    for (int family : {5, 6, 8, 9}) {
        SCOPED_TRACE(family);
        camsim::SimOptions options;
        options.family = family;
        options.width = 320;
        options.height = 240;
        options.fps = 30;
        options.startFrameNumber = 1000;
        Link link(options);
        ASSERT_EQ(link.client->Start(), 1);
        EXPECT_TRUE(link.collector.WaitFor(20, 5000ms));
        link.client->Stop();
        EXPECT_EQ(link.client->sock, -1);
        EXPECT_EQ(link.client->receiveThreadId, kNoThread);

        const auto seen = link.collector.seen();
        ASSERT_GE(seen.size(), 20u);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].width, 320);
            EXPECT_GE(seen[i].frameNumber, 1000) << i;
            if (i > 0) {
                EXPECT_GT(seen[i].frameNumber, seen[i - 1].frameNumber) << i;
            }
        }

        std::this_thread::sleep_for(100ms);
        const auto commands = link.simulator->commands();
        ASSERT_GE(commands.size(), 6u);
        EXPECT_EQ(commands[0].bytes, Greet1);
        EXPECT_EQ(commands[1].bytes, Greet2);
        for (int i = 2; i < 6; ++i)
            EXPECT_EQ(commands[static_cast<size_t>(i)].bytes, StreamOn);
        EXPECT_EQ(Count(commands, StreamOff), family == 5 ? 1 : 2);
    }
}

// Under loss, duplication and reordering, and across the wrap of family-6 sequence numbers and family-8
// frame ids, whatever is delivered is a whole frame, in order.
TEST(EndToEnd, HostileUdpDeliversOnlyWholeFrames)
{
    struct Case {
        const char* name;
        int family;
        double impairmentRate; // loss, duplication and reordering each
        uint16_t start;        // first sequence number and frame id
        size_t minFrames;
    };
    const Case cases[] = {
        {"lossy family 6", 6, 0.05, 0, 5},
        {"lossy family 8", 8, 0.05, 1, 5},
        {"wrapping family 6", 6, 0, 65530, 20},
        {"wrapping family 8", 8, 0, 65530, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camsim::SimOptions options;
        options.family = c.family;
        options.width = 320;
        options.height = 240;
        options.fps = 30;
        options.lossRate = options.duplicateRate = options.reorderRate = c.impairmentRate;
        options.startSequence = c.start;
        options.startFrameId = c.start;
        options.seed = 7;
        Link link(options);
        ASSERT_EQ(link.client->Start(), 1);
        link.collector.WaitFor(c.minFrames * 3, 5000ms);
        link.client->Stop();
        const auto seen = link.collector.seen();
        EXPECT_GE(seen.size(), c.minFrames);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_GE(seen[i].frameNumber, 0) << "a corrupted picture reached the screen";
            if (i > 0) {
                EXPECT_GT(seen[i].frameNumber, seen[i - 1].frameNumber) << i;
            }
        }
    }
}

// Cameras send a frame as one burst of up to 50 datagrams; the receive buffer holds more than one, so
// every frame of a 1280x720 stream at 30 pictures per second gets through while pictures are decoded.
// The first pictures are left out: they may come while the greeting still runs and nobody reads yet.
TEST(EndToEnd, BurstsOfWholeFramesAllArrive)
{
    camsim::SimOptions options;
    options.family = 8;
    options.width = 1280;
    options.height = 720;
    options.fps = 30;
    options.burst = true;
    options.startFrameNumber = 1000;
    Link link(options);
    ASSERT_EQ(link.client->Start(), 1);
    EXPECT_TRUE(link.collector.WaitFor(70, 10000ms));
    link.client->Stop();
    auto seen = link.collector.seen();
    ASSERT_GE(seen.size(), 20u);
    seen.erase(seen.begin(), seen.begin() + 10);
    std::string numbers;
    for (const auto& picture : seen)
        numbers += std::to_string(picture.frameNumber) + " ";
#ifndef VINDREL_SANITIZED
    const int64_t span = seen.back().frameNumber - seen.front().frameNumber + 1;
    EXPECT_EQ(static_cast<int64_t>(seen.size()), span) << "frames seen: " << numbers;
#else
    // Instrumented receiving and decoding run several times slower and share two cores with other tests, so
    // bursts outrun the receive buffer as the machine's load decides; what comes must still come whole and in
    // order.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i].frameNumber, seen[i - 1].frameNumber) << "frames seen: " << numbers;
#endif
}

// Only the camera's own datagrams make pictures: a second host on the network sending valid frames to
// the stream port shows none of them.
TEST(EndToEnd, DatagramsFromAnotherHostAreIgnored)
{
    camsim::SimOptions options;
    options.family = 8;
    options.width = 320;
    options.height = 240;
    options.fps = 30;
    options.startFrameNumber = 1000;
    Link link(options);
    UniqueFd stranger(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto from = Ipv4Address("127.0.0.2", 0);
    ASSERT_EQ(::bind(stranger.get(), reinterpret_cast<const sockaddr*>(&*from), sizeof *from), 0);
    const auto to = Ipv4Address("127.0.0.1", link.udpPort);
    ASSERT_EQ(link.client->Start(), 1);
    for (uint32_t i = 0; i < 30; ++i) {
        const auto jpeg = camsim::EncodeTestJpeg(320, 240, 500000 + i, 80);
        for (const auto& datagram : camsim::PacketizeFamily8(jpeg, static_cast<uint16_t>(40000 + i)))
            ::sendto(stranger.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*to),
                     sizeof *to);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(link.collector.WaitFor(10, 5000ms));
    link.client->Stop();
    const auto seen = link.collector.seen();
    EXPECT_GE(seen.size(), 10u);
    for (const auto& picture : seen)
        EXPECT_LT(picture.frameNumber, 500000) << "a stranger's picture was shown";
}

namespace {

// This process's resident memory in MB: now (VmRSS) or its peak so far (VmHWM).
[[maybe_unused]] double MemoryMegabytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field))
            return std::stod(line.substr(std::strlen(field))) / 1024.0;
    return 0;
}

} // namespace

// A family-5 camera that sends nothing but short junk units, as fast as TCP takes them, is held to a
// camera's pace: no more units are decoded than 60 a second (it once drove 600-900 junk pictures a second
// to the screen, a core's worth of CPU and half a gigabyte), memory stays bounded, and Stop is still quick.
TEST(EndToEnd, JunkUnitsAreHeldToACameraPace)
{
    camsim::SimOptions options;
    options.family = 5;
    options.junkUnits = true;
    Link link(options);
    [[maybe_unused]] const double memoryBefore = MemoryMegabytes("VmRSS:");
    ASSERT_EQ(link.client->Start(), 1);
    const auto begin = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const uint64_t arrived = link.client->pipeline.picturesArrived();
    const auto stopping = std::chrono::steady_clock::now();
    link.client->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);

    EXPECT_GT(link.simulator->framesSent(), 10 * arrived) << "the simulator did not send junk fast enough to tell";
    // Each decoded unit counts as shown or refused; at most a second's burst plus 60 a second.
    EXPECT_LE(arrived, static_cast<uint64_t>(FramePipeline::kMaxPicturesPerSecond * (seconds + 1.5)));
    EXPECT_GT(link.client->pipeline.unitsBeyondPace.load(), 0u);
#ifndef VINDREL_SANITIZED
    EXPECT_LT(MemoryMegabytes("VmHWM:") - memoryBefore, 100.0);
#endif
}
