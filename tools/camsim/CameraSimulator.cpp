/*
 * Simulates a camera on loopback in its own thread. It reads greeting and stream commands on a UDP
 * port, then produces pictures at the configured rate and sends them one of two ways: as a byte
 * stream to one TCP client, or as paced datagrams to a fixed UDP port, each optionally damaged by
 * the impairer. The caller's thread and the loop thread share only the Report, whose containers
 * sit behind its mutex and whose counters are atomics. Start validates the options and opens every
 * socket before the thread begins, and Stop wakes the thread through an eventfd and joins it
 * before the Loop is destroyed.
 */
#include "camsim/CameraSimulator.h"

#include "camera/CameraCommand.h"
#include "camsim/FrameSource.h"
#include "camsim/Impairer.h"
#include "camsim/Packetize.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>

namespace camsim {
namespace {

using Clock = std::chrono::steady_clock;

// A client that stops reading must not make us buffer without end: past this, pictures are skipped.
constexpr size_t kMaxTcpBacklogBytes = 4 * 1024 * 1024;
// Likewise for datagrams queued behind the pacing.
constexpr size_t kMaxQueuedDatagrams = 4096;
// Send times kept for whoever measures what follows the camera.
constexpr size_t kKeptSentFrames = 10000;
// The loop wakes at least this often even when it has nothing to do.
constexpr auto kIdleWake = std::chrono::milliseconds(100);
// Interval between batches of queued datagrams; SendDatagrams sends at most datagramsPerStep_ each
// time it elapses.
constexpr auto kUdpStep = std::chrono::milliseconds(1);

// Reads errno, so it must be called straight after the failing call and before anything else that
// may change errno.
std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Reads back the port the kernel chose when the configured port was 0.
uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Requires the exact length as well as the bytes, so a known command with even one trailing byte
// is treated as unknown.
bool Matches(const std::vector<uint8_t>& datagram, const CameraCommand& command)
{
    return datagram.size() == command.size() && std::equal(command.begin(), command.end(), datagram.begin());
}

// Text such as a multipart HTTP stream puts between its pictures; never an 0xFF byte, so never a marker.
std::vector<uint8_t> JunkText(std::mt19937& random)
{
    // The size minus one drops the terminating NUL, so only the visible characters and the
    // whitespace can be drawn.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789-:/ \r\n";
    const size_t length = std::uniform_int_distribution<size_t>(1, 96)(random);
    std::vector<uint8_t> junk(length);
    for (auto& byte : junk)
        byte = static_cast<uint8_t>(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    return junk;
}

// One junk H.264 unit: what a hostile or broken camera may send.
void AppendJunkUnit(std::mt19937& random, std::vector<uint8_t>& out)
{
    static constexpr uint8_t kHeaders[] = {0x65, 0x41, 0x67, 0x68}; // IDR slice, slice, SPS, PPS
    static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
    // Each unit is therefore 4 + 1 + 200 = 205 bytes.
    constexpr size_t kJunkBytes = 200;
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.push_back(kHeaders[random() % std::size(kHeaders)]);
    for (size_t i = 0; i < kJunkBytes; ++i)
        out.push_back(static_cast<uint8_t>(random()));
}

} // namespace

// Everything the simulator's thread owns: sockets, encoder, impairments and the stream's state.
class CameraSimulator::Loop {
public:
    // The impairer works on whole pictures for TCP families and on single datagrams for UDP
    // families. The junk generator uses the same seed, altered by a fixed value, so a given seed
    // repeats both streams exactly.
    Loop(const SimOptions& options, Report& report)
        : options_(options), report_(report),
          impairer_({options.lossRate, options.duplicateRate, options.reorderRate, options.truncateRate,
                     options.garbageRate},
                    IsTcp() ? Impairer::Unit::Frame : Impairer::Unit::Datagram, options.seed),
          junkRandom_(options.seed ^ 0x9E3779B9u), frameId_(options.startFrameId),
          sequence_(options.startSequence)
    {
    }

