#pragma once

#include "serve/GlibHandles.h"
#include "serve/LoginGuard.h"
#include "serve/HostCheck.h"
#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// The camera over RTSP with GStreamer's RTSP server, one path per stream: H.264 units or JPEGs (RTP/JPEG),
// not re-encoded, timed on the camera's cadence. Each path's media is shared by all its clients; frames go
// from their tap's thread straight into its appsrc, which drops the oldest when the network side falls behind.
class RtspService {
  public:
    struct Mount {
        std::string path; // "/camera"
        FrameTap& tap;
        TappedFrame::Codec codec;
        // JPEG: the same pictures made such that RTP/JPEG carries them, for when the camera's own do not fit.
        FrameTap* remade = nullptr;
    };

    // clients counts the sessions set up (a connection may set up several), with those of other services.
    RtspService(std::vector<Mount> mounts, std::shared_ptr<std::atomic<int>> clients, int maxClients,
                HostCheck hosts);
    ~RtspService();
    RtspService(const RtspService&) = delete;
    RtspService& operator=(const RtspService&) = delete;

    // Before Listen: wrong passwords counted by guard; certificate, when given, serves rtsps:// only.
    void Secure(std::shared_ptr<LoginGuard> guard, GTlsCertificate* certificate);
    // Attaches the server to context. Empty address: 127.0.0.1 and ::1.
    bool Listen(const std::string& address, uint16_t port, const Credentials& credentials, GMainContext* context,
                std::string& error);
    // On the loop's thread: closes every client, stops listening and lets go of every tap.
    void Close();

    // What GStreamer's threads may still reach after Close: its media and clients can end later, on
    // threads of its own.
    struct Shared;

  private:
    static void OnMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer shared);
    static void OnClientConnected(GstRTSPServer* server, GstRTSPClient* client, gpointer shared);
    // Every request but OPTIONS: its Host, and the cap for a SETUP that makes a session.
    static GstRTSPStatusCode OnRequest(GstRTSPClient* client, GstRTSPContext* context, gpointer);

    const std::vector<Mount> mountList_;
    std::shared_ptr<Shared> shared_;
    GObjectPtr<GstRTSPMountPoints> mounts_;
    std::vector<GObjectPtr<GstRTSPServer>> servers_;
    std::vector<SourcePtr> sources_;
    std::shared_ptr<LoginGuard> guard_;
    GTlsCertificate* certificate_ = nullptr; // for Listen only: the server keeps its own reference
};
