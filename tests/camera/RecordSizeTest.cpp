// Recordings at the camera's own size, against the camera simulator and the real FFmpeg, x264 and ffprobe.
#include "camera/StreamKeeper.h"
#include "camsim/CameraSimulator.h"
#include "camsim/FrameSource.h"
#include "capture/CaptureTestSupport.h"
#include "capture/NalUnit.h"
#include "capture/Recovery.h"
#include "capture/UnfinishedFolder.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FrameCollector.h"
#include "video/Orientation.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/time.h>
}

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// What ffprobe and a full decode by ffmpeg make of a recording.
struct Probed {
    std::string codec;
    int width = 0;
    int height = 0;
    double seconds = 0;
    int frames = 0;
    std::string decodeErrors;
};

Probed Probe(const std::filesystem::path& file)
{
    const std::string quoted = "'" + file.string() + "'";
    std::istringstream lines(RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                        "stream=codec_name,width,height,nb_read_frames:format=duration -of "
                                        "default=nw=1 " +
                                        quoted));
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    Probed probed;
    probed.codec = values["codec_name"];
    probed.width = std::atoi(values["width"].c_str());
    probed.height = std::atoi(values["height"].c_str());
    probed.seconds = std::atof(values["duration"].c_str());
    probed.frames = std::atoi(values["nb_read_frames"].c_str());
    // Pictures timed by arrival are decoded as they are timed, not forced to a fixed rate.
    probed.decodeErrors =
        RunCommand("ffmpeg -nostdin -v error -i " + quoted + " -fps_mode passthrough -enc_time_base -1 -f null - 2>&1");
    return probed;
}

struct Camera {
    Camera(int family, int width, int height) : options(CameraOnFixedPorts(family))
    {
        options.width = width;
        options.height = height;
        On();
    }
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

// The NAL units of an Annex B buffer, as the recorder finds them.
std::vector<std::vector<uint8_t>> AnnexBUnits(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> units;
    NalUnit unit;
    for (int position = 0, n; (n = NextNalUnit(bytes.data(), static_cast<int>(bytes.size()), position, unit)) > 0;
         position += n)
        units.emplace_back(unit.data, unit.data + unit.length);
    return units;
}

// The NAL units of an MP4 sample (each behind a 4-byte length); empty when the sample is not made of whole ones.
std::vector<std::vector<uint8_t>> SampleUnits(const uint8_t* data, int size)
{
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i + 4 <= size;) {
        const uint32_t length =
            (uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) | data[i + 3];
        if (length > static_cast<uint32_t>(size - i - 4))
            return {};
        units.emplace_back(data + i + 4, data + i + 4 + length);
        i += 4 + static_cast<int>(length);
    }
    return units;
}

struct Mp4Packet {
    std::vector<uint8_t> data;
    int64_t pts;
    int64_t duration;
    bool key;
};

std::vector<Mp4Packet> ReadPackets(const std::filesystem::path& file)
{
    std::vector<Mp4Packet> packets;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0)
        return packets;
    FormatContextPtr input(raw);
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts,
                           packet->duration, (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    // avformat_open_input owns the context now; close it the way it wants.
    raw = input.release();
    avformat_close_input(&raw);
    return packets;
}

// A pipeline and a recorder wired as the client wires them, fed by the test itself.
struct Bench {
    Bench()
    {
        pipeline.ConnectRecorder(queue, recorder.recording);
        pipeline.ConnectCameraSizeRecording(recorder.recordingSize, units);
        recorder.recordSize = RecordSize::Camera;
        recorder.onFinished = [this](const RecordingOutcome& finished) { outcome = finished; };
        // A recording starts at the moment of the arrivals the test makes.
        recorder.clockUs = [this] { return pipeline.arrivalClockUs ? pipeline.arrivalClockUs() : av_gettime_relative(); };
    }
    RecordQueue queue;
    CameraUnitQueue units;
    FramePipeline pipeline;
    Recorder recorder{queue, &units};
    RecordingOutcome outcome;
};

