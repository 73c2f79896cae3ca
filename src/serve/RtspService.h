#pragma once

#include "serve/GlibHandles.h"
#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <atomic>
#include <string>
#include <vector>

// The camera's own stream over RTSP at /camera with GStreamer's RTSP server: its H.264 units or its JPEGs
// (RTP/JPEG), not re-encoded, timed by arrival. One media is shared by every client; frames go from the
// receive thread straight into its appsrc, which drops the oldest when the network side falls behind.
class RtspService {
  public:
    RtspService(FrameTap& tap, TappedFrame::Codec codec, std::atomic<int>& clients, int maxClients);
    ~RtspService();
    RtspService(const RtspService&) = delete;
    RtspService& operator=(const RtspService&) = delete;

    // Attaches the server to context. Empty address: 127.0.0.1 and ::1.
    bool Listen(const std::string& address, uint16_t port, const Credentials& credentials, GMainContext* context,
                std::string& error);
    // On the loop's thread: closes every client and stops listening.
    void Close();

  private:
    static void OnMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer self);
    static void OnClientConnected(GstRTSPServer* server, GstRTSPClient* client, gpointer self);

    FrameTap& tap_;
    const TappedFrame::Codec codec_;
    std::atomic<int>& clients_;
    const int maxClients_;
    GObjectPtr<GstRTSPMountPoints> mounts_;
    std::vector<GObjectPtr<GstRTSPServer>> servers_;
    std::vector<SourcePtr> sources_;
};
