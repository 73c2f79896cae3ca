// vindrel-capture as a user runs it: its own process with no display, against the simulator on loopback.

#include "camera/CVideoClient.h"
#include "camsim/CameraSimulator.h"
#include "camsim/TestPattern.h"
#include "capture/CaptureTestSupport.h"
#include "platform/UniqueFd.h"
#include "support/CameraOnFixedPorts.h"
#include "support/FreePort.h"
#include "support/SilentTcpPort.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs vindrel-capture in `folder` without DISPLAY and WAYLAND_DISPLAY, in English unless `language`
// names the locale variables to set; after `after`, calls `meanwhile` with its process id when given.
Outcome RunCapture(const std::filesystem::path& folder, const std::vector<std::string>& args,
                   const std::function<void(pid_t)>& meanwhile, std::chrono::milliseconds after,
                   const std::vector<std::string>& language = {}) {
    std::vector<std::string> env = language;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=") && !text.starts_with("LANG") &&
            !text.starts_with("LC_"))
            env.push_back(text);
    }
    std::vector<char*> envp;
    for (std::string& text : env)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings{VINDREL_CAPTURE};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argStrings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    const std::filesystem::path outFile = folder / ".stdout";
    const std::filesystem::path errFile = folder / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, VINDREL_CAPTURE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Outcome run;
    if (spawned != 0)
        return run;
    if (meanwhile) {
        std::this_thread::sleep_for(after);
        meanwhile(pid);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.out = ReadText(outFile);
    run.err = ReadText(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return run;
}

Outcome RunCapture(const std::filesystem::path& folder, const std::vector<std::string>& args, int signal = 0,
                   std::chrono::milliseconds signalAfter = 0ms) {
    if (signal == 0)
        return RunCapture(folder, args, nullptr, 0ms);
    return RunCapture(folder, args, [signal](pid_t pid) { ::kill(pid, signal); }, signalAfter);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Photo {
    int width = 0;
    int height = 0;
    int64_t frameNumber = -1;
};

Photo ReadPhoto(const std::filesystem::path& file) {
    const std::string jpeg = ReadText(file);
    Photo photo;
    struct Destroyer {
        void operator()(void* handle) const { tjDestroy(handle); }
    };
    std::unique_ptr<void, Destroyer> decompressor(tjInitDecompress());
    int subsampling = 0;
    int colorspace = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (!decompressor || tjDecompressHeader3(decompressor.get(), data, jpeg.size(), &photo.width, &photo.height,
                                             &subsampling, &colorspace) != 0)
        return {};
    std::vector<uint8_t> bgra(static_cast<size_t>(photo.width) * photo.height * 4);
    if (tjDecompress2(decompressor.get(), data, jpeg.size(), bgra.data(), photo.width, photo.width * 4,
                      photo.height, TJPF_BGRA, 0) != 0)
        return {};
    photo.frameNumber = camsim::ReadFrameNumber(bgra.data(), photo.width * 4, photo.width, photo.height);
    return photo;
}

// The options that point the program at a simulator on loopback.
std::vector<std::string> CameraArgs(const camsim::CameraSimulator& sim, int family, uint16_t udpPort) {
    std::vector<std::string> args{"--camera", "127.0.0.1", "--family", std::to_string(family), "--command-port",
                                  std::to_string(sim.commandPort())};
    if (family == 5 || family == 9)
        args.insert(args.end(), {"--stream-port", std::to_string(sim.tcpPort())});
    else
        args.insert(args.end(), {"--udp-port", std::to_string(udpPort)});
    return args;
}

std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class CaptureProgramTest : public ::testing::Test {
  protected:
    ScratchFolders folders;
};

// A photo of each kind of stream decodes to the stream's size and is the picture --after asked for; a
// second photo to the same name gets its own file.
TEST_F(CaptureProgramTest, PhotoOfEachFamily) {
    for (const int family : {5, 6, 8, 9}) {
        SCOPED_TRACE("family " + std::to_string(family));
        camsim::SimOptions options;
        options.family = family;
        options.width = 320;
        options.height = 240;
        options.fps = 10;
        options.udpTargetPort = FreePort(SOCK_DGRAM);
        camsim::CameraSimulator sim(options);
        ASSERT_TRUE(sim.Start()) << sim.error();
        const auto camera = CameraArgs(sim, family, options.udpTargetPort);

        const Outcome first = RunCapture(folders.root, Join({"photo", "--after", "1", "-o", "shots/photo.jpg"}, camera));
        ASSERT_EQ(first.status, 0) << first.err;
        EXPECT_EQ(Lines(first.out), std::vector<std::string>{"shots/photo.jpg"});
        const Photo photo = ReadPhoto(folders.root / "shots/photo.jpg");
        EXPECT_EQ(photo.width, 320);
        EXPECT_EQ(photo.height, 240);
        // Pictures are numbered from 0 as the stream starts, 10 a second: the one after 1 s.
        EXPECT_GE(photo.frameNumber, 9);
        EXPECT_LE(photo.frameNumber, 20);

        const Outcome second = RunCapture(folders.root, Join({"photo", "--after", "0", "-o", "shots/photo.jpg"}, camera));
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(Lines(second.out), std::vector<std::string>{"shots/photo_2.jpg"});
        EXPECT_EQ(ReadPhoto(folders.root / "shots/photo_2.jpg").width, 320);
        std::filesystem::remove_all(folders.root / "shots");
    }
}

// Without -o the photo goes into the media folder under the usual name.
TEST_F(CaptureProgramTest, DemoPhotoGoesToTheMediaFolder) {
    const Outcome run = RunCapture(folders.root, {"photo", "--demo", "--after", "0", "--media", "pictures"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto files = FilesIn(folders.root / "pictures");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{"pictures/" + files[0].filename().string()});
    EXPECT_EQ(files[0].extension(), ".jpg");
    EXPECT_EQ(files[0].stem().string().size(), std::string("2026_06_15_041444").size());
    EXPECT_EQ(ReadPhoto(files[0]).width, 640);
}

std::string Probe(const std::filesystem::path& file, const std::string& entries) {
    return RunCommand("ffprobe -v error -select_streams v -show_entries " + entries + " -of default=nw=1 '" +
                      file.string() + "'");
}

// A timed recording, and recordings stopped by SIGINT and SIGTERM after 2 s, read back as the window's.
TEST_F(CaptureProgramTest, RecordEndsByTimeOrSignalWithAFinishedFile) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int signal;
        double low, high; // seconds recorded
    };
    const Case cases[] = {
        {"three seconds", {"--seconds", "3"}, 0, 2.5, 3.5},
        {"SIGINT after 2 s", {}, SIGINT, 1.0, 2.5},
        {"SIGTERM after 2 s", {}, SIGTERM, 1.0, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunCapture(folders.root, Join({"record", "--demo", "-o", "clip.mp4"}, c.args), c.signal, 2s);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << run.err;
        const auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        const std::filesystem::path file = lines[0];
        EXPECT_EQ(file, folders.root / "clip.mp4");
        const std::string stream = Probe(file, "stream=codec_name,width,height,avg_frame_rate");
        for (const char* expected : {"codec_name=h264", "width=640", "height=480", "avg_frame_rate=20/1"})
            EXPECT_NE(stream.find(expected), std::string::npos) << expected << " in\n" << stream;
        const double duration = std::stod("0" + RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                                           file.string() + "'"));
        EXPECT_GE(duration, c.low);
        EXPECT_LE(duration, c.high);
        // Nothing stays behind in the unfinished folder.
        EXPECT_TRUE(FilesIn(folders.temp / "vindrel/unfinished").empty());
        std::filesystem::remove(file);
    }
}

// On a terminal, record shows its time, size and rate once a second on standard error; elsewhere it keeps
// standard error for errors (the other record runs check that it stays empty).
TEST_F(CaptureProgramTest, RecordShowsProgressOnATerminal) {
    const UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master.valid());
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const std::string terminal = ::ptsname(master.get());
    std::vector<std::string> argStrings{VINDREL_CAPTURE, "record", "--demo", "--seconds", "2.5", "-o", "tty.mp4"};
    std::vector<char*> argv;
    for (std::string& text : argStrings)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folders.root.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, terminal.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VINDREL_CAPTURE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    std::string shown;
    char buffer[512];
    for (;;) {
        pollfd fd{master.get(), POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0)
            break;
        const ssize_t got = ::read(master.get(), buffer, sizeof buffer);
        if (got <= 0)
            break; // EIO once the program has closed the terminal
        shown.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("\rrecording 00:01  "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" pictures/s"), std::string::npos) << shown;
}