// Camera access units at 25 pictures a second: key pictures where asked (and x264's own each second).
std::vector<std::vector<uint8_t>> CameraUnits(int count, int width, int height)
{
    camsim::FrameSource source;
    EXPECT_TRUE(source.Open(5, width, height, 25, 0)) << source.error();
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i < count; ++i)
        units.push_back(source.Next(static_cast<uint32_t>(i), i == 0));
    return units;
}

// Feeds the units into the pipeline at 25 a second, cut into reads of random sizes as a socket gives them.
// With arrivalUs (the pipeline's arrival clock reads it), each unit arrives 40 ms after the one before by
// that clock, whatever a loaded machine makes of the sleeps.
void FeedAtCameraRate(FramePipeline& pipeline, const std::vector<std::vector<uint8_t>>& units, std::mt19937& random,
                      int64_t* arrivalUs = nullptr)
{
    auto next = Clock::now();
    for (const std::vector<uint8_t>& unit : units) {
        if (arrivalUs != nullptr)
            *arrivalUs += 40000;
        for (size_t at = 0; at < unit.size();) {
            const size_t piece = std::min(unit.size() - at, size_t{4} + random() % 9000);
            // The pipeline ignores reads under 4 bytes; the receive thread joins them to the next.
            const size_t take = unit.size() - at - piece < 4 ? unit.size() - at : piece;
            pipeline.ParseH264(unit.data() + at, static_cast<int>(take));
            at += take;
        }
        next += 40ms;
        std::this_thread::sleep_until(next);
    }
}

class RecordSizeTest : public ::testing::Test {
  protected:
    ScratchFolders folders;
};

// Every family at both sizes, end to end from the simulator: the file has the size asked for, decodes
// without an error, lasts as long as the recording and, at the camera's size, holds every picture that came.
TEST_F(RecordSizeTest, EachFamilyAtBothSizes)
{
    for (const int family : {5, 6, 8, 9}) {
        for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera}) {
            const bool cameraSize = size == RecordSize::Camera;
            SCOPED_TRACE("family " + std::to_string(family) + (cameraSize ? ", camera size" : ", 640x480"));
            Camera camera(family, 960, 540);
            CVideoClient client(camera.Config());
            FrameCollector collector;
            collector.Attach(client);
            ASSERT_EQ(client.Start(), 1);
            ASSERT_TRUE(collector.WaitFor(5, 5000ms));
            const std::string name = "f" + std::to_string(family) + (cameraSize ? "camera.mp4" : "640.mp4");
            client.recorder.recordSize = size;
            const uint64_t before = client.pipeline.picturesDelivered;
            client.StartRecording((folders.media / name).string());
            const auto started = Clock::now();
            std::this_thread::sleep_for(2500ms);
            const RecordingFile file = client.recorder.currentFile();
            // Counted when the recording stops: finishing the file may take a while (far longer under the
            // sanitizers), and pictures shown meanwhile are not the recording's.
            client.recorder.recording = false;
            const double recorded = std::chrono::duration<double>(Clock::now() - started).count();
            const uint64_t received = client.pipeline.picturesDelivered - before;
            client.FinishRecording();
            client.Stop();

            if (cameraSize) {
                EXPECT_EQ(file.kind, family == 5 ? TrackKind::CameraUnits : TrackKind::Encoded);
                EXPECT_EQ(file.width, 960);
            }
            const Probed probed = Probe(folders.media / name);
            EXPECT_EQ(probed.codec, "h264");
            EXPECT_EQ(probed.width, cameraSize ? 960 : 640);
            EXPECT_EQ(probed.height, cameraSize ? 540 : 480);
            EXPECT_EQ(probed.decodeErrors, "");
            if (cameraSize && family == 5) {
                // The file begins at the camera's last key picture before the start (one a second here),
                // and from there holds every picture, each lasting until the next came.
                EXPECT_LE(probed.seconds, recorded + 1.2);
                EXPECT_GE(probed.seconds, recorded - 0.2);
                // Never shorter than its pictures at the camera's pace; a camera slowed by a loaded machine
                // sends fewer in the same time, each lasting until the next came.
                EXPECT_GE(probed.seconds, probed.frames / 25.0 - 0.2);
                EXPECT_GE(probed.frames, static_cast<int>(received) - 2);
            } else if (cameraSize) {
                EXPECT_NEAR(probed.seconds, recorded, 0.2);
                const int dropped = static_cast<int>(client.recordQueue.drops());
                EXPECT_GE(probed.frames + dropped, static_cast<int>(received) - 2);
                EXPECT_LE(probed.frames, static_cast<int>(received) + 1); // one on its way as the count was taken
            } else {
                // Older versions' recording: 20 pictures a second from its first tick, 100 ms in; a loaded
                // machine may miss a few ticks, never add one.
                EXPECT_LE(probed.seconds, recorded - 0.1 + 0.2);
                EXPECT_GE(probed.seconds, recorded - 0.1 - 0.6);
                EXPECT_NEAR(probed.frames, probed.seconds * 20, 2);
            }
        }
    }
}

