#include "camera/CVideoClient.h"

#include "platform/DebugPrint.h"
#include "platform/Sockets.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 150ms;
// The waits and pauses are cut into slices of this length so that a cancel is seen promptly.
constexpr auto kCancelSlice = 50ms;

enum class WaitAfter { InProgressOnly, AnyError };

// WaitConnected for up to wait, giving up early (as timed out) when cancel is raised.
ConnectWait WaitConnectedUnlessCancelled(int fd, std::chrono::milliseconds wait, const std::atomic<bool>& cancel)
{
    for (auto left = wait; left > 0ms && !cancel; left -= kCancelSlice) {
        const ConnectWait result = WaitConnected(fd, std::min(left, std::chrono::milliseconds(kCancelSlice)));
        if (result != ConnectWait::TimedOut)
            return result;
    }
    return ConnectWait::TimedOut;
}

void PauseUnlessCancelled(std::chrono::milliseconds pause, const std::atomic<bool>& cancel)
{
    for (auto left = pause; left > 0ms && !cancel; left -= kCancelSlice)
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kCancelSlice)));
}

// Six attempts of a non-blocking connect with a wait and a pause, each on a fresh socket from makeSocket:
// after a refusal, Linux fails the next connect on the same socket at once (ECONNABORTED) without sending
// anything. Returns the connected socket, or an invalid one.
UniqueFd ConnectWithAttempts(const std::function<UniqueFd()>& makeSocket, const sockaddr_in& destination,
                             WaitAfter waitAfter, std::chrono::milliseconds wait, const std::atomic<bool>& cancel,
                             const std::function<void(int)>& onAttempt)
{
    for (int attempt = 0; attempt < CVideoClient::kConnectAttempts && !cancel; ++attempt) {
        if (onAttempt)
            onAttempt(attempt + 1);
        UniqueFd fd = makeSocket();
        if (!fd.valid())
            return {};
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&destination), sizeof destination) == 0)
            return fd;
        const int error = errno;
        const bool underWay = error == EINPROGRESS || error == EWOULDBLOCK;
        if ((underWay || waitAfter == WaitAfter::AnyError) &&
            WaitConnectedUnlessCancelled(fd.get(), wait, cancel) == ConnectWait::Connected)
            return fd;
        PauseUnlessCancelled(kRetryPause, cancel);
    }
    return {};
}

} // namespace

int CVideoClient::Start()
{
    if (running != 0)
        return 0;
    cameraAddress = FindCamera();
    if (family == -1)
        return 0;
    pipeline.ClearPicture();
    switch (family) {
    case 5:
        pipeline.SetupH264Decoder();
        return ConnectH264Stream();
    case 6:
    case 8:
        pipeline.SetupMjpegDecoder();
        return OpenUdpStream();
    case 9:
        pipeline.SetupMjpegDecoder();
        return ConnectJpegStream();
    default:
        return 0;
    }
}

int CVideoClient::ConnectH264Stream()
{
    // Both family-5 subnets stream from the same fixed address.
    return ConnectTcpStream({"192.168.34.1", false, 500ms, 0, &CVideoClient::H264ReceiveThread});
}

int CVideoClient::ConnectJpegStream()
{
    return ConnectTcpStream({"192.168.31.1", true, 1000ms, 512000, &CVideoClient::StreamReceiveThread});
}

int CVideoClient::ConnectTcpStream(const TcpStreamSetup& setup)
{
    if (receiveThreadId != kNoThread || sock != -1)
        return 0;
    const std::string dialled = config_.Dial(setup.cameraAddress);
    const auto destination = Ipv4Address(dialled, config_.tcpStreamPort);
    if (!destination)
        return 0;
    auto makeSocket = [&setup] {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.valid()) {
            if (setup.receiveBufferBytes > 0)
                SetStreamOptions(fd.get(), setup.receiveBufferBytes);
            SetNonBlocking(fd.get(), true);
        }
        return fd;
    };
    const WaitAfter waitAfter = setup.waitOnAnyError ? WaitAfter::AnyError : WaitAfter::InProgressOnly;
    std::function<void(int)> onAttempt;
    if (onConnectAttempt)
        onAttempt = [this, &dialled](int attempt) { onConnectAttempt(dialled, attempt); };
    UniqueFd connected = ConnectWithAttempts(makeSocket, *destination, waitAfter, setup.wait, cancelStart, onAttempt);
    if (!connected.valid())
        return 0;
    SetNonBlocking(connected.get(), false);
    sock = connected.release();
    return StartStreaming(setup.entry);
}

int CVideoClient::OpenUdpStream()
{
    if (receiveThreadId != kNoThread || sock != -1)
        return 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sock = fd;
    // Cameras send a frame as one burst of up to 50 datagrams. Room for four whole frames keeps those that
    // arrive while a picture is decoded, and most of those sent while the greeting still runs and nobody
    // reads. The kernel doubles the figure for its own accounting, and may clamp it.
    constexpr int kFramesBytes = 4 * 50 * 1450;
    SetStreamOptions(fd, kFramesBytes);
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) == 0)
        DebugPrint("UDP receive buffer: %d bytes of the %d asked for%s", granted, 2 * kFramesBytes,
                   granted < 2 * kFramesBytes ? " (clamped by net.core.rmem_max)" : "");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(config_.udpStreamPort);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::shutdown(fd, SHUT_RD);
        ::close(fd);
        sock = -1;
        return 0;
    }
    return StartStreaming(&CVideoClient::StreamReceiveThread);
}

int CVideoClient::StartStreaming(void (CVideoClient::*entry)())
{
    // Data the camera sends during the greeting waits in the socket; running is set before the thread
    // exists so that a Stop right after still ends it.
    GreetCamera();
    peerClosed = false;
    running = 1;
    if (LaunchReceiveThread(entry))
        return 1;
    // No thread could be had: back to idle rather than streaming with nobody reading.
    running = 0;
    const int fd = sock.exchange(-1);
    if (fd != -1)
        ::close(fd);
    return 0;
}

bool CVideoClient::LaunchReceiveThread(void (CVideoClient::*entry)())
{
    // The guard saw kNoThread, so an earlier thread has done its last work; collect it.
    JoinReceiveThread();
    if (++nextThreadId_ == kNoThread)
        ++nextThreadId_;
    receiveThreadId = nextThreadId_;
    try {
        receiveThread_ = std::thread(entry, this);
    } catch (const std::system_error&) {
        receiveThreadId = kNoThread;
        return false;
    }
    return true;
}

void CVideoClient::Stop()
{
    DebugPrint("naStop");
    if (recorder.recording)
        recorder.recording = false;
    StopStream();
}

void CVideoClient::StopStream()
{
    running = 0;
    // Wait for the receive thread itself rather than a fixed pause: it sees the flag within one 1-2 ms
    // wait, and nothing below may race with its last steps.
    JoinReceiveThread();
    // What the pictures cost so far: decoding is most of a stream's CPU.
    DebugPrint("Pictures so far: %llu decoded, %llu passed undecoded, %llu refused",
               static_cast<unsigned long long>(pipeline.picturesDelivered.load()),
               static_cast<unsigned long long>(pipeline.picturesPassed.load()),
               static_cast<unsigned long long>(pipeline.picturesRefused.load()));
    pipeline.ReleasePictures();
    if (family == 6 || family == 8 || family == 9) {
        SendToCamera(StreamOff);
        std::this_thread::sleep_for(30ms);
        const int fd = sock.exchange(-1);
        if (fd != -1)
            ::close(fd);
    }
}
