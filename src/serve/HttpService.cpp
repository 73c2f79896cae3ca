/*
 * Serves a camera's JPEGs over HTTP with libsoup: a viewer page, an MJPEG stream, single
 * snapshots, a status JSON and, when record_ is set, POST /record. Listen builds the server, puts
 * the login guard and HttpGate in front of it, then binds the sockets; OnRequest routes each
 * request. Answers that last are paused messages kept in lists (streams, snapshots waiting for a
 * frame, recordings). The tap's callbacks and record answers only wake the loop through LoopWaker;
 * Pump, on the loop thread, writes frames, settles snapshots and recordings, and drops finished
 * clients. Close undoes all of this before the server goes.
 */
#include "serve/HttpService.h"

#include "platform/Translate.h"
#include "serve/Access.h"
#include "serve/ConnectionLimits.h"
#include "serve/HttpGate.h"
#include "serve/LoopWaker.h"
#include "serve/StatusJson.h"
#include "serve/ViewerPage.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

namespace {

// Also written into the stream's Content-Type in ServeStream; the two must agree.
constexpr char kBoundary[] = "vindrelframe";
// Frames a client's stream may hold that the client has not yet taken; beyond them its own queue of the
// tap drops the oldest, so a stalled client costs no more than this.
constexpr int kMaxUnwrittenFrames = 2;
// The queue size asked of the tap for each stream's reader.
constexpr size_t kReaderFrames = 2;
// How long a snapshot of a camera whose JPEGs are made on demand waits for one.
constexpr guint kSnapshotWaitMs = 5000;
// The longest clip POST /record may ask for: an hour.
constexpr long kLongestClipSeconds = 3600;

// A frame's bytes as GBytes without a copy: the bytes keep the frame alive.
GBytes* FrameBytes(const TappedFramePtr& frame)
{
    // The new TappedFramePtr is the free function's data: it holds the frame until the GBytes is
    // released, then is deleted.
    return g_bytes_new_with_free_func(frame->bytes.data(), frame->bytes.size(),
                                      [](gpointer held) { delete static_cast<TappedFramePtr*>(held); },
                                      new TappedFramePtr(frame));
}

void Answer(SoupServerMessage* message, unsigned status, const char* type, const std::string& body)
{
    soup_server_message_set_status(message, status, nullptr);
    // SOUP_MEMORY_COPY: the server keeps its own copy, so body may be a temporary.
    soup_server_message_set_response(message, type, SOUP_MEMORY_COPY, body.data(), body.size());
}

} // namespace

// POST /record requests wait, paused, for their answer, which may come from any thread.
struct HttpService::WaitingRecord {
    // Matches an answer in RecordAnswers to its request; taken from lastRecordId_, so the first is
    // 1.
    uint64_t id = 0;
    SoupServerMessage* message = nullptr; // owned by the server until "finished"
    gulong finishedHandler = 0;
    // Set by "finished" or once answered; such entries are erased in SettleRecords.
    bool finished = false;
};

// Record callbacks hold this only weakly: once Close resets it, a late answer finds it gone and is
// dropped.
struct HttpService::RecordAnswers {
    struct Ready {
        uint64_t id;
        unsigned status;
        std::string json;
    };
    std::mutex mutex;
    std::vector<Ready> ready; // guarded by mutex
};

struct HttpService::StreamClient {
    SoupServerMessage* message = nullptr; // owned by the server until "finished"
    FrameTap::ReaderPtr reader;
    // Each frame counts three (head, JPEG, closing CRLF), and each "wrote-chunk" takes one off.
    int unwritten = 0; // chunks appended and not yet written
    bool finished = false;
};

struct HttpService::WaitingSnapshot {
    HttpService* service = nullptr;
    SoupServerMessage* message = nullptr; // owned by the server until "finished"
    gulong finishedHandler = 0;
    FrameTap::ReaderPtr reader;
    SourcePtr timeout;
    // Set by the timeout; Settle then answers 503 if no frame came.
    bool timedOut = false;
    bool finished = false;
};

HttpService::HttpService(FrameTap& jpegs, bool madeOnDemand, CameraStatusSource status, std::atomic<int>& clients,
                         int maxClients, HostCheck hosts, std::vector<std::string> origins)
    : tap_(jpegs), madeOnDemand_(madeOnDemand), status_(std::move(status)), clients_(clients), maxClients_(maxClients),
      hosts_(std::move(hosts)), origins_(std::move(origins))
{
}

HttpService::~HttpService()
{
    // Also safe for a service that never listened: each step of Close checks what exists.
    Close();
}

