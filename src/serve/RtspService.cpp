#include "serve/RtspService.h"

#include "platform/Translate.h"
#include "serve/Access.h"
#include "serve/LiveAppSrc.h"
#include "serve/LoopWaker.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {

// Pictures an appsrc may hold before it drops the oldest.
constexpr guint kQueuedPictures = 8;
// How long a client beyond the cap keeps its connection.
constexpr guint kRefusedClientSeconds = 5;

GstMemory* FrameMemory(const TappedFramePtr& frame, const std::vector<uint8_t>& bytes)
{
    // The memory keeps the frame alive: no copy.
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bytes.data()), bytes.size(), 0,
                                  bytes.size(), new TappedFramePtr(frame),
                                  [](gpointer held) { delete static_cast<TappedFramePtr*>(held); });
}

// Closes the client's connection after that long, from the server's thread (its requests are handled on
// threads of GStreamer's own).
void CloseClientAfter(guint seconds, GstRTSPClient* client)
{
    GSource* source = g_timeout_source_new_seconds(seconds);
    g_source_set_callback(
        source,
        +[](gpointer c) -> gboolean {
            gst_rtsp_client_close(GST_RTSP_CLIENT(c));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(client), g_object_unref);
    g_source_attach(source, g_main_context_get_thread_default());
    g_source_unref(source);
}

// A client beyond the cap gets 503 for whatever it asks; players then hang up.
GstRTSPStatusCode RefuseBeyondTheCap(GstRTSPClient*, GstRTSPContext*, gpointer)
{
    return GST_RTSP_STS_SERVICE_UNAVAILABLE;
}

bool StartsWithParameterSets(const TappedFrame& frame)
{
    const std::vector<uint8_t>& b = frame.bytes;
    for (size_t i = 2; i + 1 < b.size() && i < 8; ++i)
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0)
            return (b[i + 1] & 0x1F) == 7;
    return false;
}

// One media's feed: the tap's frames into its appsrc, pushed on the tap's thread as they come. The media
// may go on any of GStreamer's threads, even after the service has closed, so the feed never touches the
// tap itself: its subscription is ended on the loop's thread (see Shared).
struct Feed {
    GstElement* appsrc; // a reference of our own
    // Told when the feed goes, so that its subscription ends soon.
    std::weak_ptr<LoopWaker> gone;
    // The tap's thread only: whether a frame went in, and for JPEG the size the caps say (the payloader
    // takes it from there, not from the picture).
    bool started = false;
    int width = 0;
    int height = 0;
    // JPEG: once a picture came that RTP/JPEG cannot carry, the pictures encoded anew go in instead of the
    // camera's own; onUnfit makes the switch, on the tap's thread, once.
    std::atomic<bool> remade{false};
    std::function<void()> onUnfit;

    explicit Feed(GstElement* source) : appsrc(GST_ELEMENT(gst_object_ref(source))) {}
    ~Feed()
    {
        if (const std::shared_ptr<LoopWaker> waker = gone.lock())
            waker->Wake();
        gst_object_unref(appsrc);
    }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    // A frame of the camera's own tap.
    void PushOwn(const TappedFramePtr& frame)
    {
        if (remade.load())
            return;
        if (frame->codec == TappedFrame::Codec::Jpeg && !frame->rtpJpeg && frame->width > 0 && onUnfit) {
            remade = true;
            onUnfit();
            return;
        }
        Push(frame);
    }

    void Push(const TappedFramePtr& frame)
    {
        if (frame->codec == TappedFrame::Codec::Jpeg) {
            if (frame->width <= 0 || frame->height <= 0)
                return; // no readable header: nothing a player could show
            if (frame->width != width || frame->height != height) {
                width = frame->width;
                height = frame->height;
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
        SetLiveAppSrcTime(buffer, frame->arrival);
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer); // takes the buffer
    }
};

} // namespace

struct RtspService::Shared {
    std::shared_ptr<std::atomic<int>> clients;
    int maxClients = 0;
    // Ends the subscriptions of feeds that went, on the loop's thread.
    std::shared_ptr<LoopWaker> pruner;

    struct Subscription {
        FrameTap* tap;
        FrameTap::ReaderPtr reader;
        std::weak_ptr<Feed> feed;
    };
    std::mutex mutex;
    std::vector<Subscription> subscriptions; // guarded by mutex
    bool closed = false;                     // guarded by mutex: no tap may be touched any more

    // A feed takes the frames of tap, each handed to push on the tap's thread; nothing once closed.
    void Subscribe(FrameTap& tap, const std::weak_ptr<Feed>& feed, void (*push)(Feed&, const TappedFramePtr&))
    {
        const std::lock_guard lock(mutex);
        if (closed)
            return;
        FrameTap::ReaderPtr reader = tap.SubscribeTaking(kQueuedPictures, [feed, push](FrameTap::Reader& taken) {
            if (const std::shared_ptr<Feed> alive = feed.lock())
                while (const TappedFramePtr frame = taken.Take())
                    push(*alive, frame);
        });
        subscriptions.push_back({&tap, std::move(reader), feed});
    }

    // Ends the subscriptions whose feed went, or every one (Close).
    void Prune(bool all)
    {
        const std::lock_guard lock(mutex);
        std::erase_if(subscriptions, [all](const Subscription& s) {
            if (!all && !s.feed.expired())
                return false;
            s.tap->Unsubscribe(s.reader);
            return true;
        });
    }
};

RtspService::RtspService(std::vector<Mount> mounts, std::shared_ptr<std::atomic<int>> clients, int maxClients)
    : mountList_(std::move(mounts)), shared_(std::make_shared<Shared>())
{
    shared_->clients = std::move(clients);
    shared_->maxClients = maxClients;
}

RtspService::~RtspService()
{
    Close();
}

