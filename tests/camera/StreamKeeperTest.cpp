#include "camera/StreamKeeper.h"
#include "camsim/CameraSimulator.h"
#include "capture/CaptureTestSupport.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FrameCollector.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using Kind = StreamKeeper::Event::Kind;

namespace {

// A camera that can be switched off and on again on the same ports; each time on, it is a fresh camera
// (new sockets, frame numbering from 0, waiting to be greeted).
struct Camera {
    explicit Camera(int family) : options(CameraOnFixedPorts(family)) { On(); }
    void On()
    {
        simulator = std::make_unique<camsim::CameraSimulator>(options);
        ASSERT_TRUE(simulator->Start()) << simulator->error();
    }
    void Off() { simulator.reset(); }
    LinkConfig Config() const
    {
        return LinkConfig::Loopback(FamilyAdapterAddress(options.family), options.commandPort, options.tcpPort,
                                    options.udpTargetPort);
    }

    camsim::SimOptions options;
    std::unique_ptr<camsim::CameraSimulator> simulator;
};

// What the keeper told, in order.
class Events {
  public:
    StreamKeeper::Listener Listener()
    {
        return [this](const StreamKeeper::Event& event) {
            std::lock_guard lock(mutex_);
            seen_.push_back(event);
            changed_.notify_all();
        };
    }
    bool WaitFor(Kind kind, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            return std::any_of(seen_.begin(), seen_.end(), [&](const auto& e) { return e.kind == kind; });
        });
    }
    std::vector<StreamKeeper::Event> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StreamKeeper::Event> seen_;
};

bool IsGreeting(const std::vector<camsim::SeenCommand>& commands)
{
    return commands.size() >= 3 && commands[0].bytes == Greet1 && commands[1].bytes == Greet2 &&
           commands[2].bytes == StreamOn;
}

double SecondsOf(const std::string& file)
{
    return std::stod("0" + RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
}

} // namespace

// A TCP camera that hangs up and is back 5 s later shows pictures again without a click, after a fresh
// greeting; a recording goes on through the gap and plays for the whole time.
TEST(StreamKeeper, TcpCameraBackAfterFiveSeconds)
{
    ScratchFolders folders;
    Camera camera(9);
    CVideoClient client(camera.Config());
    FrameCollector collector;
    collector.Attach(client);
    Events events;
    StreamKeeper keeper(client, events.Listener());
    keeper.Start();
    ASSERT_TRUE(events.WaitFor(Kind::Started, 5000ms));
    ASSERT_TRUE(collector.WaitFor(10, 5000ms));
    const std::string file = (folders.media / "gap.mp4").string();
    client.StartRecording(file);
    const auto recordingStarted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);

    camera.Off();
    ASSERT_TRUE(events.WaitFor(Kind::Lost, 2000ms));
    const size_t before = collector.seen().size();
    std::this_thread::sleep_for(5000ms);
    camera.On();
    ASSERT_TRUE(events.WaitFor(Kind::Restarted, 8000ms));
    EXPECT_TRUE(collector.WaitFor(before + 10, 5000ms)) << "no pictures after the camera came back";
    EXPECT_TRUE(IsGreeting(camera.simulator->commands())) << "the camera back was greeted afresh";

    client.FinishRecording();
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStarted).count();
    keeper.Stop();
    EXPECT_EQ(client.running, 0);
    EXPECT_EQ(client.sock, -1);
    EXPECT_FALSE(keeper.active());

    const auto seen = events.seen();
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0].kind, Kind::Started);
    EXPECT_EQ(seen[0].family, 9);
    EXPECT_EQ(seen[1].kind, Kind::Lost);
    EXPECT_TRUE(seen[1].hungUp);
    EXPECT_EQ(seen[2].kind, Kind::Waiting);
    EXPECT_EQ(seen[2].pause, 1000ms);
    EXPECT_NEAR(SecondsOf(file), recorded, 1.0) << "the recording covers the gap";
}

// A UDP camera that goes silent is started again with pauses that grow while no picture comes, and
// shows pictures again once it is back.
TEST(StreamKeeper, SilentUdpCameraWithGrowingPauses)
{
    Camera camera(8);
    CVideoClient client(camera.Config());
    FrameCollector collector;
    collector.Attach(client);
    Events events;
    StreamKeeper::Timing quick;
    quick.silence = 500ms;
    quick.pauses = {100ms, 200ms, 400ms, 800ms};
    StreamKeeper keeper(client, events.Listener(), quick);
    keeper.Start();
    ASSERT_TRUE(collector.WaitFor(5, 5000ms));
    camera.Off();
    std::this_thread::sleep_for(2500ms);
    const size_t before = collector.seen().size();
    camera.On();
    EXPECT_TRUE(collector.WaitFor(before + 5, 8000ms)) << "no pictures after the camera came back";
    EXPECT_TRUE(IsGreeting(camera.simulator->commands()));
    keeper.Stop();

    std::vector<std::chrono::milliseconds> pauses;
    for (const auto& event : events.seen())
        if (event.kind == Kind::Waiting)
            pauses.push_back(event.pause);
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(pauses[0], 100ms);
    EXPECT_EQ(pauses[1], 200ms);
}

// Stop ends everything within a second, whether the keeper waits out a pause or a try is dialling.
TEST(StreamKeeper, StopWithinASecond)
{
    struct Case {
        int family;
        Kind waitFor;
    };
    for (const Case& c : {Case{8, Kind::Waiting}, Case{9, Kind::Waiting}}) {
        SCOPED_TRACE(c.family);
        Camera camera(c.family);
        CVideoClient client(camera.Config());
        Events events;
        StreamKeeper::Timing timing;
        timing.silence = 500ms;
        // Family 9: the first pause is short, so Stop lands in the attempts of the try after it.
        timing.pauses = {c.family == 9 ? 100ms : 8000ms};
        StreamKeeper keeper(client, events.Listener(), timing);
        keeper.Start();
        ASSERT_TRUE(events.WaitFor(Kind::Started, 5000ms));
        camera.Off();
        ASSERT_TRUE(events.WaitFor(c.waitFor, 5000ms));
        std::this_thread::sleep_for(700ms);
        const auto stopStarted = std::chrono::steady_clock::now();
        keeper.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopStarted, 1000ms);
        EXPECT_FALSE(keeper.active());
        EXPECT_EQ(client.running, 0);
        EXPECT_EQ(client.sock, -1);
        EXPECT_EQ(client.receiveThreadId, kNoThread);
    }
}

// A first Start that finds nothing is told once and not retried.
TEST(StreamKeeper, FailedFirstStartIsNotRetried)
{
    CVideoClient client(LinkConfig::Loopback("10.0.0.5", FreePort(SOCK_DGRAM), 1, 1));
    Events events;
    StreamKeeper keeper(client, events.Listener());
    keeper.Start();
    ASSERT_TRUE(events.WaitFor(Kind::StartFailed, 2000ms));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(keeper.active());
    EXPECT_EQ(events.seen().size(), 1u);
    keeper.Stop();
}
