#include "serve/Access.h"

#include "platform/Translate.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

constexpr char kRealm[] = "Vindrel";
constexpr char kViewerRole[] = "viewer";
// 62 symbols: 20 of them are about 119 bits.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kPasswordLength = 20;

struct TokenUnref {
    void operator()(GstRTSPToken* token) const { gst_rtsp_token_unref(token); }
};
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

} // namespace

GObjectPtr<GstRTSPAuth> MakeRtspAuth(const Credentials& credentials)
{
    GObjectPtr<GstRTSPAuth> auth(gst_rtsp_auth_new());
    const std::unique_ptr<GstRTSPToken, TokenUnref> token(
        gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, kViewerRole, nullptr));
    const std::unique_ptr<gchar, GFree> basic(
        gst_rtsp_auth_make_basic(credentials.user.c_str(), credentials.password.c_str()));
    gst_rtsp_auth_add_basic(auth.get(), basic.get(), token.get());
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

GObjectPtr<SoupAuthDomain> MakeHttpAuth(const Credentials& credentials)
{
    GObjectPtr<SoupAuthDomain> domain(soup_auth_domain_basic_new("realm", kRealm, nullptr));
    soup_auth_domain_add_path(domain.get(), "/");
    soup_auth_domain_basic_set_auth_callback(
        domain.get(),
        [](SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password, gpointer data) -> gboolean {
            const auto& wanted = *static_cast<const Credentials*>(data);
            // Both compared, always: which one was wrong is not told by the time taken.
            const bool userRight = SameText(wanted.user, user);
            const bool passwordRight = SameText(wanted.password, password);
            return userRight && passwordRight;
        },
        new Credentials(credentials), [](gpointer data) { delete static_cast<Credentials*>(data); });
    return domain;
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

bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error)
{
    std::error_code ignored;
    std::ifstream in(file);
    std::string line;
    if (!in || std::filesystem::is_directory(file, ignored) || (!std::getline(in, line) && !in.eof())) {
        error = Fill(Tr("the password file %1 cannot be read"), {file});
        return false;
    }
    password = Trimmed(line);
    if (password.empty()) {
        error = Fill(Tr("the password file %1 has no password on its first line"), {file});
        return false;
    }
    return true;
}