bool RtspService::Listen(const std::string& address, uint16_t port, const Credentials& credentials,
                         GMainContext* context, std::string& error)
{
    shared_->pruner = std::make_shared<LoopWaker>(context, [shared = shared_.get()] { shared->Prune(false); });
    mounts_.reset(gst_rtsp_mount_points_new());
    for (const Mount& mount : mountList_) {
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        const char* launch =
            mount.codec == TappedFrame::Codec::H264
                ? "( appsrc name=src caps=video/x-h264,stream-format=byte-stream,alignment=au "
                  "! rtph264pay name=pay0 pt=96 config-interval=-1 aggregate-mode=zero-latency )"
                : "( appsrc name=src ! rtpjpegpay name=pay0 pt=26 )";
        gst_rtsp_media_factory_set_launch(factory, launch);
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        // The media tells its feed's tap; the mount outlives every media of its factory.
        g_object_set_data(G_OBJECT(factory), "vindrel-mount", const_cast<Mount*>(&mount));
        g_signal_connect_data(factory, "media-configure", G_CALLBACK(&RtspService::OnMediaConfigure),
                              new std::shared_ptr<Shared>(shared_),
                              [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(held); },
                              static_cast<GConnectFlags>(0));
        if (credentials.Required())
            AllowViewer(factory);
        gst_rtsp_mount_points_add_factory(mounts_.get(), mount.path.c_str(), factory); // takes the factory
    }

    const GObjectPtr<GstRTSPAuth> auth(credentials.Required() ? MakeRtspAuth(credentials) : nullptr);
    const std::vector<std::string> addresses =
        address.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{address};
    for (const std::string& where : addresses) {
        GObjectPtr<GstRTSPServer> server(gst_rtsp_server_new());
        gst_rtsp_server_set_address(server.get(), where.c_str());
        gst_rtsp_server_set_service(server.get(), std::to_string(port).c_str());
        gst_rtsp_server_set_mount_points(server.get(), mounts_.get());
        gst_rtsp_server_set_auth(server.get(), auth.get());
        g_signal_connect_data(server.get(), "client-connected", G_CALLBACK(&RtspService::OnClientConnected),
                              new std::shared_ptr<Shared>(shared_),
                              [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(held); },
                              static_cast<GConnectFlags>(0));
        GError* raw = nullptr;
        SourcePtr source(gst_rtsp_server_create_source(server.get(), nullptr, &raw));
        const ErrorPtr failed(raw);
        if (!source) {
            // A machine without IPv6 still serves on IPv4.
            if (address.empty() && where == "::1" && !sources_.empty())
                continue;
            error = Fill(Tr("RTSP port %1 cannot be used: %2"),
                         {std::to_string(port), failed ? failed->message : Tr("unknown error")});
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
        // A client may close later on its own thread, after this service is gone: what it calls back into
        // is shared (see OnClientConnected).
        gst_rtsp_server_client_filter(server.get(),
                                      [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; },
                                      nullptr);
    }
    servers_.clear();
    mounts_.reset();
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
    }
    shared_->Prune(true);
    if (shared_->pruner)
        shared_->pruner->Disable();
}

void RtspService::OnMediaConfigure(GstRTSPMediaFactory* factory, GstRTSPMedia* media, gpointer data)
{
    const std::shared_ptr<Shared>& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    const Mount& mount = *static_cast<const Mount*>(g_object_get_data(G_OBJECT(factory), "vindrel-mount"));
    GstElement* bin = gst_rtsp_media_get_element(media);
    GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
    gst_object_unref(bin);
    if (appsrc == nullptr)
        return;
    MakeLiveAppSrc(appsrc, kQueuedPictures);
    auto feed = std::make_shared<Feed>(appsrc);
    gst_object_unref(appsrc);
    feed->gone = shared->pruner;
    std::weak_ptr<Feed> weak = feed;
    if (mount.remade != nullptr) {
        feed->onUnfit = [weak, tap = mount.remade, weakShared = std::weak_ptr<Shared>(shared)] {
            const std::shared_ptr<Feed> alive = weak.lock();
            const std::shared_ptr<Shared> owner = weakShared.lock();
            if (alive && owner)
                owner->Subscribe(*tap, weak, [](Feed& f, const TappedFramePtr& frame) { f.Push(frame); });
        };
    }
    shared->Subscribe(mount.tap, weak, [](Feed& f, const TappedFramePtr& frame) { f.PushOwn(frame); });
    // The media keeps its feed; when it goes, the feed's subscriptions are ended.
    g_object_set_data_full(G_OBJECT(media), "vindrel-feed", new std::shared_ptr<Feed>(std::move(feed)),
                           [](gpointer held) { delete static_cast<std::shared_ptr<Feed>*>(held); });
}

void RtspService::OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    const std::shared_ptr<Shared>& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    if (shared->clients->load() >= shared->maxClients) {
        // Not OPTIONS: GStreamer 1.22 frees a message of its own stack when that one is refused.
        for (const char* request : {"pre-describe-request", "pre-setup-request", "pre-play-request",
                                    "pre-announce-request", "pre-record-request"})
            g_signal_connect(client, request, G_CALLBACK(&RefuseBeyondTheCap), nullptr);
        // Nor does it hold a connection for long, whether it hangs up or not.
        CloseClientAfter(kRefusedClientSeconds, client);
        return;
    }
    ++*shared->clients;
    // The counter outlives the service for a client that ends later.
    g_signal_connect_data(
        client, "closed", G_CALLBACK(+[](GstRTSPClient*, gpointer held) {
            --**static_cast<std::shared_ptr<std::atomic<int>>*>(held);
        }),
        new std::shared_ptr<std::atomic<int>>(shared->clients),
        [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(held); },
        static_cast<GConnectFlags>(0));
}
