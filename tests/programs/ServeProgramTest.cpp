// vindrel-capture serve with real clients on loopback: ffprobe and ffmpeg over RTSP, GStreamer's rtspsrc as
// a second RTSP client, curl over HTTP, the page in headless Chromium; a camera that drops while clients
// stay connected; many clients, a stalled one, a taken port, requests that are not what a player sends, and
// the login needed when serving beyond this computer.
#include "camsim/CameraSimulator.h"
#include "camsim/TestPattern.h"
#include "capture/CaptureTestSupport.h"
#include "programs/ServeSupport.h"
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
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;


std::string Md5(const std::string& text) {
    return RunCommand("printf %s '" + text + "' | md5sum").substr(0, 32);
}

// A player's RTSP connection, request by request, from the loopback address from, logging in with Digest
// as players do once asked to: the answers' heads are what the tests judge.
class RtspPeer {
  public:
    RtspPeer(const std::string& from, const std::string& to, const std::string& port)
        : base_("rtsp://" + to + ":" + port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in here{};
        here.sin_family = AF_INET;
        here.sin_addr.s_addr = inet_addr(from.c_str());
        sockaddr_in there{};
        there.sin_family = AF_INET;
        there.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
        there.sin_addr.s_addr = inet_addr(to.c_str());
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&here), sizeof here) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&there), sizeof there) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RtspPeer() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RtspPeer(const RtspPeer&) = delete;
    RtspPeer& operator=(const RtspPeer&) = delete;

    // The head of the answer to method on path ("/camera"), with the login when a password is given and the
    // server named a nonce; empty when the connection ended.
    std::string Ask(const std::string& method, const std::string& path, const std::string& headers = "",
                    const std::string& password = "") {
        const std::string uri = base_ + path;
        std::string request = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers;
        if (!password.empty() && !nonce_.empty()) {
            const std::string response =
                Md5(Md5("vindrel:Vindrel:" + password) + ":" + nonce_ + ":" + Md5(method + ":" + uri));
            request += "Authorization: Digest username=\"vindrel\", realm=\"Vindrel\", nonce=\"" + nonce_ +
                       "\", uri=\"" + uri + "\", response=\"" + response + "\"\r\n";
        }
        request += "\r\n";
        if (fd_ < 0 ||
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return "";
        std::string got;
        std::array<char, 4096> buffer{};
        size_t end = std::string::npos;
        while ((end = got.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return "";
            got.append(buffer.data(), static_cast<size_t>(n));
        }
        std::string head = got.substr(0, end + 2);
        std::smatch match;
        if (std::regex_search(head, match, std::regex(R"(Content-Length: (\d+))"))) {
            size_t body = got.size() - end - 4;
            for (const size_t length = std::stoul(match[1]); body < length;) {
                const ssize_t n = ::recv(fd_, buffer.data(), std::min(buffer.size(), length - body), 0);
                if (n <= 0)
                    return "";
                body += static_cast<size_t>(n);
            }
        }
        if (std::regex_search(head, match, std::regex(R"re(nonce="([^"]+)")re")))
            nonce_ = match[1];
        return head;
    }
    // Asks, and once more with the login when the first answer asked for it, as players do.
    std::string LogIn(const std::string& method, const std::string& path, const std::string& headers,
                      const std::string& password) {
        const std::string first = Ask(method, path, headers, password);
        return first.starts_with("RTSP/1.0 401") ? Ask(method, path, headers, password) : first;
    }

  private:
    std::string base_;
    int fd_ = -1;
    int cseq_ = 0;
    std::string nonce_;
};

std::string StatusLine(const std::string& head) {
    return head.substr(0, head.find("\r\n"));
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

// A program started through the shell in the background, ended (SIGTERM) when its object goes.
class Background {
  public:
    explicit Background(const std::string& command) {
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid_ = -1;
    }
    ~Background() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The pictures' MD5s in ffmpeg's framemd5 output, in order.
std::vector<std::string> PictureMd5s(const std::string& framemd5) {
    std::vector<std::string> md5s;
    std::istringstream lines(framemd5);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] != '#')
            md5s.push_back(line.substr(line.rfind(' ') + 1));
    return md5s;
}

// The slices in an H.264 byte stream: its NAL units of type 1 (non-IDR) and 5 (IDR).
int SlicesIn(const std::string& stream) {
    int slices = 0;
    for (size_t at = stream.find(std::string_view("\0\0\1", 3)); at != std::string::npos && at + 3 < stream.size();
         at = stream.find(std::string_view("\0\0\1", 3), at + 3)) {
        const int type = stream[at + 3] & 0x1F;
        slices += type == 1 || type == 5;
    }
    return slices;
}

// The stream with its SPS and PPS only where they first come, as a camera that sends them once.
std::string ParameterSetsOnce(const std::string& stream) {
    const std::string_view code("\0\0\1", 3);
    std::set<int> seen;
    size_t at = stream.find(code);
    std::string kept = stream.substr(0, at);
    while (at != std::string::npos && at + 3 < stream.size()) {
        const size_t next = stream.find(code, at + 3);
        const int type = stream[at + 3] & 0x1F;
        if ((type != 7 && type != 8) || seen.insert(type).second)
            kept.append(stream, at, next == std::string::npos ? std::string::npos : next - at);
        at = next;
    }
    return kept;
}

// A camera's H.264 stream in MPEG-TS in folder, which a camera made of ffmpeg can play over and over (raw
// H.264 cannot be sought back to its start); empty when ffmpeg failed.
std::filesystem::path AsMpegTs(const std::filesystem::path& folder, const std::string& stream) {
    const std::filesystem::path annexB = folder / "camera.h264";
    const std::filesystem::path source = folder / "camera.ts";
    std::ofstream(annexB, std::ios::binary) << stream;
    if (RunCommand("ffmpeg -nostdin -v error -y -i '" + annexB.string() + "' -c copy -f mpegts '" + source.string() +
                   "' 2>&1") != "")
        return {};
    return source;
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
        const Background camera(std::string("exec ffmpeg -nostdin -loglevel error -re -f lavfi -i "
                                            "testsrc2=size=352x288:rate=25 -f mjpeg -pix_fmt ") +
                                chroma + " -q:v 5 'tcp://127.0.0.1:" + cameraPort + "?listen=1'");
        ASSERT_TRUE(camera.started());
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
    }
}

// An H.264 camera that is not our simulator: x264 through FFmpeg, with one slice per picture and, as many
// hardware encoders make them, with several; and one that sends its parameter sets once, at the start, and
// begins each picture with an access unit delimiter. Every picture ffmpeg decodes from /camera and
// /camera.h264 over RTSP is one of the camera's own, bit for bit, so every slice of every picture arrived
// and each key picture came whole with its parameter sets; and ffmpeg has nothing to say about the stream,
// its times included.
TEST_F(ServeProgramTest, FfmpegH264CameraReachesRtspClientsWhole) {
    struct Case {
        int slices;
        const char* x264;
        bool setsOnce;
    };
    for (const Case c : {Case{1, "-threads 1", false}, Case{4, "-threads 1 -x264-params slices=4", false},
                         Case{2, "-threads 1 -x264-params slices=2:aud=1", true}}) {
        SCOPED_TRACE(c.x264);
        // The camera's stream is made first, so that its pictures are known: 100, a key picture every 25, in
        // MPEG-TS, which the camera can play over and over (raw H.264 cannot be sought back to its start).
        std::string stream = RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 "
                                        "-frames:v 100 -c:v libx264 -preset veryfast -tune zerolatency -g 25 " +
                                        std::string(c.x264) + " -f h264 -");
        ASSERT_EQ(SlicesIn(stream), 100 * c.slices);
        if (c.setsOnce)
            stream = ParameterSetsOnce(stream);
        const std::filesystem::path source = AsMpegTs(folders.root, stream);
        ASSERT_FALSE(source.empty());
        const std::vector<std::string> own =
            PictureMd5s(RunCommand("ffmpeg -nostdin -v error -i '" + source.string() + "' -f framemd5 -"));
        ASSERT_EQ(own.size(), 100u);
        const std::set<std::string> cameras(own.begin(), own.end());

        const std::string cameraPort = std::to_string(FreePort(SOCK_STREAM));
        const Background camera("exec ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i '" + source.string() +
                                 "' -c copy -f h264 'tcp://127.0.0.1:" + cameraPort + "?listen=1'");
        ASSERT_TRUE(camera.started());
        const Ports ports;
        Serving serving(folders.root, Join({"--camera", "127.0.0.1", "--family", "5", "--command-port",
                                            std::to_string(FreePort(SOCK_DGRAM)), "--stream-port", cameraPort},
                                           ports.Args()));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();
        for (const std::string& url : {ports.Rtsp(), ports.Rtsp() + ".h264"}) {
            SCOPED_TRACE(url);
            const std::filesystem::path said = folders.root / "said";
            std::vector<std::string> got;
            // A read that ended short is tried again, as players retry.
            for (int attempt = 0; attempt < 3 && got.size() < 50; ++attempt)
                got = PictureMd5s(RunCommand("timeout 60 ffmpeg -nostdin -v warning -rtsp_transport tcp -i '" + url +
                                             "' -frames:v 50 -fps_mode passthrough -f framemd5 - 2>'" +
                                             said.string() + "'"));
            EXPECT_EQ(got.size(), 50u);
            const auto foreign = std::count_if(got.begin(), got.end(),
                                               [&](const std::string& md5) { return !cameras.contains(md5); });
            EXPECT_EQ(foreign, 0) << "pictures that are not the camera's";
            EXPECT_EQ(ReadText(said), "");
        }
        EXPECT_EQ(serving.Stop(), 0) << serving.err();
    }
}

namespace {

// The decoded pictures of a JPEG stream, one MD5 of their samples each (FFmpeg's framemd5).
std::vector<std::string> PictureHashes(const std::string& input, const std::string& inputOptions = "",
                                       const std::string& outputOptions = "") {
    const std::string listed =
        RunCommand("timeout 30 ffmpeg -nostdin -v quiet " + inputOptions + " -i '" + input + "' " + outputOptions +
                   " -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}' | tr -d ' '");
    std::vector<std::string> hashes;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            hashes.push_back(line);
    return hashes;
}

} // namespace

// RTP/JPEG carries no Huffman tables: a receiver decodes with the standard ones. A 1280x720 camera whose
// JPEGs have tables of their own (FFmpeg's default) reaches an RTSP player as pictures re-coded with the
// standard tables, losslessly: each one the player decodes is exactly one of the camera's. Those of a camera
// with the standard tables go as they are, restart markers and all, and so are exact too.
TEST_F(ServeProgramTest, RtspCarriesEveryCamerasJpegsExactly) {
    struct Case {
        const char* name;
        const char* coding;
    };
    for (const Case c : {Case{"own-tables", "-huffman optimal"}, Case{"standard-tables", "-huffman default"},
                         Case{"restart-markers", "-huffman default -threads 4 -slices 4"}}) {
        SCOPED_TRACE(c.name);
        const std::string source = (folders.root / (std::string(c.name) + ".mjpeg")).string();
        ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 50 "
                               "-pix_fmt yuvj420p -q:v 3 " + std::string(c.coding) + " -f mjpeg '" + source + "'")
                                  .c_str()),
                  0);
        const std::vector<std::string> sent = PictureHashes(source);
        ASSERT_EQ(sent.size(), 50u);
        const std::string cameraPort = std::to_string(FreePort(SOCK_STREAM));
        pid_t camera = -1;
        const std::string command = "exec ffmpeg -nostdin -loglevel fatal -re -stream_loop -1 -f mjpeg -i '" + source +
                                    "' -c copy -f mjpeg 'tcp://127.0.0.1:" + cameraPort + "?listen=1'";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        ASSERT_EQ(posix_spawn(&camera, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        std::this_thread::sleep_for(1s);
        const Ports ports;
        Serving serving(folders.root, Join({"--camera", "127.0.0.1", "--family", "9", "--command-port",
                                            std::to_string(FreePort(SOCK_DGRAM)), "--stream-port", cameraPort},
                                           ports.Args()));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        std::vector<std::string> received;
        for (int attempt = 0; attempt < 3 && received.size() < 20; ++attempt)
            received = PictureHashes(ports.Rtsp(), "-rtsp_transport tcp", "-frames:v 40");
        EXPECT_GE(received.size(), 20u);
        const auto exact = std::count_if(received.begin(), received.end(), [&sent](const std::string& hash) {
            return std::find(sent.begin(), sent.end(), hash) != sent.end();
        });
        EXPECT_EQ(exact, static_cast<long>(received.size())) << "pictures exactly the camera's";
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
    const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::vector<std::string> streams(20);
    std::vector<std::thread> clients;
    for (std::string& s : streams)
        clients.emplace_back([&s, &ports] { s = RunCommand("curl -s -m 4 " + ports.Http("stream.mjpeg")); });
    std::this_thread::sleep_for(1500ms);
    // Twenty-one are connected: one more is refused, not queued.
    EXPECT_EQ(RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' " + ports.Http("stream.mjpeg")), "503");
    // Over RTSP too: a status for the SETUP that would make one more, and the connection is closed within
    // seconds even if the client keeps it.
    const int beyond = ConnectToLoopback(ports.rtsp);
    ASSERT_GE(beyond, 0);
    const std::string ask = "SETUP " + ports.Rtsp() +
                            "/stream=0 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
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
    WritePrivate(folders.root / "password", "  " + password + " \nsecond line\n");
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
        // Without TLS the password is never asked for readable: Basic is not offered nor taken.
        EXPECT_EQ(HttpStatus(http + path, "", "--basic -u 'vindrel:" + password + "'"), "401");
    }
    const std::string challenge = RunCommand("curl -s -m 3 -D - -o /dev/null " + http + "status.json");
    EXPECT_NE(challenge.find("WWW-Authenticate: Digest"), std::string::npos) << challenge;
    EXPECT_EQ(challenge.find("Basic"), std::string::npos) << challenge;
    // The refusal carries nothing of the camera.
    const std::string refused = RunCommand("curl -s -m 3 --digest -u vindrel:wrong " + http + "status.json");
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

    const std::string status = RunCommand("curl -s -m 3 --digest -u 'vindrel:" + password + "' " + http + "status.json");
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
    WritePrivate(folders.root / "empty", "");
    WritePrivate(folders.root / "blank", "   \nsecond line\n");
    WritePrivate(folders.root / "short", "seven77\n");
    std::ofstream(folders.root / "shared") << "long-enough-but-shared\n";
    std::filesystem::permissions(folders.root / "shared", std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    WritePrivate(folders.root / "key", "not a key\n");
    std::ofstream(folders.root / "shared-key") << "not a key\n";
    std::filesystem::permissions(folders.root / "shared-key", std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    const std::string key = (folders.root / "key").string();
    const std::string sharedKey = (folders.root / "shared-key").string();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string missing = (folders.root / "missing").string();
    const Case cases[] = {
        {{"--listen", "127.0.0.2", "--password-file", missing}, "the password file " + missing + " cannot be read"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "folder").string()}, "cannot be read"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "empty").string()},
         "no password on its first line"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "blank").string()},
         "no password on its first line"},
        {{"--password-file", (folders.root / "empty").string()}, "--password-file goes with --listen"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "short").string()},
         "too short: at least 8 characters"},
        {{"--listen", "127.0.0.2", "--password-file", (folders.root / "shared").string()},
         "the password file " + (folders.root / "shared").string() + " is readable by other users: chmod 600 " +
             (folders.root / "shared").string()},
        {{"--tls-cert", key}, "--tls-cert and --tls-key go together"},
        {{"--tls-cert", key, "--tls-key", sharedKey},
         "the TLS key " + sharedKey + " is readable by other users: chmod 600 " + sharedKey},
        {{"--tls-cert", missing, "--tls-key", key}, "the TLS file " + missing + " cannot be read"},
        {{"--tls-cert", key, "--tls-key", key}, "cannot be used"},
        {{"--listen", "camera.local"}, "--listen needs an IP address"},
        {{"--listen"}, "--listen needs a value"},
        {{"--allow-host", "attacker.example/x"}, "--allow-host needs a host name"},
        {{"--allow-origin", "home.example"}, "--allow-origin needs an origin"},
        {{"--allow-origin", "https://home.example/page.html"}, "--allow-origin needs an origin"},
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