double SecondsOf(const std::filesystem::path& file) {
    return std::stod("0" + RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'"));
}

// Every line on standard error is the program's own, one per drop or return.
void ExpectDropLines(const std::string& err, const std::vector<std::string>& expected) {
    for (const std::string& line : Lines(err))
        EXPECT_TRUE(line.starts_with("vindrel-capture: Lost ") || line.starts_with("vindrel-capture: Pictures from ") ||
                    line.starts_with("vindrel-capture: Still no picture from "))
            << err;
    for (const std::string& text : expected)
        EXPECT_NE(err.find(text), std::string::npos) << text << " in\n" << err;
}

// A TCP camera that hangs up for 5 s during a timed recording is dialled again; the run ends at its time
// with status 0 and a file that plays for the whole of it, the gap filled with the last picture.
TEST_F(CaptureProgramTest, RecordGoesOnThroughACameraGap) {
    const camsim::SimOptions options = CameraOnFixedPorts(9, 20);
    camsim::CameraSimulator sim(options);
    ASSERT_TRUE(sim.Start()) << sim.error();
    bool back = false;
    const Outcome run = RunCapture(folders.root, Join({"record", "-o", "gap.mp4", "--seconds", "12"}, CameraArgs(sim, 9, 0)),
                                   [&](pid_t) {
                                       sim.Stop();
                                       std::this_thread::sleep_for(5s);
                                       back = sim.Start();
                                   },
                                   2s);
    ASSERT_TRUE(back) << sim.error();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out), std::vector<std::string>{(folders.root / "gap.mp4").string()});
    ExpectDropLines(run.err, {"vindrel-capture: Lost the family 9 camera at 127.0.0.1: it hung up; trying again in 1 s "
                              "(try 1)...\n",
                              "vindrel-capture: Pictures from the family 9 camera at 127.0.0.1 again after "});
    EXPECT_NEAR(SecondsOf(folders.root / "gap.mp4"), 12.0, 1.0);
}

