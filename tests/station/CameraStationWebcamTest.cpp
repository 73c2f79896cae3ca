// The station's webcam in a private PipeWire session (CTest runs this test inside one), read by GStreamer's
// pipewiresrc: offered once the stream's first picture is there, decoded for only while someone reads it
// when the front end wants no pictures, read beside the sharing through a drop, and withdrawn when switched
// off while the sharing goes on.
#include "station/StationDriver.h"
#include "camsim/TestPattern.h"
#include "capture/CaptureTestSupport.h"

#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Kind = StationEvent::Kind;

bool PipeWireHere()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && fs::exists(fs::path(runtime) / "pipewire-0");
}

// How many whole 320x240 I420 pictures pipewiresrc read of the node, asking for `pictures`, while the
// station is pumped on this thread.
size_t ReadWebcam(Front& front, uint32_t node, int pictures, const fs::path& into)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        RunCommand("timeout 20 gst-launch-1.0 -q pipewiresrc path=" + std::to_string(node) +
                   " num-buffers=" + std::to_string(pictures) + " ! video/x-raw,format=I420 ! filesink location='" +
                   into.string() + "' 2>&1");
        done = true;
    });
    EXPECT_TRUE(PumpUntil(
        front, [&] { return done.load(); }, 30s));
    reader.join();
    constexpr size_t kPictureBytes = 320 * 240 * 3 / 2;
    const size_t bytes = fs::exists(into) ? fs::file_size(into) : 0;
    EXPECT_EQ(bytes % kPictureBytes, 0u) << "pictures of another size";
    return bytes / kPictureBytes;
}

// What the first picture read shows: the camera's frame number (-1 when unreadable), and whether it
// carries the band of a camera that is away (at 320x240 its amber edge is row 185, its dark middle row 204).
struct Seen {
    int64_t number = -1;
    bool banded = false;
};
Seen FirstPicture(const fs::path& file)
{
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < kWidth * kHeight * 3 / 2)
        return {};
    const auto* y = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* u = y + kWidth * kHeight;
    const uint8_t* v = u + kWidth * kHeight / 4;
    std::vector<uint8_t> bgra(kWidth * kHeight * 4);
    libyuv::I420ToARGB(y, kWidth, u, kWidth / 2, v, kWidth / 2, bgra.data(), kWidth * 4, kWidth, kHeight);
    Seen seen;
    seen.number = camsim::ReadFrameNumber(bgra.data(), kWidth * 4, kWidth, kHeight);
    seen.banded = y[185 * kWidth + 2] > 150 && y[204 * kWidth + 2] < 50;
    return seen;
}

// The camera's family: 9 sends JPEGs, 5 H.264 (whose decoding, begun when a reader comes, starts at a key
// unit).
class CameraStationWebcam : public ::testing::TestWithParam<int> {
  protected:
    const ScratchFolders folders;
};

} // namespace

TEST_P(CameraStationWebcam, OfferedReadAndWithdrawnBesideTheSharing)
{
    if (!PipeWireHere())
        GTEST_SKIP() << "no PipeWire session here; CTest runs this test inside one of its own";
    Camera camera(GetParam());
    StationOptions options;
    options.link = camera.Link();
    options.mediaFolder = folders.media.string();
    options.picturesWanted = false;
    Front front(std::move(options));
    CameraStation& station = front.station;
    const FramePipeline& pipeline = station.clientForTests().pipeline;

    // Chosen before the camera streams, it comes with the stream's first picture.
    ASSERT_TRUE(station.SetWebcam(true));
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(PumpUntil(
        front,
        [&] {
            return front.Count(Kind::WebcamStarted) > 0 && station.state().webcam.offered &&
                   station.state().webcam.node != 0;
        },
        20s))
        << front.Told();
    const StationState offered = station.state();
    EXPECT_EQ(offered.webcam.nodeName, "vindrel-family-" + std::to_string(GetParam()) + "-camera");
    EXPECT_EQ(front.Last(Kind::WebcamStarted).sentence,
              "Other programs can now pick the webcam \"" + offered.webcam.name + "\".");

    // Nobody reads it: no decoding. A reader: pictures, decoded for it; gone, no decoding again.
    EXPECT_TRUE(PumpUntil(
        front, [&] { return !pipeline.decodes.load(); }, 5s));
    const uint64_t unread = pipeline.picturesDelivered.load();
    EXPECT_EQ(ReadWebcam(front, offered.webcam.node, 20, folders.root / "read.yuv"), 20u);
    const Seen read = FirstPicture(folders.root / "read.yuv");
    EXPECT_GE(read.number, 0);
    EXPECT_FALSE(read.banded);
    EXPECT_GT(pipeline.picturesDelivered.load(), unread);
    EXPECT_TRUE(PumpUntil(
        front, [&] { return !pipeline.decodes.load(); }, 5s))
        << "still decoding for nobody";

    // Beside the sharing, through a drop: the last picture goes on being offered while the camera is away.
    station.SetSharing(SharingOnFreePorts());
    ASSERT_TRUE(PumpUntil(
        front, [&] { return station.state().sharing.serving; }, 10s))
        << front.Told();
    camera.Drop();
    ASSERT_TRUE(PumpUntil(
        front, [&] { return station.state().camera == StationState::Camera::Away; }, 10s))
        << front.Told();
    EXPECT_EQ(ReadWebcam(front, offered.webcam.node, 5, folders.root / "away.yuv"), 5u);
    EXPECT_TRUE(FirstPicture(folders.root / "away.yuv").banded);
    EXPECT_TRUE(station.state().webcam.offered);
    camera.Return();
    ASSERT_TRUE(PumpUntil(
        front, [&] { return front.Count(Kind::CameraBack) > 0; }, 20s))
        << front.Told();
    EXPECT_EQ(ReadWebcam(front, offered.webcam.node, 5, folders.root / "back.yuv"), 5u);
    const Seen back = FirstPicture(folders.root / "back.yuv");
    EXPECT_GE(back.number, 0); // the camera made again counts from 0
    EXPECT_FALSE(back.banded);

    // Switched off: the node goes, the sharing stays.
    ASSERT_TRUE(station.SetWebcam(false));
    ASSERT_TRUE(PumpUntil(
        front, [&] { return !station.state().webcam.offered; }, 10s))
        << front.Told();
    EXPECT_GT(front.Count(Kind::WebcamStopped), 0u);
    EXPECT_EQ(RunCommand("pw-cli ls Node 2>&1").find(offered.webcam.nodeName), std::string::npos);
    EXPECT_TRUE(station.state().sharing.serving);
    station.Stop();
    for (const Kind failure : {Kind::WebcamFailed, Kind::SharingFailed, Kind::Problem})
        EXPECT_EQ(front.Count(failure), 0u) << front.Told();
}

INSTANTIATE_TEST_SUITE_P(Families, CameraStationWebcam, ::testing::Values(9, 5),
                         [](const ::testing::TestParamInfo<int>& family) {
                             return "Family" + std::to_string(family.param);
                         });