// Takes effect at Listen, which reads guard_ and certificate_.
void HttpService::Secure(std::shared_ptr<LoginGuard> guard, GTlsCertificate* certificate)
{
    guard_ = std::move(guard);
    certificate_ = certificate;
    // FromOwnPage picks the scheme of this server's own origin from this.
    encrypted_ = certificate != nullptr;
}

bool HttpService::Listen(const std::string& address, uint16_t port, const Credentials& credentials,
                         std::string& error)
{
    // Pump runs on this loop whenever a reader, a waiting snapshot or a record answer wakes it.
    waker_ = std::make_shared<LoopWaker>(g_main_context_get_thread_default(), [this] { Pump(); });
    server_.reset(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", "vindrel ", nullptr)));
    if (certificate_ != nullptr)
        g_object_set(server_.get(), "tls-certificate", certificate_, nullptr);
    GuardHttp(server_.get(), credentials, certificate_ != nullptr ? Channel::Encrypted : Channel::Plain,
              guard_ ? guard_ : std::make_shared<LoginGuard>());
    soup_server_add_handler(server_.get(), nullptr, &HttpService::OnRequest, this, nullptr);
    // Made before any socket listens, so no request comes in ahead of the gate.
    gate_ = std::make_unique<HttpGate>(server_.get(), hosts_, origins_, address.empty() ? 0 : kWaitingPerAddress);
    if (!address.empty())
        return ListenOn(address.c_str(), port, error);
    // This computer only; a machine without IPv6 is served on IPv4.
    if (!ListenOn("127.0.0.1", port, error))
        return false;
    std::string noIpv6;
    // A failed IPv6 listen with an empty error means the machine has no IPv6 loopback (see
    // ListenOn): IPv4 then serves alone.
    if (!ListenOn("::1", port, noIpv6) && !noIpv6.empty()) {
        error = noIpv6;
        return false;
    }
    return true;
}

bool HttpService::ListenOn(const char* address, uint16_t port, std::string& error)
{
    // Null for text that is not an IP address, such as a host name.
    GObjectPtr<GInetAddress> ip(g_inet_address_new_from_string(address));
    if (!ip) {
        error = Fill(Tr("the address to listen on, %1, is not an IP address"), {address});
        return false;
    }
    GObjectPtr<GSocketAddress> where(g_inet_socket_address_new(ip.get(), port));
    GError* raw = nullptr;
    GObjectPtr<GSocket> socket(
        g_socket_new(g_inet_address_get_family(ip.get()), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &raw));
    if (socket) {
        // Set before g_socket_listen, which uses it.
        g_socket_set_listen_backlog(socket.get(), kListenBacklog);
        // Any failing step leaves its error in raw and skips the steps after it.
        if (g_socket_bind(socket.get(), where.get(), TRUE, &raw) && g_socket_listen(socket.get(), &raw))
            soup_server_listen_socket(server_.get(), socket.get(),
                                      certificate_ != nullptr ? SOUP_SERVER_LISTEN_HTTPS
                                                              : static_cast<SoupServerListenOptions>(0),
                                      &raw);
    }
    // Holds raw from whichever step failed; empty when every step succeeded.
    const ErrorPtr failed(raw);
    if (!failed)
        return true;
    // IPv6 loopback missing on this machine: left out, with no error. Taken by another program: an error,
    // or that program would get the players that ask for localhost.
    const bool missing = g_inet_address_get_family(ip.get()) == G_SOCKET_FAMILY_IPV6 &&
                         g_inet_address_get_is_loopback(ip.get()) &&
                         !g_error_matches(failed.get(), G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    // For a missing IPv6 loopback, error stays empty, which is how Listen tells this case apart.
    if (!missing)
        error = Fill(Tr("HTTP port %1 cannot be used: %2"), {std::to_string(port), failed->message});
    return false;
}

void HttpService::Close()
{
    // Disabled before the lists that a Pump would walk are torn down.
    if (waker_)
        waker_->Disable();
    for (const std::unique_ptr<StreamClient>& client : streams_)
        tap_.Unsubscribe(client->reader);
    for (const std::unique_ptr<WaitingSnapshot>& waiting : snapshots_) {
        tap_.Unsubscribe(waiting->reader);
        g_source_destroy(waiting->timeout.get());
        // Only a message not yet finished still has this handler to disconnect.
        if (!waiting->finished)
            g_signal_handler_disconnect(waiting->message, waiting->finishedHandler);
    }
    snapshots_.clear();
    for (const std::unique_ptr<WaitingRecord>& waiting : records_) {
        if (!waiting->finished)
            g_signal_handler_disconnect(waiting->message, waiting->finishedHandler);
    }
    records_.clear();
    // Every pending record callback now finds its weak pointer empty and returns without queueing.
    recordAnswers_.reset();
    // The gate goes before the server disconnects, and its destructor takes its handlers off the
    // server.
    gate_.reset();
    if (server_)
        soup_server_disconnect(server_.get());
    // Disconnecting finished every stream; what is left is ours to drop.
    streams_.clear();
    server_.reset();
}

void HttpService::OnRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                            gpointer data)
{
    auto& self = *static_cast<HttpService*>(data);
    const char* method = soup_server_message_get_method(message);
    const std::string where = path != nullptr ? path : "";
    // /record exists only when record_ is set; otherwise it falls through and gets 405 for POST or
    // 404 for GET.
    if (where == "/record" && self.record_) {
        // Compared by pointer: libsoup interns method names, as the SOUP_METHOD_ constants are.
        if (method != SOUP_METHOD_POST)
            Answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "only POST\n");
        else
            self.ServeRecord(message, query);
        return;
    }
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        Answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "text/plain", "only GET\n");
        return;
    }
    if (where == "/" || where == "/index.html")
        Answer(message, SOUP_STATUS_OK, "text/html; charset=utf-8", ViewerPage());
    else if (where == "/stream.mjpeg")
        self.ServeStream(message);
    else if (where == "/snapshot.jpg")
        self.ServeSnapshot(message);
    else if (where == "/status.json")
        self.ServeStatus(message);
    else
        Answer(message, SOUP_STATUS_NOT_FOUND, "text/plain", "no such page\n");
}

