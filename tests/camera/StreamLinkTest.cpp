/*
 * Checks CVideoClient's Start and Stop against cameras built in the test: a UdpListener that
 * records every datagram sent to the command port, a CameraSimulator that really streams, or a
 * socket that begins listening on the TCP port partway through. Each test builds a
 * LinkConfig::Loopback whose adapter address picks the camera family, then checks what Start
 * returns (1 on a running link, 0 otherwise) and the client's sock, running and receiveThreadId
 * fields. It then calls Stop and checks what the camera received and when, or that descriptors,
 * threads and the decoder were given back.
 */
#include "camera/CVideoClient.h"
#include "camsim/CameraSimulator.h"
#include "platform/Sockets.h"
#include "support/FrameCollector.h"
#include "support/FreePort.h"
#include "support/UdpListener.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Turns a command into a byte vector so that it compares with == against a received datagram's
// bytes.
std::vector<uint8_t> Bytes(const CameraCommand& command) { return {command.begin(), command.end()}; }

// Everything the "camera" got on its command port until it stays quiet for quietFor.
std::vector<std::vector<uint8_t>> Drain(UdpListener& camera, std::chrono::milliseconds quietFor = 100ms)
{
    std::vector<std::vector<uint8_t>> seen;
    // Receive comes back empty after quietFor with no datagram, so the loop ends at the first
    // quiet gap; a camera that keeps sending keeps the drain going.
    while (auto datagram = camera.Receive(quietFor))
        seen.push_back(datagram->bytes);
    return seen;
}

// Applied to /proc/self/fd and /proc/self/task, this counts open descriptors and threads. The
// iterator's own descriptor is counted in both the before and the after figures, so it cancels
// out.
size_t CountEntries(const char* directory)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++count;
    return count;
}

} // namespace

TEST(StreamLink, NoCameraAndUnstreamedFamilies)
{
    struct Case {
        const char* adapterAddress;
        CameraFamily family;
    };
    // The first address gives family -1 (no camera) and the other two give families 7 and 0, which
    // do not stream; Start returns 0 for all three.
    for (const Case& c : {Case{"10.0.0.5", -1}, Case{"192.168.30.9", 7}, Case{"192.168.234.2", 0}}) {
        UdpListener camera;
        CVideoClient client(LinkConfig::Loopback(c.adapterAddress, camera.port(), FreePort(SOCK_STREAM),
                                                 FreePort(SOCK_DGRAM)));
        EXPECT_EQ(client.Start(), 0) << c.adapterAddress;
        EXPECT_EQ(client.family, c.family);
        EXPECT_EQ(client.pipeline.codecContext(), nullptr) << "no decoder for a family that does not stream";
        EXPECT_EQ(client.sock, -1);
        EXPECT_EQ(client.running, 0);
        client.Stop();
        EXPECT_TRUE(Drain(camera, 50ms).empty()) << "nothing is sent without a streaming camera";
    }
}

// A port nobody listens on refuses every attempt: six tries, then the socket is closed and a later Start
// may try again.
TEST(StreamLink, TcpCameraThatNeverAnswersGivesUp)
{
    for (const char* adapter : {"192.168.27.3", "192.168.31.3"}) {
        UdpListener camera;
        // Nobody listens on the fresh TCP port, so every connect is refused; UDP port 1 is never
        // used by this family.
        CVideoClient client(LinkConfig::Loopback(adapter, camera.port(), FreePort(SOCK_STREAM), 1));
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Start(), 0) << adapter;
        const auto took = std::chrono::steady_clock::now() - started;
        // Lower bound of 840 ms, six attempts at 140 ms or more each; a client that gave up early
        // or skipped its pauses would return sooner.
        EXPECT_GE(took, 6 * 140ms) << "six attempts, each followed by its pause";
        EXPECT_EQ(client.sock, -1);
        EXPECT_EQ(client.receiveThreadId, kNoThread);
        EXPECT_EQ(client.running, 0);
        EXPECT_TRUE(Drain(camera, 50ms).empty()) << "no greeting without a connection";
        client.Stop();
    }
}

