// The CPU of `vindrel-capture record --record-size camera` against FFmpeg's copy of the same camera
// (`ffmpeg -f h264 -i tcp://... -c copy`), side by side in one run: a family-5 simulator in a process of its
// own (so that its encoding is not counted) streams to each in turn, for the same time. Both keep the
// camera's H.264 as it came; neither needs to decode it. Prints figures; asserts nothing.
//   bench_record_copy [SECONDS [WxH [ROUNDS]]]     defaults: 30 1280x720 2
#include "ChildProcess.h"
#include "support/FreePort.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Finished {
    int status = -1;
    double wall = 0;
    double cpu = 0;
};

// Runs args to its end, or, with interruptAfter, until SIGINT after that many seconds; its user and system
// CPU, and its wall time.
Finished Run(const std::vector<std::string>& args, double interruptAfter = 0) {
    const auto started = Clock::now();
    const pid_t pid = SpawnChild(args);
    if (pid < 0)
        return {};
    if (interruptAfter > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(interruptAfter));
        ::kill(pid, SIGINT);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::chrono::duration<double>(Clock::now() - started).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

double FileSize(const char* name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    return error ? 0 : static_cast<double>(size) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    const std::string seconds = argc > 1 ? argv[1] : "30";
    const std::string size = argc > 2 ? argv[2] : "1280x720";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench-record-copy-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);

    const std::string commandPort = std::to_string(FreePort(SOCK_DGRAM));
    const std::string tcpPort = std::to_string(FreePort(SOCK_STREAM));
    // Streams to each connection at once, as FFmpeg sends no greeting.
    const pid_t camera = SpawnChild({VINDREL_CAMSIM_BINARY, "--family", "5", "--size", size, "--fps", "25",
                                     "--command-port", commandPort, "--tcp-port", tcpPort, "--stream-at-once"});
    if (camera < 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::printf("family 5 (H.264) %s at 25 pictures/s, %s s each, CPU of the recording process (user + system):\n",
                size.c_str(), seconds.c_str());
    double oursTotal = 0;
    double ffmpegTotal = 0;
    for (int round = 0; round < rounds; ++round) {
        const Finished ours = Run({VINDREL_CAPTURE, "record", "--record-size", "camera", "--seconds", seconds, "-o",
                                   "ours.mp4", "--camera", "127.0.0.1", "--family", "5", "--command-port", commandPort,
                                   "--stream-port", tcpPort});
        // Stopped as a user stops it, after the same wall time: -t would count pictures by FFmpeg's guess
        // of the raw stream's rate, not by the clock.
        const Finished ffmpeg = Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "h264", "-i", "tcp://127.0.0.1:" + tcpPort,
                                     "-c", "copy", "-y", "ffmpeg.mp4"},
                                    std::atof(seconds.c_str()));
        std::printf("  round %d: vindrel-capture %.2f s CPU in %.1f s (status %d, %.1f MB); ffmpeg -c copy %.2f s CPU "
                    "in %.1f s (status %d, %.1f MB); ratio %.2f\n",
                    round + 1, ours.cpu, ours.wall, ours.status, FileSize("ours.mp4"), ffmpeg.cpu, ffmpeg.wall,
                    ffmpeg.status, FileSize("ffmpeg.mp4"), ffmpeg.cpu > 0 ? ours.cpu / ffmpeg.cpu : 0.0);
        oursTotal += ours.cpu;
        ffmpegTotal += ffmpeg.cpu;
    }
    std::printf("  in all: vindrel-capture %.2f s, ffmpeg %.2f s of CPU; ratio %.2f (goal: at most 2)\n", oursTotal,
                ffmpegTotal, ffmpegTotal > 0 ? oursTotal / ffmpegTotal : 0.0);

    ::kill(camera, SIGTERM);
    ::waitpid(camera, nullptr, 0);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
