#include "serve/Access.h"

#include "platform/Translate.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

constexpr char kRealm[] = "Vindrel";
constexpr char kViewerRole[] = "viewer";
constexpr char kOwnerKey[] = "vindrel-owner";
// 62 symbols: 20 of them are about 119 bits.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kPasswordLength = 20;

struct TokenUnref {
    void operator()(GstRTSPToken* token) const { gst_rtsp_token_unref(token); }
};
using TokenPtr = std::unique_ptr<GstRTSPToken, TokenUnref>;
struct PermissionsUnref {
    void operator()(GstRTSPPermissions* permissions) const { gst_rtsp_permissions_unref(permissions); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};

// Compares without stopping at the first difference, so that the time taken tells nothing about the secret.
bool SameText(const std::string& a, const char* b)
{
    const size_t length = b != nullptr ? std::strlen(b) : 0;
    unsigned char differ = a.size() == length ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ (i < length ? b[i] : 0));
    return differ == 0;
}

std::string Trimmed(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const size_t begin = text.find_first_not_of(space);
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// GStreamer's RTSP authentication, with a check that covers every request. Its own checks the credentials
// only for the media's requests (DESCRIBE, SETUP), which left OPTIONS, GET_PARAMETER, SET_PARAMETER and
// the requests naming a session open to anyone.
struct GuardedAuth {
    GstRTSPAuth parent;
    // Made by MakeRtspAuth, released when the object goes: clients may hold the object after the server.
    std::shared_ptr<LoginGuard>* guard;
    gboolean passwordRequired;
};
struct GuardedAuthClass {
    GstRTSPAuthClass parent;
};

GstRTSPAuthClass* DefaultAuthClass()
{
    return GST_RTSP_AUTH_CLASS(g_type_class_peek(GST_TYPE_RTSP_AUTH));
}

// The answer to a request that goes no further. The session is left out: it may be another's.
void Refuse(GstRTSPAuth* auth, GstRTSPContext* ctx, GstRTSPStatusCode code)
{
    gst_rtsp_message_init_response(ctx->response, code, gst_rtsp_status_as_text(code), ctx->request);
    if (code == GST_RTSP_STS_UNAUTHORIZED)
        GST_RTSP_AUTH_GET_CLASS(auth)->generate_authenticate_header(auth, ctx);
    gst_rtsp_client_send_message(ctx->client, nullptr, ctx->response);
}

bool OwnedBy(GstRTSPSession* session, GstRTSPClient* client)
{
    auto* owner = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(session), kOwnerKey));
    if (owner == nullptr)
        return false;
    gpointer alive = g_weak_ref_get(owner);
    const bool same = alive == client;
    if (alive != nullptr)
        g_object_unref(alive);
    return same;
}

// The client found the session a request named before asking us, and now watches it: on hanging up it
// would end the session's streams. A session that is not its own it lets go of, without touching them.
void LetGoOf(GstRTSPClient* client, GstRTSPSession* session)
{
    gst_rtsp_client_session_filter(
        client,
        [](GstRTSPClient*, GstRTSPSession* watched, gpointer foreign) {
            return watched == foreign ? GST_RTSP_FILTER_REMOVE : GST_RTSP_FILTER_KEEP;
        },
        session);
}

// Each request as a whole: refused addresses first, then the credentials, then whose session it names.
gboolean CheckRequest(GuardedAuth& self, GstRTSPContext* ctx)
{
    GstRTSPAuth* auth = &self.parent;
    LoginGuard& guard = **self.guard;
    const std::string address = ctx->conn != nullptr ? gst_rtsp_connection_get_ip(ctx->conn) : "";
    const bool foreign = ctx->session != nullptr && !OwnedBy(ctx->session, ctx->client);
    const auto refuse = [&](GstRTSPStatusCode code) {
        if (foreign)
            LetGoOf(ctx->client, ctx->session);
        Refuse(auth, ctx, code);
        return FALSE;
    };
    if (guard.Refused(address))
        return refuse(GST_RTSP_STS_FORBIDDEN);
    if (ctx->token == nullptr)
        DefaultAuthClass()->authenticate(auth, ctx);
    if (ctx->token == nullptr) {
        gchar* given = nullptr;
        if (gst_rtsp_message_get_header(ctx->request, GST_RTSP_HDR_AUTHORIZATION, &given, 0) == GST_RTSP_OK)
            guard.Failed(address);
        return refuse(GST_RTSP_STS_UNAUTHORIZED);
    }
    if (self.passwordRequired)
        guard.Succeeded(address);
    if (foreign)
        return refuse(GST_RTSP_STS_SESSION_NOT_FOUND);
    return TRUE;
}

