#include "serve/RtspService.h"

#include "platform/Translate.h"
#include "serve/Access.h"
#include "serve/ConnectionLimits.h"
#include "serve/LiveAppSrc.h"
#include "serve/LoopWaker.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

// Pictures an appsrc may hold before it drops the oldest.
constexpr guint kQueuedPictures = 8;
// How long a client refused for the cap keeps its connection.
constexpr guint kRefusedClientSeconds = 5;

GstMemory* HeldMemory(std::shared_ptr<const void> owner, const std::vector<uint8_t>& bytes)
{
    // The memory keeps the bytes' owner alive: no copy.
    return gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bytes.data()), bytes.size(), 0,
                                  bytes.size(), new std::shared_ptr<const void>(std::move(owner)),
                                  [](gpointer held) { delete static_cast<std::shared_ptr<const void>*>(held); });
}

constexpr uint8_t kSps = 7;
constexpr uint8_t kAud = 9;

// A NAL unit of an Annex B buffer: where its start code begins (the zero of a four-byte one included) and
// its type.
struct Nal {
    size_t start;
    uint8_t type;
};

std::optional<Nal> NextNal(const std::vector<uint8_t>& b, size_t from)
{
    for (size_t i = from + 2; i + 1 < b.size(); ++i)
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0)
            return Nal{i >= 3 && b[i - 3] == 0 ? i - 3 : i - 2, static_cast<uint8_t>(b[i + 1] & 0x1F)};
    return std::nullopt;
}

// Where a key unit without parameter sets of its own takes the stream's: at its start, or after the access
// unit delimiter that must stay first; npos when an SPS comes before its slices.
size_t ParameterSetsGoAt(const std::vector<uint8_t>& unit)
{
    std::optional<Nal> nal = NextNal(unit, 0);
    size_t at = 0;
    if (nal && nal->type == kAud) {
        nal = NextNal(unit, nal->start + 3);
        at = nal ? nal->start : unit.size();
    }
    for (; nal && (nal->type < 1 || nal->type > 5); nal = NextNal(unit, nal->start + 3))
        if (nal->type == kSps)
            return std::string::npos;
    return at;
}

// One media's feed: the tap's frames into its appsrc, pushed on the tap's thread as they come. The media
// may go on any of GStreamer's threads, even after the service has closed, so the feed never touches the
// tap itself: its subscription is ended on the loop's thread (see Shared).
struct Feed {
    GstElement* appsrc; // a reference of our own
    // Told when the feed goes, so that its subscription ends soon.
    std::weak_ptr<LoopWaker> gone;
    // The tap's thread only: for JPEG the size the caps say (the payloader takes it from there, not from
    // the picture).
    int width = 0;
    int height = 0;
    // JPEG: once a picture came that RTP/JPEG cannot carry as it is, the remade pictures go in instead of
    // the camera's own (each as it is, re-coded or encoded anew: see TranscodedTap); onUnfit makes the
    // switch, on the tap's thread, once.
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
        if (frame->codec == TappedFrame::Codec::Jpeg && !frame->rtpJpeg && onUnfit) {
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
        GstMemory* picture = HeldMemory(frame, frame->bytes);
        // Every key unit carries the stream's parameter sets, for a client that joins there, and carries them
        // inside the unit: the payloader's own would go before each IDR slice and cut a picture of several
        // slices into as many pictures.
        const size_t setsAt = frame->codec == TappedFrame::Codec::H264 && frame->key && frame->parameterSets
                                  ? ParameterSetsGoAt(frame->bytes)
                                  : std::string::npos;
        if (setsAt == std::string::npos) {
            gst_buffer_append_memory(buffer, picture);
        } else {
            if (setsAt > 0)
                gst_buffer_append_memory(buffer, gst_memory_share(picture, 0, static_cast<gssize>(setsAt)));
            gst_buffer_append_memory(buffer, HeldMemory(frame->parameterSets, *frame->parameterSets));
            if (setsAt < frame->bytes.size())
                gst_buffer_append_memory(buffer, gst_memory_share(picture, static_cast<gssize>(setsAt), -1));
            gst_memory_unref(picture);
        }
        SetLiveAppSrcTime(buffer, frame->arrival);
        gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer); // takes the buffer
    }
};

} // namespace

