#pragma once

#include "serve/GlibHandles.h"
#include "serve/ServeOptions.h"

#include <gst/rtsp-server/rtsp-server.h>
#include <libsoup/soup.h>

#include <string>

// For the RTSP servers: lets the user in, with the role that AllowViewer grants.
GObjectPtr<GstRTSPAuth> MakeRtspAuth(const Credentials& credentials);
// A media factory that only the user of MakeRtspAuth may open and construct.
void AllowViewer(GstRTSPMediaFactory* factory);

// For the HTTP server: every path needs the user and password; anything else gets 401.
GObjectPtr<SoupAuthDomain> MakeHttpAuth(const Credentials& credentials);

// A fresh random password of letters and digits; empty when the system gives no randomness.
std::string GeneratePassword();

// The first line of file, without surrounding white space; false with a one-line error when the file
// cannot be read or that line is empty.
bool ReadPasswordFile(const std::string& file, std::string& password, std::string& error);
