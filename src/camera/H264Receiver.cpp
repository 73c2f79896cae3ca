#include "camera/CVideoClient.h"

#include "platform/DebugPrint.h"
#include "platform/Sockets.h"
#include "video/H264ChunkSplitter.h"

#include <sys/socket.h>

namespace {
constexpr int kReadBytes = 8192;
// Stop wakes the wait at once; this only bounds it.
constexpr auto kReadWait = std::chrono::milliseconds(100);
} // namespace

void CVideoClient::H264ReceiveThread()
{
    if (family != 5) {
        receiveThreadId = kNoThread;
        return;
    }
    H264ReadBuffer reads(kReadBytes);
    while (running == 1) {
        // After the camera hung up the socket stays readable for ever: only a Stop ends the wait then.
        if (WaitReadableOrWoken(peerClosed ? -1 : sock.load(), stopWake_.fd(), kReadWait) != Readiness::Readable)
            continue;
        const ssize_t n = ::recv(sock, reads.ReadTarget(), static_cast<size_t>(reads.ReadRoom()), 0);
        if (n == 0)
            peerClosed = true;
        if (const int ready = reads.Commit(static_cast<int>(n)); ready > 0)
            pipeline.ParseH264(reads.data(), ready);
        // A stream faster than any camera's waits in the socket and the sender, not here; Stop still ends
        // the wait at once.
        const auto wait = pipeline.H264Wait(std::chrono::steady_clock::now());
        if (wait > std::chrono::steady_clock::duration::zero())
            WaitReadableOrWoken(-1, stopWake_.fd(), std::chrono::ceil<std::chrono::microseconds>(wait));
    }
    DebugPrint("ExitRead_H264");
    receiveThreadId = kNoThread;
    SendToCamera(StreamOff);
    const int fd = sock.exchange(-1);
    if (fd != -1)
        ::close(fd);
}
