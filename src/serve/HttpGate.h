#pragma once

#include "serve/ConnectionLimits.h"
#include "serve/GlibHandles.h"
#include "serve/HostCheck.h"

#include <libsoup/soup.h>

#include <memory>
#include <vector>

// What every request meets before the pages are served, password or not: a few seconds to send its
// headers (and no more than a few such requests of one address at once), a Host that names this server (else 403), no body (413, unread, and the connection closed), and
// the answer's headers that keep other sites' pages from reading or framing what is served. On the
// server's loop thread.
class HttpGate {
  public:
    // waitingPerAddress: see WaitingConnections.
    // origins: those of the user's own pages that may read and frame what is served.
    HttpGate(SoupServer* server, HostCheck hosts, std::vector<std::string> origins, int waitingPerAddress);
    ~HttpGate();
    HttpGate(const HttpGate&) = delete;
    HttpGate& operator=(const HttpGate&) = delete;

    struct Waiting;
    struct Refused;

  private:
    static void OnRequestStarted(SoupServer* server, SoupServerMessage* message, gpointer self);
    void GotHeaders(Waiting& waiting);
    static void OnMessageGone(gpointer waiting, GObject* message);
    // The request waits no more: its headers came, or its connection went.
    void Forget(Waiting& waiting);
    void SetSafetyHeaders(SoupServerMessage* message) const;
    void Refuse(SoupServerMessage* message, unsigned status, const char* reason);
    // Closes a refused request's connection and forgets it.
    void Close(Refused& refused);

    SoupServer* server_;
    const HostCheck hosts_;
    const std::vector<std::string> origins_;
    WaitingConnections waitingPerAddress_;
    gulong startedHandler_ = 0;
    std::vector<std::unique_ptr<Waiting>> waiting_;
    std::vector<std::unique_ptr<Refused>> refused_;
};
