#include "camera/CVideoClient.h"

#include "platform/DebugPrint.h"
#include "video/H264ChunkSplitter.h"
#include "platform/Sockets.h"

#include <sys/socket.h>


namespace {
constexpr int kReadBytes = 8192;
constexpr auto kReadWait = std::chrono::microseconds(2000);
} // namespace

void CVideoClient::H264ReceiveThread()
{
    if (family != 5) {
        receiveThreadId = kNoThread;
        return;
    }
    H264ReadBuffer reads(kReadBytes);
    while (running == 1) {
        // After the camera hung up the socket stays readable for ever; idle instead of spinning.
        if (peerClosed) {
            std::this_thread::sleep_for(kReadWait);
            continue;
        }
        if (!WaitReadable(sock, kReadWait))
            continue;
        const ssize_t n = ::recv(sock, reads.ReadTarget(), static_cast<size_t>(reads.ReadRoom()), 0);
        if (n == 0)
            peerClosed = true;
        if (const int ready = reads.Commit(static_cast<int>(n)); ready > 0)
            pipeline.ParseH264(reads.data(), ready);
    }
    DebugPrint("ExitRead_H264");
    receiveThreadId = kNoThread;
    SendToCamera(StreamOff);
    const int fd = sock.exchange(-1);
    if (fd != -1)
        ::close(fd);
}
