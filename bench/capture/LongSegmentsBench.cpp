// A long recording at the camera's size, cut into segments with the retention acting, played faster than
// real time: a thread hands a 1280x720 H.264 camera's units to a Recorder (as the pipeline does) with
// arrivals 40 ms apart, SPEED times faster than that in real time; each finished segment is dated by the
// camera's clock and the retention applied after it, as the station does. Shows the CPU per hour of camera
// time, the files made and deleted, and the resident memory at each segment (it should stay flat).
// Prints figures; asserts nothing. Usage:
// long_segments_bench [CAMERA_MINUTES [SPEED [SEGMENT_MINUTES [KEEP_MINUTES]]]] (60, 20, 2, 10).
#include "CameraStreams.h"
#include "CpuClock.h"
#include "capture/CaptureTestSupport.h"
#include "capture/MediaFolder.h"
#include "capture/Recorder.h"
#include "capture/Retention.h"
#include "video/RecordQueue.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The segments the record thread has finished, for the main thread to date and apply the retention after.
class SavedFiles {
  public:
    void Add(const std::filesystem::path& file)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.push_back(file);
        changed_.notify_one();
    }
    void Done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        changed_.notify_one();
    }
    // The next saved file; empty once Done was called and none is left.
    std::filesystem::path Next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !files_.empty() || done_; });
        if (files_.empty())
            return {};
        std::filesystem::path file = std::move(files_.front());
        files_.pop_front();
        return file;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::filesystem::path> files_;
    bool done_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    const double cameraMinutes = argc > 1 ? std::atof(argv[1]) : 60;
    const double speed = argc > 2 ? std::atof(argv[2]) : 20;
    const double segmentMinutes = argc > 3 ? std::atof(argv[3]) : 2;
    const int keepMinutes = argc > 4 ? std::atoi(argv[4]) : 10;
    ScratchFolders folders;
    // A minute of the camera, played again and again: it starts at a key picture, so every round decodes.
    const std::vector<AccessUnit> loop = CameraH264Units(folders.temp, 60);
    if (loop.empty()) {
        std::printf("FFmpeg made no H.264\n");
        return 1;
    }
    const auto pictures = static_cast<int64_t>(cameraMinutes * 60 * kCameraFps);
    const auto paceUs = std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(kPictureUs) / speed));

    RecordQueue queue;
    CameraUnitQueue units;
    Recorder recorder{queue, &units};
    SavedFiles saved;
    const int64_t firstArrivalUs = av_gettime_relative();
    std::atomic<int64_t> arrivalUs{firstArrivalUs};
    // The camera's clock as the wall clock: what the retention takes for now and a segment's end.
    const auto wallStart = std::chrono::system_clock::now();
    auto cameraWall = [&] { return wallStart + std::chrono::microseconds(arrivalUs.load() - firstArrivalUs); };
    recorder.clockUs = [&] { return arrivalUs.load(); };
    recorder.recordSize = RecordSize::Camera;
    recorder.SetPreRecord(30);
    recorder.segments.lengthUs = static_cast<int64_t>(segmentMinutes * 60e6);
    recorder.segments.folder = folders.media.string() + "/";
    recorder.segments.saved = [&saved](const std::filesystem::path& file) { saved.Add(file); };
    RecordingOutcome outcome;
    recorder.onFinished = [&outcome](const RecordingOutcome& ended) { outcome = ended; };

    // The camera: what the pipeline hands on of each unit, to the recording while one runs, else kept.
    double feederCpu = 0;
    // A pace of 0 hands them on without waiting.
    auto feed = [&](int64_t from, int64_t to, std::chrono::microseconds pace) {
        auto next = Clock::now();
        for (int64_t i = from; i < to; ++i) {
            AccessUnit unit = loop[static_cast<size_t>(i) % loop.size()];
            unit.arrivalUs = firstArrivalUs + i * kPictureUs;
            arrivalUs = unit.arrivalUs;
            if (recorder.recording)
                units.Push(std::move(unit));
            else
                units.Keep(std::move(unit));
            if (pace.count() > 0) {
                next += pace;
                std::this_thread::sleep_until(next);
            }
        }
    };
    // The pre-record fills before Record is pressed.
    const int64_t before = 30 * kCameraFps;
    feed(0, before, std::chrono::microseconds(0));
    const double residentAtStart = ResidentMb();
    const double cpuStart = ProcessCpuSeconds();
    const auto realStart = Clock::now();
    recorder.StartRecording(
        SegmentFileName(recorder.segments.folder, std::chrono::system_clock::to_time_t(cameraWall())));
    std::thread camera([&] {
        const double start = ThreadCpuSeconds();
        feed(before, before + pictures, paceUs);
        feederCpu = ThreadCpuSeconds() - start;
        recorder.recording = false;
        saved.Done();
    });

    RetentionPolicy policy;
    policy.keepFor = std::chrono::minutes(keepMinutes);
    policy.keepFree = 0;
    const FreeSpaceQuery plenty = [](const std::filesystem::path&) { return std::numeric_limits<uint64_t>::max(); };
    int made = 0;
    size_t deleted = 0;
    std::vector<std::string> errors;
    // Resident memory after each segment: the allocator settles within the first few, then it should stay.
    std::vector<double> resident;
    for (std::filesystem::path file; !(file = saved.Next()).empty();) {
        ++made;
        std::error_code error;
        // Ended now by the camera's clock (the file clock has no conversion from the system clock here).
        const auto ahead = cameraWall() - std::chrono::system_clock::now();
        std::filesystem::last_write_time(
            file,
            std::filesystem::file_time_type::clock::now() +
                std::chrono::duration_cast<std::filesystem::file_time_type::duration>(ahead),
            error);
        const RetentionResult result =
            ApplyRetention(folders.media, policy, cameraWall(), recorder.currentFile().path, plenty);
        deleted += result.deleted.size();
        errors.insert(errors.end(), result.errors.begin(), result.errors.end());
        resident.push_back(ResidentMb());
    }
    camera.join();
    recorder.FinishRecording();
    const double wall = std::chrono::duration<double>(Clock::now() - realStart).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double cameraHours = cameraMinutes / 60;
    if (outcome.result)
        ++made;

    std::printf("%.0f min of a %dx%d H.264 camera (%d pictures/s) recorded at %.0fx in %.1f s, segments of %.1f min, "
                "kept for %d min, with a pre-record of 30 s\n",
                cameraMinutes, kCameraWidth, kCameraHeight, kCameraFps, speed, wall, segmentMinutes, keepMinutes);
    std::printf("  CPU %.1f s a camera-hour (%.2f%% of one core at the camera's pace), of which the camera thread "
                "%.1f s\n",
                cpu / cameraHours, cpu / cameraHours / 3600 * 100, feederCpu / cameraHours);
    std::printf("  files made %d, deleted %zu, left %zu; units dropped %llu; %s\n", made, deleted,
                FilesIn(folders.media).size(), static_cast<unsigned long long>(units.drops()),
                outcome.result ? "the recording ended well" : outcome.result.message.c_str());
    // The files left should each be about a segment long.
    double shortest = 0;
    double longest = 0;
    const std::vector<std::filesystem::path> left = FilesIn(folders.media);
    for (const std::filesystem::path& file : left) {
        const double seconds = FileSeconds(file);
        shortest = file == left.front() ? seconds : std::min(shortest, seconds);
        longest = std::max(longest, seconds);
    }
    std::printf("  files left last %.1f to %.1f s each\n", shortest, longest);
    for (const std::string& error : errors)
        std::printf("  retention: %s\n", error.c_str());
    if (!resident.empty()) {
        std::printf("  resident memory: %.1f MB when Record was pressed; at the %zu segments first %.1f MB, half-way "
                    "%.1f MB, largest %.1f MB, last %.1f MB\n",
                    residentAtStart, resident.size(), resident.front(), resident[resident.size() / 2],
                    *std::max_element(resident.begin(), resident.end()), resident.back());
    }
    return 0;
}
