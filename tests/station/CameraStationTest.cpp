// The camera station driven as a front end drives it, without Qt or a display: the simulator on loopback,
// outlets switched on and off in many orders while the camera drops and returns, its state read from
// another thread all along; what is decoded for whom; a recording that outlives the sharing stopped under
// it; and the recovery of an earlier run's unfinished recording while a new one waits for it.
#include "station/CameraStation.h"
#include "station/StationDriver.h"
#include "camera/LinkConfig.h"
#include "capture/CaptureTestSupport.h"
#include "capture/UnfinishedFolder.h"
#include "platform/UniqueFd.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FreePort.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Kind = StationEvent::Kind;
using Phase = StationState::Recording::Phase;

// Reads state(), picture() and pictureCount() over and over from its own thread, as a window's painting or
// a served status does, until it goes; counts what it read and what ran backwards or did not fit.
class Reader {
  public:
    explicit Reader(const CameraStation& station) : thread_([this, &station] { Run(station); }) {}
    ~Reader()
    {
        stop_ = true;
        thread_.join();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    uint64_t reads() const { return reads_; }
    uint64_t wrong() const { return wrong_; }

  private:
    void Run(const CameraStation& station)
    {
        uint64_t count = 0;
        uint64_t pictures = 0;
        while (!stop_) {
            const StationState state = station.state();
            const PicturePtr picture = station.picture();
            const uint64_t nowCount = station.pictureCount();
            if (nowCount < count || state.pictures < pictures || (picture && (picture->width <= 0 || nowCount == 0)) ||
                (state.sharing.serving && !state.sharing.on) || state.sharing.clients < 0)
                ++wrong_;
            count = nowCount;
            pictures = state.pictures;
            ++reads_;
            // A reader of its own pace, not a spin that starves the station's threads on two cores.
            std::this_thread::sleep_for(1ms);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> reads_{0};
    std::atomic<uint64_t> wrong_{0};
    std::thread thread_;
};

std::string ReadFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// curl's status for the newest picture where the station shares ("000": nothing listens); the picture
// lands in into.
std::string Snapshot(const std::string& httpUrl, const fs::path& into)
{
    fs::remove(into);
    const std::string base = httpUrl.ends_with('/') ? httpUrl : httpUrl + "/";
    return RunCommand("curl -s -m 10 -o '" + into.string() + "' -w '%{http_code}' '" + base + "snapshot.jpg'");
}

// A whole JPEG, from its start to its end marker; the camera's own bytes may carry its padding after it.
bool IsJpeg(const fs::path& file)
{
    const std::string bytes = ReadFile(file);
    return bytes.starts_with("\xff\xd8") && bytes.find("\xff\xd9", 2) != std::string::npos;
}

// What a player makes of a recording, as ffprobe reads it through, decoding every picture.
struct Played {
    std::string codec;
    std::string size; // "640x480"
    double seconds = 0;
    int pictures = 0;
    std::string errors; // what FFmpeg says of it at level error
};
Played Play(const fs::path& file)
{
    Played played;
    const std::string probed =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=codec_name,width,height,nb_read_frames -show_entries format=duration -of default=nw=1 '" +
                   file.string() + "' 2>&1");
    std::istringstream lines(probed);
    std::string width;
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        if (key == "codec_name")
            played.codec = value;
        else if (key == "width")
            width = value;
        else if (key == "height")
            played.size = width + "x" + value;
        else if (key == "nb_read_frames")
            played.pictures = std::atoi(value.c_str());
        else if (key == "duration" && value != "N/A")
            played.seconds = std::atof(value.c_str());
        else
            played.errors += line + "\n";
    }
    return played;
}

// Stops the recording and waits for its end; the file saved, or empty when it failed (the failure added).
std::string StopAndSave(Front& front)
{
    const size_t saved = front.Count(Kind::RecordingSaved);
    const size_t failed = front.Count(Kind::RecordingFailed);
    front.station.StopRecording();
    const bool ended = PumpUntil(
        front,
        [&] {
            return front.Count(Kind::RecordingSaved) + front.Count(Kind::RecordingFailed) > saved + failed &&
                   front.station.state().recording.phase == Phase::Off;
        },
        30s);
    EXPECT_TRUE(ended) << front.Told();
    if (front.Count(Kind::RecordingSaved) == saved) {
        ADD_FAILURE() << "no recording saved:" << front.Told();
        return {};
    }
    const StationEvent event = front.Last(Kind::RecordingSaved);
    EXPECT_TRUE(event.sentence.starts_with("Recording saved: ")) << event.sentence;
    EXPECT_FALSE(event.files.empty());
    if (!event.files.empty()) {
        EXPECT_EQ(event.files.back(), event.file);
    }
    EXPECT_TRUE(fs::exists(event.file)) << event.file;
    return event.file;
}

// Holds back whoever else opens file until Release: a write lease, for which the kernel makes another
// open wait until the holder lets go. The kernel tells the holder with SIGURG, which is ignored unless
// handled. held() is false where this system gives no lease.
class OpenHold {
  public:
    explicit OpenHold(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
    {
        held_ =
            fd_.valid() && ::fcntl(fd_.get(), F_SETSIG, SIGURG) == 0 && ::fcntl(fd_.get(), F_SETLEASE, F_WRLCK) == 0;
    }
    bool held() const { return held_; }
    void Release() { fd_.reset(); }

  private:
    UniqueFd fd_;
    bool held_ = false;
};

class CameraStationTest : public ::testing::Test {
  protected:
    StationOptions OptionsFor(const Camera& camera, bool picturesWanted = true) const
    {
        StationOptions options;
        options.link = camera.Link();
        options.mediaFolder = folders.media.string();
        options.picturesWanted = picturesWanted;
        return options;
    }

