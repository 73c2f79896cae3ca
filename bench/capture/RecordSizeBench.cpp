// What recording at the camera's size costs against the 640x480 recording of older versions, for a
// 1280x720 camera at 25 pictures a second, and how long its files last against the wall clock.
// Prints figures; asserts nothing. Usage: record_size_bench [CPU_SECONDS [DURATION_SECONDS]] (15, 60).
#include "CpuClock.h"
#include "camsim/FrameSource.h"
#include "capture/CaptureTestSupport.h"
#include "video/FramePipeline.h"
#include "video/CameraUnitQueue.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The simulated camera, and the pace of the feeder: 1000000 / kFps gives 40000 µs between
// pictures.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 25;

enum class Kind { H264, Jpeg };

// A pipeline and a recorder wired as the client wires them, fed at the camera's rate on a thread of their own.
class Feeder {
  public:
    // The source opens family 5 for H.264 and family 9 for JPEG, and its 50 pictures (two seconds
    // at 25/s) are made once, with the second argument of Next true only for the first. The
    // pipeline is wired to the recorder before the thread starts, so Run never feeds an
    // unconnected pipeline.
    explicit Feeder(Kind kind) : kind_(kind)
    {
        camsim::FrameSource source;
        source.Open(kind == Kind::H264 ? 5 : 9, kWidth, kHeight, kFps, 0);
        for (uint32_t i = 0; i < 50; ++i)
            pictures_.push_back(source.Next(i, i == 0));
        pipeline_.ConnectRecorder(queue_, recorder.recording);
        pipeline_.ConnectCameraSizeRecording(recorder.recordingSize, units_);
        if (kind == Kind::H264)
            pipeline_.SetupH264Decoder();
        else
            pipeline_.SetupMjpegDecoder();
        thread_ = std::thread([this] { Run(); });
    }
    // The thread is stopped and joined first, so no picture reaches the pipeline while
    // FinishRecording closes any recording still open.
    ~Feeder()
    {
        stop_ = true;
        thread_.join();
        recorder.FinishRecording();
    }

    // These are public so that main can set the size, start and stop recordings and read the drop
    // counts. They are declared before recorder, so they are built before it takes them.
    RecordQueue queue_;
    CameraUnitQueue units_;
    Recorder recorder{queue_, &units_};

  private:
    // The pace follows an absolute deadline that moves on 40 ms each round, so time spent parsing
    // does not add up as drift. After a slow round, the next sleeps return at once until the
    // feeder is back on time.
    void Run()
    {
        auto next = Clock::now();
        // The H.264 pictures start over at their key picture, so they decode the same on every round.
        for (size_t i = 0; !stop_; i = (i + 1) % pictures_.size()) {
            // The picture is copied, so the stored one stays as it was whatever the pipeline does
            // with the buffer it gets.
            std::vector<uint8_t> bytes = pictures_[i];
            if (kind_ == Kind::H264)
                pipeline_.ParseH264(bytes.data(), static_cast<int>(bytes.size()));
            else
                pipeline_.DecodeFrame(bytes.data(), static_cast<int>(bytes.size()));
            next += std::chrono::microseconds(1000000 / kFps);
            std::this_thread::sleep_until(next);
        }
    }

    Kind kind_;
    FramePipeline pipeline_;
    std::vector<std::vector<uint8_t>> pictures_;
    // This is atomic because the destructor writes it from another thread while Run reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// This is the process's CPU seconds per wall second across the sleep, counting every thread. For
// example, 3 s of CPU over 15 s gives 0.2, printed as 20%.
double CpuOver(double seconds)
{
    const double start = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (ProcessCpuSeconds() - start) / seconds;
}

// This is ffprobe's container duration. atof gives 0 when the output is not a number.
double FileSeconds(const std::filesystem::path& file)
{
    return std::atof(
        RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'").c_str());
}

const char* Name(Kind kind)
{
    return kind == Kind::H264 ? "family 5 (H.264)" : "JPEG families (6, 8, 9)";
}

const char* Name(RecordSize size)
{
    return size == RecordSize::Camera ? "camera size" : "640x480";
}

} // namespace

int main(int argc, char** argv)
{
    const double cpuSeconds = argc > 1 ? std::atof(argv[1]) : 15;
    const double durationSeconds = argc > 2 ? std::atof(argv[2]) : 60;
    ScratchFolders folders;

    std::printf("CPU of recording, %dx%d at %d pictures/s, in %% of one core (process CPU while recording less "
                "the same stream without recording, over %.0f s each)\n",
                kWidth, kHeight, kFps, cpuSeconds);
    // First the CPU of the stream alone is measured, with no recording. Each size's cost is then
    // what it adds on top of that.
    for (const Kind kind : {Kind::H264, Kind::Jpeg}) {
        Feeder feeder(kind);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double idle = CpuOver(cpuSeconds);
        double cost[2] = {0, 0};
        // The cost is indexed by the enum's value: cost[0] is printed as 640x480 and cost[1] as
        // the camera size.
        for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera}) {
            feeder.recorder.recordSize = size;
            feeder.recorder.StartRecording((folders.media / "cpu.mp4").string());
            // The start of each recording falls outside the measured span.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            cost[static_cast<int>(size)] = CpuOver(cpuSeconds) - idle;
            feeder.recorder.FinishRecording();
            // The folder is emptied, so each recording writes into an empty folder.
            std::filesystem::remove_all(folders.media);
            std::filesystem::create_directories(folders.media);
        }
        std::printf("  %-24s stream alone %5.1f%%  640x480 %5.1f%%  camera size %5.1f%%  (camera size / 640x480 "
                    "= %.2f)  record queue drops %llu, unit drops %llu\n",
                    Name(kind), idle * 100, cost[0] * 100, cost[1] * 100, cost[0] > 0 ? cost[1] / cost[0] : 0.0,
                    static_cast<unsigned long long>(feeder.queue_.drops()),
                    static_cast<unsigned long long>(feeder.units_.drops()));
    }

    std::printf("Recorded duration against wall time over %.0f s (from the Record click to the stop)\n",
                durationSeconds);
    for (const Kind kind : {Kind::H264, Kind::Jpeg}) {
        for (const RecordSize size : {RecordSize::Standard, RecordSize::Camera}) {
            // A new Feeder for each pair means each duration starts from a fresh pipeline and
            // recorder.
            Feeder feeder(kind);
            std::this_thread::sleep_for(std::chrono::seconds(1));
            feeder.recorder.recordSize = size;
            // This stays empty if onFinished never runs; the file then counts as 0 s.
            std::optional<RecordingOutcome> outcome;
            feeder.recorder.onFinished = [&outcome](const RecordingOutcome& ended) { outcome = ended; };
            const auto start = Clock::now();
            feeder.recorder.StartRecording((folders.media / "duration.mp4").string());
            std::this_thread::sleep_for(std::chrono::duration<double>(durationSeconds));
            // Pictures stop reaching the recorder here, and the wall time is taken at this moment,
            // before FinishRecording closes the file. A positive difference means the file is
            // longer than the wall time.
            feeder.recorder.recording = false;
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            feeder.recorder.FinishRecording();
            const double file = outcome && outcome->result ? FileSeconds(outcome->result.path) : 0;
            std::printf("  %-24s %-12s wall %.3f s  file %.3f s  difference %+.3f s\n", Name(kind), Name(size), wall,
                        file, file - wall);
            std::filesystem::remove_all(folders.media);
            std::filesystem::create_directories(folders.media);
        }
    }
    return 0;
}