// SIGINT or SIGTERM while the camera is gone, in a pause or while a try dials, ends the run within a
// moment with status 0 and the recording finished.
TEST_F(CaptureProgramTest, SignalWhileTheCameraIsGoneFinishesTheRecording) {
    struct Case {
        const char* name;
        int signal;
        std::chrono::milliseconds gone; // from the hang-up to the signal
        bool silentPort;                // the camera's port left answering no connection, so a try dials on
    };
    // The hang-up is seen within 0.1 s, then comes a pause of 1 s, then a try.
    const Case cases[] = {{"SIGINT in the pause", SIGINT, 500ms, false},
                          {"SIGTERM while dialling", SIGTERM, 2000ms, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const camsim::SimOptions options = CameraOnFixedPorts(9, 20);
        camsim::CameraSimulator sim(options);
        ASSERT_TRUE(sim.Start()) << sim.error();
        std::unique_ptr<SilentTcpPort> silent;
        std::chrono::steady_clock::time_point signalled;
        const Outcome run = RunCapture(folders.root, Join({"record", "-o", "gone.mp4"}, CameraArgs(sim, 9, 0)),
                                       [&](pid_t pid) {
                                           sim.Stop();
                                           if (c.silentPort)
                                               silent = std::make_unique<SilentTcpPort>(options.tcpPort);
                                           std::this_thread::sleep_for(c.gone);
                                           signalled = std::chrono::steady_clock::now();
                                           ::kill(pid, c.signal);
                                       },
                                       1500ms);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
        ASSERT_EQ(run.status, 0) << run.err;
        ExpectDropLines(run.err, {"Lost the family 9 camera at 127.0.0.1: it hung up; trying again in 1 s (try 1)...\n"});
        // Still in the first try: no line about it yet.
        if (c.silentPort) {
            EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        }
        const double seconds = 1.5 + std::chrono::duration<double>(c.gone).count();
        EXPECT_NEAR(SecondsOf(folders.root / "gone.mp4"), seconds, 1.0);
        std::filesystem::remove(folders.root / "gone.mp4");
    }
}

// frames of a UDP camera that goes silent for 2 s: the run waits for it, goes on with photos of the
// camera back (numbered from 0 again) and ends with its count.
TEST_F(CaptureProgramTest, FramesGoOnThroughACameraGap) {
    const camsim::SimOptions options = CameraOnFixedPorts(8, 20);
    camsim::CameraSimulator sim(options);
    ASSERT_TRUE(sim.Start()) << sim.error();
    bool back = false;
    const Outcome run = RunCapture(folders.root,
                                   Join({"frames", "--every", "0.5", "--dir", "lapse", "--count", "8"},
                                        CameraArgs(sim, 8, options.udpTargetPort)),
                                   [&](pid_t) {
                                       sim.Stop();
                                       std::this_thread::sleep_for(2s);
                                       back = sim.Start();
                                   },
                                   1500ms);
    ASSERT_TRUE(back) << sim.error();
    ASSERT_EQ(run.status, 0) << run.err;
    ExpectDropLines(run.err, {"Lost the family 8 camera at 127.0.0.1: no picture for 3 s; trying again in 1 s (try 1)...",
                              "Pictures from the family 8 camera at 127.0.0.1 again after "});
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_EQ(FilesIn(folders.root / "lapse").size(), 8u);
    std::vector<int64_t> numbers;
    for (const std::string& line : lines)
        numbers.push_back(ReadPhoto(folders.root / line).frameNumber);
    EXPECT_FALSE(std::is_sorted(numbers.begin(), numbers.end())) << "no photo of the camera back";
}

// frames: a given count exactly, and at a 0.5 s period until a signal, the expected count within one;
// every file a photo of its own.
TEST_F(CaptureProgramTest, FramesEverySoOften) {
    const Outcome counted = RunCapture(folders.root, {"frames", "--demo", "--every", "0.2", "--dir", "lapse", "--count", "3"});
    ASSERT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(Lines(counted.out).size(), 3u);
    EXPECT_EQ(FilesIn(folders.root / "lapse").size(), 3u);
    std::filesystem::remove_all(folders.root / "lapse");

    // The first photo comes once the stream runs, then one every 0.5 s: about 5 in 2.2 s.
    const Outcome signalled = RunCapture(folders.root, {"frames", "--demo", "--every", "0.5", "--dir", "lapse"}, SIGINT, 2200ms);
    ASSERT_EQ(signalled.status, 0) << signalled.err;
    const auto files = FilesIn(folders.root / "lapse");
    EXPECT_GE(files.size(), 4u);
    EXPECT_LE(files.size(), 6u);
    EXPECT_EQ(Lines(signalled.out).size(), files.size());
    for (const auto& file : files)
        EXPECT_EQ(ReadPhoto(file).width, 640) << file;
}

TEST_F(CaptureProgramTest, ProbeTellsWhatItFound) {
    const Outcome json = RunCapture(folders.root, {"probe", "--demo", "--json", "--seconds", "2"});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* expected : {"{\"adapter\":", "\"camera_address\":\"192.168.29.1\"",
                                 "\"camera\":\"640x480, encoded\"",
                                 "\"dialled_address\":\"127.0.0.1\"", "\"family\":8", "\"width\":640", "\"height\":480"})
        EXPECT_NE(json.out.find(expected), std::string::npos) << expected << " in " << json.out;
    const size_t rate = json.out.find("\"pictures_per_second\":");
    ASSERT_NE(rate, std::string::npos);
    const double fps = std::stod(json.out.substr(rate + 22));
    EXPECT_GT(fps, 15); // the demo camera sends 25
    EXPECT_LT(fps, 35);
    EXPECT_EQ(Lines(json.out).size(), 1u);

    const Outcome text = RunCapture(folders.root, {"probe", "--demo", "--seconds", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("family: 8\npicture: 640x480\n"), std::string::npos) << text.out;
}

// A failed probe --json still prints one JSON object, with the error and the exit status, for scripts.
TEST_F(CaptureProgramTest, ProbeJsonTellsItsFailure) {
    const std::string closedTcp = std::to_string(FreePort(SOCK_STREAM));
    const std::string closedUdp = std::to_string(FreePort(SOCK_DGRAM));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"refused connection",
         {"--camera", "127.0.0.1", "--family", "9", "--stream-port", closedTcp, "--command-port", closedUdp},
         4, "Connection to the family 9 camera at 127.0.0.1 failed after 6 attempts"},
        {"bad option", {"--seconds", "x"}, 2, "--seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunCapture(folders.root, Join({"probe", "--json"}, c.args));
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_TRUE(lines[0].starts_with("{\"error\":\"")) << lines[0];
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(",\"status\":" + std::to_string(c.status) + "}")) << lines[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// A recording an earlier run left unfinished is recovered by the next record into the folder where that
// run's recordings go (the media folder, or the folder of -o), said on standard error and listed with the
// files written.
TEST_F(CaptureProgramTest, RecordTellsTheRecordingsItRecovered) {
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path folder;
        std::filesystem::path untouched;
    };
    const Case cases[] = {
        {{"--media", "media"}, "media", "clips"},
        {{"-o", "clips/door.mp4"}, "clips", "media"},
    };
    const std::filesystem::path unfinished = folders.temp / "vindrel/unfinished";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::create_directories(unfinished);
        std::filesystem::permissions(unfinished, std::filesystem::perms::owner_all);
        ASSERT_TRUE(WriteUnfinished(unfinished / "left.mp4", 25));
        const Outcome run = RunCapture(folders.root, Join({"record", "--demo", "--seconds", "1"}, c.args));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::filesystem::path recovered = std::filesystem::absolute(folders.root / c.folder / "left.mp4");
        EXPECT_NE(run.err.find("Recovered 1 recording left unfinished by an earlier run: " + recovered.string()),
                  std::string::npos)
            << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(std::filesystem::path(lines[0]), recovered);
        EXPECT_TRUE(std::filesystem::exists(lines[0]));
        // The new recording beside it, relative to the run's folder as --media and -o were.
        EXPECT_EQ((folders.root / lines[1]).parent_path(), folders.root / c.folder);
        EXPECT_TRUE(std::filesystem::exists(folders.root / lines[1]));
        EXPECT_FALSE(std::filesystem::exists(folders.root / c.untouched));
        std::filesystem::remove_all(folders.root / c.folder);
    }
}

