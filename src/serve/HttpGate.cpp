#include "serve/HttpGate.h"

#include "serve/ConnectionLimits.h"

#include <algorithm>
#include <array>
#include <string>

// A request whose headers have not all come yet.
struct HttpGate::Waiting {
    HttpGate* gate = nullptr;
    // Not ours: the server lets it go, without a word, when its connection closes before the headers came
    // (a weak reference tells).
    SoupServerMessage* message = nullptr;
    std::string address;
    SourcePtr deadline;
};

// The connection of a refused request, taken from the server: the answer is written, and what the client
// still sends is read and dropped for a moment, so that the answer is not lost to a reset.
struct HttpGate::Refused {
    HttpGate* gate = nullptr;
    GObjectPtr<GIOStream> stream;
    SourcePtr readable;
    SourcePtr deadline;
    size_t drained = 0;
};

namespace {

// Whether the request says it has a body: none of the paths takes one.
bool HasBody(SoupServerMessage* message)
{
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_NONE:
        return false;
    case SOUP_ENCODING_CONTENT_LENGTH:
        return soup_message_headers_get_content_length(headers) > 0;
    default:
        return true;
    }
}

GSocket* SocketOf(GIOStream* stream)
{
    if (G_IS_SOCKET_CONNECTION(stream))
        return g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
    return G_SOCKET(g_object_get_data(G_OBJECT(stream), "GSocket"));
}

} // namespace

HttpGate::HttpGate(SoupServer* server, HostCheck hosts, std::vector<std::string> origins, int waitingPerAddress)
    : server_(server), hosts_(std::move(hosts)), origins_(std::move(origins)), waitingPerAddress_(waitingPerAddress)
{
    startedHandler_ = g_signal_connect(server_, "request-started", G_CALLBACK(&HttpGate::OnRequestStarted), this);
}

HttpGate::~HttpGate()
{
    g_signal_handler_disconnect(server_, startedHandler_);
    for (const std::unique_ptr<Waiting>& waiting : waiting_) {
        g_signal_handlers_disconnect_by_data(waiting->message, waiting.get());
        g_object_weak_unref(G_OBJECT(waiting->message), &HttpGate::OnMessageGone, waiting.get());
        g_source_destroy(waiting->deadline.get());
    }
    while (!refused_.empty())
        Close(*refused_.back());
}

void HttpGate::OnRequestStarted(SoupServer*, SoupServerMessage* message, gpointer data)
{
    auto& gate = *static_cast<HttpGate*>(data);
    std::string address;
    if (GSocketAddress* remote = soup_server_message_get_remote_address(message); G_IS_INET_SOCKET_ADDRESS(remote)) {
        gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
        address = text;
        g_free(text);
    }
    if (!gate.waitingPerAddress_.Enter(address)) {
        if (GSocket* socket = soup_server_message_get_socket(message))
            g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
    }
    auto waiting = std::make_unique<Waiting>();
    waiting->gate = &gate;
    waiting->message = message;
    g_object_weak_ref(G_OBJECT(message), &HttpGate::OnMessageGone, waiting.get());
    waiting->address = address;
    // A client that takes longer over its headers (slowly, a byte at a time) loses its connection: it
    // would hold one of the server's for as long as it liked.
    waiting->deadline.reset(g_timeout_source_new_seconds(kRequestSeconds));
    g_source_set_callback(
        waiting->deadline.get(),
        +[](gpointer w) {
            auto& late = *static_cast<Waiting*>(w);
            if (GSocket* socket = soup_server_message_get_socket(late.message))
                g_socket_shutdown(socket, TRUE, TRUE, nullptr);
            late.gate->Forget(late);
            return G_SOURCE_REMOVE;
        },
        waiting.get(), nullptr);
    g_source_attach(waiting->deadline.get(), g_main_context_get_thread_default());
    g_signal_connect_swapped(message, "got-headers", G_CALLBACK(+[](gpointer w) {
                                 auto& headed = *static_cast<Waiting*>(w);
                                 headed.gate->GotHeaders(headed);
                             }),
                             waiting.get());
    g_signal_connect_swapped(message, "finished", G_CALLBACK(+[](gpointer w) {
                                 auto& ended = *static_cast<Waiting*>(w);
                                 ended.gate->Forget(ended);
                             }),
                             waiting.get());
    gate.waiting_.push_back(std::move(waiting));
}

void HttpGate::OnMessageGone(gpointer data, GObject*)
{
    auto& waiting = *static_cast<Waiting*>(data);
    waiting.message = nullptr;
    waiting.gate->Forget(waiting);
}

