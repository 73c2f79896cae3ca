#pragma once

#include "serve/GlibHandles.h"

#include <string>

// The certificate and private key (PEM files) that https:// and rtsps:// are served with; nullptr with a
// one-line error when either cannot be read or used, when GLib has no TLS (glib-networking), or when other
// users may read the key.
GObjectPtr<GTlsCertificate> LoadTlsCertificate(const std::string& certificateFile, const std::string& keyFile,
                                               std::string& error);