// A recording cut short by a kill is finished as far as it reads; what the libraries say of the
// damage is no concern of the user's, whose standard error holds only the program's own lines.
TEST_F(CaptureProgramTest, RecoveringADamagedRecordingSaysOnlyItsOwnWords) {
    const std::filesystem::path unfinished = folders.temp / "vindrel/unfinished";
    std::filesystem::create_directories(unfinished);
    std::filesystem::permissions(unfinished, std::filesystem::perms::owner_all);
    const std::filesystem::path damaged = unfinished / "damaged.mp4";
    ASSERT_TRUE(WriteUnfinished(damaged, 50));
    std::string bytes = ReadText(damaged);
    ASSERT_GT(bytes.size(), 4000u);
    bytes.resize(bytes.size() * 7 / 10); // cut inside a fragment, as a kill leaves it
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;

    const Outcome run = RunCapture(folders.root, {"record", "--demo", "--seconds", "1", "--media", "media"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& line : Lines(run.err))
        EXPECT_TRUE(line.starts_with("vindrel-capture: ")) << line;
    EXPECT_NE(run.err.find("damaged.mp4"), std::string::npos) << run.err;
}

// record --record-size camera keeps an H.264 camera's size and stream, and a JPEG camera's size with its
// rate; probe says what each choice would record.
TEST_F(CaptureProgramTest, RecordAtTheCamerasSize) {
    for (const int family : {5, 9}) {
        SCOPED_TRACE("family " + std::to_string(family));
        camsim::SimOptions options;
        options.family = family;
        options.width = 800;
        options.height = 600;
        camsim::CameraSimulator sim(options);
        ASSERT_TRUE(sim.Start()) << sim.error();
        const auto camera = CameraArgs(sim, family, 0);

        const Outcome probe = RunCapture(folders.root, Join({"probe", "--json", "--seconds", "1"}, camera));
        ASSERT_EQ(probe.status, 0) << probe.err;
        const std::string expected = std::string("\"record_size\":{\"640x480\":\"640x480, 20 pictures per second\",") +
                                     "\"camera\":\"800x600, " + (family == 5 ? "the camera's own H.264" : "encoded") +
                                     "\"}}";
        EXPECT_NE(probe.out.find(expected), std::string::npos) << probe.out;

        const Outcome run =
            RunCapture(folders.root, Join({"record", "--seconds", "3", "--record-size", "camera", "-o", "big.mp4"}, camera),
                       nullptr, 0ms, {"VINDREL_DEBUG=1"});
        ASSERT_EQ(run.status, 0) << run.err;
        // The camera's own units go into the file undecoded; a JPEG camera's pictures are decoded by the
        // recording itself, to be encoded: the stream decodes nothing for either.
        EXPECT_NE(run.err.find("Pictures so far: 0 decoded"), std::string::npos) << run.err;
        const Mp4Contents mp4 = ReadMp4(folders.root / "big.mp4");
        EXPECT_EQ(mp4.width, 800);
        EXPECT_EQ(mp4.height, 600);
        // 25 pictures a second as the camera sent them (the H.264 file from its first key picture on).
        EXPECT_GE(mp4.samples.size(), family == 5 ? 40u : 60u);
        std::filesystem::remove(folders.root / "big.mp4");
    }
}

// A family-5 camera of FFmpeg-made H.264 units on 127.0.0.1: each connection gets the stream from its start, one
// access unit every 40 ms, until the camera is destroyed.
class UnitsCamera {
  public:
    explicit UnitsCamera(std::vector<std::vector<uint8_t>> units) : units_(std::move(units))
    {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~UnitsCamera()
    {
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return port_; }

  private:
    void Serve()
    {
        while (!stop_) {
            pollfd waiting{listener_.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) != 1)
                continue;
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            auto next = std::chrono::steady_clock::now();
            for (size_t i = 0; i < units_.size() && client.valid() && !stop_; ++i) {
                if (::send(client.get(), units_[i].data(), units_[i].size(), MSG_NOSIGNAL) < 0)
                    break;
                next += 40ms;
                std::this_thread::sleep_until(next);
            }
        }
    }

    std::vector<std::vector<uint8_t>> units_;
    UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A camera's own H.264 recorded for --seconds: the file holds the camera's pictures exactly, in their order,
// B-frames and all, from the camera's first key picture (the stream's first picture, though the recording
// began after it); it plays from the moment the recording began, for the seconds asked.
TEST_F(CaptureProgramTest, RecordOfACamerasH264BeginsAtItsFirstKeyPictureAndLastsTheSecondsAsked) {
    const std::filesystem::path source = MakeH264(folders.root, "camera.h264", 200, 25, true);
    UnitsCamera camera(SplitAccessUnits(ReadBytes(source)));
    const Outcome run = RunCapture(folders.root, {"record", "--record-size", "camera", "--seconds", "4", "-o",
                                                  "own.mp4", "--camera", "127.0.0.1", "--family", "5",
                                                  "--stream-port", std::to_string(camera.port()), "--command-port",
                                                  std::to_string(FreePort(SOCK_DGRAM))});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::filesystem::path file = folders.root / "own.mp4";
    const double duration = std::stod("0" + RunCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" +
                                                       file.string() + "'"));
    EXPECT_GE(duration, 3.9);
    EXPECT_LE(duration, 4.6);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -v error -i '" + file.string() +
                         "' -fps_mode passthrough -enc_time_base -1 -f null - 2>&1"),
              "");
    const std::vector<std::string> cameraPictures = PictureMd5s(source);
    const std::vector<std::string> recorded = PictureMd5s(file, Pictures::Held);
    const std::vector<std::string> played = PictureMd5s(file);
    ASSERT_GE(played.size(), 95u);
    ASSERT_GE(recorded.size(), played.size());
    // The last few may lack a picture that the parser still held when the recording ended.
    for (size_t i = 0; i + 4 < recorded.size(); ++i)
        EXPECT_EQ(recorded[i], cameraPictures[i]) << "picture " << i;
    // A player shows the last of them, from the start on.
    EXPECT_TRUE(std::equal(played.begin(), played.end(), recorded.end() - static_cast<ptrdiff_t>(played.size())));
    const std::vector<double> times = PresentationTimes(file);
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end(), std::greater_equal<double>()), times.end())
        << "a picture's presentation time goes backwards";
}