struct RtspService::Shared {
    explicit Shared(HostCheck names) : hosts(std::move(names)) {}

    // Connections of each address that have not set up a session; limited when serving beyond loopback.
    std::unique_ptr<WaitingConnections> waiting = std::make_unique<WaitingConnections>(0);

    std::shared_ptr<std::atomic<int>> clients;
    int maxClients = 0;
    HostCheck hosts;
    // The loop's: where a client's connection is closed from.
    MainContextPtr context;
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

RtspService::RtspService(std::vector<Mount> mounts, std::shared_ptr<std::atomic<int>> clients, int maxClients,
                         HostCheck hosts)
    : mountList_(std::move(mounts)), shared_(std::make_shared<Shared>(std::move(hosts)))
{
    shared_->clients = std::move(clients);
    shared_->maxClients = maxClients;
}

RtspService::~RtspService()
{
    Close();
}

void RtspService::Secure(std::shared_ptr<LoginGuard> guard, GTlsCertificate* certificate)
{
    guard_ = std::move(guard);
    certificate_ = certificate;
}

bool RtspService::Listen(const std::string& address, uint16_t port, const Credentials& credentials,
                         GMainContext* context, std::string& error)
{
    shared_->context.reset(g_main_context_ref(context));
    shared_->waiting = std::make_unique<WaitingConnections>(address.empty() ? 0 : kWaitingPerAddress);
    shared_->pruner = std::make_shared<LoopWaker>(context, [shared = shared_.get()] { shared->Prune(false); });
    mounts_.reset(gst_rtsp_mount_points_new());
    for (const Mount& mount : mountList_) {
        GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
        // The payloader adds no parameter sets of its own: the feed puts them inside each key unit.
        const char* launch =
            mount.codec == TappedFrame::Codec::H264
                ? "( appsrc name=src caps=video/x-h264,stream-format=byte-stream,alignment=au "
                  "! rtph264pay name=pay0 pt=96 config-interval=0 aggregate-mode=zero-latency )"
                : "( appsrc name=src ! rtpjpegpay name=pay0 pt=26 )";
        gst_rtsp_media_factory_set_launch(factory, launch);
        gst_rtsp_media_factory_set_shared(factory, TRUE);
        // The media tells its feed's tap; the mount outlives every media of its factory.
        g_object_set_data(G_OBJECT(factory), "vindrel-mount", const_cast<Mount*>(&mount));
        g_signal_connect_data(factory, "media-configure", G_CALLBACK(&RtspService::OnMediaConfigure),
                              new std::shared_ptr<Shared>(shared_),
                              [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(held); },
                              static_cast<GConnectFlags>(0));
        AllowViewer(factory);
        gst_rtsp_mount_points_add_factory(mounts_.get(), mount.path.c_str(), factory); // takes the factory
    }

    const GObjectPtr<GstRTSPAuth> auth(
        MakeRtspAuth(credentials, guard_ ? guard_ : std::make_shared<LoginGuard>(), certificate_));
    const std::vector<std::string> addresses =
        address.empty() ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{address};
    for (const std::string& where : addresses) {
        GObjectPtr<GstRTSPServer> server(gst_rtsp_server_new());
        gst_rtsp_server_set_address(server.get(), where.c_str());
        gst_rtsp_server_set_service(server.get(), std::to_string(port).c_str());
        gst_rtsp_server_set_mount_points(server.get(), mounts_.get());
        gst_rtsp_server_set_backlog(server.get(), kListenBacklog);
        gst_rtsp_server_set_auth(server.get(), auth.get());
        g_signal_connect_data(server.get(), "client-connected", G_CALLBACK(&RtspService::OnClientConnected),
                              new std::shared_ptr<Shared>(shared_),
                              [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(held); },
                              static_cast<GConnectFlags>(0));
        GError* raw = nullptr;
        SourcePtr source(gst_rtsp_server_create_source(server.get(), nullptr, &raw));
        const ErrorPtr failed(raw);
        if (!source) {
            // A machine without IPv6 still serves on IPv4; but a port of ::1 that another program holds is
            // an error, or that program would get the players that ask for localhost.
            if (address.empty() && where == "::1" && !sources_.empty() &&
                !g_error_matches(failed.get(), G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE))
                continue;
            error = Fill(Tr("RTSP port %1 cannot be used: %2"),
                         {std::to_string(port), failed ? failed->message : Tr("unknown error")});
            Close();
            return false;
        }
        g_source_attach(source.get(), context);
        sources_.push_back(std::move(source));
        // Sessions whose players went silent (their RTP over UDP, the connection kept) end at their timeout.
        GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server.get());
        // The counter outlives the service for a session that ends later.
        g_signal_connect_data(
            pool, "session-removed", G_CALLBACK(+[](GstRTSPSessionPool*, GstRTSPSession* session, gpointer held) {
                if (g_object_get_data(G_OBJECT(session), "vindrel-counted") != nullptr)
                    --**static_cast<std::shared_ptr<std::atomic<int>>*>(held);
            }),
            new std::shared_ptr<std::atomic<int>>(shared_->clients),
            [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<std::atomic<int>>*>(held); },
            static_cast<GConnectFlags>(0));
        SourcePtr timeouts(gst_rtsp_session_pool_create_watch(pool));
        g_object_unref(pool);
        const GstRTSPSessionPoolFunc keep = [](GstRTSPSessionPool*, gpointer) -> gboolean { return TRUE; };
        g_source_set_callback(timeouts.get(), reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(keep)),
                              nullptr, nullptr);
        g_source_attach(timeouts.get(), context);
        sources_.push_back(std::move(timeouts));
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

namespace {

// What a client's connection carries: whether it has sent a whole request yet, and the service's state.
struct ClientState {
    std::shared_ptr<RtspService::Shared> shared;
    std::string address;
    std::atomic<bool> spoke{false};
    // Whether it still counts among its address's waiting connections.
    std::atomic<bool> waiting{false};
    std::mutex mutex;
    std::vector<GObjectPtr<GstRTSPSession>> sessions; // guarded by mutex: those it set up
};

ClientState& StateOf(GstRTSPClient* client)
{
    return *static_cast<ClientState*>(g_object_get_data(G_OBJECT(client), "vindrel-client"));
}

// Closes the client's connection after that long unless it has spoken by then (or whether it has or not),
// from the loop's thread: its requests are handled on threads of GStreamer's own.
void CloseClientAfter(GMainContext* context, guint seconds, GstRTSPClient* client, bool evenIfSpoke)
{
    GSource* source = g_timeout_source_new_seconds(seconds);
    auto callback = evenIfSpoke ? +[](gpointer c) -> gboolean {
        gst_rtsp_client_close(GST_RTSP_CLIENT(c));
        return G_SOURCE_REMOVE;
    }
                                : +[](gpointer c) -> gboolean {
                                      if (!StateOf(GST_RTSP_CLIENT(c)).spoke.load())
                                          gst_rtsp_client_close(GST_RTSP_CLIENT(c));
                                      return G_SOURCE_REMOVE;
                                  };
    g_source_set_callback(source, callback, g_object_ref(client), g_object_unref);
    g_source_attach(source, context);
    g_source_unref(source);
}

} // namespace

void RtspService::OnClientConnected(GstRTSPServer*, GstRTSPClient* client, gpointer data)
{
    const std::shared_ptr<Shared>& shared = *static_cast<std::shared_ptr<Shared>*>(data);
    // A session answers only the connection that made it.
    g_signal_connect(client, "new-session", G_CALLBACK(+[](GstRTSPClient* c, GstRTSPSession* session, gpointer) {
                         OwnSession(session, c);
                     }),
                     nullptr);
    auto* made = new ClientState;
    made->shared = shared;
    if (GstRTSPConnection* connection = gst_rtsp_client_get_connection(client))
        made->address = gst_rtsp_connection_get_ip(connection);
    made->waiting = shared->waiting->Enter(made->address);
    g_object_set_data_full(G_OBJECT(client), "vindrel-client", made,
                           [](gpointer held) { delete static_cast<ClientState*>(held); });
    if (!made->waiting) {
        // Its address has as many connections that do not watch as it may.
        CloseClientAfter(shared->context.get(), 0, client, true);
        return;
    }
    // A connection is not a client until it watches: it has a few seconds to say what it wants, and holds
    // no one's place meanwhile.
    CloseClientAfter(shared->context.get(), kRequestSeconds, client, false);
    // OPTIONS is only heard: GStreamer 1.22 frees a message of its own stack when that one is refused.
    g_signal_connect(client, "pre-options-request", G_CALLBACK(+[](GstRTSPClient* c, GstRTSPContext*, gpointer) {
                         StateOf(c).spoke = true;
                         return GST_RTSP_STS_OK;
                     }),
                     nullptr);
    for (const char* request :
         {"pre-describe-request", "pre-setup-request", "pre-play-request", "pre-pause-request",
          "pre-teardown-request", "pre-set-parameter-request", "pre-get-parameter-request", "pre-announce-request",
          "pre-record-request"})
        g_signal_connect(client, request, G_CALLBACK(&RtspService::OnRequest), nullptr);
    // Each session set up is a client, counted until its pool lets it go (see Listen).
    g_signal_connect(client, "new-session", G_CALLBACK(+[](GstRTSPClient* c, GstRTSPSession* session, gpointer) {
                         ClientState& state = StateOf(c);
                         ++*state.shared->clients;
                         if (state.waiting.exchange(false))
                             state.shared->waiting->Leave(state.address);
                         g_object_set_data(G_OBJECT(session), "vindrel-counted", GINT_TO_POINTER(1));
                         const std::lock_guard lock(state.mutex);
                         state.sessions.emplace_back(GST_RTSP_SESSION(g_object_ref(session)));
                     }),
                     nullptr);
    // A session lives as long as its connection: one that hung up is not watching, and its place is free.
    g_signal_connect(client, "closed", G_CALLBACK(+[](GstRTSPClient* c, gpointer) {
                         GstRTSPSessionPool* pool = gst_rtsp_client_get_session_pool(c);
                         ClientState& state = StateOf(c);
                         if (state.waiting.exchange(false))
                             state.shared->waiting->Leave(state.address);
                         std::vector<GObjectPtr<GstRTSPSession>> sessions;
                         {
                             const std::lock_guard lock(state.mutex);
                             sessions.swap(state.sessions);
                         }
                         if (pool == nullptr)
                             return;
                         for (const GObjectPtr<GstRTSPSession>& session : sessions)
                             gst_rtsp_session_pool_remove(pool, session.get());
                         g_object_unref(pool);
                     }),
                     nullptr);
}

GstRTSPStatusCode RtspService::OnRequest(GstRTSPClient* client, GstRTSPContext* context, gpointer)
{
    ClientState& state = StateOf(client);
    state.spoke = true;
    const Shared& shared = *state.shared;
    gchar* host = nullptr;
    if (context->request != nullptr &&
        gst_rtsp_message_get_header_by_name(context->request, "Host", &host, 0) == GST_RTSP_OK &&
        !shared.hosts.Allows(host != nullptr ? host : ""))
        return GST_RTSP_STS_FORBIDDEN;
    // A SETUP that makes a new session adds a client: beyond the cap it is refused, and a player then
    // hangs up; one that does not is let go after a few seconds.
    if (context->method == GST_RTSP_SETUP && context->session == nullptr &&
        shared.clients->load() >= shared.maxClients) {
        CloseClientAfter(shared.context.get(), kRefusedClientSeconds, client, true);
        return GST_RTSP_STS_SERVICE_UNAVAILABLE;
    }
    return GST_RTSP_STS_OK;
}
