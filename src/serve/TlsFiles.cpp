/*
 * Runs four checks in order and stops at the first failure, which sets error and returns nullptr:
 * both files readable, the key not readable by others, a TLS backend present in GLib, and finally
 * the certificate loaded from the two files.
 */
#include "serve/TlsFiles.h"

#include "platform/Translate.h"
#include "serve/Access.h"

#include <unistd.h>

GObjectPtr<GTlsCertificate> LoadTlsCertificate(const std::string& certificateFile, const std::string& keyFile,
                                               std::string& error)
{
    // The certificate is checked before the key, so the error names the first unreadable file.
    for (const std::string* file : {&certificateFile, &keyFile}) {
        if (::access(file->c_str(), R_OK) != 0) {
            error = Fill(Tr("the TLS file %1 cannot be read"), {*file});
            return nullptr;
        }
    }
    if (ReadableByOthers(keyFile)) {
        error = Fill(Tr("the TLS key %1 is readable by other users: chmod 600 %1"), {keyFile});
        return nullptr;
    }
    if (!g_tls_backend_supports_tls(g_tls_backend_get_default())) {
        error = Tr("this system has no TLS support for GLib (install glib-networking)");
        return nullptr;
    }
    GError* raw = nullptr;
    GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_files(certificateFile.c_str(), keyFile.c_str(), &raw));
    // The ErrorPtr owns the GError on both paths; when GLib sets none, the message falls back to
    // "unknown error".
    const ErrorPtr failed(raw);
    if (!certificate) {
        error = Fill(Tr("the TLS certificate %1 with the key %2 cannot be used: %3"),
                     {certificateFile, keyFile, failed ? failed->message : Tr("unknown error")});
        return nullptr;
    }
    return certificate;
}