// The MP4's samples are the camera's access units byte for byte (each NAL unit behind a length instead of
// a start code), from the first key picture after the start, each timed on the camera's cadence. Turned, the
// same camera's pictures are encoded as shown, in the next file.
TEST_F(RecordSizeTest, CameraUnitsAreKeptByteForByteThenEncodedWhenTurned)
{
    const std::vector<std::vector<uint8_t>> units = CameraUnits(60, 1280, 720);
    Bench bench;
    bench.pipeline.SetupH264Decoder();
    int64_t arrivalUs = av_gettime_relative();
    bench.pipeline.arrivalClockUs = [&] { return arrivalUs; };
    std::mt19937 random(7);
    FeedAtCameraRate(bench.pipeline, {units.begin(), units.begin() + 5}, random, &arrivalUs);
    bench.recorder.StartRecording((folders.media / "units.mp4").string());
    FeedAtCameraRate(bench.pipeline, {units.begin() + 5, units.end()}, random, &arrivalUs);
    const RecordingFile passed = bench.recorder.currentFile();

    bench.pipeline.orientation = PackOrientation(Orientation{1, false});
    FeedAtCameraRate(bench.pipeline, CameraUnits(30, 1280, 720), random, &arrivalUs);
    const RecordingFile turned = bench.recorder.currentFile();
    bench.recorder.FinishRecording();

    EXPECT_EQ(passed.kind, TrackKind::CameraUnits);
    EXPECT_EQ(turned.kind, TrackKind::Encoded);
    EXPECT_EQ(turned.width, 720);
    EXPECT_EQ(turned.height, 1280);
    ASSERT_TRUE(bench.outcome.result) << bench.outcome.result.message;
    ASSERT_EQ(bench.outcome.earlierFiles.size(), 1u);
    const std::filesystem::path first = bench.outcome.earlierFiles[0];

    // The parser hands on unit 4 once unit 5 begins, after the start: the file begins with the group kept
    // before it, at the last of units 0 to 3 that holds an IDR slice, and ends with unit 58 (59 came out
    // after the turn).
    auto idr = [](const std::vector<uint8_t>& unit) {
        const auto found = AnnexBUnits(unit);
        return std::any_of(found.begin(), found.end(), [](const auto& nal) { return (nal[0] & 0x1F) == 5; });
    };
    size_t start = 3;
    while (start > 0 && !idr(units[start]))
        --start;
    const std::vector<Mp4Packet> packets = ReadPackets(first);
    ASSERT_EQ(packets.size(), 59 - start);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(SampleUnits(packets[i].data.data(), static_cast<int>(packets[i].data.size())),
                  AnnexBUnits(units[start + i]));
        // FFmpeg's fragmented MP4 may mark a picture that follows a lone key picture as a sync sample too;
        // what matters to a player is that no key picture goes unmarked.
        if (idr(units[start + i])) {
            EXPECT_TRUE(packets[i].key) << "the camera's key pictures are its sync samples";
        }
        // Timed on the camera's cadence: 25 a second.
        EXPECT_EQ(packets[i].duration, 3600);
    }
    const Probed probed = Probe(first);
    EXPECT_EQ(probed.width, 1280);
    EXPECT_EQ(probed.decodeErrors, "");
    const Probed second = Probe(bench.outcome.result.path);
    EXPECT_EQ(second.width, 720);
    EXPECT_EQ(second.height, 1280);
    EXPECT_EQ(second.decodeErrors, "");
}

