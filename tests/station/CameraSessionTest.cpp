// The camera session every program drives: what it tells of a camera that hangs up and comes back, in
// order and in the words every program shows, and a session kept once that lets a dropped camera go.
#include "station/CameraSession.h"
#include "station/PictureTrouble.h"
#include "camera/CameraCommand.h"
#include "support/CameraOnFixedPorts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Kind = CameraSession::Event::Kind;

struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CameraSession::Event> events;

    void Add(const CameraSession::Event& event)
    {
        {
            const std::lock_guard lock(mutex);
            events.push_back(event);
        }
        changed.notify_all();
    }
    // The first event of this kind, waiting for it up to limit.
    std::optional<CameraSession::Event> WaitFor(Kind kind, std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        std::optional<CameraSession::Event> found;
        changed.wait_for(lock, limit, [&] {
            for (const CameraSession::Event& event : events)
                if (event.kind == kind) {
                    found = event;
                    return true;
                }
            return false;
        });
        return found;
    }
    std::vector<Kind> Kinds()
    {
        const std::lock_guard lock(mutex);
        std::vector<Kind> kinds;
        for (const CameraSession::Event& event : events)
            kinds.push_back(event.kind);
        return kinds;
    }
};

LinkConfig CameraAt(const camsim::SimOptions& options)
{
    return LinkConfig::Loopback(FamilyAdapterAddress(options.family), options.commandPort, options.tcpPort,
                                options.udpTargetPort);
}

// A family-9 camera on fixed ports and a session of it, started; what the session tells is kept in told.
struct SessionOfACamera {
    explicit SessionOfACamera(CameraSession::Keep keep)
        : options(CameraOnFixedPorts(9)), camera(std::make_unique<camsim::CameraSimulator>(options)),
          session(
              CameraAt(options), [this](const CameraSession::Event& event) { told.Add(event); }, nullptr, nullptr,
              keep)
    {
        EXPECT_TRUE(camera->Start()) << camera->error();
        session.Start();
    }

    const camsim::SimOptions options;
    std::unique_ptr<camsim::CameraSimulator> camera;
    Told told;
    CameraSession session;
};

} // namespace

TEST(CameraSession, ADropAndTheReturnToldInOrder)
{
    SessionOfACamera link(CameraSession::Keep::ThroughDrops);
    Told& told = link.told;
    CameraSession& session = link.session;
    const auto started = told.WaitFor(Kind::Started, 5000ms);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->sentence, "Streaming from the family 9 camera at 192.168.31.1: waiting for the first picture...");
    EXPECT_EQ(session.camera(), "the family 9 camera at 192.168.31.1");
    const auto attempt = told.WaitFor(Kind::Attempt, 0ms);
    ASSERT_TRUE(attempt);
    // An attempt names the address dialled: here the test's loopback route.
    EXPECT_EQ(attempt->sentence, "Connecting to the family 9 camera at 127.0.0.1 (attempt 1 of 6)...");
    std::this_thread::sleep_for(500ms);

    link.camera.reset(); // it hangs up
    const auto waiting = told.WaitFor(Kind::Waiting, 3000ms);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->sentence, "Lost the family 9 camera at 192.168.31.1: it hung up; trying again in 1 s (try 1)...");
    EXPECT_EQ(session.awayReason(), "Lost the family 9 camera at 192.168.31.1: it hung up");

    link.camera = std::make_unique<camsim::CameraSimulator>(link.options);
    ASSERT_TRUE(link.camera->Start()) << link.camera->error();
    const auto back = told.WaitFor(Kind::Back, 15000ms);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->sentence.starts_with("Pictures from the family 9 camera at 192.168.31.1 again after ")) << back->sentence;
    EXPECT_EQ(session.awayReason(), "");
    session.Stop();

    // Each event once, in the order it happened (the tries that found no camera in between aside).
    std::vector<Kind> kinds = told.Kinds();
    std::erase(kinds, Kind::Attempt);
    const auto lost = std::find(kinds.begin(), kinds.end(), Kind::Lost);
    ASSERT_NE(lost, kinds.end());
    EXPECT_EQ(kinds.front(), Kind::Started);
    EXPECT_EQ(*(lost + 1), Kind::Waiting);
    EXPECT_EQ(kinds.back(), Kind::Back);
    EXPECT_EQ(*(kinds.end() - 2), Kind::Restarted);
}