// An H.264 camera made by FFmpeg, streaming over TCP on loopback as a family-5 camera streams, until it is
// stopped: testsrc2 encoded live at 25 pictures a second (ffmpegArgs choose how), or, with file, the
// units of that encoding made first into file and then streamed at their pace.
class FfmpegH264Camera {
  public:
    explicit FfmpegH264Camera(const std::string& ffmpegArgs, const std::filesystem::path& file = {})
        : port_(FreePort(SOCK_STREAM)) {
        const std::string encoded = "-f lavfi -i testsrc2=size=320x240:rate=25 " + ffmpegArgs;
        std::string input = "-re " + encoded;
        if (!file.empty()) {
            if (RunCommand("ffmpeg -nostdin -v error " + encoded + " -f h264 -y '" + file.string() + "' 2>&1") != "")
                return;
            input = "-re -f h264 -i '" + file.string() + "' -c copy";
        }
        const std::string command = "exec ffmpeg -nostdin -loglevel quiet " + input + " -f h264 'tcp://127.0.0.1:" +
                                    std::to_string(port_) + "?listen=1'";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            pid_ = -1;
        for (int i = 0; i < 100 && pid_ > 0 && !Listening(); ++i)
            std::this_thread::sleep_for(50ms);
    }
    ~FfmpegH264Camera() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return pid_ > 0; }
    std::vector<std::string> Args() const {
        return {"--camera", "127.0.0.1", "--family", "5", "--command-port", std::to_string(FreePort(SOCK_DGRAM)),
                "--stream-port", std::to_string(port_)};
    }

  private:
    // Whether /proc/net/tcp has a socket that listens (state 0A) on 127.0.0.1:port.
    bool Listening() const {
        char local[32];
        std::snprintf(local, sizeof local, "0100007F:%04X 00000000:0000 0A", port_);
        return ReadText("/proc/net/tcp").find(local) != std::string::npos;
    }
    uint16_t port_;
    pid_t pid_ = -1;
};

// A High 10 camera: recorded at its own size as it came, with nothing decoded, every picture as FFmpeg
// made it; the window's pictures cannot show it, and probe and a 640x480 recording say which profile it is.
TEST_F(CaptureProgramTest, HighTenIsRecordedAsSentAndToldWhereItCannotBeShown) {
    const std::filesystem::path source = folders.root / "high10.h264";
    const std::string highTen = "-frames:v 250 -c:v libx264 -pix_fmt yuv420p10le -g 25 -bf 0";
    FfmpegH264Camera camera(highTen, source);
    ASSERT_TRUE(camera.ready());
    const Outcome run = RunCapture(
        folders.root, Join({"record", "--seconds", "3", "--record-size", "camera", "-o", "high10.mp4"}, camera.Args()),
        nullptr, 0ms, {"VINDREL_DEBUG=1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Pictures so far: 0 decoded"), std::string::npos) << run.err;
    const std::filesystem::path recording = folders.root / "high10.mp4";
    EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=profile,pix_fmt -of default=nw=1 '" +
                         recording.string() + "'"),
              "profile=High 10\npix_fmt=yuv420p10le\n");
    // The recording's pictures are a run of the source's, from one of its key pictures on.
    const std::vector<std::string> sent = PictureMd5s(source);
    const std::vector<std::string> recorded = PictureMd5s(recording);
    ASSERT_GE(recorded.size(), 40u);
    const auto first = std::find(sent.begin(), sent.end(), recorded.front());
    ASSERT_NE(first, sent.end());
    ASSERT_LE(recorded.size(), static_cast<size_t>(sent.end() - first));
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), first));

    const std::string told = "pictures from the family 5 camera at 127.0.0.1 are H.264 High 10 with 10 bits a sample, "
                             "which cannot be shown: only 8-bit pictures can";
    for (const char* command : {"probe", "record"}) {
        SCOPED_TRACE(command);
        FfmpegH264Camera again(highTen);
        ASSERT_TRUE(again.ready());
        const Outcome refused = RunCapture(folders.root, Join({command, "--timeout", "2"}, again.Args()));
        EXPECT_EQ(refused.status, 5) << refused.err;
        EXPECT_EQ(refused.err, "vindrel-capture: " + told + "\n");
    }
}

bool IsSegmentName(const std::filesystem::path& file) {
    static const std::regex name(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.mp4)");
    return std::regex_match(file.filename().string(), name);
}

// The files in folder in name order, which is the order they were recorded.
std::vector<std::filesystem::path> SortedFilesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files = FilesIn(folder);
    std::sort(files.begin(), files.end());
    return files;
}