gboolean GuardedCheck(GstRTSPAuth* auth, GstRTSPContext* ctx, const gchar* check)
{
    if (g_str_equal(check, GST_RTSP_AUTH_CHECK_URL))
        return CheckRequest(*reinterpret_cast<GuardedAuth*>(auth), ctx);
    return DefaultAuthClass()->check(auth, ctx, check);
}

void GuardedFinalize(GObject* object)
{
    auto* self = reinterpret_cast<GuardedAuth*>(object);
    delete self->guard;
    self->guard = nullptr;
    G_OBJECT_CLASS(g_type_class_peek(GST_TYPE_RTSP_AUTH))->finalize(object);
}

GType GuardedAuthType()
{
    static const GType type = g_type_register_static_simple(
        GST_TYPE_RTSP_AUTH, "VindrelGuardedAuth", sizeof(GuardedAuthClass),
        [](gpointer klass, gpointer) {
            GST_RTSP_AUTH_CLASS(klass)->check = &GuardedCheck;
            G_OBJECT_CLASS(klass)->finalize = &GuardedFinalize;
        },
        sizeof(GuardedAuth), nullptr, static_cast<GTypeFlags>(0));
    return type;
}

} // namespace

GObjectPtr<GstRTSPAuth> MakeRtspAuth(const Credentials& credentials, std::shared_ptr<LoginGuard> guard,
                                     GTlsCertificate* certificate)
{
    GObjectPtr<GstRTSPAuth> auth(GST_RTSP_AUTH(g_object_new(GuardedAuthType(), nullptr)));
    auto* self = reinterpret_cast<GuardedAuth*>(auth.get());
    self->guard = new std::shared_ptr<LoginGuard>(std::move(guard));
    self->passwordRequired = credentials.Required();
    const TokenPtr token(gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr));
    if (credentials.Required()) {
        gst_rtsp_auth_add_digest(auth.get(), credentials.user.c_str(), credentials.password.c_str(), token.get());
        // Basic only where nobody between can read it.
        auto methods = GST_RTSP_AUTH_DIGEST;
        if (certificate != nullptr) {
            const std::unique_ptr<gchar, GFree> basic(
                gst_rtsp_auth_make_basic(credentials.user.c_str(), credentials.password.c_str()));
            gst_rtsp_auth_add_basic(auth.get(), basic.get(), token.get());
            methods = static_cast<GstRTSPAuthMethod>(methods | GST_RTSP_AUTH_BASIC);
        }
        gst_rtsp_auth_set_supported_methods(auth.get(), methods);
    } else {
        // Everyone who can connect watches; sessions still belong to their connection.
        gst_rtsp_auth_set_default_token(auth.get(), token.get());
    }
    if (certificate != nullptr)
        gst_rtsp_auth_set_tls_certificate(auth.get(), certificate);
    // The realm the client is asked for; without it the server names its own.
    gst_rtsp_auth_set_realm(auth.get(), kRealm);
    return auth;
}

