#include "serve/RtspService.h"

#include "serve/Access.h"
#include "video/TurboJpegDecoder.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace {

// Pictures an appsrc may hold before it drops the oldest.
constexpr guint kQueuedPictures = 8;

GstMemory* FrameMemory(const TappedFramePtr& frame, const std::vector<uint8_t>& bytes)
{
    // The memory keeps the frame alive: no copy.
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bytes.data()), bytes.size(), 0,
                                  bytes.size(), new TappedFramePtr(frame),
                                  [](gpointer held) { delete static_cast<TappedFramePtr*>(held); });
}

bool StartsWithParameterSets(const TappedFrame& frame)
{
    const std::vector<uint8_t>& b = frame.bytes;
    for (size_t i = 2; i + 1 < b.size() && i < 8; ++i)
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0)
            return (b[i + 1] & 0x1F) == 7;
    return false;
}

// One media's feed: the tap's frames into its appsrc, pushed on the receive thread as they come.
struct Feed {
    FrameTap& tap;
    GstElement* appsrc; // a reference of our own
    FrameTap::ReaderPtr reader;
    // Receive thread only: whether a frame went in, and for JPEG the size the caps say (the payloader takes
    // it from there, not from the picture), read from each picture's header.
    bool started = false;
    TurboJpegDecoder jpegHeader{65535};
    int width = 0;
    int height = 0;

    Feed(FrameTap& t, GstElement* source) : tap(t), appsrc(GST_ELEMENT(gst_object_ref(source))) {}
    ~Feed()
    {
        tap.Unsubscribe(reader);
        gst_object_unref(appsrc);
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    void Push(const TappedFramePtr& frame)
    {
        if (frame->codec == TappedFrame::Codec::Jpeg) {
            const auto size = static_cast<int>(std::min<size_t>(frame->bytes.size(), INT32_MAX));
            if (jpegHeader.ReadHeader(frame->bytes.data(), size) != TurboJpegDecoder::Result::Decoded)
                return; // nothing a player could show
            if (jpegHeader.width() != width || jpegHeader.height() != height) {
                width = jpegHeader.width();
                height = jpegHeader.height();
                GstCaps* caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                                                    height, "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
                gst_app_src_set_caps(GST_APP_SRC(appsrc), caps);
                gst_caps_unref(caps);
            }
        }
        GstBuffer* buffer = gst_buffer_new();
        // A client that joins mid-stream starts at a key unit, which needs the stream's parameter sets.
        if (frame->codec == TappedFrame::Codec::H264 && !started && frame->parameterSets &&
            !StartsWithParameterSets(*frame)) {
            auto sets = std::make_shared<TappedFrame>();
            sets->bytes = *frame->parameterSets;
            gst_buffer_append_memory(buffer, FrameMemory(sets, sets->bytes));
        }
        started = true;
        gst_buffer_append_memory(buffer, FrameMemory(frame, frame->bytes));
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer); // takes the buffer
    }
};

} // namespace

RtspService::RtspService(FrameTap& tap, TappedFrame::Codec codec, std::atomic<int>& clients, int maxClients)
    : tap_(tap), codec_(codec), clients_(clients), maxClients_(maxClients)
{
}

RtspService::~RtspService()
{
    Close();
}

