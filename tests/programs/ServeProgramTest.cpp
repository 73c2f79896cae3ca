// vindrel-capture serve with real clients on loopback: ffprobe and ffmpeg over RTSP, GStreamer's rtspsrc as
// a second RTSP client, curl over HTTP, the page in headless Chromium; a camera that drops while clients
// stay connected; many clients, a stalled one, a taken port, requests that are not what a player sends, and
// the login needed when serving beyond this computer.
#include "camsim/CameraSimulator.h"
#include "camsim/TestPattern.h"
#include "capture/CaptureTestSupport.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// vindrel-capture serve running in the background until it is stopped (SIGTERM) or its object goes.
class Serving {
  public:
    Serving(const std::filesystem::path& folder, const std::vector<std::string>& args) : out_(folder / ".out"), err_(folder / ".err") {
        std::vector<std::string> all{VINDREL_CAPTURE, "serve"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& text : all)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Under the address sanitizer the program records whole stacks, so that the leak checker's
        // suppression of GLib's one allocation at load (made inside the library's constructor) can match.
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
            env.emplace_back(*entry);
        for (std::string& entry : env)
            if (entry.starts_with("ASAN_OPTIONS="))
                entry += ":fast_unwind_on_malloc=0";
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, VINDREL_CAPTURE, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Serving() { Stop(); }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    // True once it printed its two addresses (or false when it ended first).
    bool WaitUntilServing(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadText(out_).find("http://") != std::string::npos)
                return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Stops it and returns its exit status.
    int Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        return exit_;
    }
    std::string out() const { return ReadText(out_); }
    std::string err() const { return ReadText(err_); }

  private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

std::vector<std::string> CameraArgs(const camsim::SimOptions& o) {
    std::vector<std::string> args{"--camera", "127.0.0.1", "--family", std::to_string(o.family), "--command-port",
                                  std::to_string(o.commandPort)};
    if (o.family == 5 || o.family == 9)
        args.insert(args.end(), {"--stream-port", std::to_string(o.tcpPort)});
    else
        args.insert(args.end(), {"--udp-port", std::to_string(o.udpTargetPort)});
    return args;
}

struct Ports {
    std::string rtsp = std::to_string(FreePort(SOCK_STREAM));
    std::string http = std::to_string(FreePort(SOCK_STREAM));
    std::vector<std::string> Args() const { return {"--rtsp-port", rtsp, "--http-port", http}; }
    std::string Rtsp() const { return "rtsp://127.0.0.1:" + rtsp + "/camera"; }
    std::string Http(const std::string& path) const { return "http://127.0.0.1:" + http + "/" + path; }
};

// Whether status.json (asked with login, "user:password" or empty) told a picture size within 30 s, which it
// does once the first picture came: what a test asks of a picture is asked after it, never after a time
// that a loaded machine may overrun.
bool WaitForFirstPicture(const std::string& statusUrl, const std::string& login = "") {
    const std::regex size(R"("width":[1-9])");
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (std::regex_search(RunCommand("curl -s -m 2 " + (login.empty() ? "" : "-u '" + login + "' ") + "'" +
                                         statusUrl + "'"),
                              size))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A TCP connection to PORT on 127.0.0.1; -1 when it cannot be made.
int ConnectToLoopback(const std::string& port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Pictures in 3 s of the RTSP stream, decoded by ffmpeg; -1 when it reported an error or saw none. A read
// that failed is tried again, as players retry, and what ffmpeg said is printed so that a failure can be read.
int RtspPicturesIn3s(const std::string& url) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string out =
            RunCommand("timeout 20 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url +
                       "' -t 3 -f null - -progress pipe:1 2>&1 | grep -E '^frame=|rror|^[^=]*$'");
        std::smatch match;
        const size_t last = out.rfind("frame=");
        const std::string tail = last == std::string::npos ? "" : out.substr(last);
        if (out.find("rror") == std::string::npos && std::regex_search(tail, match, std::regex(R"(frame=(\d+))")) &&
            std::stoi(match[1]) > 0)
            return std::stoi(match[1]);
        std::cerr << "ffmpeg read of " << url << " (try " << attempt + 1 << ") ended with:\n" << out << "\n";
    }
    return -1;
}

// Whole JPEGs in a multipart stream: each part's Content-Length bytes start FF D8 and hold FF D9 (family 8
// pads its last piece, and the camera's bytes are served as they came).
int WholeJpegsIn(const std::string& stream, const std::string& boundary) {
    int whole = 0;
    size_t at = 0;
    const std::string mark = "--" + boundary + "\r\n";
    while ((at = stream.find(mark, at)) != std::string::npos) {
        const size_t length = stream.find("Content-Length: ", at);
        const size_t body = stream.find("\r\n\r\n", at);
        if (length == std::string::npos || body == std::string::npos)
            break;
        const size_t size = std::stoul(stream.substr(length + 16));
        const size_t begin = body + 4;
        if (begin + size > stream.size())
            break;
        const std::string_view part(stream.data() + begin, size);
        if (part.starts_with("\xFF\xD8") && part.find("\xFF\xD9") != std::string_view::npos)
            ++whole;
        at = begin + size;
    }
    return whole;
}

// Whether a server can listen on 127.0.0.2: Linux routes all of 127.0.0.0/8 to loopback, other systems may not.
bool CanListenOn127_0_0_2() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = inet_addr("127.0.0.2");
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(probe);
    return bound;
}

