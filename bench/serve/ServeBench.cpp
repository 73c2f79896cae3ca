// Serving the camera to other programs: the time a picture takes from the camera socket to a client, and
// the CPU of the serving process by client count, against FFmpeg's own command line relaying the same
// camera without re-encoding in the same run.
//   bench_serve [SECONDS]     default 8: each CPU figure is measured over that long
// 1. Added latency, in-process: a CameraServer fed through its frame tap with 1280x720 JPEGs at 25 a second,
//    each stamped as it is published; an HTTP client on a socket notes when each part's last byte came,
//    an RTSP client (GStreamer's rtspsrc, latency 0) when each picture's last RTP packet came.
// 2. CPU: the simulator (family 9, JPEG, and family 5, H.264; 1280x720, 25 a second) and vindrel-capture
//    serve as processes of their own; the serving process's CPU with 0, 1, 10 and 20 clients of each path
//    (curl on stream.mjpeg; ffmpeg -c copy on /camera and /camera.h264), and the anchor: ffmpeg -f mjpeg (or
//    h264) -i tcp://CAMERA -c copy -f mpjpeg (or mpegts) -listen 1 http://... with one curl client.
#include "ChildProcess.h"
#include "camsim/FrameSource.h"
#include "serve/CameraServer.h"
#include "support/FreePort.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Stamps {
    std::mutex mutex;
    std::vector<Clock::time_point> at;
    void Add(Clock::time_point t)
    {
        const std::lock_guard lock(mutex);
        at.push_back(t);
    }
};

void Report(const char* what, const std::vector<Clock::time_point>& sent, const std::vector<Clock::time_point>& got)
{
    // The client may have joined after the first pictures: match from the end.
    const size_t n = std::min(sent.size(), got.size());
    std::vector<double> ms;
    for (size_t i = 0; i < n; ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(got[got.size() - n + i] - sent[sent.size() - n + i]).count());
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::printf("%s: no pictures reached the client\n", what);
        return;
    }
    std::printf("%s: %zu pictures, added latency median %.2f ms, p99 %.2f ms (goal under 2 ms)\n", what, ms.size(),
                ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]);
}

// Reads a multipart stream and stamps the arrival of each part's last byte.
void ReadMjpeg(uint16_t port, Stamps& stamps, std::atomic<bool>& stop)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return;
    }
    const std::string request = "GET /stream.mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), 0);
    timeval wait{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string held;
    char chunk[65536];
    size_t need = 0; // bytes until the current part's end; 0 while looking for a header
    while (!stop) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            continue;
        held.append(chunk, static_cast<size_t>(n));
        for (;;) {
            if (need == 0) {
                const size_t length = held.find("Content-Length: ");
                const size_t body = held.find("\r\n\r\n", length == std::string::npos ? 0 : length);
                if (length == std::string::npos || body == std::string::npos)
                    break;
                need = std::stoul(held.substr(length + 16)) + 2; // and the CRLF after the picture
                held.erase(0, body + 4);
            }
            if (held.size() < need)
                break;
            stamps.Add(Clock::now());
            held.erase(0, need);
            need = 0;
        }
    }
    ::close(fd);
}

