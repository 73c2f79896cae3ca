// vindrel-capture webcam as a PipeWire camera, read by GStreamer's pipewiresrc: a private PipeWire and
// WirePlumber under dbus-run-session (their own runtime, home and configuration folders), the simulator on
// loopback as the camera.
#include "camsim/CameraSimulator.h"
#include "camsim/TestPattern.h"
#include "capture/CaptureTestSupport.h"
#include "support/CameraOnFixedPorts.h"

#include <gtest/gtest.h>

#include <libyuv/convert_argb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WaitForFile(const std::filesystem::path& file, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (std::filesystem::exists(file))
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// The whole run inside the private session. The test and the script meet at files: "reading" once the
// consumer has read for 3 s (the test then drops the camera), "back" once the camera is there again; the
// reader goes on 10 s after that, time for the next try to dial it (after pauses of 1 and 2 s).
constexpr char kScript[] = R"(
cd "$1"
pipewire >pipewire.log 2>&1 & pw=$!
for i in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
if [ ! -S "$XDG_RUNTIME_DIR/pipewire-0" ]; then echo "pipewire did not start" >skip; kill $pw; exit 0; fi
wireplumber >wireplumber.log 2>&1 & wp=$!
shift
"$@" >webcam.out 2>webcam.err & cam=$!
for i in $(seq 200); do grep -q "(node [1-9]" webcam.out && break; sleep 0.05; done
node=$(sed -n 's/.*(node \([0-9]*\)).*/\1/p' webcam.out)
gst-launch-1.0 -e -q pipewiresrc path="$node" always-copy=true ! video/x-raw,format=I420 \
  ! filesink location=frames.yuv >gst.log 2>&1 & gst=$!
sleep 3
pw-cli enum-params "$node" Format >format.txt 2>&1
stat -c %s frames.yuv >reading 2>/dev/null || echo 0 >reading
for i in $(seq 300); do [ -e back ] && break; sleep 0.1; done
sleep 10
kill -INT $gst; wait $gst
pw-cli ls Node >nodes-before.txt 2>&1
kill -TERM $cam; wait $cam; echo $? >webcam.status
sleep 0.5
pw-cli ls Node >nodes-after.txt 2>&1
kill $wp $pw; wait
)";

std::string CameraArgs(const camsim::SimOptions& o) {
    std::string args = " --camera 127.0.0.1 --family " + std::to_string(o.family) + " --command-port " +
                       std::to_string(o.commandPort);
    if (o.family == 5 || o.family == 9)
        return args + " --stream-port " + std::to_string(o.tcpPort);
    return args + " --udp-port " + std::to_string(o.udpTargetPort);
}

// The camera's family: 8 sends JPEGs over UDP, 5 H.264 over TCP (whose decoding, begun when the consumer
// comes, must start at a key unit).
class WebcamProgramTest : public ::testing::TestWithParam<int> {
  protected:
    ScratchFolders folders;
};

class WebcamLoopbackTest : public ::testing::Test {
  protected:
    ScratchFolders folders;
};

} // namespace