// A camera-size recording of a process killed outright comes back as a playable file of the camera's units.
TEST_F(RecordSizeTest, RecoversACameraSizeRecordingKilledBySigkill)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        const std::vector<std::vector<uint8_t>> units = CameraUnits(250, 1280, 720);
        Bench bench;
        bench.pipeline.SetupH264Decoder();
        bench.recorder.StartRecording((folders.media / "killed.mp4").string());
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        std::mt19937 random(3);
        FeedAtCameraRate(bench.pipeline, units, random);
        ::_exit(2);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(3500ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(FilesIn(folders.media).empty());

    EXPECT_EQ(RecoverUnfinishedRecordings(folders.media).size(), 1u);
    const Probed probed = Probe(folders.media / "killed.mp4");
    EXPECT_EQ(probed.width, 1280);
    EXPECT_EQ(probed.decodeErrors, "");
    // Synced at least once a second: all but about the last second is there.
    EXPECT_GE(probed.frames, 40);
    EXPECT_TRUE(FilesIn(UnfinishedRecordingsFolder()).empty());
}

// A camera that drops and comes back: at the same size the file goes on across the gap (the last picture
// held); at another size the file ends and the next one begins.
TEST_F(RecordSizeTest, DropAndReturnMidRecording)
{
    for (const int family : {5, 9}) {
        for (const bool resized : {false, true}) {
            SCOPED_TRACE("family " + std::to_string(family) + (resized ? ", back at 640x480" : ", back as it was"));
            Camera camera(family, 800, 600);
            CVideoClient client(camera.Config());
            FrameCollector collector;
            collector.Attach(client);
            StreamKeeper keeper(
                client, [](const StreamKeeper::Event&) {}, StreamKeeperTiming{1000ms, {300ms}});
            keeper.Start();
            ASSERT_TRUE(collector.WaitFor(5, 5000ms));
            client.recorder.recordSize = RecordSize::Camera;
            const std::string name = "gap" + std::to_string(family) + (resized ? "r.mp4" : ".mp4");
            RecordingOutcome outcome;
            client.recorder.onFinished = [&outcome](const RecordingOutcome& finished) { outcome = finished; };
            client.StartRecording((folders.media / name).string());
            const auto started = Clock::now();
            std::this_thread::sleep_for(1500ms);
            camera.Off();
            std::this_thread::sleep_for(1500ms);
            if (resized) {
                camera.options.width = 640;
                camera.options.height = 480;
            }
            const size_t before = collector.seen().size();
            camera.On();
            ASSERT_TRUE(collector.WaitFor(before + 40, 8000ms)) << "no pictures after the camera came back";
            client.FinishRecording();
            const double recorded = std::chrono::duration<double>(Clock::now() - started).count();
            keeper.Stop();

            ASSERT_TRUE(outcome.result) << outcome.result.message;
            EXPECT_EQ(outcome.earlierFiles.size(), resized ? 1u : 0u);
            const Probed last = Probe(outcome.result.path);
            EXPECT_EQ(last.decodeErrors, "");
            EXPECT_EQ(last.width, resized ? 640 : 800);
            if (!resized) {
                // One file through the gap, as long as the recording (and the group kept before its start),
                // less the pictures a slow build still had on their way when it stopped: the last picture
                // lasts one period, not until the stop.
                EXPECT_LE(last.seconds, recorded + (family == 5 ? 1.2 : 0.2));
                EXPECT_GE(last.seconds, recorded - 0.5);
                EXPECT_LT(last.frames, static_cast<int>(last.seconds * 25) - 20) << "the gap was filled";
            } else {
                const Probed earlier = Probe(outcome.earlierFiles[0]);
                EXPECT_EQ(earlier.width, 800);
                EXPECT_EQ(earlier.decodeErrors, "");
                EXPECT_GE(earlier.seconds, 0.3);
            }
        }
    }
}

