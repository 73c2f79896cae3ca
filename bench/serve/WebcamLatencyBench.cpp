// The webcam's latency: from the camera handing a picture to its socket to a PipeWire reader holding it,
// decoded, against the anchor in the same run: FFmpeg's command line at its lowest-latency setting
// decoding the same camera to raw pictures on a pipe (what a loopback bridge built on ffmpeg does).
// Run inside a PipeWire session (bench/serve/webcam-bench starts a private one and runs this).
//   bench_webcam_latency [SECONDS]     default 15: each figure is measured over that long
// Each picture carries its frame number; the simulator notes when each number went out, and the readers
// note when each number arrived. Family 9 (JPEG over TCP) and family 5 (H.264 over TCP), 1280x720, 25 a
// second. The PipeWire reader is GStreamer's pipewiresrc into an appsink that does not wait for a clock.
#include "ChildProcess.h"
#include "camsim/CameraSimulator.h"
#include "camsim/TestPattern.h"
#include "support/FreePort.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <libyuv.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Frame numbers as they arrived at a reader.
struct Arrivals {
    std::mutex mutex;
    std::vector<camsim::SentFrame> got;
    std::vector<uint8_t> bgra = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 4);

    // Stamps the picture first, then reads its number.
    void Add(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride)
    {
        const auto at = Clock::now();
        const std::lock_guard lock(mutex);
        libyuv::I420ToARGB(y, yStride, u, uStride, v, vStride, bgra.data(), kWidth * 4, kWidth, kHeight);
        const int64_t number = camsim::ReadFrameNumber(bgra.data(), kWidth * 4, kWidth, kHeight);
        if (number >= 0)
            got.push_back({static_cast<uint32_t>(number), at});
    }
};

struct Figures {
    size_t pictures = 0;
    double median = 0;
    double p99 = 0;
};