    bool Open(std::string& error, uint16_t& commandPort, uint16_t& tcpPort);
    void Run();
    // Safe to call from the caller's thread: the eventfd becomes readable, poll in Run returns,
    // and Run exits at its next check. The write's result is deliberately ignored.
    void RequestStop()
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }

private:
    // Families 5 and 9 stream over TCP; 6 and 8 send UDP datagrams.
    bool IsTcp() const { return options_.family == 5 || options_.family == 9; }
    bool ShouldStream() const
    {
        // UDP streams need only a live request; TCP streams also need a client, and with
        // streamAtOnce a client alone is enough.
        return (requested_ && (!IsTcp() || connection_.valid())) || (options_.streamAtOnce && IsTcp() && connection_.valid());
    }
    Clock::duration Period() const
    {
        // With fps limited to at most 1000 by CheckOptions, the period is at least 1 ms; 25 fps
        // gives 40 ms.
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.fps));
    }

    void ReadCommands();
    void HandleCommand(const std::vector<uint8_t>& datagram, Clock::time_point now);
    void AcceptConnection();
    void CheckConnection();
    void DropConnection();
    void FlushTcp();
    void SendDatagrams(Clock::time_point now);
    void ProduceFrame();
    // Keeps the connection's backlog full of junk units.
    void TopUpJunk();
    void NoteSent(uint32_t number);
    void UpdateStreaming(Clock::time_point now);
    int TimeoutMs(Clock::time_point now) const;

    const SimOptions options_;
    Report& report_;
    FrameSource source_;
    Impairer impairer_;
    std::mt19937 junkRandom_;

    UniqueFd wake_;
    UniqueFd command_;
    UniqueFd listener_;   // TCP families
    UniqueFd connection_; // TCP families: the current client, if any
    UniqueFd sender_;     // UDP families

    // Reset to 0 by every StreamOn, so the full Greet1, Greet2, StreamOn sequence must arrive in
    // that order at least once.
    int greetStage_ = 0; // 1 after Greet1, 2 after Greet2
    // Once set, it is never cleared, so after the first greeting a bare StreamOn restarts the
    // stream, even on a later TCP connection.
    bool greeted_ = false;
    bool requested_ = false; // the client asked for the stream and has not stopped it
    // What the last UpdateStreaming decided; its changes start or tear down a stream.
    bool streaming_ = false;
    // Set whenever streaming starts, so the first picture of each stream is a key picture; cleared
    // only after a picture was actually made.
    bool keyFrameDue_ = true;
    Clock::time_point lastStreamOn_;
    Clock::time_point nextFrameAt_;
    Clock::time_point nextDatagramsAt_;

    // Counts pictures made, or junk units in junkUnits mode. Pictures skipped because of a full
    // backlog are not counted, so the next picture keeps the same number.
    uint64_t framesMade_ = 0;
    uint16_t frameId_;
    uint16_t sequence_;
    std::vector<uint8_t> tcpBacklog_;
    size_t tcpSent_ = 0; // bytes of tcpBacklog_ already sent
    std::deque<std::vector<uint8_t>> datagrams_;
    // Recomputed by each ProduceFrame from the whole queue, including datagrams left over from
    // earlier pictures.
    size_t datagramsPerStep_ = 1;
};

bool CameraSimulator::Loop::Open(std::string& error, uint16_t& commandPort, uint16_t& tcpPort)
{
    if (!source_.Open(options_.family, options_.width, options_.height, options_.fps,
                      options_.startFrameNumber)) {
        error = source_.error();
        return false;
    }
    // Family 5 is H.264, which has no JPEG quality to report.
    report_.jpegQuality = options_.family == 5 ? 0 : source_.quality();

    // Non-blocking so that RequestStop's write never blocks; Run never reads the eventfd, so once
    // signalled it stays readable.
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) {
        error = SystemError("eventfd");
        return false;
    }
    command_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_in address = Loopback(options_.commandPort);
    if (!command_.valid() ||
        ::bind(command_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = SystemError("command port " + std::to_string(options_.commandPort));
        return false;
    }
    // The port the kernel assigned; Start publishes it through commandPort().
    commandPort = LocalPort(command_.get());

    if (IsTcp()) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int on = 1;
        if (listener_.valid())
            ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        address = Loopback(options_.tcpPort);
        if (!listener_.valid() ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 4) != 0) {
            error = SystemError("TCP port " + std::to_string(options_.tcpPort));
            return false;
        }
        tcpPort = LocalPort(listener_.get());
    } else {
        sender_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!sender_.valid()) {
            error = SystemError("UDP socket");
            return false;
        }
    }
    return true;
}