    // TMPDIR and XDG_STATE_HOME are its own: the unfinished recordings of this test are in it alone.
    ScratchFolders folders;
};

enum class Step { ShareOn, ShareOff, RecordOn, RecordOff, Drop, Return, Stop, Start };

const char* StepName(Step step)
{
    switch (step) {
    case Step::ShareOn:
        return "share on";
    case Step::ShareOff:
        return "share off";
    case Step::RecordOn:
        return "record on";
    case Step::RecordOff:
        return "record off";
    case Step::Drop:
        return "camera drops";
    case Step::Return:
        return "camera returns";
    case Step::Stop:
        return "station stops";
    case Step::Start:
        return "station starts";
    }
    return "";
}

// Takes the outlets of a streaming station through steps, checking after each what a front end would
// show and what a client of the sharing gets.
class OutletRun {
  public:
    OutletRun(Front& front, Camera& camera, fs::path scratch)
        : front_(front), station_(front.station), camera_(camera), scratch_(std::move(scratch))
    {}

    void Do(Step step)
    {
        SCOPED_TRACE(StepName(step));
        switch (step) {
        case Step::ShareOn:
            ShareOn();
            break;
        case Step::ShareOff:
            ShareOff();
            break;
        case Step::RecordOn:
            RecordOn();
            break;
        case Step::RecordOff:
            RecordOff();
            break;
        case Step::Drop:
            Drop();
            break;
        case Step::Return:
            Return();
            break;
        case Step::Stop:
            Stop();
            break;
        case Step::Start:
            Start();
            break;
        }
        if (!away_ && !stopped_)
            ExpectLine();
    }

    // Every outlet off and the station stopped.
    void End()
    {
        if (sharing_)
            ShareOff();
        if (recording_)
            RecordOff();
        station_.Stop();
        EXPECT_EQ(station_.state().camera, StationState::Camera::Idle);
    }

    const std::vector<std::string>& saved() const { return saved_; }

  private:
    // What the status line says at a tick while the camera streams: the recording's line while one runs,
    // else the stream's, with the sharing's addresses while it serves.
    void ExpectLine()
    {
        station_.Tick();
        const StationState state = station_.state();
        if (state.recording.phase == Phase::Recording) {
            EXPECT_TRUE(state.line.starts_with("Recording ")) << state.line;
        } else {
            EXPECT_TRUE(state.line.starts_with("Streaming from the family ")) << state.line;
            EXPECT_EQ(state.line.find("; shared at ") != std::string::npos, state.sharing.serving) << state.line;
        }
    }

