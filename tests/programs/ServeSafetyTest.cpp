// vindrel-capture serve against what would read the camera from elsewhere or take it from the others: a
// request naming another site (DNS rebinding), request bodies, connections that never finish a request,
// and one connection setting up session after session. Real clients on loopback: curl, ffmpeg and raw
// sockets for what no client sends.
#include "programs/ServeSupport.h"
#include "support/CameraOnFixedPorts.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cerrno>
#include <filesystem>
#include <map>

namespace {

// One request on an RTSP connection and the head of its answer ("" when the connection ended first).
std::string RtspAsk(int fd, const std::string& request) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return "";
    std::string answer;
    char buffer[4096];
    while (answer.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return "";
        answer.append(buffer, static_cast<size_t>(n));
    }
    std::string head = answer.substr(0, answer.find("\r\n\r\n"));
    std::smatch length;
    if (std::regex_search(head, length, std::regex(R"(Content-Length: (\d+))"))) {
        size_t left = std::stoul(length[1]) - (answer.size() - head.size() - 4);
        while (left > 0) {
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, left), 0);
            if (n <= 0)
                break;
            left -= static_cast<size_t>(n);
        }
    }
    return head;
}

// An RTSP connection whose reads give up after 10 s.
int RtspConnection(const std::string& port) {
    const int fd = ConnectToLoopback(port);
    const timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// The resident memory of a process in kB.
long ResidentKb(pid_t pid) {
    const std::string status = ReadText("/proc/" + std::to_string(pid) + "/status");
    std::smatch rss;
    return std::regex_search(status, rss, std::regex(R"(VmRSS:\s+(\d+))")) ? std::stol(rss[1]) : -1;
}

// Whether the server has closed the connection: a read finds its end (or a reset) within the time given.
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::poll(&p, 1, 100) > 0) {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
        }
    }
    return false;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

class ServeSafetyTest : public ::testing::Test {
  protected:
    ScratchFolders folders;
};

} // namespace