// The HTTP status curl got for url ("000" when nothing answered); login is "user:password" or empty.
std::string HttpStatus(const std::string& url, const std::string& login = "") {
    return RunCommand("curl -s -m 3 -o /dev/null -w '%{http_code}' " + (login.empty() ? "" : "-u '" + login + "' ") +
                      "'" + url + "'");
}

// What ffprobe sees of an RTSP stream ("codec_name=...") or empty; asked a few times, as players retry.
std::string ProbeRtsp(const std::string& url) {
    std::string probed;
    for (int attempt = 0; attempt < 3 && probed.empty(); ++attempt)
        probed = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries stream=codec_name -of "
                            "default=nw=1 '" + url + "'");
    return probed;
}

// What GStreamer's rtspsrc said while 20 pictures' packets reached its sink; options are rtspsrc's own
// (the login). A run that ended without them is tried again, as players retry.
std::string RtspsrcReads20(const std::string& url, const std::string& options = "") {
    std::string said;
    for (int attempt = 0; attempt < 3 && said.find("Got EOS from element") == std::string::npos; ++attempt)
        said = RunCommand("timeout 20 gst-launch-1.0 rtspsrc location=" + url + " " + options +
                          " protocols=tcp ! fakesink num-buffers=20 sync=false 2>&1");
    return said;
}

// A 32-bit picture (blue, green, red, alpha), as ffmpeg decodes a screenshot.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::string bgra;
    const uint8_t* At(int x, int y) const {
        return reinterpret_cast<const uint8_t*>(bgra.data()) + (static_cast<size_t>(y) * width + x) * 4;
    }
};