    // While sharing, streaming: the server listens and gives the newest picture as a JPEG.
    void ExpectServed()
    {
        ASSERT_TRUE(PumpUntil(
            front_, [&] { return station_.state().sharing.serving; }, 10s))
            << front_.Told();
        const StationState state = station_.state();
        EXPECT_TRUE(state.sharing.httpUrl.starts_with("http://")) << state.sharing.httpUrl;
        EXPECT_TRUE(state.sharing.rtspUrl.starts_with("rtsp://")) << state.sharing.rtspUrl;
        // The newest picture is one that came since the server began.
        const FramePipeline& pipeline = station_.clientForTests().pipeline;
        const uint64_t until = pipeline.picturesArrived() + 2;
        EXPECT_TRUE(PumpUntil(
            front_, [&] { return pipeline.picturesArrived() >= until; }, 10s));
        const fs::path picture = scratch_ / "snapshot.jpg";
        EXPECT_EQ(Snapshot(state.sharing.httpUrl, picture), "200") << ReadFile(picture);
        EXPECT_TRUE(IsJpeg(picture));
    }

    void ShareOn()
    {
        const size_t started = front_.Count(Kind::SharingStarted);
        station_.SetSharing(SharingOnFreePorts());
        sharing_ = true;
        EXPECT_TRUE(station_.state().sharing.on);
        if (away_ || stopped_)
            return; // it comes up with the camera
        ExpectServed();
        EXPECT_GT(front_.Count(Kind::SharingStarted), started) << front_.Told();
        EXPECT_TRUE(front_.Last(Kind::SharingStarted).sentence.starts_with("Sharing the picture at "))
            << front_.Last(Kind::SharingStarted).sentence;
    }

    void ShareOff()
    {
        const StationState before = station_.state();
        const size_t stopped = front_.Count(Kind::SharingStopped);
        station_.SetSharing(std::nullopt);
        sharing_ = false;
        ASSERT_TRUE(PumpUntil(
            front_, [&] { return !station_.state().sharing.on && !station_.state().sharing.serving; }, 10s))
            << front_.Told();
        if (before.sharing.serving) {
            EXPECT_GT(front_.Count(Kind::SharingStopped), stopped) << front_.Told();
            EXPECT_EQ(Snapshot(before.sharing.httpUrl, scratch_ / "gone.jpg"), "000");
        }
    }

    void RecordOn()
    {
        const size_t started = front_.Count(Kind::RecordingStarted);
        const bool accepted = station_.StartRecording();
        if (away_ || stopped_) {
            // Whether a camera that is away may be recorded is the station's choice; what it says must fit it.
            recording_ = accepted;
            EXPECT_EQ(station_.state().recording.phase != Phase::Off, accepted);
            EXPECT_FALSE(stopped_ && accepted) << "a stopped station started a recording";
            return;
        }
        ASSERT_TRUE(accepted) << front_.Told();
        recording_ = true;
        ASSERT_TRUE(PumpUntil(
            front_,
            [&] {
                return station_.state().recording.phase == Phase::Recording &&
                       front_.Count(Kind::RecordingStarted) > started;
            },
            10s))
            << front_.Told();
        EXPECT_FALSE(station_.state().recording.file.empty());
        // Some pictures into it before anything else happens.
        const uint64_t from = station_.pictureCount();
        EXPECT_TRUE(PumpUntil(
            front_, [&] { return station_.pictureCount() >= from + 10; }, 10s));
    }

    void RecordOff()
    {
        recording_ = false;
        const std::string file = StopAndSave(front_);
        if (file.empty())
            return;
        saved_.push_back(file);
        const Played played = Play(file);
        EXPECT_EQ(played.codec, "h264") << file;
        EXPECT_GT(played.seconds, 0) << file;
        EXPECT_EQ(played.errors, "") << file;
        EXPECT_EQ(station_.state().lastRecording.empty(), false);
    }

    void Drop()
    {
        const size_t lost = front_.Count(Kind::CameraLost);
        camera_.Drop();
        away_ = true;
        ASSERT_TRUE(PumpUntil(
            front_,
            [&] {
                return front_.Count(Kind::CameraLost) > lost && station_.state().camera == StationState::Camera::Away;
            },
            10s))
            << front_.Told();
        const StationState state = station_.state();
        EXPECT_TRUE(state.awayReason.starts_with("Lost the family ")) << state.awayReason;
        // A drop ends no outlet: a recording goes on when the camera is back, and the server stays up,
        // with no picture to give meanwhile.
        if (recording_) {
            EXPECT_EQ(state.recording.phase, Phase::Recording);
        }
        if (sharing_ && state.sharing.serving) {
            EXPECT_EQ(Snapshot(state.sharing.httpUrl, scratch_ / "away.jpg"), "503");
        }
    }