bool RtspService::Listen(const std::string& address, uint16_t port, const Credentials& credentials,
                         GMainContext* context, std::string& error)
{
    mounts_.reset(gst_rtsp_mount_points_new());
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    const char* launch =
        codec_ == TappedFrame::Codec::H264
            ? "( appsrc name=src is-live=true format=time do-timestamp=true "
              "caps=video/x-h264,stream-format=byte-stream,alignment=au "
              "! rtph264pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency )"
            : "( appsrc name=src is-live=true format=time do-timestamp=true "
              "! rtpjpegpay name=pay0 pt=26 )";
    gst_rtsp_media_factory_set_launch(factory, launch);
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    g_signal_connect(factory, "media-configure", G_CALLBACK(&RtspService::OnMediaConfigure), this);
    if (credentials.Required())
        AllowViewer(factory);
    gst_rtsp_mount_points_add_factory(mounts_.get(), "/camera", factory); // takes the factory

    const GObjectPtr<GstRTSPAuth> auth(credentials.Required() ? MakeRtspAuth(credentials) : nullptr);
    const std::vector<std::string> addresses =
        address.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{address};
    for (const std::string& where : addresses) {
        GObjectPtr<GstRTSPServer> server(gst_rtsp_server_new());
        gst_rtsp_server_set_address(server.get(), where.c_str());
        gst_rtsp_server_set_service(server.get(), std::to_string(port).c_str());
        gst_rtsp_server_set_mount_points(server.get(), mounts_.get());
        gst_rtsp_server_set_auth(server.get(), auth.get());
        g_signal_connect(server.get(), "client-connected", G_CALLBACK(&RtspService::OnClientConnected), this);
        GError* raw = nullptr;
        SourcePtr source(gst_rtsp_server_create_source(server.get(), nullptr, &raw));
        const ErrorPtr failed(raw);
        if (!source) {
            // A machine without IPv6 still serves on IPv4.
            if (address.empty() && where == "::1" && !sources_.empty())
                continue;
            error = "RTSP port " + std::to_string(port) + " cannot be used: " +
                    (failed ? failed->message : "unknown error");
            Close();
            return false;
        }
        g_source_attach(source.get(), context);
        sources_.push_back(std::move(source));
        servers_.push_back(std::move(server));
    }
    return true;
}

void RtspService::Close()
{
    for (const SourcePtr& source : sources_)
        g_source_destroy(source.get());
    sources_.clear();
    for (const GObjectPtr<GstRTSPServer>& server : servers_) {
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server.get());
        if (pool != nullptr) {
            gst_rtsp_session_pool_cleanup(pool);
            g_object_unref(pool);
        }
        // A client closes later on its own thread, after this service is gone: it must not call back into it.
        gst_rtsp_server_client_filter(
            server.get(),
            [](GstRTSPServer*, GstRTSPClient* client, gpointer data) {
                auto& self = *static_cast<RtspService*>(data);
                self.clients_ -= static_cast<int>(g_signal_handlers_disconnect_by_data(client, &self));
                return GST_RTSP_FILTER_REMOVE;
            },
            this);
    }
    servers_.clear();
    mounts_.reset();
}

void RtspService::OnMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer data)
{
    auto& self = *static_cast<RtspService*>(data);
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
    gst_object_unref(bin);
    if (appsrc == nullptr)
        return;
    g_object_set(appsrc, "max-buffers", static_cast<guint64>(kQueuedPictures), "leaky-type", 2 /* downstream */,
                 "block", FALSE, nullptr);
    auto feed = std::make_shared<Feed>(self.tap_, appsrc);
    gst_object_unref(appsrc);
    std::weak_ptr<Feed> weak = feed;
    feed->reader = self.tap_.Subscribe(kQueuedPictures, [weak] {
        if (const std::shared_ptr<Feed> alive = weak.lock())
            while (const TappedFramePtr frame = alive->reader->Take())
                alive->Push(frame);
    });
    // The media keeps its feed; when it goes, the feed stops taking frames.
    g_object_set_data_full(G_OBJECT(media), "vindrel-feed", new std::shared_ptr<Feed>(std::move(feed)),
                           [](gpointer held) { delete static_cast<std::shared_ptr<Feed>*>(held); });
}

void RtspService::OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    auto& self = *static_cast<RtspService*>(data);
    if (self.clients_.load() >= self.maxClients_) {
        gst_rtsp_client_close(client);
        return;
    }
    ++self.clients_;
    g_signal_connect_swapped(client, "closed", G_CALLBACK(+[](gpointer d) { --static_cast<RtspService*>(d)->clients_; }),
                             &self);
}
