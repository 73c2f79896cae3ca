#include "camera/CVideoClient.h"

#include "camera/receivers/FragmentAssembler.h"
#include "camera/receivers/JpegStreamCutter.h"
#include "camera/receivers/PacketListAssembler.h"
#include "platform/DebugPrint.h"
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {
// What the socket holds, up to this much at a time: one wake-up per picture or less, not one per KB.
constexpr int kTcpReadBytes = 64 * 1024;
// Stop wakes the waits at once; this only bounds them.
constexpr auto kLongestWait = std::chrono::milliseconds(100);
constexpr int kDatagramBytes = 1450;
// A whole frame of the UDP families is at most this many datagrams; one call takes what is waiting.
constexpr int kDatagramsPerCall = 50;
// Monotonic: a wall clock stepped back would silence the keep-alive, and the camera would stop streaming.
constexpr auto kKeepAlive = std::chrono::milliseconds(2000);

// Datagrams of one recvmmsg call, with their senders. Made once per stream; each call only resets what
// the kernel wrote back.
struct DatagramBatch {
    DatagramBatch()
    {
        for (int i = 0; i < kDatagramsPerCall; ++i) {
            pieces[i] = {data(i), kDatagramBytes};
            headers[i].msg_hdr.msg_iov = &pieces[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            headers[i].msg_hdr.msg_name = &senders[i];
        }
    }
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t{kDatagramsPerCall} * kDatagramBytes);
    std::array<iovec, kDatagramsPerCall> pieces{};
    std::array<sockaddr_in, kDatagramsPerCall> senders{};
    std::array<mmsghdr, kDatagramsPerCall> headers{};

    // Every waiting datagram up to the batch's size, without blocking; how many, or 0.
    int Receive(int fd)
    {
        for (mmsghdr& header : headers)
            header.msg_hdr.msg_namelen = sizeof(sockaddr_in);
        const int count = ::recvmmsg(fd, headers.data(), kDatagramsPerCall, MSG_DONTWAIT, nullptr);
        return count > 0 ? count : 0;
    }
    uint8_t* data(int i) { return bytes.data() + size_t{static_cast<size_t>(i)} * kDatagramBytes; }
    int size(int i) const { return static_cast<int>(headers[i].msg_len); }
    bool From(int i, const in_addr& address) const
    {
        return headers[i].msg_hdr.msg_namelen == sizeof(sockaddr_in) && senders[i].sin_family == AF_INET &&
               senders[i].sin_addr.s_addr == address.s_addr;
    }
};
} // namespace

void CVideoClient::StreamReceiveThread()
{
    if (family == 9)
        ReceiveJpegTcp();
    else
        ReceiveUdp();
}

void CVideoClient::ReceiveJpegTcp()
{
    auto decode = [this](uint8_t* data, int size, int capacity) { pipeline.DecodeFrame(data, size, capacity); };
    // Heap-held: the cutter carries its 512000-byte accumulation and join buffers.
    auto cutter = std::make_unique<JpegStreamCutter>(decode);
    std::vector<uint8_t> chunk(kTcpReadBytes);
    while (running != 0) {
        // After the camera hung up the socket stays readable for ever: only a Stop ends the wait then.
        if (WaitReadableOrWoken(peerClosed ? -1 : sock.load(), stopWake_.fd(), kLongestWait) !=
            Readiness::Readable)
            continue;
        const ssize_t n = ::recv(sock, chunk.data(), chunk.size(), 0);
        if (n == 0)
            peerClosed = true;
        if (n > 0)
            cutter->Push(chunk.data(), static_cast<int>(n));
    }
    DebugPrint("ExitRead");
    cutter.reset();
    SendToCamera(StreamOff);
    receiveThreadId = kNoThread;
}

void CVideoClient::ReceiveUdp()
{
    auto decode = [this](uint8_t* data, int size, int capacity) { pipeline.DecodeFrame(data, size, capacity); };
    auto fragments = std::make_unique<FragmentAssembler>(decode);
    auto packets = std::make_unique<PacketListAssembler>(decode);
    auto batch = std::make_unique<DatagramBatch>();
    // Pictures come only from where the commands go: the port listens on every interface, and any other
    // host could put pictures into the view or freeze it.
    const auto camera = Ipv4Address(config_.Dial(cameraAddress), 0);
    uint64_t strangers = 0;
    const uint64_t lostBefore = framesLost;
    auto keepAliveReference = std::chrono::steady_clock::now();
    while (running != 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - keepAliveReference > kKeepAlive) {
            SendToCamera(StreamOn);
            keepAliveReference = now;
        }
        const auto untilKeepAlive = keepAliveReference + kKeepAlive - now + std::chrono::milliseconds(1);
        const auto wait = std::min<std::chrono::microseconds>(
            kLongestWait, std::chrono::duration_cast<std::chrono::microseconds>(untilKeepAlive));
        if (WaitReadableOrWoken(sock, stopWake_.fd(), wait) != Readiness::Readable)
            continue;
        const int count = batch->Receive(sock);
        for (int i = 0; i < count; ++i) {
            if (!camera || !batch->From(i, camera->sin_addr)) {
                if (strangers++ == 0) {
                    char from[INET_ADDRSTRLEN] = "?";
                    inet_ntop(AF_INET, &batch->senders[i].sin_addr, from, sizeof from);
                    DebugPrint("Stream datagrams from %s, not the camera, are ignored", from);
                }
                continue;
            }
            if (family == 8)
                fragments->Push(batch->data(i), batch->size(i));
            else if (family == 6)
                packets->Push(batch->data(i), batch->size(i));
        }
        framesLost.store(lostBefore + fragments->framesLost() + packets->framesLost(), std::memory_order_relaxed);
    }
    if (strangers > 0)
        DebugPrint("Ignored %llu stream datagrams from other hosts", static_cast<unsigned long long>(strangers));
    SendToCamera(StreamOff);
    fragments.reset();
    packets.reset();
    receiveThreadId = kNoThread;
}