    void Return()
    {
        const size_t back = front_.Count(Kind::CameraBack);
        camera_.Return();
        away_ = false;
        ASSERT_TRUE(PumpUntil(
            front_,
            [&] {
                return front_.Count(Kind::CameraBack) > back &&
                       station_.state().camera == StationState::Camera::Streaming;
            },
            20s))
            << front_.Told();
        EXPECT_EQ(station_.state().awayReason, "");
        AfterStreamStarts();
    }

    void Stop()
    {
        const size_t saved = front_.Count(Kind::RecordingSaved);
        station_.Stop();
        stopped_ = true;
        const StationState state = station_.state();
        EXPECT_EQ(state.camera, StationState::Camera::Idle);
        EXPECT_FALSE(state.sharing.serving);
        if (recording_) {
            // Stop ends the recording; its file is told when it is saved.
            recording_ = false;
            EXPECT_TRUE(PumpUntil(
                front_, [&] { return front_.Count(Kind::RecordingSaved) > saved; }, 30s))
                << front_.Told();
            if (front_.Count(Kind::RecordingSaved) > saved) {
                saved_.push_back(front_.Last(Kind::RecordingSaved).file);
                EXPECT_EQ(Play(saved_.back()).errors, "");
            }
        }
    }

    void Start()
    {
        const size_t started = front_.Count(Kind::CameraStarted);
        ASSERT_TRUE(station_.Start());
        stopped_ = false;
        ASSERT_TRUE(PumpUntil(
            front_,
            [&] {
                return front_.Count(Kind::CameraStarted) > started &&
                       station_.state().camera == StationState::Camera::Streaming;
            },
            15s))
            << front_.Told();
        const uint64_t from = station_.pictureCount();
        EXPECT_TRUE(PumpUntil(
            front_, [&] { return station_.pictureCount() > from; }, 10s));
        AfterStreamStarts();
    }

    void AfterStreamStarts()
    {
        if (sharing_)
            ExpectServed();
        if (recording_) {
            EXPECT_EQ(station_.state().recording.phase, Phase::Recording);
        }
    }