bool HoldsIdr(const std::vector<uint8_t>& unit)
{
    const auto nals = AnnexBUnits(unit);
    return std::any_of(nals.begin(), nals.end(), [](const auto& nal) { return (nal[0] & 0x1F) == 5; });
}

// Recordings of FFmpeg-made H.264 joined at various points: the file begins at the key picture that came
// last before the recording started (the first one when none had), holds every picture from there exactly as
// the camera's stream decodes, in the stream's own order, with no time going backwards.
TEST_F(RecordSizeTest, FfmpegH264IsRecordedWholeInItsOwnOrder)
{
    struct Case {
        const char* name;
        int pictures;
        int group;
        bool bframes;
        int joinAt;  // the first unit the pipeline gets
        int startAt; // the recording starts before this unit is fed
        bool setsOnce;
        int junkAt; // a 28x28 SPS is put before this unit; -1 for none
    };
    const Case cases[] = {
        {"group of 1 s joined mid-group, B-frames", 100, 25, true, 10, 40, false, -1},
        {"group of 10 s, started 1.2 s in", 275, 250, false, 0, 30, false, -1},
        {"parameter sets only at the start", 75, 25, false, 0, 40, true, -1},
        {"a 28x28 parameter set mid-group", 75, 25, true, 0, 5, false, 35},
    };
    const std::vector<uint8_t> junk =
        AnnexBUnits(ReadBytes(MakeH264(folders.root, "junk.h264", 1, 1, false, "28x28")))[0];
    ASSERT_EQ(junk[0] & 0x1F, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path source = MakeH264(folders.root, "camera.h264", c.pictures, c.group, c.bframes);
        std::vector<std::vector<uint8_t>> units = SplitAccessUnits(ReadBytes(source));
        ASSERT_EQ(units.size(), static_cast<size_t>(c.pictures));
        if (c.setsOnce) {
            // Later units lose their parameter sets: only the stream's first carries them.
            for (size_t i = 1; i < units.size(); ++i) {
                std::vector<uint8_t> kept;
                for (const auto& nal : AnnexBUnits(units[i])) {
                    if ((nal[0] & 0x1F) != 7 && (nal[0] & 0x1F) != 8) {
                        kept.insert(kept.end(), {0, 0, 0, 1});
                        kept.insert(kept.end(), nal.begin(), nal.end());
                    }
                }
                units[i] = kept;
            }
        }
        if (c.junkAt >= 0)
            units[static_cast<size_t>(c.junkAt)].insert(units[static_cast<size_t>(c.junkAt)].begin(), {0, 0, 0, 1});
        if (c.junkAt >= 0)
            units[static_cast<size_t>(c.junkAt)].insert(units[static_cast<size_t>(c.junkAt)].begin() + 4, junk.begin(),
                                                        junk.end());

        Bench bench;
        bench.pipeline.SetupH264Decoder();
        const std::string name = std::string("h264-") + std::to_string(&c - cases) + ".mp4";
        for (int i = c.joinAt; i < c.pictures; ++i) {
            if (i == c.startAt)
                bench.recorder.StartRecording((folders.media / name).string());
            bench.pipeline.ParseH264(units[static_cast<size_t>(i)].data(),
                                     static_cast<int>(units[static_cast<size_t>(i)].size()));
            // Faster than the camera, slower than the record thread takes them.
            std::this_thread::sleep_for(4ms);
        }
        std::this_thread::sleep_for(100ms);
        bench.recorder.FinishRecording();
        EXPECT_TRUE(bench.outcome.result) << bench.outcome.result.message;
        EXPECT_TRUE(bench.outcome.earlierFiles.empty());
        EXPECT_EQ(bench.units.drops(), 0u);
        if (!bench.outcome.result)
            continue;

        // The parser hands on a unit once the next begins: those up to startAt - 2 came before the start.
        int first = c.startAt - 2;
        while (first >= c.joinAt && !HoldsIdr(units[static_cast<size_t>(first)]))
            --first;
        if (first < c.joinAt) {
            first = c.startAt - 1;
            while (!HoldsIdr(units[static_cast<size_t>(first)]))
                ++first;
        }
        // Every unit from there but the last, which the parser holds until another begins.
        const size_t expected = static_cast<size_t>(c.pictures - 1 - first);
        const Probed probed = Probe(bench.outcome.result.path);
        EXPECT_EQ(probed.width, 320);
        EXPECT_EQ(probed.height, 240);
        EXPECT_EQ(probed.decodeErrors, "");

        const std::vector<std::string> camera = PictureMd5s(source);
        // What the file holds; it plays from the moment Record was pressed.
        const std::vector<std::string> recorded = PictureMd5s(bench.outcome.result.path, Pictures::Held);
        EXPECT_EQ(recorded.size(), expected);
        if (recorded.size() != expected)
            continue;
        // In presentation order, the camera's pictures from the first key picture on; the last few of a stream
        // with B-frames may lack the one they come before, which the parser still held.
        const size_t reorderSlack = c.bframes ? 4 : 0;
        for (size_t i = 0; i < recorded.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            if (i + reorderSlack < recorded.size())
                EXPECT_EQ(recorded[i], camera[static_cast<size_t>(first) + i]);
            else
                EXPECT_NE(std::find(camera.begin(), camera.end(), recorded[i]), camera.end());
        }
        const std::vector<double> times = PresentationTimes(bench.outcome.result.path, Pictures::Held);
        EXPECT_EQ(times.size(), expected);
        EXPECT_EQ(std::adjacent_find(times.begin(), times.end(), std::greater_equal<double>()), times.end())
            << "a picture's presentation time goes backwards";
    }
}