TEST(StreamLink, TcpCameraThatStartsListeningDuringTheAttempts)
{
    struct Case {
        const char* adapter;
        long streamOffs; // family 5: from the ending thread only; family 9: from the thread and from Stop
    };
    for (const auto& [adapter, streamOffs] : {Case{"192.168.27.3", 1}, Case{"192.168.31.3", 2}}) {
        UdpListener camera;
        const uint16_t port = FreePort(SOCK_STREAM);
        UniqueFd server;
        // Opens the listener 400 ms after Start begins, so early attempts are refused and a later
        // one connects. server is declared before the thread and the thread is joined before the
        // loop ends, so the lambda's reference stays valid.
        std::thread lateCamera([&] {
            std::this_thread::sleep_for(400ms);
            server.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            // SO_REUSEADDR lets the bind succeed even though the client's refused attempts on the
            // same port happened moments earlier.
            const int reuse = 1;
            setsockopt(server.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port);
            ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::listen(server.get(), 4);
        });
        CVideoClient client(LinkConfig::Loopback(adapter, camera.port(), port, 1));
        EXPECT_EQ(client.Start(), 1) << adapter;
        lateCamera.join();
        EXPECT_NE(client.sock, -1);
        EXPECT_EQ(client.running, 1);
        // A second Start while the link runs returns 0 and leaves sock and the receive thread as
        // they are.
        EXPECT_EQ(client.Start(), 0) << "Start while running is refused";
        client.Stop();
        EXPECT_EQ(client.sock, -1);
        EXPECT_EQ(client.receiveThreadId, kNoThread);
        const auto seen = Drain(camera);
        // At least seven datagrams: the greeting pair first, then the rest of the start-up and
        // stop traffic, with the number of StreamOff datagrams differing by family.
        ASSERT_GE(seen.size(), 7u);
        EXPECT_EQ(seen[0], Bytes(Greet1));
        EXPECT_EQ(seen[1], Bytes(Greet2));
        EXPECT_EQ(std::count(seen.begin(), seen.end(), Bytes(StreamOff)), streamOffs) << adapter;
    }
}