void AllowViewer(GstRTSPMediaFactory* factory)
{
    const std::unique_ptr<GstRTSPPermissions, PermissionsUnref> permissions(gst_rtsp_permissions_new());
    gst_rtsp_permissions_add_role(permissions.get(), kViewerRole, GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN,
                                  TRUE, GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_rtsp_media_factory_set_permissions(factory, permissions.get());
}

void OwnSession(GstRTSPSession* session, GstRTSPClient* client)
{
    auto* owner = g_new0(GWeakRef, 1);
    g_weak_ref_init(owner, client);
    g_object_set_data_full(G_OBJECT(session), kOwnerKey, owner, [](gpointer held) {
        g_weak_ref_clear(static_cast<GWeakRef*>(held));
        g_free(held);
    });
}

namespace {

struct HttpGuard {
    std::shared_ptr<LoginGuard> guard;
    bool passwordRequired;
};

// Every request once read, before it is answered: a refused address gets 403, a rejected login counts
// against its address.
void OnHttpRequestRead(SoupServer*, SoupServerMessage* message, gpointer data)
{
    const auto& self = *static_cast<const HttpGuard*>(data);
    const char* host = soup_server_message_get_remote_host(message);
    const std::string address = host != nullptr ? host : "";
    if (self.guard->Refused(address)) {
        soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
        static constexpr char kSaid[] = "too many wrong passwords from this address; try again later\n";
        soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, kSaid, sizeof kSaid - 1);
        return;
    }
    if (!self.passwordRequired)
        return;
    if (soup_server_message_get_status(message) == SOUP_STATUS_UNAUTHORIZED) {
        if (soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization") != nullptr)
            self.guard->Failed(address);
    } else if (soup_server_message_get_status(message) == 0) {
        self.guard->Succeeded(address);
    }
}

} // namespace

void GuardHttp(SoupServer* server, const Credentials& credentials, Channel channel, std::shared_ptr<LoginGuard> guard)
{
    g_signal_connect_data(
        server, "request-read", G_CALLBACK(&OnHttpRequestRead), new HttpGuard{std::move(guard), credentials.Required()},
        [](gpointer held, GClosure*) { delete static_cast<HttpGuard*>(held); }, static_cast<GConnectFlags>(0));
    if (!credentials.Required())
        return;
    GObjectPtr<SoupAuthDomain> digest(soup_auth_domain_digest_new("realm", kRealm, nullptr));
    soup_auth_domain_add_path(digest.get(), "/");
    // What Digest compares against: the user and password hashed with the realm, never the password itself.
    const std::unique_ptr<gchar, GFree> hashed(
        soup_auth_domain_digest_encode_password(credentials.user.c_str(), kRealm, credentials.password.c_str()));
    soup_auth_domain_digest_set_auth_callback(
        digest.get(),
        [](SoupAuthDomain*, SoupServerMessage*, const char* user, gpointer data) -> char* {
            const auto& wanted = *static_cast<const std::pair<std::string, std::string>*>(data);
            return SameText(wanted.first, user) ? g_strdup(wanted.second.c_str()) : nullptr;
        },
        new std::pair<std::string, std::string>(credentials.user, hashed.get()),
        [](gpointer data) { delete static_cast<std::pair<std::string, std::string>*>(data); });
    soup_server_add_auth_domain(server, digest.get());
    if (channel != Channel::Encrypted)
        return;
    GObjectPtr<SoupAuthDomain> basic(soup_auth_domain_basic_new("realm", kRealm, nullptr));
    soup_auth_domain_add_path(basic.get(), "/");
    soup_auth_domain_basic_set_auth_callback(
        basic.get(),
        [](SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password, gpointer data) -> gboolean {
            const auto& wanted = *static_cast<const Credentials*>(data);
            // Both compared, always: which one was wrong is not told by the time taken.
            const bool userRight = SameText(wanted.user, user);
            const bool passwordRight = SameText(wanted.password, password);
            return userRight && passwordRight;
        },
        new Credentials(credentials), [](gpointer data) { delete static_cast<Credentials*>(data); });
    soup_server_add_auth_domain(server, basic.get());
}

std::string GeneratePassword()
{
    std::string password;
    std::array<unsigned char, 64> random{};
    while (password.size() < kPasswordLength) {
        const ssize_t got = getrandom(random.data(), random.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        // Bytes past the last whole multiple of 62 are skipped, so every symbol is equally likely.
        for (ssize_t i = 0; i < got && password.size() < kPasswordLength; ++i)
            if (random[static_cast<size_t>(i)] < 248)
                password += kAlphabet[random[static_cast<size_t>(i)] % 62];
    }
    return password;
}

bool ReadableByOthers(const std::string& file)
{
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error)
{
    std::error_code ignored;
    std::ifstream in(file);
    std::string line;
    if (!in || std::filesystem::is_directory(file, ignored) || (!std::getline(in, line) && !in.eof())) {
        error = Fill(Tr("the password file %1 cannot be read"), {file});
        return false;
    }
    if (ReadableByOthers(file)) {
        error = Fill(Tr("the password file %1 is readable by other users: chmod 600 %1"), {file});
        return false;
    }
    password = Trimmed(line);
    if (password.empty()) {
        error = Fill(Tr("the password file %1 has no password on its first line"), {file});
        return false;
    }
    if (password.size() < kMinPasswordLength) {
        error = Fill(Tr("the password in %1 is too short: at least %2 characters"),
                     {file, std::to_string(kMinPasswordLength)});
        return false;
    }
    return true;
}