void HttpService::ServeStream(SoupServerMessage* message)
{
    // Checked and counted on the loop thread; Pump lowers the count when the stream finishes.
    if (clients_.load() >= maxClients_) {
        Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/plain",
               "too many clients: at most " + std::to_string(maxClients_) + "\n");
        return;
    }
    ++clients_;
    auto client = std::make_unique<StreamClient>();
    client->message = message;
    std::weak_ptr<LoopWaker> waker = waker_;
    // The reader's callback only wakes the loop, through a weak pointer, so a wake after the waker
    // has gone does nothing.
    client->reader = tap_.Subscribe(kReaderFrames, [waker] {
        if (const std::shared_ptr<LoopWaker> alive = waker.lock())
            alive->Wake();
    });
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_content_type(headers, "multipart/x-mixed-replace; boundary=vindrelframe", nullptr);
    // EOF encoding: no length and no chunking; the stream ends when the connection closes.
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_EOF);
    // Not accumulated: written chunks are let go, so a long stream does not grow in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
    StreamClient* raw = client.get();
    // Connected before the Pump handler below, and GLib runs handlers in the order they were
    // connected, so the count drops before Pump refills it.
    g_signal_connect(message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         auto* c = static_cast<StreamClient*>(data);
                         c->unwritten = std::max(0, c->unwritten - 1);
                     }),
                     raw);
    g_signal_connect_swapped(message, "wrote-chunk", G_CALLBACK(+[](gpointer data) {
                                 static_cast<HttpService*>(data)->Pump();
                             }),
                             this);
    // Likewise set before the Pump below, which then unsubscribes and erases this client.
    g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         static_cast<StreamClient*>(data)->finished = true;
                     }),
                     raw);
    g_signal_connect_swapped(message, "finished", G_CALLBACK(+[](gpointer data) {
                                 static_cast<HttpService*>(data)->Pump();
                             }),
                             this);
    streams_.push_back(std::move(client));
    // Nothing to write until a frame comes.
    soup_server_message_pause(message);
    // Writes at once any frame the new reader already holds; otherwise the message stays paused.
    Pump(*raw);
}