    Front& front_;
    CameraStation& station_;
    Camera& camera_;
    const fs::path scratch_;
    bool sharing_ = false;
    bool recording_ = false;
    bool away_ = false;
    bool stopped_ = false;
    std::vector<std::string> saved_;
};

} // namespace

// Sharing and recording switched on and off in many orders, before, during and after the camera's drops
// and a stop of the station, with state() and picture() read from another thread all along. Each outlet
// does what it says at every step, every recording plays, and nothing fails.
TEST_F(CameraStationTest, OutletsFollowTheirSwitchesThroughDropsAndReturns)
{
    using enum Step;
    struct Case {
        const char* name;
        int family;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"both through a drop, sharing off first", 9, {ShareOn, RecordOn, Drop, Return, ShareOff, RecordOff}},
        {"recording ends while away", 9, {RecordOn, ShareOn, Drop, RecordOff, Return, ShareOff}},
        {"switched on while away", 9, {Drop, ShareOn, RecordOn, Return, RecordOff, ShareOff}},
        {"sharing off while away, on again",
         5,
         {ShareOn, Drop, ShareOff, Return, ShareOn, RecordOn, ShareOff, RecordOff}},
        {"a stop and a start with both on", 9, {ShareOn, RecordOn, Stop, Start, RecordOn, Drop, Return, RecordOff}},
        {"a camera over UDP that falls silent", 8, {RecordOn, ShareOn, Drop, Return, RecordOff, ShareOff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(c.family);
        Front front(OptionsFor(camera));
        const Reader reader(front.station);
        StartStreaming(front);
        if (HasFatalFailure())
            return;
        OutletRun run(front, camera, folders.root);
        for (const Step step : c.steps) {
            run.Do(step);
            if (HasFatalFailure())
                return;
        }
        run.End();
        for (const Kind failure : {Kind::SharingFailed, Kind::RecordingFailed, Kind::Problem})
            EXPECT_EQ(front.Count(failure), 0u) << front.Told();
        EXPECT_GT(reader.reads(), 0u);
        EXPECT_EQ(reader.wrong(), 0u);
    }
}

// Pixels are made only for whoever needs them. Served alone, neither a JPEG nor an H.264 camera is
// decoded, nor is an H.264 camera recorded at its own size; a standard recording decodes while it runs
// and no longer; a front end that wants pictures gets them.
TEST_F(CameraStationTest, DecodingFollowsDemand)
{
    for (const int family : {9, 5}) {
        SCOPED_TRACE("family " + std::to_string(family));
        Camera camera(family);
        {
            Front front(OptionsFor(camera, false));
            CameraStation& station = front.station;
            const FramePipeline& pipeline = station.clientForTests().pipeline;
            const auto decoded = [&pipeline] { return pipeline.picturesDelivered.load(); };
            const auto goBy = [&](uint64_t pictures) {
                const uint64_t until = pipeline.picturesArrived() + pictures;
                EXPECT_TRUE(PumpUntil(
                    front, [&] { return pipeline.picturesArrived() >= until; }, 10s));
            };
            station.SetSharing(SharingOnFreePorts());
            ASSERT_TRUE(station.Start());
            ASSERT_TRUE(PumpUntil(
                front, [&] { return station.state().sharing.serving; }, 15s))
                << front.Told();
            goBy(25);
            EXPECT_EQ(decoded(), 0u);
            EXPECT_EQ(station.picture(), nullptr);

            if (family == 5) {
                station.SetRecordSize(RecordSize::Camera);
                ASSERT_TRUE(station.StartRecording()) << front.Told();
                goBy(25);
                EXPECT_EQ(decoded(), 0u);
                const std::string file = StopAndSave(front);
                if (!file.empty()) {
                    EXPECT_EQ(Play(file).size, "320x240");
                }
            }

            station.SetRecordSize(RecordSize::Standard);
            ASSERT_TRUE(station.StartRecording()) << front.Told();
            EXPECT_TRUE(PumpUntil(
                front, [&] { return decoded() >= 10; }, 10s))
                << front.Told();
            const std::string file = StopAndSave(front);
            if (!file.empty()) {
                EXPECT_EQ(Play(file).size, "640x480");
            }
            const uint64_t afterRecording = decoded();
            goBy(25);
            EXPECT_EQ(decoded(), afterRecording);
            station.Stop();
        }
        {
            Front front(OptionsFor(camera, true));
            StartStreaming(front);
            const FramePipeline& pipeline = front.station.clientForTests().pipeline;
            EXPECT_TRUE(PumpUntil(
                front, [&] { return pipeline.picturesDelivered.load() >= 10; }, 10s));
            ASSERT_NE(front.station.picture(), nullptr);
            EXPECT_EQ(front.station.picture()->width, 320);
            front.station.Stop();
        }
    }
}

// Sharing stopped while a recording runs takes the server down and leaves the recording alone: it goes
// on, and its file, finished later, plays whole. A JPEG camera recorded at the standard size, and an
// H.264 camera whose own units are kept (the server's tap and the recording read the same stream).
TEST_F(CameraStationTest, ARecordingOutlivesTheSharingStoppedUnderIt)
{
    struct Case {
        int family;
        RecordSize size;
        const char* recorded;
    };
    for (const Case& c : {Case{9, RecordSize::Standard, "640x480"}, Case{5, RecordSize::Camera, "320x240"}}) {
        SCOPED_TRACE("family " + std::to_string(c.family));
        Camera camera(c.family);
        Front front(OptionsFor(camera, false));
        CameraStation& station = front.station;
        const FramePipeline& pipeline = station.clientForTests().pipeline;
        const auto goBy = [&](uint64_t pictures) {
            const uint64_t until = pipeline.picturesArrived() + pictures;
            EXPECT_TRUE(PumpUntil(
                front, [&] { return pipeline.picturesArrived() >= until; }, 10s));
        };
        station.SetRecordSize(c.size);
        station.SetSharing(SharingOnFreePorts());
        ASSERT_TRUE(station.Start());
        ASSERT_TRUE(PumpUntil(
            front, [&] { return station.state().sharing.serving; }, 15s))
            << front.Told();
        goBy(25); // past the stream's first moments, whose pictures come as a burst
        ASSERT_TRUE(station.StartRecording()) << front.Told();
        ASSERT_TRUE(PumpUntil(
            front, [&] { return station.state().recording.phase == Phase::Recording; }, 10s))
            << front.Told();
        goBy(15);

        station.SetSharing(std::nullopt);
        ASSERT_TRUE(PumpUntil(
            front, [&] { return !station.state().sharing.serving && front.Count(Kind::SharingStopped) > 0; }, 10s))
            << front.Told();
        EXPECT_EQ(station.state().recording.phase, Phase::Recording);
        goBy(25); // a second of the camera's after the sharing's end

        const std::string file = StopAndSave(front);
        ASSERT_FALSE(file.empty());
        const Played played = Play(file);
        EXPECT_EQ(played.codec, "h264");
        EXPECT_EQ(played.size, c.recorded);
        // Both stretches, before and after the sharing stopped, are in it.
        EXPECT_GE(played.seconds, 1.2) << file;
        EXPECT_EQ(played.errors, "");
        station.Stop();
        EXPECT_EQ(front.Count(Kind::RecordingFailed), 0u) << front.Told();
    }
}

// Recordings an earlier run left unfinished are finished and moved into the media folder as the station
// is made, and told with their full paths; a recording asked for meanwhile waits for that, then records
// beside them. The recovery is held at the file until the camera streams (see OpenHold), so that the
// recording is asked for while it still runs.
TEST_F(CameraStationTest, RecoversAtConstructionWhileARecordingWaits)
{
    ASSERT_TRUE(PrepareUnfinishedFolder().ok());
    const fs::path unfinished = UnfinishedRecordingsFolder();
    const fs::path left = unfinished / "left.mp4";
    ASSERT_TRUE(WriteUnfinished(left, 25));
    const fs::path recovered = folders.media / "left.mp4";

    Camera camera(9);
    OpenHold hold(left);
    if (!hold.held())
        std::cout << "No lease on files here: the recording may not be asked for while the recovery runs\n";
    Front front(OptionsFor(camera));
    // Declared after the station, so that the recovery is let go before the station waits for it.
    const struct LetGo {
        OpenHold& hold;
        ~LetGo() { hold.Release(); }
    } letGo{hold};
    CameraStation& station = front.station;
    EXPECT_TRUE(station.state().recovering);
    ASSERT_TRUE(station.Start());
    ASSERT_TRUE(PumpUntil(
        front, [&] { return front.Count(Kind::CameraStarted) > 0; }, 15s))
        << front.Told();
    ASSERT_TRUE(station.StartRecording()) << front.Told();
    const bool waited = front.Count(Kind::Recovered) == 0;
    EXPECT_TRUE(waited || !hold.held()) << front.Told();
    if (waited) {
        const StationState asked = station.state();
        EXPECT_TRUE(asked.recovering);
        EXPECT_EQ(asked.recording.phase, Phase::Waiting);
        EXPECT_EQ(front.Count(Kind::RecordingStarted), 0u);
    }

    hold.Release();
    ASSERT_TRUE(PumpUntil(
        front,
        [&] {
            return front.Count(Kind::Recovered) > 0 && front.Count(Kind::RecordingStarted) > 0 &&
                   station.state().recording.phase == Phase::Recording;
        },
        30s))
        << front.Told();
    // The recording waited for the recovery: told after it.
    const auto at = [&front](Kind kind) {
        return std::find_if(front.events.begin(), front.events.end(),
                            [kind](const StationEvent& event) { return event.kind == kind; });
    };
    if (waited) {
        EXPECT_LT(at(Kind::Recovered), at(Kind::RecordingStarted)) << front.Told();
    }
    const StationEvent told = front.Last(Kind::Recovered);
    EXPECT_EQ(told.files, std::vector<std::string>{recovered.string()});
    EXPECT_EQ(told.sentence, "Recovered 1 recording left unfinished by an earlier run: " + recovered.string() + ".");
    const StationState after = station.state();
    EXPECT_FALSE(after.recovering);
    EXPECT_EQ(after.recovered, 1);
    const Played played = Play(recovered);
    EXPECT_EQ(played.codec, "h264");
    EXPECT_GE(played.pictures, 20);
    EXPECT_EQ(played.errors, "");

    const uint64_t from = station.pictureCount();
    EXPECT_TRUE(PumpUntil(
        front, [&] { return station.pictureCount() >= from + 20; }, 10s));
    const std::string file = StopAndSave(front);
    ASSERT_FALSE(file.empty());
    EXPECT_NE(fs::path(file), recovered);
    EXPECT_EQ(Play(file).errors, "");
    station.Stop();
    EXPECT_TRUE(FilesIn(unfinished).empty());
}