void CameraSimulator::Loop::Run()
{
    for (;;) {
        Clock::time_point now = Clock::now();
        // Four slots: the wake fd, the command port, and the listener and connection when present.
        // The listener, if any, is always at index 2.
        std::array<pollfd, 4> fds{};
        size_t count = 0;
        fds[count++] = {wake_.get(), POLLIN, 0};
        fds[count++] = {command_.get(), POLLIN, 0};
        if (listener_.valid())
            fds[count++] = {listener_.get(), POLLIN, 0};
        if (connection_.valid())
            fds[count++] = {connection_.get(),
                            static_cast<short>(POLLIN | (tcpSent_ < tcpBacklog_.size() ? POLLOUT : 0)), 0};
        // Any poll error other than EINTR ends the thread without touching report_.error.
        if (::poll(fds.data(), count, TimeoutMs(now)) < 0 && errno != EINTR)
            return;
        // Any event on the eventfd means Stop was asked for.
        if (fds[0].revents != 0)
            return;
        if (fds[1].revents != 0)
            ReadCommands();
        if (listener_.valid() && fds[2].revents != 0)
            AcceptConnection();
        if (connection_.valid())
            CheckConnection();
        if (connection_.valid())
            FlushTcp();

        now = Clock::now();
        UpdateStreaming(now);
        // In junkUnits mode the connection's appetite sets the pace, so the frame clock and the
        // datagram queue are bypassed.
        if (streaming_ && options_.junkUnits) {
            TopUpJunk();
            continue;
        }
        if (streaming_ && now >= nextFrameAt_) {
            ProduceFrame();
            // Advancing from the previous deadline rather than from now keeps the average rate
            // exact despite late wake-ups.
            nextFrameAt_ += Period();
            // Fell behind (a slow encode, a stalled machine): carry on from now rather than burst.
            if (nextFrameAt_ < now)
                nextFrameAt_ = now + Period();
        }
        // A fresh time is taken because ProduceFrame may have taken a while.
        SendDatagrams(Clock::now());
    }
}