// Latency of each picture that arrived, from when its number went out; the first second is left out (a
// reader's start, an H.264 reader's wait for a key picture).
Figures Measure(const std::vector<camsim::SentFrame>& sent, const std::vector<camsim::SentFrame>& got)
{
    std::map<uint32_t, Clock::time_point> out;
    for (const camsim::SentFrame& s : sent)
        out[s.number] = s.at;
    std::vector<double> ms;
    for (const camsim::SentFrame& g : got) {
        const auto found = out.find(g.number);
        if (found != out.end() && g.at - got.front().at > std::chrono::seconds(1))
            ms.push_back(std::chrono::duration<double, std::milli>(g.at - found->second).count());
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return {};
    return {ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

std::string ReadText(const std::string& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

camsim::SimOptions Camera(int family, bool streamAtOnce)
{
    camsim::SimOptions options;
    options.family = family;
    options.width = kWidth;
    options.height = kHeight;
    options.fps = 25;
    options.streamAtOnce = streamAtOnce;
    options.commandPort = FreePort(SOCK_DGRAM);
    options.tcpPort = FreePort(SOCK_STREAM);
    return options;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr)
        return GST_FLOW_OK;
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && info.width == kWidth &&
        info.height == kHeight && gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
        static_cast<Arrivals*>(data)->Add(
            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2));
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// vindrel-capture webcam between the camera and pipewiresrc.
Figures Webcam(int family, int seconds)
{
    const camsim::SimOptions options = Camera(family, false);
    camsim::CameraSimulator camera(options);
    if (!camera.Start()) {
        std::printf("  camera: %s\n", camera.error().c_str());
        return {};
    }
    char folder[] = "/tmp/vindrel-latency-XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return {};
    const std::string out = std::string(folder) + "/webcam.out";
    const pid_t webcam = SpawnChild({VINDREL_CAPTURE, "webcam", "--camera", "127.0.0.1", "--family", std::to_string(family),
                                "--command-port", std::to_string(options.commandPort), "--stream-port",
                                std::to_string(options.tcpPort)},
                               out);
    std::smatch node;
    std::string said;
    for (int i = 0; i < 200 && !std::regex_search(said, node, std::regex(R"(\(node (\d+)\))")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        said = ReadText(out);
    }
    Figures figures;
    if (node.empty()) {
        std::printf("  vindrel-capture webcam published no node: %s\n", said.c_str());
    } else {
        Arrivals arrivals;
        const std::string launch = "pipewiresrc path=" + node[1].str() +
                                   " ! video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=4 drop=true";
        GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
        GstElement* sink = pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(pipeline), "sink") : nullptr;
        if (sink != nullptr) {
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = &OnSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &arrivals, nullptr);
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
            std::this_thread::sleep_for(std::chrono::seconds(seconds + 1));
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(sink);
        }
        if (pipeline != nullptr)
            gst_object_unref(pipeline);
        figures = Measure(camera.sentFrames(), arrivals.got);
    }
    EndChild(webcam);
    std::remove(out.c_str());
    ::rmdir(folder);
    return figures;
}

// ffmpeg decoding the same camera's stream to raw I420 pictures on a pipe, read here as they come.
Figures Anchor(int family, int seconds)
{
    const camsim::SimOptions options = Camera(family, true);
    camsim::CameraSimulator camera(options);
    if (!camera.Start()) {
        std::printf("  camera: %s\n", camera.error().c_str());
        return {};
    }
    int pipe = -1;
    const pid_t ffmpeg = SpawnChild({"ffmpeg", "-nostdin", "-loglevel", "error", "-fflags", "nobuffer", "-flags",
                                "low_delay", "-probesize", "32", "-analyzeduration", "0", "-threads", "1", "-f",
                                family == 5 ? "h264" : "mjpeg", "-i",
                                "tcp://127.0.0.1:" + std::to_string(options.tcpPort), "-f", "rawvideo", "-pix_fmt",
                                "yuv420p", "pipe:1"},
                                    "", &pipe);
    Arrivals arrivals;
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3 / 2);
    size_t filled = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds + 1);
    while (pipe >= 0 && Clock::now() < end) {
        const ssize_t n = ::read(pipe, picture.data() + filled, picture.size() - filled);
        if (n <= 0)
            break;
        filled += static_cast<size_t>(n);
        if (filled < picture.size())
            continue;
        filled = 0;
        const uint8_t* y = picture.data();
        const uint8_t* u = y + kWidth * kHeight;
        const uint8_t* v = u + kWidth * kHeight / 4;
        arrivals.Add(y, kWidth, u, kWidth / 2, v, kWidth / 2);
    }
    // Closed first: ffmpeg may be blocked writing to it, and would not end.
    if (pipe >= 0)
        ::close(pipe);
    EndChild(ffmpeg);
    return Measure(camera.sentFrames(), arrivals.got);
}

void Print(const char* what, const Figures& f)
{
    if (f.pictures == 0)
        std::printf("  %s: no pictures arrived\n", what);
    else
        std::printf("  %s: %zu pictures, median %.1f ms, p99 %.1f ms\n", what, f.pictures, f.median, f.p99);
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
    gst_init(nullptr, nullptr);
    for (const int family : {9, 5}) {
        std::printf("family %d (%s) 1280x720 at 25 pictures/s, camera socket to reader, %d s each:\n", family,
                    family == 5 ? "H.264" : "JPEG", seconds);
        const Figures ours = Webcam(family, seconds);
        Print("vindrel-capture webcam, read by pipewiresrc", ours);
        const Figures anchor = Anchor(family, seconds);
        Print("anchor, ffmpeg -fflags nobuffer -flags low_delay -threads 1 ... -f rawvideo pipe:1", anchor);
        if (ours.pictures > 0 && anchor.pictures > 0)
            std::printf("  ratio, ours / anchor: median %.2f, p99 %.2f\n", ours.median / anchor.median,
                        ours.p99 / anchor.p99);
    }
    return 0;
}