// A camera's own H.264 with a key picture every second, recorded in 4 s segments: each segment is a playable
// file named by its start, printed as it is saved, and together they hold the camera's pictures in order, none
// lost and none twice at the cuts.
TEST_F(CaptureProgramTest, SegmentsOfACamerasH264JoinWithoutAGapOrARepeat) {
    const std::filesystem::path source = folders.root / "source.h264";
    FfmpegH264Camera camera("-frames:v 750 -c:v libx264 -g 25 -bf 0", source);
    ASSERT_TRUE(camera.ready());
    const Outcome run = RunCapture(
        folders.root,
        Join({"record", "--record-size", "camera", "--segment", "4", "--seconds", "13", "--dir", "clips"},
             camera.Args()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.empty()) << run.err;
    const std::vector<std::filesystem::path> files = SortedFilesIn(folders.root / "clips");
    ASSERT_GE(files.size(), 3u);
    std::vector<std::filesystem::path> printed;
    for (const std::string& line : Lines(run.out))
        printed.push_back(std::filesystem::absolute(folders.root / line));
    EXPECT_EQ(printed, files);
    const std::vector<std::string> sent = PictureMd5s(source);
    std::vector<std::string> recorded;
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(IsSegmentName(file));
        EXPECT_EQ(Probe(file, "stream=codec_name,width,height"), "codec_name=h264\nwidth=320\nheight=240\n");
        const std::vector<std::string> pictures = PictureMd5s(file);
        // Cut at the first key picture after 4 s, 25 pictures a second; the last ends with the run.
        if (file != files.back()) {
            EXPECT_GE(pictures.size(), 75u);
            EXPECT_LE(pictures.size(), 150u);
        }
        recorded.insert(recorded.end(), pictures.begin(), pictures.end());
    }
    ASSERT_FALSE(recorded.empty());
    const auto first = std::find(sent.begin(), sent.end(), recorded.front());
    ASSERT_NE(first, sent.end());
    ASSERT_LE(recorded.size(), static_cast<size_t>(sent.end() - first));
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), first));
}