// Runs on each wake and each written chunk, and does all of the service's pending work in one pass
// on the loop thread.
void HttpService::Pump()
{
    SettleRecords();
    // Settle returns true for a snapshot that is done, which is then erased.
    std::erase_if(snapshots_, [this](const std::unique_ptr<WaitingSnapshot>& waiting) { return Settle(*waiting); });
    for (const std::unique_ptr<StreamClient>& client : streams_)
        if (!client->finished)
            Pump(*client);
    // Clients that went away: their readers stop taking frames.
    for (auto it = streams_.begin(); it != streams_.end();) {
        if ((*it)->finished) {
            tap_.Unsubscribe((*it)->reader);
            // Undoes the increment made in ServeStream.
            --clients_;
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
}

void HttpService::Pump(StreamClient& client)
{
    SoupMessageBody* body = soup_server_message_get_response_body(client.message);
    bool appended = false;
    // At most six chunks, that is two frames, wait for the socket. For example, with 3 unwritten,
    // one more frame makes 6 and the loop stops; later frames wait in the reader, whose queue
    // drops the oldest.
    while (client.unwritten < 3 * kMaxUnwrittenFrames) {
        const TappedFramePtr frame = client.reader->Take();
        if (!frame)
            break;
        if (frame->codec != TappedFrame::Codec::Jpeg)
            continue; // only JPEGs make an MJPEG stream
        // Each part is the boundary and headers, then the JPEG, then CRLF, so three chunks are
        // appended.
        const std::string head = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(frame->bytes.size()) + "\r\n\r\n";
        soup_message_body_append(body, SOUP_MEMORY_COPY, head.data(), head.size());
        GBytes* bytes = FrameBytes(frame);
        soup_message_body_append_bytes(body, bytes);
        g_bytes_unref(bytes);
        soup_message_body_append(body, SOUP_MEMORY_STATIC, "\r\n", 2);
        client.unwritten += 3;
        appended = true;
    }
    // Unpaused only when there is something to write; otherwise the pause stays until a later
    // Pump.
    if (appended)
        soup_server_message_unpause(client.message);
}

void HttpService::ServeSnapshot(SoupServerMessage* message)
{
    const CameraStatus status = status_ ? status_() : CameraStatus{};
    // A camera that makes JPEGs on demand has no latest one to give; any other answers with its
    // latest frame, or with 503 when none has come yet.
    const TappedFramePtr frame = madeOnDemand_ ? nullptr : tap_.Latest();
    if (!status.away.empty() || (!madeOnDemand_ && !frame)) {
        Answer(message, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/plain",
               (status.away.empty() ? std::string("no picture from the camera yet") : status.away) + "\n");
        return;
    }
    if (frame) {
        AnswerPicture(message, frame);
        return;
    }
    // The next JPEG made: a reader has them made.
    auto waiting = std::make_unique<WaitingSnapshot>();
    WaitingSnapshot* raw = waiting.get();
    raw->service = this;
    raw->message = message;
    std::weak_ptr<LoopWaker> waker = waker_;
    // A queue of one: only the next JPEG is wanted.
    raw->reader = tap_.Subscribe(1, [waker] {
        if (const std::shared_ptr<LoopWaker> alive = waker.lock())
            alive->Wake();
    });
    raw->timeout.reset(g_timeout_source_new(kSnapshotWaitMs));
    g_source_set_callback(
        raw->timeout.get(),
        +[](gpointer data) {
            auto* w = static_cast<WaitingSnapshot*>(data);
            w->timedOut = true;
            // The timeout only marks the waiting; Settle, run from Pump, gives every answer.
            w->service->Pump();
            return G_SOURCE_REMOVE;
        },
        raw, nullptr);
    g_source_attach(raw->timeout.get(), g_main_context_get_thread_default());
    // A client that leaves first only marks the waiting finished; Settle then drops it without
    // answering.
    raw->finishedHandler = g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                                auto* w = static_cast<WaitingSnapshot*>(data);
                                                w->finished = true;
                                                w->service->waker_->Wake();
                                            }),
                                            raw);
    // Stays paused until Settle answers it.
    soup_server_message_pause(message);
    snapshots_.push_back(std::move(waiting));
}

// Returns true when the waiting is done and may be erased, because its client finished, a frame
// came or the time ran out; false keeps it waiting.
bool HttpService::Settle(WaitingSnapshot& waiting)
{
    const TappedFramePtr frame = waiting.finished ? nullptr : waiting.reader->Take();
    if (!waiting.finished && !frame && !waiting.timedOut)
        return false;
    // Reader and timeout go in every finishing case, before the entry is erased.
    tap_.Unsubscribe(waiting.reader);
    g_source_destroy(waiting.timeout.get());
    // A finished message belongs to the server: there is nothing to answer or disconnect.
    if (waiting.finished)
        return true;
    // Answered now, so the message's end no longer reaches this waiting, which goes.
    g_signal_handler_disconnect(waiting.message, waiting.finishedHandler);
    if (frame)
        AnswerPicture(waiting.message, frame);
    else
        Answer(waiting.message, SOUP_STATUS_SERVICE_UNAVAILABLE, "text/plain", "no picture was made in time\n");
    // Lets the server send the answer set above.
    soup_server_message_unpause(waiting.message);
    return true;
}

void HttpService::AnswerPicture(SoupServerMessage* message, const TappedFramePtr& frame)
{
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    GBytes* bytes = FrameBytes(frame);
    // Sets the type with an empty body, then appends the frame's bytes without copying them.
    soup_server_message_set_response(message, "image/jpeg", SOUP_MEMORY_COPY, nullptr, 0);
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes);
    g_bytes_unref(bytes);
}

