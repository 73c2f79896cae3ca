#include "camera/CVideoClient.h"

#include "platform/DebugPrint.h"
#include "platform/Sockets.h"

#include <sys/socket.h>

#include <vector>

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
    // Zeroed tail: the parser may hand out units that end inside this buffer.
    std::vector<uint8_t> buffer(kReadBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    bool peerClosed = false;
    while (running == 1) {
        // After the camera hung up the socket stays readable for ever; idle instead of spinning.
        if (peerClosed) {
            std::this_thread::sleep_for(kReadWait);
            continue;
        }
        if (!WaitReadable(sock, kReadWait))
            continue;
        const ssize_t n = ::recv(sock, buffer.data(), kReadBytes, 0);
        if (n == 0)
            peerClosed = true;
        if (n > 0)
            pipeline.ParseH264(buffer.data(), static_cast<int>(n));
    }
    DebugPrint("ExitRead_H264");
    receiveThreadId = kNoThread;
    SendToCamera(StreamOff);
    const int fd = sock.exchange(-1);
    if (fd != -1)
        ::close(fd);
}