// --keep-for deletes this program's recordings older than the time, each told on standard error; a file of
// another name and a recent recording stay.
TEST_F(CaptureProgramTest, SegmentsDeleteOnlyTheirOwnOldRecordings) {
    const std::filesystem::path clips = folders.root / "clips";
    std::filesystem::create_directories(clips);
    const auto tenDaysAgo = std::filesystem::file_time_type::clock::now() - 240h;
    for (const char* name : {"2026-11-01_08-00-00.mp4", "2026_11_02_080000.mp4", "holiday.mp4", "2026-12-13_08-00-00.mp4"}) {
        std::ofstream(clips / name) << "recorded";
        if (name != std::string("2026-12-13_08-00-00.mp4"))
            std::filesystem::last_write_time(clips / name, tenDaysAgo);
    }
    const Outcome run = RunCapture(
        folders.root, {"record", "--demo", "--segment", "2", "--seconds", "3", "--keep-for", "7d", "--dir", "clips"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "vindrel-capture: deleted 2026-11-01_08-00-00.mp4: older than 7d\n"
                       "vindrel-capture: deleted 2026_11_02_080000.mp4: older than 7d\n");
    EXPECT_FALSE(std::filesystem::exists(clips / "2026-11-01_08-00-00.mp4"));
    EXPECT_FALSE(std::filesystem::exists(clips / "2026_11_02_080000.mp4"));
    EXPECT_TRUE(std::filesystem::exists(clips / "holiday.mp4"));
    EXPECT_TRUE(std::filesystem::exists(clips / "2026-12-13_08-00-00.mp4"));
    EXPECT_GE(Lines(run.out).size(), 2u) << run.out;

    // A disk that cannot keep the free space asked for, with nothing of ours left to delete, stops the
    // recording with its own status.
    const Outcome full = RunCapture(folders.root, {"record", "--demo", "--segment", "2", "--seconds", "3",
                                                   "--keep-free", "1000000T", "--dir", "full"});
    EXPECT_EQ(full.status, 9) << full.err;
    EXPECT_NE(full.err.find("less than 1000000T free, and no older recording is left to delete"), std::string::npos)
        << full.err;
}

// A disk that fills while segments are recorded: this program's own segments are deleted first, then the
// recording stops with its file saved and its own status; another program's file stays. The disk is checked
// after each segment, and every few seconds within a long one.
TEST_F(CaptureProgramTest, ADiskThatFillsStopsTheSegmentsWithTheLastSaved) {
    const std::filesystem::path small = folders.root / "small";
    if (!folders.MountTmpfs(small, 16 << 20))
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::filesystem::path unfinished = folders.temp / "vindrel/unfinished";
    struct Case {
        const char* segment;
        bool afterASegment; // fill the disk once a segment is saved, else once the first is being written
    };
    for (const Case c : {Case{"2", true}, Case{"60", false}}) {
        SCOPED_TRACE(c.segment);
        const Outcome run = RunCapture(
            folders.root, {"record", "--demo", "--segment", c.segment, "--keep-free", "8M", "--dir", "small"},
            [&](pid_t) {
                for (int i = 0; i < 400; ++i) {
                    if (c.afterASegment ? !ReadText(folders.root / ".stdout").empty() : !FilesIn(unfinished).empty())
                        break;
                    std::this_thread::sleep_for(25ms);
                }
                std::ofstream(small / "filler.bin") << std::string(10 << 20, 'x');
            },
            0ms);
        EXPECT_EQ(run.status, 9) << run.err;
        EXPECT_NE(run.err.find("less than 8M free, and no older recording is left to delete"), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("the oldest recording, to keep 8M free") != std::string::npos, c.afterASegment)
            << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_FALSE(lines.empty()) << run.err;
        EXPECT_EQ(Probe(folders.root / lines.back(), "stream=codec_name"), "codec_name=h264\n");
        EXPECT_TRUE(std::filesystem::exists(small / "filler.bin"));
        for (const std::filesystem::path& file : FilesIn(small))
            std::filesystem::remove(file);
    }
}

// A run killed during its second segment leaves the first as it was saved; the next run finishes the second
// into the folder and names it.
TEST_F(CaptureProgramTest, KilledSegmentIsRecoveredAndTheOnesBeforeStayAsSaved) {
    const std::filesystem::path clips = folders.root / "clips";
    const std::filesystem::path unfinished = folders.temp / "vindrel/unfinished";
    std::filesystem::path first;
    std::string firstBytes;
    const Outcome killed = RunCapture(
        folders.root, {"record", "--demo", "--segment", "3", "--dir", "clips"},
        [&](pid_t pid) {
            // Until the first segment is printed and the second holds a few flushed fragments.
            for (int i = 0; i < 400; ++i) {
                const std::vector<std::string> lines = Lines(ReadText(folders.root / ".stdout"));
                if (first.empty() && !lines.empty()) {
                    first = folders.root / lines[0];
                    firstBytes = ReadText(first);
                }
                std::error_code error;
                const std::vector<std::filesystem::path> writing = first.empty() ? std::vector<std::filesystem::path>{}
                                                                                 : FilesIn(unfinished);
                if (writing.size() == 1 && std::filesystem::file_size(writing[0], error) > 40000)
                    break;
                std::this_thread::sleep_for(25ms);
            }
            ::kill(pid, SIGKILL);
        },
        0ms);
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    ASSERT_FALSE(first.empty()) << killed.err;
    ASSERT_EQ(FilesIn(unfinished).size(), 1u);
    const std::filesystem::path second = clips / FilesIn(unfinished)[0].filename();
    EXPECT_TRUE(IsSegmentName(second));

    const Outcome next =
        RunCapture(folders.root, {"record", "--demo", "--segment", "3", "--seconds", "1", "--dir", "clips"});
    ASSERT_EQ(next.status, 0) << next.err;
    const std::vector<std::string> lines = Lines(next.out);
    ASSERT_GE(lines.size(), 2u) << next.out;
    EXPECT_EQ(std::filesystem::path(lines[0]), std::filesystem::absolute(second));
    EXPECT_EQ(Probe(second, "stream=codec_name"), "codec_name=h264\n");
    EXPECT_GE(PictureMd5s(second).size(), 5u);
    EXPECT_EQ(ReadText(first), firstBytes);
}

// A camera with 10 s between key pictures, joined in the middle of a group: its units are waited for past
// the timeout, with a line that says so, and the recording starts at its key picture.
TEST_F(CaptureProgramTest, RecordWaitsForTheFirstKeyPictureOfALongGroup) {
    // The first second's pictures never leave: the stream begins 9 s before its next key picture.
    FfmpegH264Camera camera("-c:v libx264 -g 250 -bf 0 -bsf:v 'noise=drop=lt(n\\,25)'");
    ASSERT_TRUE(camera.ready());
    const Outcome run = RunCapture(folders.root, Join({"record", "--timeout", "3", "--seconds", "2", "-o", "long.mp4"},
                                                      camera.Args()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "vindrel-capture: waiting for the first key picture from the family 5 camera at 127.0.0.1: "
                       "the pictures before it cannot be shown\n");
    EXPECT_GE(ReadMp4(folders.root / "long.mp4").samples.size(), 30u);
}

// A camera whose stream holds no picture, only SEI units, 25 a second: told for what it is, not as a camera
// that went silent.
TEST_F(CaptureProgramTest, StreamWithoutPicturesIsToldForWhatItIs) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const UniqueFd listening(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::atomic<bool> stop{false};
    std::thread camera([&] {
        const UniqueFd client(::accept(listener, nullptr, nullptr));
        // User data unregistered: a start code, the SEI header, payload type 5 of 20 bytes, a 16-byte UUID and
        // 4 bytes, then the stop bit.
        std::vector<uint8_t> sei{0, 0, 0, 1, 6, 5, 20};
        sei.insert(sei.end(), 16, 0x11);
        sei.insert(sei.end(), {'v', 'i', 'n', 'd', 0x80});
        while (!stop && client.valid() &&
               ::send(client.get(), sei.data(), sei.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sei.size()))
            std::this_thread::sleep_for(40ms);
    });
    const Outcome run =
        RunCapture(folders.root, {"record", "--camera", "127.0.0.1", "--family", "5", "--command-port",
                                  std::to_string(FreePort(SOCK_DGRAM)), "--stream-port",
                                  std::to_string(ntohs(address.sin_port)), "--timeout", "4"});
    stop = true;
    ::shutdown(listener, SHUT_RDWR);
    camera.join();
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.err, "vindrel-capture: data arrives from the family 5 camera at 127.0.0.1 but no picture: none of "
                       "what it sends is video\n");
}

// Each kind of failure has its status and a one-line message on standard error.
// A signal while the first connection is still being tried ends record and photo at once, as interrupted.
TEST_F(CaptureProgramTest, SignalWhileConnectingEndsTheRun) {
    SilentTcpPort silent;
    const std::string silentTcp = std::to_string(silent.port());
    const std::string closedUdp = std::to_string(FreePort(SOCK_DGRAM));
    for (const char* command : {"record", "photo"}) {
        SCOPED_TRACE(command);
        const auto started = std::chrono::steady_clock::now();
        const Outcome run = RunCapture(folders.root,
                                       {command, "--camera", "127.0.0.1", "--family", "9", "--stream-port", silentTcp,
                                        "--command-port", closedUdp},
                                       SIGINT, 1000ms);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("interrupted while connecting"), std::string::npos) << run.err;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 4000ms) << "six attempts at a silent camera take about 7 s";
    }
}

