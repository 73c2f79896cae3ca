#pragma once

#include "camera/CameraCommand.h"
#include "camera/DiscoveryResult.h"
#include "camera/LinkConfig.h"
#include "capture/Recorder.h"
#include "platform/ThreadId.h"
#include "platform/WakeEvent.h"
#include "video/FramePipeline.h"
#include "video/CameraUnitQueue.h"
#include "video/RecordQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Camera family codes: -1 none; 0-4 and 7 recognised but not streamed; 5 H.264 over TCP;
// 6 JPEG in numbered UDP packets; 8 JPEG in fixed-size UDP pieces; 9 JPEG over TCP.
using CameraFamily = int32_t;

// Everything of one camera connection: the link (discovery, commands, stream start and stop, the
// receive thread) and the pieces it wires together. The receive thread hands whole pictures to the
// pipeline; the pipeline copies into the record queue while the recorder records. The window thread
// constructs it, sets the pipeline's frameCallback and callbackUser, and drives it with Start and Stop.
class CVideoClient {
  public:
    explicit CVideoClient(LinkConfig config = LinkConfig{});
    ~CVideoClient();
    CVideoClient(const CVideoClient&) = delete;
    CVideoClient& operator=(const CVideoClient&) = delete;

    // Stream start and stop; window thread only. Stop also ends a recording; StopStream leaves it going
    // (the record thread repeats the last picture) for a stream that is about to start again.
    int Start();
    void Stop();
    void StopStream();
    int ConnectH264Stream();
    int ConnectJpegStream();
    int OpenUdpStream();

    // Discovery and commands.
    std::string FindCamera();
    void GreetCamera();
    int SendToCamera(const CameraCommand& command) const;

    // Recording; window thread. See Recorder.
    int StartRecording(std::string finalPath) { return recorder.StartRecording(std::move(finalPath)); }
    void FinishRecording() { recorder.FinishRecording(); }

    const LinkConfig& config() const { return config_; }

    // The pieces, wired by the constructor; the pipeline and the recorder use the queue, so they are
    // declared after it and destroyed before it.
    RecordQueue recordQueue;
    CameraUnitQueue recordUnits;
    FramePipeline pipeline;
    Recorder recorder{recordQueue, &recordUnits};

    // Written by Start only, while no receive thread exists.
    std::string cameraAddress;
    // Stream socket; see Start/Stop for who closes it.
    std::atomic<int> sock{-1};
    // Written by Start only, while no receive thread exists.
    CameraFamily family = -1;
    // kNoThread exactly when no receive thread exists; the thread writes it back as it ends.
    std::atomic<uint32_t> receiveThreadId{kNoThread};
    // 1 while the receive thread is meant to run; set by a connection setup, cleared by Stop.
    std::atomic<int> running{0};
    // Frames the camera sent that never came whole (UDP families), since the client was made; written by
    // the receive thread, read from any thread.
    std::atomic<uint64_t> framesLost{0};
    // Raised by a TCP receive thread when the camera hung up; lowered when a stream starts.
    std::atomic<bool> peerClosed{false};
    // Written by FindCamera, with family and cameraAddress.
    DiscoveryResult discovery;

    // Start may run on a thread of the owner's. Raising cancelStart makes its connection attempts give up
    // within one short wait; the owner lowers it before each Start. onConnectAttempt, set while no Start
    // runs, is called on Start's thread before each attempt with the address dialled and the attempt (1-6).
    std::atomic<bool> cancelStart{false};
    std::function<void(const std::string& address, int attempt)> onConnectAttempt;
    static constexpr int kConnectAttempts = 6;

  private:
    // Receive threads; each ends by writing kNoThread to receiveThreadId as its last use of the client.
    void H264ReceiveThread();
    void StreamReceiveThread();
    void ReceiveJpegTcp();
    void ReceiveUdp();
    struct TcpStreamSetup {
        const char* cameraAddress; // fixed stream address of the family, before the route
        bool waitOnAnyError;       // wait for the connection after any connect error, not only "in progress"
        std::chrono::milliseconds wait;
        int receiveBufferBytes; // 0 leaves the socket options alone
        void (CVideoClient::*entry)();
    };
    int ConnectTcpStream(const TcpStreamSetup& setup);
    // Greets the camera, raises running and starts the receive thread; 1, or 0 when no thread could be had.
    int StartStreaming(void (CVideoClient::*entry)());
    // Joins a receive thread that has already said it is ending, then starts the next one.
    bool LaunchReceiveThread(void (CVideoClient::*entry)());
    void JoinReceiveThread();

    LinkConfig config_;
    // Window thread only. Joined before a new one starts and before the client is destroyed.
    std::thread receiveThread_;
    // Wakes the receive thread out of its wait once running is cleared, so it can wait long between
    // datagrams and still end at once.
    WakeEvent stopWake_;
    uint32_t nextThreadId_ = 1;
};