int CameraSimulator::Loop::TimeoutMs(Clock::time_point now) const
{
    Clock::time_point until = now + kIdleWake;
    // Junk is topped up as the connection takes it, never on a clock.
    if (streaming_ && !options_.junkUnits)
        until = std::min(until, nextFrameAt_);
    if (!datagrams_.empty())
        until = std::min(until, nextDatagramsAt_);
    // Waking at the keep-alive deadline lets UpdateStreaming stop a UDP stream on time even when
    // nothing else is due.
    if (requested_ && !IsTcp())
        until = std::min(until, lastStreamOn_ + std::chrono::milliseconds(options_.keepAliveTimeoutMs));
    if (until <= now)
        return 0;
    // Round up so that the loop does not spin on a deadline less than a millisecond away.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

void CameraSimulator::Loop::ReadCommands()
{
    // UDP recv discards whatever exceeds the buffer, so a datagram longer than 2048 bytes is
    // recorded with size 2048.
    std::vector<uint8_t> datagram(2048);
    for (;;) {
        datagram.resize(2048);
        const ssize_t n = ::recv(command_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT);
        // Drains every queued datagram; EAGAIN or any error ends the pass.
        if (n < 0)
            return;
        datagram.resize(static_cast<size_t>(n));
        const Clock::time_point now = Clock::now();
        SeenCommand seen{};
        // Shorter datagrams leave the rest of seen.bytes at zero from its value-initialisation.
        std::copy_n(datagram.begin(), std::min(datagram.size(), seen.bytes.size()), seen.bytes.begin());
        seen.at = now;
        seen.size = datagram.size();
        {
            std::lock_guard lock(report_.mutex);
            report_.commands.push_back(seen);
        }
        // Recording comes first, so every datagram appears in commands(), whether or not it is a
        // known command.
        HandleCommand(datagram, now);
    }
}

void CameraSimulator::Loop::HandleCommand(const std::vector<uint8_t>& datagram, Clock::time_point now)
{
    if (Matches(datagram, Greet1)) {
        greetStage_ = 1;
    } else if (Matches(datagram, Greet2)) {
        // Greet2 without a preceding Greet1 resets the sequence. An unknown datagram in between
        // leaves the stage unchanged.
        greetStage_ = greetStage_ >= 1 ? 2 : 0;
    } else if (Matches(datagram, StreamOn)) {
        if (greetStage_ == 2)
            greeted_ = true;
        greetStage_ = 0;
        // Each StreamOn after greeting also serves as the UDP keep-alive by refreshing
        // lastStreamOn_.
        if (greeted_) {
            requested_ = true;
            lastStreamOn_ = now;
        }
    } else if (Matches(datagram, StreamOff)) {
        requested_ = false;
    }
    // Anything else is not a command this camera knows; it is only recorded.
}

void CameraSimulator::Loop::AcceptConnection()
{
    // Accepting first, then dropping, means a new client replaces the current one instead of
    // waiting behind it.
    UniqueFd accepted(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.valid())
        return;
    // One client at a time: a new connection is a new session, which must ask for the stream again.
    DropConnection();
    // The new client starts with requested_ cleared and an empty backlog; it streams only after
    // StreamOn or with streamAtOnce.
    connection_ = std::move(accepted);
}

void CameraSimulator::Loop::CheckConnection()
{
    std::array<uint8_t, 4096> scratch;
    // Bounded, so that a client that keeps writing cannot hold the loop here.
    for (int reads = 0; reads < 16; ++reads) {
        const ssize_t n = ::recv(connection_.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0)
            continue; // the client has nothing to say on this connection; ignore it
        // 0 means the client closed; EAGAIN means nothing more to read. Any other error drops the
        // connection.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            DropConnection();
        return;
    }
}

void CameraSimulator::Loop::DropConnection()
{
    // Also clears requested_, so the next client must ask again; any queued bytes for the old
    // client are discarded.
    connection_.reset();
    requested_ = false;
    tcpBacklog_.clear();
    tcpSent_ = 0;
}

void CameraSimulator::Loop::FlushTcp()
{
    while (tcpSent_ < tcpBacklog_.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // kill the process.
        const ssize_t n = ::send(connection_.get(), tcpBacklog_.data() + tcpSent_,
                                 tcpBacklog_.size() - tcpSent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            tcpSent_ += static_cast<size_t>(n);
            continue;
        }
        // A full socket buffer leaves the rest queued for the next POLLOUT; a zero return or any
        // other error drops the client.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        DropConnection();
        return;
    }
    // Reached only when everything was sent, so the buffer is emptied rather than letting it grow.
    tcpBacklog_.clear();
    tcpSent_ = 0;
}

void CameraSimulator::Loop::SendDatagrams(Clock::time_point now)
{
    if (datagrams_.empty() || now < nextDatagramsAt_)
        return;
    const sockaddr_in target = Loopback(options_.udpTargetPort);
    for (size_t i = 0; i < datagramsPerStep_ && !datagrams_.empty(); ++i) {
        const std::vector<uint8_t>& datagram = datagrams_.front();
        // A full socket buffer or nobody listening loses the datagram, as it would on the air.
        ::sendto(sender_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr*>(&target), sizeof target);
        datagrams_.pop_front();
    }
    // Measured from the send, not from the previous deadline, so a late wake-up delays the
    // remaining batches instead of bunching them.
    nextDatagramsAt_ = now + kUdpStep;
}

void CameraSimulator::Loop::UpdateStreaming(Clock::time_point now)
{
    // Example: with the default 6000 ms, a UDP stream whose last StreamOn came 6001 ms ago stops
    // here.
    if (requested_ && !IsTcp() &&
        now - lastStreamOn_ > std::chrono::milliseconds(options_.keepAliveTimeoutMs))
        requested_ = false;
    const bool should = ShouldStream();
    if (should && !streaming_) {
        nextFrameAt_ = now;
        keyFrameDue_ = true;
    } else if (!should && streaming_) {
        // Stopping discards anything the impairer holds back and any queued datagrams, so a
        // restarted stream begins clean.
        impairer_.Reset();
        datagrams_.clear();
    }
    streaming_ = should;
    // Published for streaming() on the caller's thread.
    report_.streaming = should;
}

void CameraSimulator::Loop::ProduceFrame()
{
    // Unsent bytes only; past 4 MiB the picture is not even encoded.
    if (IsTcp() && tcpBacklog_.size() - tcpSent_ > kMaxTcpBacklogBytes)
        return;
    if (!IsTcp() && datagrams_.size() > kMaxQueuedDatagrams)
        return;
    const uint32_t number = options_.startFrameNumber + static_cast<uint32_t>(framesMade_);
    // An empty result is treated as a failed picture: nothing is counted, and keyFrameDue_ stays
    // set for the next try.
    std::vector<uint8_t> picture = source_.Next(number, keyFrameDue_);
    if (picture.empty())
        return;
    keyFrameDue_ = false;
    ++framesMade_;
    report_.framesSent = framesMade_;
    report_.jpegQuality = options_.family == 5 ? 0 : source_.quality();

    if (IsTcp()) {
        // The impairer may return no units (loss), several (duplicates), or held-back earlier
        // pictures (reordering), so each unit gets its own junk prefix.
        for (std::vector<uint8_t>& unit : impairer_.Pass(std::move(picture))) {
            if (options_.family == 9 && options_.junkBetweenJpegs) {
                const std::vector<uint8_t> junk = JunkText(junkRandom_);
                tcpBacklog_.insert(tcpBacklog_.end(), junk.begin(), junk.end());
            }
            tcpBacklog_.insert(tcpBacklog_.end(), unit.begin(), unit.end());
        }
        // Sends what the socket accepts at once; the rest waits for POLLOUT in Run.
        FlushTcp();
        NoteSent(number);
        return;
    }
    std::vector<std::vector<uint8_t>> pieces = options_.family == 8
                                                   ? PacketizeFamily8(picture, frameId_++, options_.burst)
                                                   : PacketizeFamily6(picture, sequence_, number);
    for (std::vector<uint8_t>& piece : pieces)
        for (std::vector<uint8_t>& datagram : impairer_.Pass(std::move(piece)))
            datagrams_.push_back(std::move(datagram));
    NoteSent(number);
    if (options_.burst) {
        // Sends the whole queue, including leftovers, in the next SendDatagrams call.
        datagramsPerStep_ = datagrams_.size();
        return;
    }
    // Spread a picture's datagrams over about half a frame period, so that a small receive buffer is not
    // swamped by one burst.
    const auto halfPeriodMs =
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(Period()).count() / 2);
    // Ceiling division. Example: 25 fps gives a 40 ms period and 20 ms half-period, so 45 queued
    // datagrams go 3 per 1 ms step and drain in 15 ms.
    datagramsPerStep_ = std::max<size_t>(1, (datagrams_.size() + static_cast<size_t>(halfPeriodMs) - 1) /
                                                static_cast<size_t>(halfPeriodMs));
}