// A page of another site that has its name point at this computer asks with that name: 403 and nothing of
// the camera, on every path and over RTSP. Every name of this computer and one the user allowed get the
// picture, with headers that keep other sites' pages from reading, framing or caching it.
TEST_F(ServeSafetyTest, OnlyThisServersNamesAreAnswered) {
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()),
                                       {"--allow-host", "Camera.Home", "--allow-origin", "HTTPS://home.example/"}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    const auto status = [&](const std::string& host, const std::string& path) {
        return RunCommand("curl -s -m 5 -o /dev/null -w '%{http_code}' -H 'Host: " + host + "' " + ports.Http(path));
    };
    const std::vector<std::string> foreign{"attacker.example:" + ports.http, "attacker.example",
                                           "localhost.attacker.example:" + ports.http, "127.0.0.1.nip.example",
                                           "camera.home.attacker.example", "localhost:" + ports.http + "@attacker.example"};
    for (const std::string& host : foreign) {
        SCOPED_TRACE(host);
        for (const char* path : {"", "snapshot.jpg", "stream.mjpeg", "status.json"})
            EXPECT_EQ(status(host, path), "403") << path;
    }
    const std::string own = Trimmed(RunCommand("hostname"));
    const std::vector<std::string> named{"localhost:" + ports.http, "127.0.0.1:" + ports.http,
                                         "[::1]:" + ports.http,     own,
                                         own + ".local:" + ports.http, "camera.home:" + ports.http,
                                         "CAMERA.home."};
    for (const std::string& host : named) {
        SCOPED_TRACE(host);
        EXPECT_EQ(status(host, "snapshot.jpg"), "200");
    }
    // The reason is said, not only the status.
    EXPECT_NE(RunCommand("curl -s -m 5 -H 'Host: attacker.example' " + ports.Http("")).find("--allow-host"),
              std::string::npos);

    for (const char* path : {"", "snapshot.jpg", "status.json"}) {
        SCOPED_TRACE(path);
        const std::string head =
            RunCommand("curl -s -m 5 -D - -o /dev/null -H 'Origin: http://attacker.example' " + ports.Http(path));
        EXPECT_NE(head.find("X-Content-Type-Options: nosniff"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Security-Policy: frame-ancestors 'self' https://home.example"),
                  std::string::npos)
            << head;
        EXPECT_NE(head.find("Cross-Origin-Resource-Policy: same-origin"), std::string::npos) << head;
        EXPECT_NE(head.find("Cache-Control: no-store"), std::string::npos) << head;
        EXPECT_EQ(head.find("Access-Control-Allow"), std::string::npos) << head;
        // The user's own page, and only it, may read what is served.
        const std::string theirs =
            RunCommand("curl -s -m 5 -D - -o /dev/null -H 'Origin: https://home.example' " + ports.Http(path));
        EXPECT_NE(theirs.find("Access-Control-Allow-Origin: https://home.example"), std::string::npos) << theirs;
        EXPECT_NE(theirs.find("Cross-Origin-Resource-Policy: cross-origin"), std::string::npos) << theirs;
    }

    // RTSP: a Host naming another site is refused; players send none, or this server's.
    const std::string describe = "DESCRIBE " + ports.Rtsp() + " RTSP/1.0\r\nCSeq: 1\r\n";
    struct Case {
        std::string host;
        std::string answer;
    };
    for (const Case& c : {Case{"Host: attacker.example:" + ports.rtsp + "\r\n", "RTSP/1.0 403"},
                          Case{"", "RTSP/1.0 200"}, Case{"Host: localhost:" + ports.rtsp + "\r\n", "RTSP/1.0 200"}}) {
        SCOPED_TRACE(c.host);
        const int fd = RtspConnection(ports.rtsp);
        EXPECT_TRUE(RtspAsk(fd, describe + c.host + "\r\n").starts_with(c.answer));
        ::close(fd);
    }
    EXPECT_GT(RtspPicturesIn3s(ports.Rtsp()), 0);
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// No path takes a body: one of 100 MB is refused at once, before any password and unread, so the server's
// memory stays as it was; the server goes on serving.
TEST_F(ServeSafetyTest, BodiesAreRefusedUnread) {
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const Ports ports;
    Serving serving(folders.root, Join(CameraArgs(options), ports.Args()));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    const std::filesystem::path big = folders.root / "big";
    { std::ofstream(big).put('x'); }
    std::filesystem::resize_file(big, 100'000'000);
    const long before = ResidentKb(serving.pid());
    ASSERT_GT(before, 0);
    // Sent with and without waiting for "100 Continue", as curl and browsers do.
    for (const char* expect : {"", "-H 'Expect:'"}) {
        for (const char* path : {"status.json", "snapshot.jpg", "no/such/page"}) {
            SCOPED_TRACE(std::string(path) + " " + expect);
            const std::string said =
                RunCommand("curl -s -m 20 -o /dev/null -w '%{http_code} %{size_upload}' -X POST " +
                           std::string(expect) + " -T '" + big.string() + "' " + ports.Http(path));
            ASSERT_TRUE(said.starts_with("413 ")) << said;
            EXPECT_LT(std::stol(said.substr(4)), 50'000'000) << "refused before it was all sent";
        }
    }
    EXPECT_LT(ResidentKb(serving.pid()) - before, 30'000) << "memory stays about as it was";
    EXPECT_EQ(HttpStatus(ports.Http("snapshot.jpg")), "200");
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// Connections that never finish a request hold no one's place: twenty idle at the RTSP port and twenty
// sending a header line a second at the HTTP port, while players still get pictures; each is closed
// within seconds. One connection setting up session after session gets as many as the cap, each counted,
// and the rest 503; when it hangs up its places are free again.
TEST_F(ServeSafetyTest, ConnectionsThatDoNotWatchHoldNoPlace) {
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()), {"--max-clients", "4"}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    std::vector<int> idle, slow;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(ConnectToLoopback(ports.rtsp));
        slow.push_back(ConnectToLoopback(ports.http));
        ASSERT_GE(idle.back(), 0);
        ASSERT_GE(slow.back(), 0);
        ::send(slow.back(), "GET /status.json HTTP/1.1\r\n", 27, MSG_NOSIGNAL);
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        for (int second = 0; second < 12 && dripping; ++second) {
            std::this_thread::sleep_for(1s);
            for (const int fd : slow)
                ::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
        }
    });
    EXPECT_GT(RtspPicturesIn3s(ports.Rtsp()), 0);
    EXPECT_GT(WholeJpegsIn(RunCommand("curl -s -m 2 " + ports.Http("stream.mjpeg")), "vindrelframe"), 10);
    for (const int fd : idle)
        EXPECT_TRUE(ClosedWithin(fd, 10s)) << "an idle RTSP connection is closed";
    for (const int fd : slow)
        EXPECT_TRUE(ClosedWithin(fd, 10s)) << "a slow HTTP request is closed";
    dripping = false;
    drip.join();
    for (const int fd : idle)
        ::close(fd);
    for (const int fd : slow)
        ::close(fd);

    // Session after session on one connection, each to ports of its own.
    const int fd = RtspConnection(ports.rtsp);
    ASSERT_TRUE(RtspAsk(fd, "DESCRIBE " + ports.Rtsp() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n").starts_with("RTSP/1.0 200"));
    std::map<std::string, int> answers;
    for (int i = 0; i < 300; ++i) {
        const std::string head = RtspAsk(fd, "SETUP " + ports.Rtsp() + "/stream=0 RTSP/1.0\r\nCSeq: " +
                                                 std::to_string(i + 2) + "\r\nTransport: RTP/AVP;unicast;client_port=" +
                                                 std::to_string(40000 + 2 * i) + "-" +
                                                 std::to_string(40001 + 2 * i) + "\r\n\r\n");
        ++answers[head.substr(0, head.find("\r\n"))];
        if (head.empty())
            break;
    }
    EXPECT_EQ(answers["RTSP/1.0 200 OK"], 4);
    EXPECT_EQ(answers["RTSP/1.0 503 Service Unavailable"], 296);
    EXPECT_NE(RunCommand("curl -s -m 5 " + ports.Http("status.json")).find("\"clients\":4"), std::string::npos);
    EXPECT_EQ(HttpStatus(ports.Http("stream.mjpeg")), "503") << "the cap is over both servers";
    ::close(fd);
    std::string status;
    for (int i = 0; i < 50 && status.find("\"clients\":0") == std::string::npos; ++i) {
        std::this_thread::sleep_for(100ms);
        status = RunCommand("curl -s -m 5 " + ports.Http("status.json"));
    }
    EXPECT_NE(status.find("\"clients\":0"), std::string::npos) << status;
    EXPECT_GT(RtspPicturesIn3s(ports.Rtsp()), 0);
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

// A port of the IPv6 loopback that another program holds is an error, as over IPv4: otherwise that program
// would get the players that ask for localhost.
TEST_F(ServeSafetyTest, TakenIpv6LoopbackPortIsAnError) {
    for (const bool rtsp : {true, false}) {
        SCOPED_TRACE(rtsp ? "RTSP" : "HTTP");
        const Ports ports;
        const int taken = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 where{};
        where.sin6_family = AF_INET6;
        where.sin6_addr = in6addr_loopback;
        where.sin6_port = htons(static_cast<uint16_t>(std::stoi(rtsp ? ports.rtsp : ports.http)));
        if (::bind(taken, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(taken, 1) != 0) {
            ::close(taken);
            GTEST_SKIP() << "this machine has no IPv6 loopback";
        }
        Serving serving(folders.root, Join({"--demo"}, ports.Args()));
        EXPECT_FALSE(serving.WaitUntilServing());
        EXPECT_EQ(serving.Stop(), 7);
        EXPECT_NE(serving.err().find("port " + (rtsp ? ports.rtsp : ports.http) + " cannot be used"),
                  std::string::npos)
            << serving.err();
        ::close(taken);
    }
}

// In a real browser, a page of another origin (served by python's http.server on another port) cannot
// read the camera: its fetch() of a picture or the status is refused (no cross-origin permission), the
// picture does not even load into its <img> to be drawn on a canvas and read back (cross-origin resource
// policy), and the page cannot be framed (frame-ancestors). A page of the origin the user allowed reads
// the picture with <img crossorigin> and fetch(), and frames the page. The page itself, from its own
// origin, shows the picture: ServeProgramTest.PageShowsTheLivePictureInChromium.
TEST_F(ServeSafetyTest, OtherSitesPagesCannotReadTheCameraInChromium) {
    if (RunCommand("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::string allowedPort = std::to_string(FreePort(SOCK_STREAM));
    const std::string otherPort = std::to_string(FreePort(SOCK_STREAM));
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()),
                                       {"--allow-origin", "http://127.0.0.1:" + allowedPort}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    ASSERT_TRUE(WaitForFirstPicture(ports.Http("status.json"))) << serving.err();

    const std::filesystem::path site = folders.root / "site";
    std::filesystem::create_directories(site);
    std::ofstream(site / "page.html") << R"(<!DOCTYPE html>
<html><body><div id="out"></div>
<iframe src=")" << ports.Http("") << R"("></iframe>
<script>
const target = ')" << ports.Http("") << R"(';
const say = (what, outcome) => {
  const line = document.createElement('p');
  line.textContent = what + ': ' + outcome;
  document.getElementById('out').appendChild(line);
};
for (const path of ['snapshot.jpg', 'status.json'])
  fetch(target + path).then(r => r.blob()).then(b => say(path, 'read'), () => say(path, 'refused'));
for (const mode of ['plain', 'anonymous']) {
  const img = new Image();
  if (mode != 'plain') img.crossOrigin = mode;
  img.onload = () => {
    const canvas = document.createElement('canvas');
    canvas.width = img.width;
    canvas.height = img.height;
    const context = canvas.getContext('2d');
    context.drawImage(img, 0, 0);
    try { context.getImageData(0, 0, 1, 1); say(mode, 'read'); } catch (e) { say(mode, 'tainted'); }
  };
  img.onerror = () => say(mode, 'not loaded');
  img.src = target + 'snapshot.jpg?' + mode;
}
</script></body></html>
)";
    const std::filesystem::path home = folders.root / "chromium";
    std::filesystem::create_directories(home);
    struct Case {
        std::string port;
        std::vector<std::string> outcomes;
        bool framed;
    };
    const Case cases[] = {
        {otherPort,
         {"snapshot.jpg: refused", "status.json: refused", "plain: not loaded", "anonymous: not loaded"},
         false},
        // A plain <img> says not where it is from, so even the allowed page's is refused: it asks with
        // crossorigin.
        {allowedPort, {"snapshot.jpg: read", "status.json: read", "plain: not loaded", "anonymous: read"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port == allowedPort ? "the allowed origin" : "another origin");
        const std::string page = "http://127.0.0.1:" + c.port + "/page.html";
        const std::string pid = RunCommand("timeout 120 python3 -m http.server " + c.port +
                                           " --bind 127.0.0.1 --directory '" + site.string() +
                                           "' >/dev/null 2>&1 & echo $!");
        for (int i = 0; i < 100 && HttpStatus(page) != "200"; ++i)
            std::this_thread::sleep_for(100ms);
        const std::string said = RunCommand(
            "HOME='" + home.string() + "' timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
            "--user-data-dir='" + (home / "profile").string() + "' --enable-logging=stderr --v=0 "
            "--virtual-time-budget=5000 --dump-dom '" + page + "' 2>&1");
        RunCommand("kill " + pid);
        for (const std::string& outcome : c.outcomes)
            EXPECT_NE(said.find("<p>" + outcome + "</p>"), std::string::npos) << outcome << "\n" << said;
        EXPECT_EQ(said.find("Content Security Policy directive: \"frame-ancestors") == std::string::npos, c.framed)
            << said;
    }
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}

namespace {

// A TCP connection from one loopback address to another; -1 when it cannot be made.
int ConnectFrom(const char* from, const char* to, const std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = inet_addr(from);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    where.sin_addr.s_addr = inet_addr(to);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Serving beyond this computer, one address cannot hold every connection by opening many that never
// watch: beyond a few dozen its new ones are closed at once, over HTTP and RTSP, while another address is
// served as before, password and all.
TEST_F(ServeSafetyTest, OneAddressCannotHoldEveryConnection) {
    if (!CanListenOn127_0_0_2())
        GTEST_SKIP() << "127.0.0.2 cannot be bound on this machine";
    const camsim::SimOptions options = CameraOnFixedPorts(9);
    camsim::CameraSimulator camera(options);
    ASSERT_TRUE(camera.Start()) << camera.error();
    WritePrivate(folders.root / "password", "Secret-word-42\n");
    const Ports ports;
    Serving serving(folders.root, Join(Join(CameraArgs(options), ports.Args()),
                                       {"--listen", "127.0.0.2", "--password-file", (folders.root / "password").string()}));
    ASSERT_TRUE(serving.WaitUntilServing()) << serving.err();
    for (const std::string& port : {ports.http, ports.rtsp}) {
        SCOPED_TRACE(port == ports.http ? "HTTP" : "RTSP");
        std::vector<int> held;
        for (int i = 0; i < 40; ++i) {
            held.push_back(ConnectFrom("127.0.0.1", "127.0.0.2", port));
            ASSERT_GE(held.back(), 0);
        }
        EXPECT_TRUE(ClosedWithin(held.back(), 3s)) << "a connection beyond the address's share is closed at once";
        int closed = 0;
        for (const int fd : held)
            closed += ClosedWithin(fd, 20ms) ? 1 : 0;
        EXPECT_GE(closed, 8);
        EXPECT_LE(closed, 40 - 16) << "a few dozen are kept for their seconds";
        // Another address is answered meanwhile.
        const int other = ConnectFrom("127.0.0.3", "127.0.0.2", port);
        ASSERT_GE(other, 0);
        const timeval wait{10, 0};
        ::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const std::string answer =
            port == ports.http ? RtspAsk(other, "GET /status.json HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n")
                               : RtspAsk(other, "OPTIONS rtsp://127.0.0.2:" + port + "/camera RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(port == ports.http ? "HTTP/1.1 " : "RTSP/1.0 ")) << answer;
        ::close(other);
        for (const int fd : held)
            ::close(fd);
    }
    EXPECT_EQ(HttpStatus("http://127.0.0.2:" + ports.http + "/snapshot.jpg", "vindrel:Secret-word-42"), "200");
    EXPECT_EQ(serving.Stop(), 0) << serving.err();
}