bool HttpService::FromOwnPage(SoupServerMessage* message) const
{
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin == nullptr)
        return true; // not a browser's page: a browser always says where a POST comes from
    if (std::find(origins_.begin(), origins_.end(), origin) != origins_.end())
        return true;
    // The gate has checked that Host names this server.
    const char* host = soup_message_headers_get_one(headers, "Host");
    // An exact comparison: case, scheme and port must all match.
    return host != nullptr && std::string(origin) == std::string(encrypted_ ? "https://" : "http://") + host;
}

void HttpService::ServeRecord(SoupServerMessage* message, GHashTable* query)
{
    // No other site's page may start a recording on this computer.
    if (!FromOwnPage(message)) {
        Answer(message, SOUP_STATUS_FORBIDDEN, "application/json",
               "{\"error\":\"recordings are not started from another site's page\"}\n");
        return;
    }
    // The query table is null when the URL has none.
    const char* text = query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "seconds")) : nullptr;
    long seconds = 0;
    const auto [end, ec] = text != nullptr ? std::from_chars(text, text + std::strlen(text), seconds)
                                           : std::from_chars_result{nullptr, std::errc::invalid_argument};
    // "90" passes; "90s" stops at 's', so end does not point at the terminator; "", "+5", "0" and
    // "3601" are all refused.
    if (text == nullptr || ec != std::errc() || *end != '\0' || seconds < 1 || seconds > kLongestClipSeconds) {
        Answer(message, SOUP_STATUS_BAD_REQUEST, "application/json",
               "{\"error\":\"seconds must be a whole number from 1 to " + std::to_string(kLongestClipSeconds) +
                   "\"}\n");
        return;
    }
    // Made on the first recording; callbacks only ever hold it weakly.
    if (!recordAnswers_)
        recordAnswers_ = std::make_shared<RecordAnswers>();
    auto waiting = std::make_unique<WaitingRecord>();
    waiting->id = ++lastRecordId_;
    waiting->message = message;
    waiting->finishedHandler = g_signal_connect(message, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                                                    static_cast<WaitingRecord*>(data)->finished = true;
                                                }),
                                                waiting.get());
    // Paused before record_ runs, as its answer may come at any time after.
    soup_server_message_pause(message);
    const uint64_t id = waiting->id;
    records_.push_back(std::move(waiting));
    std::weak_ptr<RecordAnswers> answers = recordAnswers_;
    std::weak_ptr<LoopWaker> waker = waker_;
    // The callback may run on another thread, so it only queues under the mutex and wakes the
    // loop; SettleRecords answers on the loop thread.
    record_(static_cast<double>(seconds), [answers, waker, id](unsigned status, std::string json) {
        const std::shared_ptr<RecordAnswers> alive = answers.lock();
        if (!alive)
            return;
        {
            const std::lock_guard lock(alive->mutex);
            alive->ready.push_back({id, status, std::move(json)});
        }
        if (const std::shared_ptr<LoopWaker> loop = waker.lock())
            loop->Wake();
    });
}

void HttpService::SettleRecords()
{
    std::vector<RecordAnswers::Ready> ready;
    if (recordAnswers_) {
        const std::lock_guard lock(recordAnswers_->mutex);
        // Taken out under the lock and answered outside it, so a callback waits only for the swap.
        ready.swap(recordAnswers_->ready);
    }
    for (RecordAnswers::Ready& answer : ready) {
        for (const std::unique_ptr<WaitingRecord>& waiting : records_) {
            // An answer for a client that has gone, or that was already answered, is dropped.
            if (waiting->id != answer.id || waiting->finished)
                continue;
            // Disconnected first, so the handler cannot reach this WaitingRecord once it is
            // erased.
            g_signal_handler_disconnect(waiting->message, waiting->finishedHandler);
            waiting->finished = true;
            Answer(waiting->message, answer.status, "application/json", answer.json);
            soup_server_message_unpause(waiting->message);
        }
    }
    // Erases both answered requests and those whose clients went away.
    std::erase_if(records_, [](const std::unique_ptr<WaitingRecord>& waiting) { return waiting->finished; });
}

void HttpService::ServeStatus(SoupServerMessage* message)
{
    std::vector<uint64_t> dropped;
    for (const std::unique_ptr<StreamClient>& client : streams_)
        dropped.push_back(client->reader->dropped());
    const CameraStatus status = status_ ? status_() : CameraStatus{};
    Answer(message, SOUP_STATUS_OK, "application/json", StatusJson(status, clients_.load(), dropped));
}
