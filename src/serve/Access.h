#pragma once

#include "serve/GlibHandles.h"
#include "serve/LoginGuard.h"
#include "serve/ServeOptions.h"

#include <gst/rtsp-server/rtsp-server.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>

// The shortest password a server accepts from a file.
inline constexpr size_t kMinPasswordLength = 8;

// Whether the connection is encrypted: only then may a client send its password readable (Basic); without
// it only Digest is offered, which never sends the password itself.
enum class Channel { Plain, Encrypted };

// For the RTSP servers. Every request, whatever its method, needs the credentials when a password is set;
// an address that guessed wrong too often is refused (403); a session answers only the connection that
// made it (454 to any other). certificate, when given, makes every connection TLS (rtsps://).
GObjectPtr<GstRTSPAuth> MakeRtspAuth(const Credentials& credentials, std::shared_ptr<LoginGuard> guard,
                                     GTlsCertificate* certificate);
// A media factory that only the user of MakeRtspAuth may open and construct.
void AllowViewer(GstRTSPMediaFactory* factory);
// Marks session as made by client, for MakeRtspAuth's check.
void OwnSession(GstRTSPSession* session, GstRTSPClient* client);

// For the HTTP server: when a password is set, every path needs the user and password (anything else gets
// 401), and an address that guessed wrong too often gets 403 whatever it sends.
void GuardHttp(SoupServer* server, const Credentials& credentials, Channel channel, std::shared_ptr<LoginGuard> guard);

// A fresh random password of letters and digits; empty when the system gives no randomness.
std::string GeneratePassword();

// The first line of file, without surrounding white space; false with a one-line error when the file
// cannot be read, other users may read it, or that line is empty or shorter than kMinPasswordLength.
bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error);

// Whether users other than the owner (its group or anyone) may read file.
bool ReadableByOthers(const std::string& file);