GstFlowReturn OnRtpSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(gst_sample_get_buffer(sample), GST_MAP_READ, &rtp)) {
        if (gst_rtp_buffer_get_marker(&rtp))
            static_cast<Stamps*>(data)->Add(Clock::now());
        gst_rtp_buffer_unmap(&rtp);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void MeasureLatency()
{
    camsim::FrameSource source;
    if (!source.Open(9, 1280, 720, 25, 0)) {
        std::printf("latency: no JPEG encoder: %s\n", source.error().c_str());
        return;
    }
    std::vector<std::vector<uint8_t>> pictures;
    for (uint32_t i = 0; i < 50; ++i)
        pictures.push_back(source.Next(i, true));

    FrameTap tap;
    CameraServer server(tap, [] { return CameraStatus{}; });
    ServeOptions options;
    options.rtspPort = FreePort(SOCK_STREAM);
    options.httpPort = FreePort(SOCK_STREAM);
    std::string error;
    if (!server.Start(options, error)) {
        std::printf("latency: %s\n", error.c_str());
        return;
    }

    Stamps http;
    Stamps rtsp;
    std::atomic<bool> stop{false};
    std::thread reader([&] { ReadMjpeg(options.httpPort, http, stop); });
    const std::string launch = "rtspsrc location=rtsp://127.0.0.1:" + std::to_string(options.rtspPort) +
                               "/camera latency=0 protocols=tcp ! appsink name=sink sync=false emit-signals=false";
    GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
    GstElement* sink = pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
    if (sink != nullptr) {
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &OnRtpSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &rtsp, nullptr);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
    }

    std::vector<Clock::time_point> sent;
    auto next = Clock::now();
    for (int i = 0; i < 375; ++i) { // 15 s at 25 a second
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(40);
        const std::vector<uint8_t>& jpeg = pictures[static_cast<size_t>(i) % pictures.size()];
        const auto now = Clock::now();
        sent.push_back(now);
        tap.Publish(TappedFrame::Codec::Jpeg, jpeg.data(), jpeg.size(), now, 1280, 720, true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    reader.join();
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (sink != nullptr)
            gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    server.Stop();
    Report("HTTP stream.mjpeg, 1280x720 JPEG", sent, http.at);
    Report("RTSP /camera (RTP/JPEG), 1280x720 JPEG", sent, rtsp.at);
}

// CPU seconds of a process so far (user and system), from /proc.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Resident memory of a process now, in MB, from /proc.
double ResidentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A client that asks for the stream and then never reads: what it is sent piles up until the server
// stops writing to it.
int StalledClient(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
        const char request[] = "GET /stream.mjpeg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    }
    return fd;
}

double CpuShare(pid_t pid, int seconds)
{
    const double before = CpuSeconds(pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * (CpuSeconds(pid) - before) / wall;
}

// The serving process's CPU for one camera of a family (9: JPEG, 5: H.264) at 1280x720 and 25 a second,
// per path and client count, and the anchor: FFmpeg's command line relaying the same camera to one client
// without re-encoding.
void MeasureCpu(int family, int seconds)
{
    const bool h264Camera = family == 5;
    const std::string familyText = std::to_string(family);
    const std::string commandPort = std::to_string(FreePort(SOCK_DGRAM));
    const std::string cameraPort = std::to_string(FreePort(SOCK_STREAM));
    const std::vector<std::string> cameraArgs{VINDREL_CAMSIM_BINARY, "--family", familyText, "--size", "1280x720",
                                              "--fps", "25", "--command-port", commandPort, "--tcp-port", cameraPort,
                                              "--stream-at-once"};
    const pid_t camera = SpawnChild(cameraArgs);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string rtspPort = std::to_string(FreePort(SOCK_STREAM));
    const std::string httpPort = std::to_string(FreePort(SOCK_STREAM));
    const pid_t serving = SpawnChild({VINDREL_CAPTURE, "serve", "--camera", "127.0.0.1", "--family", familyText,
                                 "--command-port", commandPort, "--stream-port", cameraPort, "--rtsp-port", rtspPort,
                                 "--http-port", httpPort, "--max-clients", "64"});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string mjpeg = "http://127.0.0.1:" + httpPort + "/stream.mjpeg";
    const std::string rtsp = "rtsp://127.0.0.1:" + rtspPort + "/camera";
    std::printf("family %d (%s) 1280x720 at 25 pictures/s, %d s each; CPU of the serving process, %% of a core:\n",
                family, h264Camera ? "H.264" : "JPEG", seconds);
    const double idle = CpuShare(serving, seconds);
    std::printf("  0 clients: %.2f%%\n", idle);
    struct Path {
        const char* name;
        bool http;
        std::string url;
        bool own; // the camera's own stream, not made anew
    };
    const Path paths[] = {
        {"HTTP stream.mjpeg", true, mjpeg, !h264Camera},
        {"RTSP /camera", false, rtsp, true},
        {"RTSP /camera.h264", false, rtsp + ".h264", h264Camera},
    };
    double ownOne = 0;
    for (const Path& path : paths) {
        if (h264Camera && path.url == rtsp + ".h264")
            continue; // the same stream as /camera
        std::vector<pid_t> clients;
        for (const int count : {1, 10, 20}) {
            while (static_cast<int>(clients.size()) < count)
                clients.push_back(path.http ? SpawnChild({"curl", "-s", "-o", "/dev/null", path.url})
                                            : SpawnChild({"ffmpeg", "-nostdin", "-rtsp_transport", "tcp", "-i", path.url,
                                                     "-c", "copy", "-f", "null", "-"}));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double share = CpuShare(serving, seconds);
            // Set beside the anchor: the camera's own stream in the relay's protocol's place.
            const bool besideAnchor = path.own && (h264Camera ? !path.http : path.http);
            if (besideAnchor && count == 1)
                ownOne = share;
            std::printf("  %s%s, %2d clients: %.2f%% (%.3f%% per client above none)\n", path.name,
                        path.own ? "" : " (made while watched)", count, share, (share - idle) / count);
        }
        if (path.http) {
            // Twenty readers and one that stalls: the server's memory over twice the measuring time.
            const int stalled = StalledClient(static_cast<uint16_t>(std::stoi(httpPort)));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const double before = ResidentMegabytes(serving);
            std::this_thread::sleep_for(std::chrono::seconds(2 * seconds));
            std::printf("  %s, 20 clients and a stalled one: resident %.1f MB, %d s later %.1f MB\n", path.name,
                        before, 2 * seconds, ResidentMegabytes(serving));
            ::close(stalled);
        }
        for (const pid_t client : clients)
            EndChild(client);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double idleAfter = CpuShare(serving, seconds);
    std::printf("  0 clients again: %.2f%%\n", idleAfter);
    EndChild(serving);
    EndChild(camera);

    // The anchor: FFmpeg relaying the same camera to one client without re-encoding.
    const pid_t direct = SpawnChild(cameraArgs);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string relayPort = std::to_string(FreePort(SOCK_STREAM));
    // A short probe, so that the relay starts at once rather than after seconds of reading the stream.
    const pid_t relay = SpawnChild({"ffmpeg", "-nostdin", "-probesize", "32768", "-analyzeduration", "0", "-f",
                               h264Camera ? "h264" : "mjpeg", "-i",
                               "tcp://127.0.0.1:" + cameraPort, "-c", "copy", "-f", h264Camera ? "mpegts" : "mpjpeg",
                               "-listen", "1", "http://127.0.0.1:" + relayPort});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const pid_t client = SpawnChild({"curl", "-s", "-o", "/dev/null", "http://127.0.0.1:" + relayPort});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double anchor = CpuShare(relay, seconds);
    std::printf("  anchor, ffmpeg -c copy -f %s relay, 1 client: %.2f%%; ours with 1 client of the camera's own "
                "stream (%s): %.2f%%, ratio %.2f\n",
                h264Camera ? "mpegts" : "mpjpeg", anchor, h264Camera ? "RTSP" : "HTTP", ownOne,
                anchor > 0 ? ownOne / anchor : 0.0);
    EndChild(client);
    EndChild(relay);
    EndChild(direct);
}

} // namespace

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    MeasureLatency();
    MeasureCpu(9, seconds);
    MeasureCpu(5, seconds);
    return 0;
}