void HttpGate::Forget(Waiting& waiting)
{
    waitingPerAddress_.Leave(waiting.address);
    if (waiting.message != nullptr) {
        g_signal_handlers_disconnect_by_data(waiting.message, &waiting);
        g_object_weak_unref(G_OBJECT(waiting.message), &HttpGate::OnMessageGone, &waiting);
    }
    g_source_destroy(waiting.deadline.get());
    std::erase_if(waiting_, [&waiting](const std::unique_ptr<Waiting>& w) { return w.get() == &waiting; });
}

void HttpGate::GotHeaders(Waiting& waiting)
{
    const GObjectPtr<SoupServerMessage> message(SOUP_SERVER_MESSAGE(g_object_ref(waiting.message)));
    Forget(waiting);
    const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(message.get()), "Host");
    if (!hosts_.Allows(host != nullptr ? host : ""))
        Refuse(message.get(), SOUP_STATUS_FORBIDDEN,
               "this server answers only to its own names; start it with --allow-host NAME to add one\n");
    else if (HasBody(message.get()))
        Refuse(message.get(), SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "no request here takes a body\n");
    else
        SetSafetyHeaders(message.get());
}

void HttpGate::SetSafetyHeaders(SoupServerMessage* message) const
{
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // Nothing served is to be read as anything but what it says, or kept by caches.
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // Nor read or framed by another site's page, but for the user's own pages: a request of theirs says
    // its origin (an <img crossorigin> or a fetch), and is then let read it, with the login if one is
    // needed.
    std::string ancestors = "frame-ancestors 'self'";
    for (const std::string& origin : origins_)
        ancestors += " " + origin;
    soup_message_headers_replace(headers, "Content-Security-Policy", ancestors.c_str());
    const char* origin = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Origin");
    const bool theirs = origin != nullptr && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
    soup_message_headers_replace(headers, "Vary", "Origin");
    if (theirs) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
        soup_message_headers_replace(headers, "Access-Control-Allow-Credentials", "true");
    }
    soup_message_headers_replace(headers, "Cross-Origin-Resource-Policy", theirs ? "cross-origin" : "same-origin");
}

void HttpGate::Refuse(SoupServerMessage* message, unsigned status, const char* reason)
{
    // Answered here rather than by the server, which would first read the whole body into memory.
    GIOStream* taken = soup_server_message_steal_connection(message);
    if (taken == nullptr)
        return;
    auto refused = std::make_unique<Refused>();
    refused->gate = this;
    refused->stream.reset(taken);
    const std::string body = reason;
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store"
                               "\r\n\r\n" +
                               body;
    GSocket* socket = SocketOf(taken);
    if (socket == nullptr) {
        g_io_stream_close(taken, nullptr, nullptr);
        return;
    }
    // A few hundred bytes on a connection that has written nothing yet: they fit its buffer.
    g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
    Refused* raw = refused.get();
    const GSocketSourceFunc drain = [](GSocket* s, GIOCondition, gpointer r) -> gboolean {
        auto& draining = *static_cast<Refused*>(r);
        std::array<char, 65536> sink{};
        const gssize got = g_socket_receive(s, sink.data(), sink.size(), nullptr, nullptr);
        if (got > 0)
            draining.drained += static_cast<size_t>(got);
        if (got > 0 && draining.drained < kRefusedDrainBytes)
            return G_SOURCE_CONTINUE;
        draining.gate->Close(draining);
        return G_SOURCE_REMOVE;
    };
    refused->readable.reset(g_socket_create_source(socket, G_IO_IN, nullptr));
    g_source_set_callback(refused->readable.get(), reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(drain)),
                          raw, nullptr);
    refused->deadline.reset(g_timeout_source_new(kRefusedDrainMs));
    g_source_set_callback(
        refused->deadline.get(),
        +[](gpointer r) {
            auto& draining = *static_cast<Refused*>(r);
            draining.gate->Close(draining);
            return G_SOURCE_REMOVE;
        },
        raw, nullptr);
    g_source_attach(refused->readable.get(), g_main_context_get_thread_default());
    g_source_attach(refused->deadline.get(), g_main_context_get_thread_default());
    refused_.push_back(std::move(refused));
}

void HttpGate::Close(Refused& refused)
{
    g_source_destroy(refused.readable.get());
    g_source_destroy(refused.deadline.get());
    g_io_stream_close(refused.stream.get(), nullptr, nullptr);
    std::erase_if(refused_, [&refused](const std::unique_ptr<Refused>& r) { return r.get() == &refused; });
}