// Kept once, a camera that hangs up stays gone: nothing is dialled again and no drop is told.
TEST(CameraSession, KeptOnceADroppedCameraStaysGone)
{
    SessionOfACamera link(CameraSession::Keep::Once);
    ASSERT_TRUE(link.told.WaitFor(Kind::Started, 5000ms));
    link.camera.reset();
    EXPECT_FALSE(link.told.WaitFor(Kind::Lost, 4500ms));
    link.session.Stop();
}

// A start that finds no camera tells why, in the sentence the programs show.
TEST(CameraSession, AFailedStartTellsWhy)
{
    LinkConfig config;
    config.adapters = []() -> std::optional<std::vector<AdapterInfo>> { return std::vector<AdapterInfo>{}; };
    config.route = [](const std::string&) { return std::string("127.0.0.1"); };
    Told told;
    CameraSession session(
        std::move(config), [&told](const CameraSession::Event& event) { told.Add(event); }, nullptr, nullptr,
        CameraSession::Keep::ThroughDrops);
    session.Start();
    const auto failed = told.WaitFor(Kind::StartFailed, 5000ms);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->problem.kind, StartProblem::Kind::NoCamera);
    EXPECT_EQ(failed->sentence, "No camera found: this computer has no wireless adapter.");
    session.Collect();
}

// What keeps pictures off the screen, second by second: a refusal at once, ahead of units that wait for a
// key among them; units that wait for a key, or bytes that make no unit, from their second such second
// on; a picture shown ends it, and a stream with nothing at all says nothing here.
TEST(PictureTrouble, EachSecondIsToldForWhatKeptItsPicturesAway)
{
    struct Second {
        StreamCounts added;
        const char* told; // how the sentence begins; "" for none
    };
    const Second seconds[] = {
        {{.awaitingKey = 25, .arrived = 25, .bytes = 9000}, ""},
        {{.awaitingKey = 25, .arrived = 25, .bytes = 9000}, "waiting for the first key picture from the camera: "},
        {{.refused = 1, .awaitingKey = 24, .arrived = 25, .bytes = 9000}, "pictures arrive from the camera but none"},
        {{.delivered = 25, .arrived = 25, .bytes = 9000}, ""},
        {{.bytes = 900}, ""},
        {{.bytes = 900}, "data arrives from the camera but no picture: "},
        {{}, ""},
    };
    PictureTroubleWatch watch;
    StreamCounts counts;
    watch.Reset(counts);
    int second = 0;
    for (const Second& s : seconds) {
        SCOPED_TRACE(++second);
        counts.delivered += s.added.delivered;
        counts.refused += s.added.refused;
        counts.awaitingKey += s.added.awaitingKey;
        counts.arrived += s.added.arrived;
        counts.bytes += s.added.bytes;
        const std::string told = watch.Tick("the camera", counts, {RefusalReason::Unreadable});
        EXPECT_TRUE(told.starts_with(s.told) && (told.empty() == (*s.told == '\0'))) << told;
    }
}

// Pictures decoded but of a kind the pictures cannot be shown in name their profile and, past 8 bits, their depth.
TEST(PictureTrouble, UnshowablePicturesNameTheirProfileAndDepth)
{
    PictureRefusal highTen{RefusalReason::Unshowable};
    highTen.profile = 110;
    highTen.depth = 10;
    EXPECT_EQ(RefusedPicturesText("the camera", highTen),
              "pictures from the camera are H.264 High 10 with 10 bits a sample, which cannot be shown: only 8-bit "
              "pictures can");
    PictureRefusal high422{RefusalReason::Unshowable};
    high422.profile = 122;
    high422.depth = 10;
    EXPECT_NE(RefusedPicturesText("the camera", high422).find("are H.264 High 4:2:2 with 10 bits a sample"),
              std::string::npos);
    PictureRefusal unknown{RefusalReason::Unshowable};
    unknown.profile = -99;
    unknown.depth = 8;
    EXPECT_EQ(RefusedPicturesText("the camera", unknown), "pictures from the camera are H.264 in a form that cannot be shown");
}
