#pragma once

// vindrel-capture serve run in the background, and what its tests ask of it over loopback.
#include "camsim/CameraSimulator.h"
#include "capture/CaptureTestSupport.h"
#include "support/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;

inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// vindrel-capture serve running in the background until it is stopped (SIGTERM) or its object goes.
class Serving {
  public:
    Serving(const std::filesystem::path& folder, const std::vector<std::string>& args) : out_(folder / ".out"), err_(folder / ".err") {
        std::vector<std::string> all{VINDREL_CAPTURE, "serve"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& text : all)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Under the address sanitizer the program records whole stacks, so that the leak checker's
        // suppression of GLib's one allocation at load (made inside the library's constructor) can match.
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry)
            env.emplace_back(*entry);
        for (std::string& entry : env)
            if (entry.starts_with("ASAN_OPTIONS="))
                entry += ":fast_unwind_on_malloc=0";
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, VINDREL_CAPTURE, &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Serving() { Stop(); }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    // True once it printed its two addresses (or false when it ended first).
    bool WaitUntilServing(std::chrono::milliseconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = ReadText(out_);
            if (out.find("http://") != std::string::npos || out.find("https://") != std::string::npos)
                return true;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Stops it and returns its exit status.
    int Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        return exit_;
    }
    std::string out() const { return ReadText(out_); }
    pid_t pid() const { return pid_; }
    std::string err() const { return ReadText(err_); }

  private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    int exit_ = -1;
};

inline std::vector<std::string> CameraArgs(const camsim::SimOptions& o) {
    std::vector<std::string> args{"--camera", "127.0.0.1", "--family", std::to_string(o.family), "--command-port",
                                  std::to_string(o.commandPort)};
    if (o.family == 5 || o.family == 9)
        args.insert(args.end(), {"--stream-port", std::to_string(o.tcpPort)});
    else
        args.insert(args.end(), {"--udp-port", std::to_string(o.udpTargetPort)});
    return args;
}

struct Ports {
    std::string rtsp = std::to_string(FreePort(SOCK_STREAM));
    std::string http = std::to_string(FreePort(SOCK_STREAM));
    std::vector<std::string> Args() const { return {"--rtsp-port", rtsp, "--http-port", http}; }
    std::string Rtsp() const { return "rtsp://127.0.0.1:" + rtsp + "/camera"; }
    std::string Http(const std::string& path) const { return "http://127.0.0.1:" + http + "/" + path; }
};

// Whether status.json (asked with login, "user:password" or empty) told a picture size within 30 s, which it
// does once the first picture came: what a test asks of a picture is asked after it, never after a time
// that a loaded machine may overrun.
inline bool WaitForFirstPicture(const std::string& statusUrl, const std::string& login = "") {
    const std::regex size(R"("width":[1-9])");
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        if (std::regex_search(RunCommand("curl -s -m 2 " + (login.empty() ? "" : "--digest -u '" + login + "' ") +
                                         "'" + statusUrl + "'"),
                              size))
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A TCP connection to PORT on 127.0.0.1; -1 when it cannot be made.
inline int ConnectToLoopback(const std::string& port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Pictures in 3 s of the RTSP stream, decoded by ffmpeg; -1 when it reported an error or saw none. A read
// that failed is tried again, as players retry, and what ffmpeg said is printed so that a failure can be read.
inline int RtspPicturesIn3s(const std::string& url) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string out =
            RunCommand("timeout 20 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url +
                       "' -t 3 -f null - -progress pipe:1 2>&1 | grep -E '^frame=|rror|^[^=]*$'");
        std::smatch match;
        const size_t last = out.rfind("frame=");
        const std::string tail = last == std::string::npos ? "" : out.substr(last);
        if (out.find("rror") == std::string::npos && std::regex_search(tail, match, std::regex(R"(frame=(\d+))")) &&
            std::stoi(match[1]) > 0)
            return std::stoi(match[1]);
        std::cerr << "ffmpeg read of " << url << " (try " << attempt + 1 << ") ended with:\n" << out << "\n";
    }
    return -1;
}

// Whole JPEGs in a multipart stream: each part's Content-Length bytes start FF D8 and hold FF D9 (family 8
// pads its last piece, and the camera's bytes are served as they came).
inline int WholeJpegsIn(const std::string& stream, const std::string& boundary) {
    int whole = 0;
    size_t at = 0;
    const std::string mark = "--" + boundary + "\r\n";
    while ((at = stream.find(mark, at)) != std::string::npos) {
        const size_t length = stream.find("Content-Length: ", at);
        const size_t body = stream.find("\r\n\r\n", at);
        if (length == std::string::npos || body == std::string::npos)
            break;
        const size_t size = std::stoul(stream.substr(length + 16));
        const size_t begin = body + 4;
        if (begin + size > stream.size())
            break;
        const std::string_view part(stream.data() + begin, size);
        if (part.starts_with("\xFF\xD8") && part.find("\xFF\xD9") != std::string_view::npos)
            ++whole;
        at = begin + size;
    }
    return whole;
}

// Whether a server can listen on 127.0.0.2: Linux routes all of 127.0.0.0/8 to loopback, other systems may not.
inline bool CanListenOn127_0_0_2() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = inet_addr("127.0.0.2");
    const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(probe);
    return bound;
}

// A file of the tests' own that only its owner may read, as secrets must be.
inline void WritePrivate(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The HTTP status curl got for url ("000" when nothing answered); login is "user:password" or empty, given
// with Digest unless curl's options say otherwise (--basic), from the loopback address from.
inline std::string HttpStatus(const std::string& url, const std::string& login = "", const std::string& options = "",
                              const std::string& from = "127.0.0.1") {
    return RunCommand("curl -s -m 3 -o /dev/null -w '%{http_code}' --interface " + from + " " +
                      (login.empty() ? "" : "--digest -u '" + login + "' ") + options + " '" + url + "'");
}