// The page's picture in a screenshot, height/width times as high as it is wide, above the state line at the
// bottom; empty when there is none. Its sides and bottom are where the pixels stop being the page's
// background (#111): the picture's colours and grain reach them, while its black top cells may not stand out.
Screenshot LivePicture(const Screenshot& shot, int stateLineHeight, double heightPerWidth) {
    int left = shot.width, right = -1, bottom = -1;
    for (int y = 0; y < shot.height - stateLineHeight; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint8_t* p = shot.At(x, y);
            if (std::abs(p[0] - 0x11) > 6 || std::abs(p[1] - 0x11) > 6 || std::abs(p[2] - 0x11) > 6) {
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    Screenshot picture;
    if (right < 0)
        return picture;
    picture.width = right - left + 1;
    picture.height = static_cast<int>(std::lround(picture.width * heightPerWidth));
    const int top = bottom + 1 - picture.height;
    if (top < 0)
        return {};
    for (int y = top; y <= bottom; ++y)
        picture.bgra.append(reinterpret_cast<const char*>(shot.At(left, y)), static_cast<size_t>(picture.width) * 4);
    return picture;
}

class ServeProgramTest : public ::testing::Test {
  protected:
    ScratchFolders folders;
};

} // namespace

// Each kind of camera: the RTSP stream is the camera's own (H.264 or JPEG at the camera's size) for
// ffprobe, ffmpeg and GStreamer's rtspsrc; the HTTP side serves the camera's JPEGs whole, the newest
// picture, the status and the page.
TEST_F(ServeProgramTest, EachFamilyToRealClients) {
    struct Case {
        int family;
        const char* codec;
    };
    for (const Case c : {Case{9, "mjpeg"}, Case{5, "h264"}, Case{8, "mjpeg"}}) {
        SCOPED_TRACE(c.family);
        camsim::SimOptions options = CameraOnFixedPorts(c.family);
        camsim::CameraSimulator camera(options);
        ASSERT_TRUE(camera.Start()) << camera.error();
        const Ports ports;
        Serving serving(folders.root, Join(CameraArgs(options), ports.Args()));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        EXPECT_EQ(serving.out(), ports.Rtsp() + "\n" + ports.Http("") + "\n");

        // The first picture is awaited, as a player would see it; a probe that found no stream is asked
        // again, as players retry (a loaded machine sometimes answers the first too slowly).
        ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();
        std::string probed;
        for (int attempt = 0; attempt < 3 && probed.empty(); ++attempt)
            probed = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries "
                                "stream=codec_name,width,height -of default=nw=1 '" + ports.Rtsp() + "'");
        EXPECT_EQ(probed, std::string("codec_name=") + c.codec + "\nwidth=320\nheight=240\n");
        const int pictures = RtspPicturesIn3s(ports.Rtsp());
        // 25 a second for 3 s; the first key unit may take a moment, and the sanitizer builds are slow.
        EXPECT_GE(pictures, 30);
        EXPECT_LE(pictures, 90);
        // A second kind of RTSP client: 20 pictures' packets reach its sink (what it says while closing
        // the session afterwards does not matter here).
        const std::string gst = RtspsrcReads20(ports.Rtsp());
        EXPECT_NE(gst.find("Got EOS from element"), std::string::npos) << gst;

        const std::string status = RunCommand("curl -s -m 5 " + ports.Http("status.json"));
        EXPECT_NE(status.find("\"family\":" + std::to_string(c.family)), std::string::npos) << status;
        EXPECT_NE(status.find("\"width\":320,\"height\":240"), std::string::npos) << status;
        EXPECT_NE(status.find("\"away\":false"), std::string::npos) << status;
        // The camera's 25 a second, just after the clients above left (loosely: a loaded machine bunches them).
        std::smatch rate;
        ASSERT_TRUE(std::regex_search(status, rate, std::regex(R"("pictures_per_second":([0-9.]+))"))) << status;
        EXPECT_NEAR(std::stod(rate[1]), 25.0, 8.0) << status;
        const std::string page = RunCommand("curl -s -m 5 " + ports.Http(""));
        EXPECT_NE(page.find("<img id=\"live\" src=\"stream.mjpeg\""), std::string::npos);

        // The H.264 camera's JPEGs are made for the snapshot and the MJPEG stream, the JPEG cameras' H.264
        // for /camera.h264: whole, at the camera's size.
        const std::string snapshot = RunCommand("curl -s -m 10 -o " + (folders.root / "s.jpg").string() +
                                                " -w '%{http_code} %{content_type}' " + ports.Http("snapshot.jpg"));
        EXPECT_EQ(snapshot, "200 image/jpeg");
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of default=nw=1 " +
                             (folders.root / "s.jpg").string()),
                  "codec_name=mjpeg\nwidth=320\nheight=240\n");
        const std::string stream = RunCommand("curl -s -m 2 " + ports.Http("stream.mjpeg"));
        EXPECT_GE(WholeJpegsIn(stream, "vindrelframe"), 25) << "about 50 in 2 s";
        const std::string h264 = ports.Rtsp() + ".h264";
        EXPECT_EQ(RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries "
                             "stream=codec_name,width,height -of default=nw=1 '" + h264 + "'"),
                  "codec_name=h264\nwidth=320\nheight=240\n");
        EXPECT_GE(RtspPicturesIn3s(h264), 30);
        EXPECT_EQ(serving.Stop(), 0) << serving.err();
    }
}

