// vindrel-capture as a process: its CPU share of one core while `record` runs from a camera simulator in
// a process of its own (so that the simulator's encoding is not counted), against `probe` on the same
// stream for the same time (receiving and decoding only); and the time from start to the photo written
// with --after 0, against the start of a bare `vindrel-capture --version`.
//   bench_capture_program [FAMILY [WxH [FPS [SECONDS]]]]     defaults: 6 1280x720 20 10
#include "ChildProcess.h"
#include "support/FreePort.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The status is the exit code, or -1 if the child was killed by a signal or never started. The
// wall time runs from before the spawn to the reap, and the CPU is the child's user plus system
// time.
struct Finished {
    int status = -1;
    double wall = 0;
    double cpu = 0;
};

// wait4 blocks until this child ends and reports the resources of that child alone. The wall time
// includes the spawn, because started is taken before it.
Finished Wait(pid_t pid, Clock::time_point started) {
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            std::chrono::duration<double>(Clock::now() - started).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// When the spawn fails, the default Finished comes back: status -1 with zero wall and CPU.
Finished RunFor(std::vector<std::string> args) {
    const auto started = Clock::now();
    const pid_t pid = SpawnChild(args);
    if (pid < 0)
        return {};
    return Wait(pid, started);
}

// The values are taken by copy, so the caller's order is kept. With 7 values it returns index 3,
// the fourth smallest.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string family = argc > 1 ? argv[1] : "6";
    const std::string size = argc > 2 ? argv[2] : "1280x720";
    const std::string fps = argc > 3 ? argv[3] : "20";
    const std::string seconds = argc > 4 ? argv[4] : "10";

    // The folder is named by this process's id and made the working directory, so bench.mp4 and
    // shot.jpg land inside it and go when it is removed.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench-capture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");

    // The ports are free ones the system gives, datagram for commands and UDP, stream for TCP. The
    // same numbers go to the simulator and to every capture run.
    const std::string commandPort = std::to_string(FreePort(SOCK_DGRAM));
    const std::string tcpPort = std::to_string(FreePort(SOCK_STREAM));
    const std::string udpPort = std::to_string(FreePort(SOCK_DGRAM));
    const pid_t camera = SpawnChild({VINDREL_CAMSIM_BINARY, "--family", family, "--size", size, "--fps", fps,
                                     "--command-port", commandPort, "--tcp-port", tcpPort, "--udp-port", udpPort});
    if (camera < 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    // This gives the simulator time to open its ports before the first client connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> link{"--camera",     "127.0.0.1", "--family",   family,       "--command-port",
                                        commandPort,    "--stream-port", tcpPort,  "--udp-port", udpPort};
    // Each subcommand comes first, with the camera arguments after it.
    auto with = [&](std::vector<std::string> args) {
        args.insert(args.begin(), VINDREL_CAPTURE);
        args.insert(args.end(), link.begin(), link.end());
        return args;
    };

    // Probe and record run one after the other against the same simulator for the same seconds.
    const Finished probe = RunFor(with({"probe", "--seconds", seconds}));
    const Finished record = RunFor(with({"record", "--seconds", seconds, "-o", "bench.mp4"}));
    const double span = std::atof(seconds.c_str());
    std::printf("family %s %s at %s pictures/s, %s s:\n", family.c_str(), size.c_str(), fps.c_str(), seconds.c_str());
    std::printf("  record: %.1f%% of a core (%.2f s CPU in %.2f s, status %d)\n", 100 * record.cpu / record.wall,
                record.cpu, record.wall, record.status);
    std::printf("  probe (anchor: receive and decode only): %.1f%% of a core (%.2f s CPU in %.2f s, status %d)\n",
                100 * probe.cpu / probe.wall, probe.cpu, probe.wall, probe.status);
    // The extra is measured over the requested seconds, not the wall time. For example, 1.5 s
    // against 1.0 s over 10 s gives a ratio of 1.50 and adds 5.0%.
    std::printf("  record / probe CPU: %.2f; recording adds %.1f%% of a core\n", probe.cpu > 0 ? record.cpu / probe.cpu : 0,
                100 * (record.cpu - probe.cpu) / span);

    std::vector<double> photo;
    std::vector<double> bare;
    int photoStatus = 0;
    // Photo and --version runs alternate, so both meet similar conditions. The statuses are OR'd,
    // so any failure shows as non-zero.
    for (int i = 0; i < 7; ++i) {
        const Finished shot = RunFor(with({"photo", "--after", "0", "-o", "shot.jpg"}));
        photoStatus |= shot.status;
        photo.push_back(shot.wall);
        bare.push_back(RunFor({VINDREL_CAPTURE, "--version"}).wall);
    }
    std::printf("  photo --after 0: %.0f ms from start to written (median of 7, status %d); "
                "anchor --version: %.1f ms; ratio %.0f\n",
                1e3 * Median(photo), photoStatus, 1e3 * Median(bare), Median(photo) / Median(bare));

    ::kill(camera, SIGTERM);
    ::waitpid(camera, nullptr, 0);
    // The working directory is moved out of dir before dir is removed.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