void CameraSimulator::Loop::NoteSent(uint32_t number)
{
    std::lock_guard lock(report_.mutex);
    // Stamped when the picture was handed to the socket or queued, not when the last datagram
    // left.
    report_.sent.push_back({number, Clock::now()});
    if (report_.sent.size() > kKeptSentFrames)
        report_.sent.pop_front();
}

void CameraSimulator::Loop::TopUpJunk()
{
    constexpr size_t kJunkBacklogBytes = 64 * 1024;
    // Until the connection takes no more, so that the next wait is for room in it, not for a clock.
    for (int round = 0; round < 64 && IsTcp() && connection_.valid() && tcpBacklog_.size() == tcpSent_; ++round) {
        tcpBacklog_.clear();
        tcpSent_ = 0;
        // Each 205-byte unit counts as one frame; 320 units (65600 bytes) first reach 64 KiB.
        while (tcpBacklog_.size() < kJunkBacklogBytes) {
            AppendJunkUnit(junkRandom_, tcpBacklog_);
            ++framesMade_;
        }
        report_.framesSent = framesMade_;
        FlushTcp();
    }
}

CameraSimulator::CameraSimulator(SimOptions options) : options_(options) {}

CameraSimulator::~CameraSimulator()
{
    // Joining here keeps the thread from outliving the Report and options it refers to.
    Stop();
}