TEST_F(CaptureProgramTest, EachFailureHasItsStatus) {
    std::ofstream(folders.root / "plain") << "a file, not a folder";
    camsim::SimOptions tooWide;
    tooWide.family = 9;
    tooWide.width = 4098;
    tooWide.height = 160;
    tooWide.fps = 5;
    camsim::CameraSimulator wide(tooWide);
    ASSERT_TRUE(wide.Start()) << wide.error();
    const std::string closedTcp = std::to_string(FreePort(SOCK_STREAM));
    const std::string closedUdp = std::to_string(FreePort(SOCK_DGRAM));
    const std::string quietUdp = std::to_string(FreePort(SOCK_DGRAM));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"refused connection",
         {"photo", "--camera", "127.0.0.1", "--family", "9", "--stream-port", closedTcp, "--command-port", closedUdp},
         4, "Connection to the family 9 camera at 127.0.0.1 failed after 6 attempts"},
        {"silent camera",
         {"photo", "--camera", "127.0.0.1", "--family", "8", "--udp-port", quietUdp, "--command-port", closedUdp,
          "--after", "0", "--timeout", "1"},
         5, "no picture from the family 8 camera at 127.0.0.1 within 1 s"},
        // record and frames wait through a camera's drops, but not for the first picture.
        {"silent camera to record",
         {"record", "--camera", "127.0.0.1", "--family", "8", "--udp-port", quietUdp, "--command-port", closedUdp,
          "--timeout", "1"},
         5, "no picture from the family 8 camera at 127.0.0.1 within 1 s"},
        {"silent camera for frames",
         {"frames", "--camera", "127.0.0.1", "--family", "8", "--udp-port", quietUdp, "--command-port", closedUdp,
          "--every", "1", "--dir", "lapse", "--timeout", "1"},
         5, "no picture from the family 8 camera"},
        // Pictures that arrive but cannot be shown are not a silent camera.
        {"pictures too large", Join({"photo", "--after", "0", "--timeout", "2"}, CameraArgs(wide, 9, 0)), 5,
         "pictures from the family 9 camera at 127.0.0.1 are 4098x160, larger than the 4096x4096 "
         "that can be shown"},
        {"photo into a file's place", {"photo", "--demo", "--media", "plain/sub"}, 6, "The photo was not saved"},
        {"photo named under a file", {"photo", "--demo", "-o", "plain/x.jpg"}, 6, "The photo was not saved"},
        {"record into a file's place", {"record", "--demo", "--media", "plain"}, 6, "could not start"},
        {"frames into a file's place", {"frames", "--demo", "--every", "1", "--dir", "plain"}, 6, "not saved"},
        {"unknown option", {"photo", "--seconds", "3"}, 2, "photo: no option --seconds here"},
        {"no command", {}, 2, "a command is needed"},
        {"unknown record size", {"record", "--demo", "--record-size", "720p"}, 2,
         "--record-size must be camera or 640x480, not '720p'"},
        {"record size of a photo", {"photo", "--demo", "--record-size", "camera"}, 2, "no option --record-size here"},
        {"family without camera", {"record", "--family", "8"}, 2, "--camera and --family go together"},
        {"frames without a folder", {"frames", "--demo", "--every", "1"}, 2, "--every and --dir are needed"},
        {"no period", {"frames", "--demo", "--every", "0", "--dir", "d"}, 2, "--every needs more than 0"},
        {"camera by name", {"photo", "--camera", "cam.local", "--family", "8"}, 2, "needs an IPv4 address"},
        {"unknown family", {"photo", "--camera", "127.0.0.1", "--family", "7"}, 2, "must be 5, 6, 8 or 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome run = RunCapture(folders.root, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_TRUE(FilesIn(folders.root / "media").empty());
}

// Discovery on this machine's own adapters, when they lead to no camera (the usual case on a build
// machine; where they would lead to a real camera the case is skipped, so that no test dials one).
TEST_F(CaptureProgramTest, NoCameraOnTheSystemAdapters) {
    {
        CVideoClient client;
        client.FindCamera();
        if (client.family != -1)
            GTEST_SKIP() << "this machine is on a camera network";
    }
    const Outcome run = RunCapture(folders.root, {"photo"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("No camera found"), std::string::npos) << run.err;
}

// The desktop's language chooses the catalogue, also where its locale is not generated (as on most build
// machines).
TEST_F(CaptureProgramTest, MessagesInTheDesktopsLanguage) {
    struct Case {
        std::vector<std::string> language;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"LANG=de_DE.UTF-8"}, {"photo", "--camera", "127.0.0.1", "--family", "7"},
         "vindrel-capture: photo: --family muss 5, 6, 8 oder 9 sein, nicht '7' (siehe vindrel-capture --help)\n"},
        {{"LC_ALL=fr_FR.UTF-8", "LANG=de_DE.UTF-8"}, {"frames", "--demo", "--every", "1"},
         "vindrel-capture: frames: --every et --dir sont nécessaires (voir vindrel-capture --help)\n"},
        {{"LANG=C.UTF-8", "LANGUAGE=es"}, {"shoot"},
         "vindrel-capture: orden desconocida 'shoot' (probe, photo, record, frames, serve o webcam) (véase "
         "vindrel-capture --help)\n"},
        {{"LC_MESSAGES=zh_CN.UTF-8"}, {"photo", "--count", "2"},
         "vindrel-capture: photo: 此处没有选项 --count（参见 vindrel-capture photo --help）（参见 vindrel-capture "
         "--help）\n"},
        {{"LANG=C"}, {"photo", "--camera", "cam.local", "--family", "8"},
         "vindrel-capture: photo: --camera needs an IPv4 address, not 'cam.local' (see vindrel-capture --help)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language.front());
        const Outcome run = RunCapture(folders.root, c.args, nullptr, 0ms, c.language);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, c.message);
    }
}

TEST_F(CaptureProgramTest, HelpForEachCommand) {
    for (const std::string command : {"", "probe", "photo", "record", "frames", "serve", "webcam"}) {
        SCOPED_TRACE(command);
        const Outcome run = RunCapture(folders.root, command.empty() ? std::vector<std::string>{"--help"}
                                                                 : std::vector<std::string>{command, "--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with("Usage: vindrel-capture " + (command.empty() ? "COMMAND" : command)))
            << run.out;
        EXPECT_NE(run.out.find("Exit status"), std::string::npos);
    }
}

} // namespace