double Psnr(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int width, int height)
{
    double squares = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double d = static_cast<double>(a[y * aStride + x]) - static_cast<double>(b[y * bStride + x]);
            squares += d * d;
        }
    const double mse = squares / (static_cast<double>(width) * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// At the camera's size a JPEG camera's pictures are encoded at a quality that cannot be told from the
// camera's own at normal viewing: over 40 dB PSNR against the decoded camera pictures, each plane.
TEST_F(RecordSizeTest, JpegAtCameraSizeLooksLikeTheCamerasPictures)
{
    camsim::FrameSource source;
    ASSERT_TRUE(source.Open(9, 1280, 720, 25, 0)) << source.error();
    Bench bench;
    std::vector<PicturePtr> shown;
    bench.pipeline.frameCallback = [](PicturePtr picture, void* user) {
        static_cast<std::vector<PicturePtr>*>(user)->push_back(std::move(picture));
    };
    bench.pipeline.callbackUser = &shown;
    bench.pipeline.SetupMjpegDecoder();
    bench.recorder.StartRecording((folders.media / "jpeg.mp4").string());
    auto next = Clock::now();
    for (uint32_t i = 0; i < 40; ++i) {
        std::vector<uint8_t> jpeg = source.Next(i, false);
        bench.pipeline.DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()));
        next += 40ms;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(200ms);
    bench.recorder.FinishRecording();
    ASSERT_TRUE(bench.outcome.result) << bench.outcome.result.message;
    EXPECT_EQ(bench.queue.drops(), 0u);

    const std::vector<FramePtr> recorded = DecodeMp4(bench.outcome.result.path);
    // Every picture shown is stored and decoded, the last too (the finished file's edit list once ended
    // before it, so players never showed it).
    ASSERT_EQ(recorded.size(), shown.size());
    double worst[3] = {99, 99, 99};
    for (size_t i = 0; i < recorded.size(); ++i) {
        const Picture& camera = *shown[i];
        const AVFrame& file = *recorded[i];
        ASSERT_EQ(file.width, camera.width);
        worst[0] = std::min(worst[0], Psnr(camera.y(), camera.width, file.data[0], file.linesize[0], 1280, 720));
        worst[1] = std::min(worst[1], Psnr(camera.u(), camera.chromaWidth(), file.data[1], file.linesize[1], 640, 360));
        worst[2] = std::min(worst[2], Psnr(camera.v(), camera.chromaWidth(), file.data[2], file.linesize[2], 640, 360));
    }
    std::printf("worst PSNR of %zu pictures: Y %.1f dB, U %.1f dB, V %.1f dB\n", recorded.size(), worst[0], worst[1],
                worst[2]);
    EXPECT_GT(worst[0], 40.0);
    EXPECT_GT(worst[1], 40.0);
    EXPECT_GT(worst[2], 40.0);
}