// Every RTSP request needs the login when a password is set, whatever its method, and only Digest is
// offered without TLS; a session answers only the connection that made it: another one naming its id gets
// 401 without the login and 454 with it, and the session plays on for its owner.
TEST_F(ServeProgramTest, EveryRtspRequestNeedsTheLoginAndSessionsTheirOwner) {
    if (!CanListenOn127_0_0_2())
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::string password = "Owner-only-77";
    WritePrivate(folders.root / "password", password + "\n");
    const Ports ports;
    Serving serving(folders.root,
                    Join(Join(CameraArgs(options), ports.Args()),
                         {"--listen", "127.0.0.2", "--password-file", (folders.root / "password").string()}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();

    RtspPeer owner("127.0.0.1", "127.0.0.2", ports.rtsp);
    const std::string challenge = owner.Ask("DESCRIBE", "/camera", "Accept: application/sdp\r\n");
    EXPECT_EQ(StatusLine(challenge), "RTSP/1.0 401 Unauthorized");
    EXPECT_NE(challenge.find("WWW-Authenticate: Digest realm=\"Vindrel\""), std::string::npos) << challenge;
    EXPECT_EQ(challenge.find("Basic"), std::string::npos) << challenge;
    EXPECT_EQ(StatusLine(owner.Ask("DESCRIBE", "/camera", "Accept: application/sdp\r\n", password)), "RTSP/1.0 200 OK");
    const std::string setup =
        owner.Ask("SETUP", "/camera/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", password);
    ASSERT_EQ(StatusLine(setup), "RTSP/1.0 200 OK") << setup;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(setup, match, std::regex(R"(Session: ([^;\r]+))"))) << setup;
    const std::string session = "Session: " + match[1].str() + "\r\n";

    {
        RtspPeer stranger("127.0.0.1", "127.0.0.2", ports.rtsp);
        for (const char* method :
             {"OPTIONS", "GET_PARAMETER", "SET_PARAMETER", "DESCRIBE", "PAUSE", "PLAY", "TEARDOWN"}) {
            SCOPED_TRACE(method);
            EXPECT_EQ(StatusLine(stranger.Ask(method, "/camera")), "RTSP/1.0 401 Unauthorized");
            EXPECT_EQ(StatusLine(stranger.Ask(method, "/camera", session)), "RTSP/1.0 401 Unauthorized");
        }
        // The right login on another connection does not make another's session its own.
        RtspPeer other("127.0.0.1", "127.0.0.2", ports.rtsp);
        EXPECT_EQ(StatusLine(other.LogIn("OPTIONS", "/camera", "", password)), "RTSP/1.0 200 OK");
        for (const char* method : {"PAUSE", "TEARDOWN", "GET_PARAMETER"}) {
            SCOPED_TRACE(method);
            EXPECT_EQ(StatusLine(other.Ask(method, "/camera", session, password)), "RTSP/1.0 454 Session Not Found");
        }
    }
    // Nor does hanging up after naming it end it: once the server has let both go, only the owner is left.
    const std::string status =
        "curl -s -m 3 --digest -u 'vindrel:" + password + "' http://127.0.0.2:" + ports.http + "/status.json";
    for (int i = 0; i < 100 && RunCommand(status).find("\"clients\":1,") == std::string::npos; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(RunCommand(status).find("\"clients\":1,"), std::string::npos) << RunCommand(status);
    // Its owner plays it still (the last request: pictures follow on this connection).
    EXPECT_EQ(StatusLine(owner.Ask("PLAY", "/camera", session, password)), "RTSP/1.0 200 OK");
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// Five wrong passwords within a minute from one address, over HTTP and RTSP together, have it refused
// (403) even with the right one, over both, and said once on standard error with the address; the right
// login from another address works throughout.
TEST_F(ServeProgramTest, WrongPasswordsCostTheGuesser) {
    if (!CanListenOn127_0_0_2())
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::string password = "Right-one-2024";
    WritePrivate(folders.root / "password", password + "\n");
    const Ports ports;
    Serving serving(folders.root,
                    Join(Join(CameraArgs(options), ports.Args()),
                         {"--listen", "127.0.0.2", "--password-file", (folders.root / "password").string()}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    const std::string status = "http://127.0.0.2:" + ports.http + "/status.json";

    // Asking without a login is how every client starts: it costs nothing.
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(HttpStatus(status), "401");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(HttpStatus(status, "vindrel:wrong-guess"), "401");
    for (int i = 0; i < 2; ++i) {
        RtspPeer guesser("127.0.0.1", "127.0.0.2", ports.rtsp);
        EXPECT_EQ(StatusLine(guesser.LogIn("DESCRIBE", "/camera", "", "wrong-guess")), "RTSP/1.0 401 Unauthorized");
    }
    EXPECT_EQ(HttpStatus(status, "vindrel:" + password), "403");
    RtspPeer refused("127.0.0.1", "127.0.0.2", ports.rtsp);
    EXPECT_EQ(StatusLine(refused.LogIn("DESCRIBE", "/camera", "", password)), "RTSP/1.0 403 Forbidden");

    EXPECT_EQ(HttpStatus(status, "vindrel:" + password, "", "127.0.0.3"), "200");
    RtspPeer elsewhere("127.0.0.3", "127.0.0.2", ports.rtsp);
    EXPECT_EQ(StatusLine(elsewhere.LogIn("DESCRIBE", "/camera", "Accept: application/sdp\r\n", password)),
              "RTSP/1.0 200 OK");
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
    const std::string err = serving.err();
    EXPECT_NE(err.find("serve: 127.0.0.1 gave a wrong password 5 times: refused for 30 s\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("wrong password"), err.rfind("wrong password")) << "said once: " << err;
    EXPECT_EQ(err.find(password), std::string::npos) << err;
}

// With a certificate and its key the addresses are https:// and rtsps://, nothing is served in the clear,
// and real clients read the camera through TLS: curl with Basic (safe once encrypted) and Digest, ffprobe
// over rtsps, GStreamer's rtspsrc with its own login.
TEST_F(ServeProgramTest, TlsServesHttpsAndRtsps) {
    if (!CanListenOn127_0_0_2())
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
    const std::filesystem::path cert = folders.root / "cert.pem", key = folders.root / "key.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.2 -keyout '" +
                           key.string() + "' -out '" + cert.string() + "' 2>/dev/null")
                              .c_str()),
              0);
    std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::string password = "Through-tls-99";
    WritePrivate(folders.root / "password", password + "\n");
    const Ports ports;
    Serving serving(folders.root,
                    Join(Join(CameraArgs(options), ports.Args()),
                         {"--listen", "127.0.0.2", "--password-file", (folders.root / "password").string(),
                          "--tls-cert", cert.string(), "--tls-key", key.string()}));
    ASSERT_TRUE(serving.WaitUntilServing(20s)) << serving.err();
    const std::string rtsps = "rtsps://127.0.0.2:" + ports.rtsp + "/camera";
    const std::string https = "https://127.0.0.2:" + ports.http + "/";
    EXPECT_TRUE(serving.out().starts_with(rtsps + "\n" + https + "\n")) << serving.out();

    EXPECT_EQ(HttpStatus(https + "snapshot.jpg", "", "-k --basic -u 'vindrel:" + password + "'"), "200");
    EXPECT_EQ(HttpStatus(https + "snapshot.jpg", "vindrel:" + password, "-k"), "200");
    EXPECT_EQ(HttpStatus(https + "snapshot.jpg", "", "-k"), "401");
    EXPECT_EQ(HttpStatus("http://127.0.0.2:" + ports.http + "/snapshot.jpg", "vindrel:" + password), "000");
    EXPECT_EQ(ProbeRtsp("rtsps://vindrel:" + password + "@127.0.0.2:" + ports.rtsp + "/camera"), "codec_name=mjpeg\n");
    const std::string gst =
        RtspsrcReads20(rtsps, "user-id=vindrel 'user-pw=" + password + "' tls-validation-flags=0");
    EXPECT_NE(gst.find("Got EOS from element"), std::string::npos) << gst;
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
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

// serve --record-to with --pre-record: a clip asked over HTTP holds the seconds before the request and those
// after it. An H.264 camera's clip is the camera's own pictures exactly: it begins at most one group of
// pictures before the pre-record, plays from the pre-record on, and holds consecutive pictures; a JPEG
// camera's kept pictures are encoded into it when it starts. Another site's page cannot ask for one.
TEST_F(ServeProgramTest, ClipsAskedOverHttpKeepTheSecondsBefore) {
    const std::string stream = RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=320x240:rate=25 "
                                          "-frames:v 250 -c:v libx264 -preset veryfast -tune zerolatency -g 25 "
                                          "-threads 1 -f h264 -");
    const std::filesystem::path source = AsMpegTs(folders.root, stream);
    ASSERT_FALSE(source.empty());
    const std::vector<std::string> own = PictureMd5s(source);
    ASSERT_EQ(own.size(), 250u);
    const std::string cameraPort = std::to_string(FreePort(SOCK_STREAM));
    const Background camera("exec ffmpeg -nostdin -loglevel error -re -stream_loop -1 -i '" + source.string() +
                            "' -c copy -f h264 'tcp://127.0.0.1:" + cameraPort + "?listen=1'");
    ASSERT_TRUE(camera.started());

    struct Case {
        const char* name;
        std::vector<std::string> camera;
    };
    const Case cases[] = {
        {"H.264", {"--camera", "127.0.0.1", "--family", "5", "--command-port", std::to_string(FreePort(SOCK_DGRAM)),
                   "--stream-port", cameraPort}},
        {"JPEG", {"--demo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path clips = folders.root / c.name;
        const Ports ports;
        Serving serving(folders.root,
                        Join(Join(c.camera, ports.Args()), {"--record-to", clips.string(), "--pre-record", "3"}));
        ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
        ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();
        EXPECT_EQ(HttpStatus(ports.Http("record?seconds=2"), "", "-X POST -H 'Origin: https://elsewhere.example'"),
                  "403");
        // The pre-record fills with the camera's pictures as they come: three seconds of them.
        std::this_thread::sleep_for(3500ms);
        const std::string answer = RunCommand("curl -s -m 5 -X POST '" + ports.Http("record?seconds=2") + "'");
        std::smatch named;
        ASSERT_TRUE(std::regex_search(answer, named, std::regex(R"re("file":"([^"]+)")re"))) << answer;
        const std::filesystem::path clip = clips / named[1].str();
        EXPECT_NE(RunCommand("curl -s '" + ports.Http("status.json") + "'").find(named[1].str()), std::string::npos);
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             serving.out().find(clip.string()) == std::string::npos && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(100ms);
        ASSERT_NE(serving.out().find(clip.string()), std::string::npos) << serving.out() << serving.err();
        const double played = std::stod("0" + RunCommand("ffprobe -v error -show_entries format=duration -of "
                                                         "csv=p=0 '" + clip.string() + "'"));
        // Three seconds before and two after, stopped at the next second's tick.
        EXPECT_GE(played, 4.8);
        EXPECT_LE(played, 7.0);
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + clip.string() + "' -f null - 2>&1"), "");
        if (std::string(c.name) == "H.264") {
            const std::vector<std::string> held = PictureMd5s(clip, Pictures::Held);
            const std::vector<std::string> shown = PictureMd5s(clip);
            ASSERT_GE(shown.size(), 115u);
            ASSERT_GE(held.size(), shown.size());
            const auto at = [&](const std::string& md5) {
                return static_cast<size_t>(std::find(own.begin(), own.end(), md5) - own.begin());
            };
            const size_t first = at(held.front());
            ASSERT_LT(first, own.size());
            EXPECT_EQ(first % 25, 0u) << "a file begins at a key picture";
            for (size_t i = 0; i < held.size(); ++i)
                ASSERT_EQ(held[i], own[(first + i) % own.size()]) << "picture " << i;
            // At most one group of pictures more than the pre-record is kept.
            EXPECT_LE(held.size() - shown.size(), 25u);
        }
        EXPECT_EQ(serving.Stop(), 0) << serving.err();
    }
}