// A camera that is not our simulator: FFmpeg's own MJPEG encoder streaming over TCP as a family-9 camera.
// Its JPEGs reach the RTSP and HTTP clients, and /camera.h264 is made from them. A camera whose JPEGs
// RTP/JPEG cannot carry (4:4:4 chroma) is encoded anew for RTSP clients, not left without a picture.
TEST_F(ServeProgramTest, FfmpegCameras) {
    for (const char* chroma : {"yuvj420p", "yuvj444p"}) {
        SCOPED_TRACE(chroma);
        const std::string cameraPort = std::to_string(FreePort(SOCK_STREAM));
        pid_t camera = -1;
        const std::string command = std::string("exec ffmpeg -nostdin -loglevel error -re -f lavfi -i "
                                                "testsrc2=size=352x288:rate=25 -f mjpeg -pix_fmt ") +
                                    chroma + " -q:v 5 'tcp://127.0.0.1:" + cameraPort + "?listen=1'";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&camera, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        std::this_thread::sleep_for(1s);
        const Ports ports;
        Serving serving(folders.root, Join({"--camera", "127.0.0.1", "--family", "9", "--command-port",
                                            std::to_string(FreePort(SOCK_DGRAM)), "--stream-port", cameraPort},
                                           ports.Args()));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();
        // The size comes from the pictures' own RTP/JPEG headers: pictures reach the player.
        std::string probed;
        for (int attempt = 0; attempt < 3 && probed.find("width") == std::string::npos; ++attempt)
            probed = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries "
                                "stream=codec_name,width,height -of default=nw=1 '" + ports.Rtsp() + "'");
        EXPECT_EQ(probed, "codec_name=mjpeg\nwidth=352\nheight=288\n");
        EXPECT_EQ(ProbeRtsp(ports.Rtsp() + ".h264"), "codec_name=h264\n");
        const std::string stream = RunCommand("curl -s -m 2 " + ports.Http("stream.mjpeg"));
        EXPECT_GE(WholeJpegsIn(stream, "vindrelframe"), 25) << "about 50 in 2 s";
        EXPECT_NE(RunCommand("curl -s -m 5 " + ports.Http("status.json")).find("\"width\":352,\"height\":288"),
                  std::string::npos);
        EXPECT_EQ(serving.Stop(), 0) << serving.err();
        ::kill(camera, SIGTERM);
        ::waitpid(camera, nullptr, 0);
    }
}