// A steady JPEG camera whose pictures reach us with a link's jitter (5 to 75 ms apart, 40 on average)
// records at the camera's size as a file of exactly its rate, which players read without a word about its
// timestamps. Timed by arrival, its intervals carried the jitter, and pictures that came close together
// shared a time once a player rounded them to the frame rate ("non monotonically increasing dts").
TEST_F(RecordSizeTest, JitteredArrivalsRecordAtTheCamerasRate)
{
    camsim::FrameSource source;
    ASSERT_TRUE(source.Open(9, 640, 360, 25, 0)) << source.error();
    Bench bench;
    bench.pipeline.SetupMjpegDecoder();
    // The camera sends every 40 ms; the link holds each picture up for 0 to 35 ms. The arrivals are the
    // test's own, so that a loaded machine adds no jitter of its own to them.
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> heldUpUs(0, 35000);
    const int64_t startUs = av_gettime_relative();
    int64_t arrivalUs = startUs;
    bench.pipeline.arrivalClockUs = [&] { return arrivalUs; };
    const std::filesystem::path file = folders.media / "jittered.mp4";
    // The recording starts two seconds in, as one does on a camera already shown, once the cadence is found.
    for (uint32_t i = 0; i < 150; ++i) {
        if (i == 50)
            bench.recorder.StartRecording(file.string());
        // Not faster than the record thread takes them: a full queue drops pictures.
        while (bench.queue.size() >= RecordQueue::kLimit / 2)
            std::this_thread::sleep_for(5ms);
        const std::vector<uint8_t> jpeg = source.Next(i, false);
        arrivalUs = startUs + i * 40000 + heldUpUs(random);
        bench.pipeline.DecodeFrame(jpeg.data(), static_cast<int>(jpeg.size()));
    }
    while (bench.queue.size() > 0)
        std::this_thread::sleep_for(5ms);
    bench.recorder.FinishRecording();
    ASSERT_TRUE(bench.outcome.result) << bench.outcome.result.message;
    EXPECT_EQ(bench.queue.drops(), 0u);

    const std::string quoted = "'" + bench.outcome.result.path.string() + "'";
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i " + quoted + " -f null - 2>&1"), "");
    EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                         "stream=r_frame_rate,avg_frame_rate,nb_read_frames -of default=nw=1 " +
                         quoted),
              "r_frame_rate=25/1\navg_frame_rate=25/1\nnb_read_frames=100\n");
}

} // namespace