namespace {

std::string CheckOptions(const SimOptions& o)
{
    if (o.family != 5 && o.family != 6 && o.family != 8 && o.family != 9)
        return "family " + std::to_string(o.family) + " is not simulated (5, 6, 8 or 9)";
    // Limits include the bounds, and both sides must be even; for example, 161x120 is rejected.
    if (o.width < 160 || o.height < 120 || o.width > 8192 || o.height > 8192 || o.width % 2 != 0 ||
        o.height % 2 != 0)
        return "picture size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
               " must be even and between 160x120 and 8192x8192";
    if (o.junkUnits && o.family != 5)
        return "junk units are for family 5";
    // Written as a negation so that NaN fails too, as it also does in the rate check below.
    if (!(o.fps > 0 && o.fps <= 1000))
        return "frame rate must be above 0 and at most 1000";
    for (const double rate : {o.lossRate, o.duplicateRate, o.reorderRate, o.truncateRate, o.garbageRate})
        if (!(rate >= 0 && rate <= 1))
            return "impairment rates must lie between 0 and 1";
    if (o.keepAliveTimeoutMs <= 0)
        return "keep-alive time-out must be positive";
    return {};
}

} // namespace

bool CameraSimulator::Start()
{
    // A second Start while running fails and leaves the running loop untouched.
    if (thread_.joinable()) {
        std::lock_guard lock(report_.mutex);
        report_.error = "already started";
        return false;
    }
    std::string error = CheckOptions(options_);
    auto loop = std::make_unique<Loop>(options_, report_);
    uint16_t commandPort = 0;
    uint16_t tcpPort = 0;
    // The Loop is built even when the options were rejected, but Open is skipped and the Loop is
    // discarded with the error recorded.
    if (error.empty() && loop->Open(error, commandPort, tcpPort)) {
        commandPort_ = commandPort;
        tcpPort_ = tcpPort;
        {
            std::lock_guard lock(report_.mutex);
            report_.error.clear();
        }
        loop_ = std::move(loop);
        // The ports and loop_ are set before the thread starts, so the thread sees them complete;
        // the Loop stays alive in loop_ until Stop resets it after the join.
        thread_ = std::thread([this] { loop_->Run(); });
        return true;
    }
    std::lock_guard lock(report_.mutex);
    report_.error = error;
    return false;
}

void CameraSimulator::Stop()
{
    if (thread_.joinable()) {
        // loop_ is non-null here, because a joinable thread exists only after a successful Start.
        loop_->RequestStop();
        thread_.join();
    }
    loop_.reset();
    // The thread no longer runs, so the flag is cleared here; otherwise streaming() would keep its
    // last value.
    report_.streaming = false;
}

std::vector<SeenCommand> CameraSimulator::commands() const
{
    std::lock_guard lock(report_.mutex);
    // Returns a copy, so the caller can read it while the loop keeps appending.
    return report_.commands;
}

std::vector<SentFrame> CameraSimulator::sentFrames() const
{
    std::lock_guard lock(report_.mutex);
    // Copies the deque into a vector under the lock.
    return {report_.sent.begin(), report_.sent.end()};
}

std::string CameraSimulator::error() const
{
    std::lock_guard lock(report_.mutex);
    return report_.error;
}

} // namespace camsim