// Pictures at the camera's size carrying the simulator's frame numbers; through a 5 s drop the consumer
// keeps reading the last picture, banded, and then new pictures again; the node goes with the program.
TEST_P(WebcamProgramTest, ConsumerReadsThroughADrop) {
    const std::filesystem::path run = folders.root / "run";
    for (const char* name : {"run", "home", "config"})
        std::filesystem::create_directories(folders.root / name);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::ofstream(folders.root / "script.sh") << kScript;

    const camsim::SimOptions options = CameraOnFixedPorts(GetParam());
    const std::string node = "vindrel-family-" + std::to_string(GetParam()) + "-camera";
    auto camera = std::make_unique<camsim::CameraSimulator>(options);
    ASSERT_TRUE(camera->Start()) << camera->error();
    const std::string command =
        "env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR='" + run.string() + "' HOME='" +
        (folders.root / "home").string() + "' XDG_CONFIG_HOME='" + (folders.root / "config").string() +
        "' LANGUAGE=C LC_ALL=C timeout 60 dbus-run-session -- sh '" + (folders.root / "script.sh").string() + "' '" +
        folders.root.string() + "' '" VINDREL_CAPTURE "' webcam" + CameraArgs(options) + " --seconds 40";
    std::thread session([&] { RunCommand(command); });

    const bool reading = WaitForFile(folders.root / "reading", 20s);
    if (reading && std::filesystem::exists(folders.root / "skip")) {
        session.join();
        GTEST_SKIP() << "PipeWire cannot start here: " << ReadText(folders.root / "pipewire.log");
    }
    camera.reset();
    std::this_thread::sleep_for(5s);
    camera = std::make_unique<camsim::CameraSimulator>(options);
    const bool restarted = camera->Start();
    std::ofstream(folders.root / "back") << "";
    session.join();
    if (std::filesystem::exists(folders.root / "skip"))
        GTEST_SKIP() << "PipeWire cannot start here: " << ReadText(folders.root / "pipewire.log");
    ASSERT_TRUE(reading) << ReadText(folders.root / "webcam.err");
    ASSERT_TRUE(restarted) << camera->error();

    const std::string err = ReadText(folders.root / "webcam.err");
    EXPECT_EQ(ReadText(folders.root / "webcam.status"), "0\n") << err;
    EXPECT_NE(ReadText(folders.root / "nodes-before.txt").find(node), std::string::npos);
    EXPECT_EQ(ReadText(folders.root / "nodes-after.txt").find(node), std::string::npos)
        << "the node outlived the program";
    // The colours the reader is told: BT.601, full range for a JPEG camera's pictures, limited for H.264's
    // (pw-cli prints SPA's numbers: matrix 4 is BT.601, range 1 is 0-255 and 2 is 16-235).
    const std::string format = ReadText(folders.root / "format.txt");
    const auto id = [&format](const std::string& key) {
        std::smatch match;
        return std::regex_search(format, match, std::regex("Video:" + key + " .*\\n +Id ([0-9]+)")) ? match[1].str()
                                                                                                    : "";
    };
    EXPECT_EQ(id("colorMatrix"), "4") << format;
    EXPECT_EQ(id("colorRange"), GetParam() == 8 ? "1" : "2") << format;

    const int width = options.width;
    const int height = options.height;
    const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
    const std::string frames = ReadText(folders.root / "frames.yuv");
    ASSERT_EQ(frames.size() % frameBytes, 0u) << "pictures of another size: " << ReadText(folders.root / "gst.log");
    const size_t before = std::stoul(ReadText(folders.root / "reading")) / frameBytes;
    // 75 in 3 s at 25 pictures a second, less the second or so that linking takes and, for H.264, up to a
    // second more until the next key unit.
    EXPECT_GE(before, 25u) << ReadText(folders.root / "gst.log") << err;

    // Each picture's number: new ones before the drop, the last one repeated with the band while away,
    // new ones after it.
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    std::set<int64_t> numbers;
    int64_t lastNumber = -1;
    size_t banded = 0, newAfterBand = 0;
    // At 320x240 the band's amber edge is row 185 and its dark middle row 204.
    const auto pixel = [width](const uint8_t* y, int row) { return y[static_cast<size_t>(row) * width + 2]; };
    for (size_t at = 0; at + frameBytes <= frames.size(); at += frameBytes) {
        const auto* y = reinterpret_cast<const uint8_t*>(frames.data() + at);
        const uint8_t* u = y + width * height;
        const uint8_t* v = u + width * height / 4;
        libyuv::I420ToARGB(y, width, u, width / 2, v, width / 2, bgra.data(), width * 4, width, height);
        const int64_t number = camsim::ReadFrameNumber(bgra.data(), width * 4, width, height);
        ASSERT_GE(number, 0) << "an unreadable picture at " << at / frameBytes;
        const bool isBanded = pixel(y, 185) > 150 && pixel(y, 204) < 50;
        if (number == lastNumber && isBanded)
            ++banded;
        else if (banded > 0 && !numbers.contains(number))
            ++newAfterBand;
        numbers.insert(number);
        lastNumber = number;
    }
    EXPECT_GE(numbers.size(), 100u);
    EXPECT_GE(banded, 10u) << "no banded repeats while the camera was away";
    EXPECT_GE(newAfterBand, 25u) << "no new pictures after the camera came back\n" << err;
}

INSTANTIATE_TEST_SUITE_P(Families, WebcamProgramTest, ::testing::Values(8, 5),
                         [](const ::testing::TestParamInfo<int>& family) { return "Family" + std::to_string(family.param); });

// Only a v4l2loopback device is written: anything else is refused with the reason, before the camera is
// dialled (no camera is there) and before PipeWire is needed.
TEST_F(WebcamLoopbackTest, ADeviceThatIsNotALoopbackIsRefused) {
    const std::filesystem::path file = folders.root / "picture.yuv";
    std::ofstream(file) << "not a device";
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {
        {"/dev/null", "is not a video device"},
        {file.string(), "is not a video device"},
        {(folders.root / "missing").string(), "cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string out = RunCommand("LANGUAGE=C LC_ALL=C timeout 20 '" VINDREL_CAPTURE
                                           "' webcam --camera 127.0.0.1 --family 8 --timeout 1 --v4l2 '" +
                                           c.path + "' 2>&1; echo status=$?");
        EXPECT_NE(out.find("vindrel-capture: webcam: " + c.path + " " + c.reason), std::string::npos) << out;
        EXPECT_NE(out.find("status=2"), std::string::npos) << out;
    }
    EXPECT_EQ(ReadText(file), "not a device") << "the file was written";
}