// A camera that starts listening just before the last attempt is reached: every attempt is a real one,
// not a connect on a socket that an earlier refusal left unusable.
TEST(StreamLink, EveryAttemptIsARealOne)
{
    for (const char* adapter : {"192.168.27.3", "192.168.31.3"}) {
        SCOPED_TRACE(adapter);
        UdpListener camera;
        const uint16_t port = FreePort(SOCK_STREAM);
        UniqueFd server;
        CVideoClient client(LinkConfig::Loopback(adapter, camera.port(), port, 1));
        int attempts = 0;
        // The callback gets the attempt number. The listener only appears when the last attempt
        // (kConnectAttempts) is about to run, so Start can only return 1 if that final attempt
        // really connects.
        client.onConnectAttempt = [&](const std::string&, int attempt) {
            attempts = attempt;
            if (attempt != CVideoClient::kConnectAttempts)
                return;
            server.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const int reuse = 1;
            setsockopt(server.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            const auto address = Ipv4Address("127.0.0.1", port);
            ASSERT_EQ(::bind(server.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
            ::listen(server.get(), 4);
        };
        EXPECT_EQ(client.Start(), 1);
        EXPECT_EQ(attempts, CVideoClient::kConnectAttempts);
        client.Stop();
    }
}

// Which address each family's commands and stream go to, through the route.
TEST(StreamLink, AddressesPerFamily)
{
    struct Case {
        int family;
        const char* adapter;
        std::set<std::string> asked; // every camera address handed to the route
    };
    // A family 5 adapter on 192.168.27.x makes the client ask the route for both .27.1 and .34.1,
    // while one on 192.168.34.x asks only for .34.1; the other families ask for their own subnet's
    // .1.
    const Case cases[] = {
        {5, "192.168.27.40", {"192.168.27.1", "192.168.34.1"}},
        {5, "192.168.34.40", {"192.168.34.1"}},
        {6, "192.168.28.40", {"192.168.28.1"}},
        {8, "192.168.29.40", {"192.168.29.1"}},
        {9, "192.168.31.40", {"192.168.31.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        camsim::SimOptions options;
        options.family = c.family;
        options.width = 320;
        options.height = 240;
        options.udpTargetPort = FreePort(SOCK_DGRAM);
        camsim::CameraSimulator simulator(options);
        ASSERT_TRUE(simulator.Start()) << simulator.error();
        LinkConfig config =
            LinkConfig::Loopback(c.adapter, simulator.commandPort(), simulator.tcpPort(), options.udpTargetPort);
        std::mutex mutex;
        std::set<std::string> asked;
        // Every camera address is mapped to loopback and recorded. asked is locked here and at the
        // check so that reads and writes don't race if the route runs on another thread.
        config.route = [&](const std::string& address) {
            std::lock_guard lock(mutex);
            asked.insert(address);
            return std::string("127.0.0.1");
        };
        CVideoClient client(config);
        ASSERT_EQ(client.Start(), 1);
        EXPECT_EQ(client.family, c.family);
        client.Stop();
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked, c.asked);
    }
}

// A TCP camera that hangs up mid-stream leaves a client that still stops cleanly.
TEST(StreamLink, TcpCameraHangsUpMidStream)
{
    // Families 5 and 9 stream over TCP, as the 192.168.27.x and 192.168.31.x adapters select.
    for (int family : {5, 9}) {
        SCOPED_TRACE(family);
        camsim::SimOptions options;
        options.family = family;
        options.width = 320;
        options.height = 240;
        options.fps = 30;
        camsim::CameraSimulator simulator(options);
        ASSERT_TRUE(simulator.Start()) << simulator.error();
        CVideoClient client(LinkConfig::Loopback(family == 5 ? "192.168.27.40" : "192.168.31.40",
                                                 simulator.commandPort(), simulator.tcpPort(), 1));
        FrameCollector collector;
        collector.Attach(client);
        ASSERT_EQ(client.Start(), 1);
        EXPECT_TRUE(collector.WaitFor(5, 5000ms));
        // The simulator drops its end of the connection. The 300 ms sleep lets the receive thread
        // meet the hang-up before Stop is timed, and Stop must still finish within a second.
        simulator.Stop();
        std::this_thread::sleep_for(300ms);
        const auto stopStarted = std::chrono::steady_clock::now();
        client.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 1000ms);
        EXPECT_EQ(client.sock, -1);
        EXPECT_EQ(client.receiveThreadId, kNoThread);
    }
}

TEST(StreamLink, TakenUdpPortRefusesWithoutGreeting)
{
    UdpListener camera;
    UdpListener squatter; // bound without address reuse, so the client cannot share the port
    // The squatter holds the UDP target port, so Start fails before any greeting is sent; the 200
    // ms drain proves the camera heard nothing.
    CVideoClient client(LinkConfig::Loopback("192.168.29.100", camera.port(), 1, squatter.port()));
    EXPECT_EQ(client.Start(), 0);
    EXPECT_EQ(client.sock, -1);
    EXPECT_EQ(client.running, 0);
    EXPECT_TRUE(Drain(camera, 200ms).empty());
}

// A silent camera still gets its keep-alive about every 2 s, never two within 2 s, and StreamOff twice.
TEST(StreamLink, UdpKeepAliveAndStop)
{
    UdpListener camera;
    CVideoClient client(LinkConfig::Loopback("192.168.29.100", camera.port(), 1, FreePort(SOCK_DGRAM)));
    ASSERT_EQ(client.Start(), 1);
    std::vector<UdpListener::Datagram> seen;
    // Collects for 5.5 s in 100 ms receive slices, keeping each datagram's arrival time.
    const auto until = std::chrono::steady_clock::now() + 5500ms;
    while (std::chrono::steady_clock::now() < until) {
        if (auto datagram = camera.Receive(100ms))
            seen.push_back(std::move(*datagram));
    }
    const auto stopStarted = std::chrono::steady_clock::now();
    client.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 1000ms);
    while (auto datagram = camera.Receive(200ms))
        seen.push_back(std::move(*datagram));

    // The scan starts at index 6, so the first six datagrams count as the start-up burst; any
    // StreamOn after them counts as a keep-alive.
    ASSERT_GE(seen.size(), 6u);
    std::vector<std::chrono::steady_clock::time_point> keepAlives;
    for (size_t i = 6; i < seen.size(); ++i) {
        if (seen[i].bytes == Bytes(StreamOn))
            keepAlives.push_back(seen[i].at);
    }
    // At a 2 s spacing, keep-alives fall about 2 s and 4 s after start-up; a third would come near
    // 6 s, past the 5.5 s window, so exactly two are expected.
    ASSERT_EQ(keepAlives.size(), 2u) << "about one every 2 s in 5.5 s";
    EXPECT_GE(keepAlives[0] - seen[5].at, 1800ms);
    // The spacing between the two must be at least 1990 ms and under 2500 ms; the first must come
    // 1800 ms or more after the sixth datagram.
    EXPECT_GE(keepAlives[1] - keepAlives[0], 1990ms);
    EXPECT_LT(keepAlives[1] - keepAlives[0], 2500ms);
    // Counted over the whole capture, including what arrived during and after Stop.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& d) { return d.bytes == Bytes(StreamOff); }), 2);
    EXPECT_EQ(client.sock, -1);
    EXPECT_EQ(client.receiveThreadId, kNoThread);
}

// Catches a leaked socket or a thread that is never joined.
TEST(StreamLink, HundredStartStopCyclesLeaveNothingBehind)
{
    UdpListener camera;
    CVideoClient client(LinkConfig::Loopback("192.168.29.100", camera.port(), 1, FreePort(SOCK_DGRAM)));
    // One cycle first: runtimes (a sanitizer's background thread, say) may start a thread of their own
    // the first time a thread is made.
    ASSERT_EQ(client.Start(), 1);
    client.Stop();
    // The baselines are taken after the warm-up cycle, so any thread a runtime starts on first use
    // is already in both counts.
    const size_t fdsBefore = CountEntries("/proc/self/fd");
    const size_t threadsBefore = CountEntries("/proc/self/task");
    for (int cycle = 0; cycle < 100; ++cycle) {
        ASSERT_EQ(client.Start(), 1) << cycle;
        client.Stop();
        ASSERT_EQ(client.sock, -1);
        ASSERT_EQ(client.receiveThreadId, kNoThread);
    }
    EXPECT_EQ(CountEntries("/proc/self/fd"), fdsBefore);
    EXPECT_EQ(CountEntries("/proc/self/task"), threadsBefore);
    // Stop releases the decoder, so codecContext is null between cycles and the next Start creates
    // a fresh one.
    EXPECT_EQ(client.pipeline.codecContext(), nullptr) << "Stop gives the decoder back";
    ASSERT_EQ(client.Start(), 1);
    EXPECT_NE(client.pipeline.codecContext(), nullptr) << "and the next Start makes a new one";
    client.Stop();
}