// The camera hangs up for 5 s while clients watch: they stay connected and get pictures again when it is
// back; status.json and snapshot.jpg say it is away meanwhile.
TEST_F(ServeProgramTest, ClientsStayThroughACameraDrop) {
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    auto camera = std::make_unique<camsim::CameraSimulator>(options);
    ASSERT_TRUE(camera->Start()) << camera->error();
    const Ports ports;
    Serving serving(folders.root, Join(CameraArgs(options), ports.Args()));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();
    std::string stream;
    std::thread watcher([&] { stream = RunCommand("curl -s -m 14 " + ports.Http("stream.mjpeg")); });
    std::this_thread::sleep_for(2s);
    camera.reset();
    std::this_thread::sleep_for(4s); // past the 3 s without a picture that makes it a drop
    const std::string away = RunCommand("curl -s -m 5 " + ports.Http("status.json"));
    EXPECT_NE(away.find("\"away\":true"), std::string::npos) << away;
    EXPECT_EQ(RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' " + ports.Http("snapshot.jpg")), "503");
    std::this_thread::sleep_for(1s);
    camera = std::make_unique<camsim::CameraSimulator>(options);
    ASSERT_TRUE(camera->Start()) << camera->error();
    watcher.join();
    // The same connection: pictures before the drop and again after it (about 2 s and at least 3 s of 25).
    EXPECT_GE(WholeJpegsIn(stream, "vindrelframe"), 60) << "only before the drop?";
    EXPECT_NE(RunCommand("curl -s -m 5 " + ports.Http("status.json")).find("\"away\":false"), std::string::npos);
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// Twenty clients at once and one that stops reading: the others get every picture's worth, the stalled
// one costs no more than its queue, and clients beyond the cap are refused with a status.
TEST_F(ServeProgramTest, ManyClientsAStalledOneAndTheCap) {
    // Large pictures, so that the stalled client's socket buffers fill within the test.
    camsim::SimOptions options = CameraOnFixedPorts(9);
    options.width = 1280;
    options.height = 720;
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()), {"--max-clients", "21"}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    // The stalled client: it asks and never reads.
    const int stalled = ConnectToLoopback(ports.http, 4096);
    ASSERT_GE(stalled, 0);
    const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::vector<std::string> streams(20);
    std::vector<std::thread> clients;
    for (std::string& s : streams)
        clients.emplace_back([&s, &ports] { s = RunCommand("curl -s -m 4 " + ports.Http("stream.mjpeg")); });
    std::this_thread::sleep_for(1500ms);
    // Twenty-one are connected: one more is refused, not queued.
    EXPECT_EQ(RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' " + ports.Http("stream.mjpeg")), "503");
    // Over RTSP too: a status, and the connection is closed within seconds even if the client keeps it.
    const int beyond = ConnectToLoopback(ports.rtsp);
    ASSERT_GE(beyond, 0);
    const std::string ask = "DESCRIBE " + ports.Rtsp() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(::send(beyond, ask.data(), ask.size(), 0), static_cast<ssize_t>(ask.size()));
    const timeval wait{10, 0};
    ::setsockopt(beyond, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string answer;
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(beyond, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(n));
    ::close(beyond);
    EXPECT_TRUE(answer.starts_with("RTSP/1.0 503")) << answer;
    EXPECT_EQ(n, 0) << "the connection is still open";
    for (std::thread& t : clients)
        t.join();
    for (const std::string& s : streams)
        EXPECT_GE(WholeJpegsIn(s, "vindrelframe"), 60) << "about 100 in 4 s";
    const std::string status = RunCommand("curl -s -m 5 " + ports.Http("status.json"));
    std::smatch dropped;
    ASSERT_TRUE(std::regex_search(status, dropped, std::regex(R"("dropped":\[(\d+)\])"))) << status;
    EXPECT_GT(std::stoul(dropped[1]), 20u) << "the stalled client loses pictures, no one else does";
    ::close(stalled);
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// A port that is taken is one line and its own status; requests no player sends get a clear status and
// leave the stream to others.
TEST_F(ServeProgramTest, TakenPortAndOddRequests) {
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const Ports ports;
    Serving serving(folders.root, Join(CameraArgs(options), ports.Args()));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    // Another camera, so that the first keeps its own: only the ports are shared.
    const camsim::SimOptions otherOptions = CameraOnFixedPorts(9);
    camsim::CameraSimulator other(otherOptions);
    ASSERT_TRUE(other.Start()) << other.error();
    std::filesystem::create_directories(folders.root / "second");
    Serving second(folders.root / "second", Join(CameraArgs(otherOptions), ports.Args()));
    EXPECT_FALSE(second.WaitUntilServing());
    EXPECT_EQ(second.Stop(), 7);
    EXPECT_NE(second.err().find("port " + ports.rtsp + " cannot be used"), std::string::npos) << second.err();

    struct Odd {
        std::string curl;
        std::string expected;
    };
    const Odd odd[] = {
        {"-X POST " + ports.Http("snapshot.jpg"), "405"},
        {ports.Http("no/such/thing"), "404"},
    };
    for (const Odd& o : odd)
        EXPECT_EQ(RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' " + o.curl), o.expected) << o.curl;
    // A huge header: a status or a closed connection, never a page.
    const std::string huge = RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' -H 'X-Long: " +
                                        std::string(100000, 'a') + "' " + ports.Http("status.json"));
    EXPECT_TRUE(huge == "000" || huge.starts_with("4")) << huge;
    // A request never finished does not hold up anyone else.
    const int unfinished = ConnectToLoopback(ports.http);
    ASSERT_GE(unfinished, 0);
    ASSERT_EQ(::send(unfinished, "GET /stat", 9, 0), 9);
    EXPECT_EQ(RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' " + ports.Http("snapshot.jpg")), "200");
    ::close(unfinished);
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// Beyond this computer every URL needs the user and the password from the file: none or a wrong one gets
// 401 and nothing of the camera, over HTTP and RTSP; the password never shows in status.json or the log, and
// the addresses printed carry the host asked for, which is the only one served.
TEST_F(ServeProgramTest, ListeningBeyondLoopbackNeedsTheLogin) {
    if (!CanListenOn127_0_0_2())
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::string password = "Secret-word-42";
    std::ofstream(folders.root / "password") << "  " << password << " \nsecond line\n";
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()),
                                       {"--listen", "127.0.0.2", "--password-file", (folders.root / "password").string()}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    const std::string rtsp = "rtsp://127.0.0.2:" + ports.rtsp + "/camera";
    const std::string http = "http://127.0.0.2:" + ports.http + "/";
    ASSERT_TRUE(WaitForFirstPicture(http + "status.json", "vindrel:" + password)) << serving.err();
    EXPECT_EQ(serving.out(), rtsp + "\n" + http + "\nuser vindrel, password from " +
                                 (folders.root / "password").string() + "\n");

    for (const char* path : {"", "snapshot.jpg", "stream.mjpeg", "status.json"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(HttpStatus(http + path), "401");
        EXPECT_EQ(HttpStatus(http + path, "vindrel:wrong"), "401");
        EXPECT_EQ(HttpStatus(http + path, "someone:" + password), "401");
        EXPECT_EQ(HttpStatus(http + path, "vindrel:" + password), "200");
    }
    // The refusal carries nothing of the camera.
    const std::string refused = RunCommand("curl -s -m 3 -u vindrel:wrong " + http + "status.json");
    EXPECT_EQ(refused.find("family"), std::string::npos) << refused;
    // Only the address asked for is served.
    EXPECT_EQ(HttpStatus(ports.Http("status.json")), "000");

    for (const std::string login : {"vindrel:wrong@", "", "someone:Secret-word-42@"}) {
        const std::string refusal = RunCommand("timeout 20 ffprobe -v error -rtsp_transport tcp -show_entries "
                                               "stream=codec_name 'rtsp://" + login + "127.0.0.2:" + ports.rtsp +
                                               "/camera' 2>&1");
        EXPECT_NE(refusal.find("401 Unauthorized"), std::string::npos) << login << ": " << refusal;
        EXPECT_EQ(refusal.find("codec_name"), std::string::npos) << login << ": " << refusal;
    }
    EXPECT_EQ(ProbeRtsp("rtsp://vindrel:Secret-word-42@127.0.0.2:" + ports.rtsp + "/camera"),
              "codec_name=mjpeg\n");
    // The H.264 made for players that take nothing else asks for the same login.
    EXPECT_EQ(ProbeRtsp("rtsp://vindrel:Secret-word-42@127.0.0.2:" + ports.rtsp + "/camera.h264"),
              "codec_name=h264\n");
    EXPECT_EQ(ProbeRtsp("rtsp://vindrel:wrong@127.0.0.2:" + ports.rtsp + "/camera.h264"), "");
    // A second kind of RTSP client gives the login its own way.
    const std::string gst = RtspsrcReads20(rtsp, "user-id=vindrel 'user-pw=" + password + "'");
    EXPECT_NE(gst.find("Got EOS from element"), std::string::npos) << gst;

    const std::string status = RunCommand("curl -s -m 3 -u 'vindrel:" + password + "' " + http + "status.json");
    EXPECT_NE(status.find("\"family\":9"), std::string::npos) << status;
    EXPECT_EQ(status.find("Secret"), std::string::npos) << status;
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
    EXPECT_EQ(serving.err().find("Secret"), std::string::npos) << serving.err();
    EXPECT_EQ(serving.out().find("Secret"), std::string::npos) << serving.out();
}

// Without a password file one is made for the run, printed once beside the addresses, and it works; by
// default no login is needed and only this computer's loopback address answers.
TEST_F(ServeProgramTest, GeneratedPasswordAndTheDefault) {
    if (!CanListenOn127_0_0_2())
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    {
        const Ports ports;
        Serving serving(folders.root, Join(CameraArgs(options), ports.Args()));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        EXPECT_EQ(HttpStatus(ports.Http("status.json")), "200");
        EXPECT_EQ(HttpStatus("http://127.0.0.2:" + ports.http + "/status.json"), "000");
        EXPECT_EQ(serving.out().find("password"), std::string::npos) << serving.out();
        EXPECT_EQ(serving.Stop(), 0) << serving.err();
    }
    std::string first;
    for (int run = 0; run < 2; ++run) {
        const Ports ports;
        Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()), {"--listen", "127.0.0.2"}));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        std::smatch login;
        const std::string out = serving.out();
        ASSERT_TRUE(std::regex_search(out, login, std::regex(R"(\nuser vindrel, password ([A-Za-z0-9]{16,}) \(made for this run\)\n$)")))
            << out;
        const std::string password = login[1];
        EXPECT_NE(password, first) << "a new password each run";
        first = password;
        const std::string http = "http://127.0.0.2:" + ports.http + "/";
        ASSERT_TRUE(WaitForFirstPicture(http + "status.json", "vindrel:" + password)) << serving.err();
        EXPECT_EQ(HttpStatus(http + "snapshot.jpg", "vindrel:" + password), "200");
        EXPECT_EQ(HttpStatus(http + "snapshot.jpg"), "401");
        if (run == 0) {
            EXPECT_EQ(ProbeRtsp("rtsp://vindrel:" + password + "@127.0.0.2:" + ports.rtsp + "/camera"),
                      "codec_name=mjpeg\n");
        }
        EXPECT_EQ(serving.Stop(), 0) << serving.err();
        EXPECT_EQ(serving.err().find(password), std::string::npos) << serving.err();
    }
}

// Every interface: the addresses printed carry this computer's name, and loopback clients need the login too.
TEST_F(ServeProgramTest, EveryInterfaceIsNamedByTheHost) {
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()), {"--listen", "0.0.0.0"}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    std::array<char, 256> host{};
    ASSERT_EQ(::gethostname(host.data(), host.size() - 1), 0);
    EXPECT_TRUE(serving.out().starts_with("rtsp://" + std::string(host.data()) + ":" + ports.rtsp + "/camera\nhttp://" +
                                          host.data() + ":" + ports.http + "/\n"))
        << serving.out();
    EXPECT_EQ(HttpStatus(ports.Http("status.json")), "401");
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// A login that cannot be had is one line and the usage status, before any camera is looked for.
TEST_F(ServeProgramTest, BadLoginOptions) {
    std::filesystem::create_directories(folders.root / "folder");
    std::ofstream(folders.root / "empty");
    std::ofstream(folders.root / "blank") << "   \n" << "second line\n";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string missing = (folders.root / "missing").string();
    const Case cases[] = {
        {{"--listen", "127.0.0.2", "--password-file", missing}, "the password file " + missing + " cannot be read"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "folder").string()}, "cannot be read"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "empty").string()}, "no password on its first line"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "blank").string()}, "no password on its first line"},
        {{"--password-file", (folders.root / "empty").string()}, "--password-file goes with --listen"},
        {{"--listen", "camera.local"}, "--listen needs an IP address"},
        {{"--listen"}, "--listen needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        Serving serving(folders.root, Join({"--camera", "127.0.0.1", "--family", "9"}, c.args));
        EXPECT_FALSE(serving.WaitUntilServing());
        EXPECT_EQ(serving.Stop(), 2);
        const std::string err = serving.err();
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// The page in a real browser: a screenshot shows the camera's live picture whole (its frame number reads back
// from the pixels), and a later screenshot shows a later picture. The stream never ends, so the screenshot
// is bounded by Chromium's own timeout, generous for a loaded machine, never by a virtual-time budget. With
// the camera gone the page's state line tells why in sentences of their own.
TEST_F(ServeProgramTest, PageShowsTheLivePictureInChromium) {
    if (RunCommand("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    auto camera = std::make_unique<camsim::CameraSimulator>(options);
    ASSERT_TRUE(camera->Start()) << camera->error();
    const Ports ports;
    Serving serving(folders.root, Join(CameraArgs(options), ports.Args()));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    // Its own profile and home, inside the scratch folder, so that it leaves nothing behind.
    const std::filesystem::path home = folders.root / "chromium";
    std::filesystem::create_directories(home);
    constexpr int kWidth = 640, kHeight = 480;
    const auto shoot = [&](const std::string& name) {
        const std::filesystem::path file = folders.root / (name + ".png");
        const std::string log = RunCommand(
            "HOME='" + home.string() + "' timeout 120 chromium --headless --no-sandbox --disable-gpu "
            "--no-first-run --hide-scrollbars --force-device-scale-factor=1 --user-data-dir='" +
            (home / "profile").string() + "' --timeout=15000 --window-size=" + std::to_string(kWidth) + "," +
            std::to_string(kHeight) + " --screenshot='" + file.string() + "' '" + ports.Http("") + "' 2>&1");
        Screenshot shot;
        shot.bgra = RunCommand("ffmpeg -nostdin -v error -i '" + file.string() + "' -f rawvideo -pix_fmt bgra -");
        if (shot.bgra.size() == static_cast<size_t>(kWidth) * kHeight * 4) {
            shot.width = kWidth;
            shot.height = kHeight;
        }
        return std::make_pair(shot, log);
    };
    int64_t earlier = -1;
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        const auto [shot, log] = shoot(name);
        ASSERT_EQ(shot.width, kWidth) << "no screenshot of the page's size: " << log;
        // The state line is one line of text with its padding; the picture is above it, shown at its size.
        const Screenshot picture = LivePicture(shot, 48, 240.0 / 320);
        EXPECT_NEAR(picture.width, 320, 4) << log;
        ASSERT_GT(picture.width, camsim::kPatternMinWidth) << log;
        const int64_t frame = camsim::ReadFrameNumber(reinterpret_cast<const uint8_t*>(picture.bgra.data()),
                                                      picture.width * 4, picture.width, picture.height);
        EXPECT_GT(frame, earlier) << "a live picture, newer than the one before";
        earlier = frame;
    }

    camera.reset();
    bool away = false;
    for (auto end = std::chrono::steady_clock::now() + 30s; !away && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200ms))
        away = RunCommand("curl -s -m 2 " + ports.Http("status.json")).find("\"away\":true") != std::string::npos;
    ASSERT_TRUE(away);
    // The page as it stands when Chromium's timeout stops it: a loaded machine may not have run the first
    // status by then, or the stop may cut one short, so it is asked again until the line tells the camera away.
    std::string said;
    for (int attempt = 0; attempt < 5 && !said.starts_with("The camera is away"); ++attempt) {
        const std::string dom = RunCommand(
            "HOME='" + home.string() + "' timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
            "--user-data-dir='" + (home / "profile").string() + "' --timeout=5000 --dump-dom '" + ports.Http("") +
            "' 2>/dev/null");
        std::smatch state;
        said = std::regex_search(dom, state, std::regex(R"(<div id="state"[^>]*>([^<]*)</div>)")) ? state[1].str()
                                                                                                : dom;
    }
    EXPECT_TRUE(std::regex_match(said, std::regex(R"(The camera is away: .*[^.]\. Pictures come back by themselves\.)")))
        << said;
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}
