#pragma once

#include "video/FrameTap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The user name clients give when credentials are needed.
inline constexpr char kViewerUser[] = "vindrel";

// Who may watch: everyone who can connect while the password is empty, else only this user with it, over
// HTTP and RTSP alike.
struct Credentials {
    std::string user = kViewerUser;
    std::string password;
    bool Required() const { return !password.empty(); }
};

// Where and to whom the camera is served.
struct ServeOptions {
    // Empty: this computer only (127.0.0.1 and ::1); "0.0.0.0" or "::" every interface.
    std::string listen;
    Credentials credentials;
    uint16_t rtspPort = 8554;
    uint16_t httpPort = 8081;
    // Clients at once, over both servers; more are refused with a status, never queued.
    int maxClients = 16;
    // Names of this computer that requests may give besides its own and its addresses (a name the user
    // gave it elsewhere, as in a router or a hosts file).
    std::vector<std::string> allowedHosts;
    // Origins ("https://home.example") of the user's own pages that may read and frame what is served
    // (CORS, cross-origin resource policy, frame-ancestors); none by default.
    std::vector<std::string> allowedOrigins;
    // What the camera sends, which picks the RTSP payloader.
    TappedFrame::Codec codec = TappedFrame::Codec::Jpeg;
    // PEM files; both given: https:// and rtsps:// only, and then Basic authentication is offered too.
    std::string tlsCertificate;
    std::string tlsKey;
    // Told what people should know of the serving (an address refused after wrong passwords), one line
    // each, on the server's threads.
    std::function<void(const std::string&)> onNotice;
    // POST /record?seconds=N on the HTTP port asks for a clip: onRecordRequest gets the seconds and an answer
    // to call once, from any thread, with the HTTP status and the JSON to send. Null: there is no /record.
    // recordsClips asks the camera station to answer it (it fills onRecordRequest).
    using RecordAnswer = std::function<void(unsigned status, std::string json)>;
    std::function<void(double seconds, RecordAnswer answer)> onRecordRequest;
    bool recordsClips = false;
};

// The camera as status.json and the page tell it; read on the serving thread.
struct CameraStatus {
    std::string camera; // "the family 9 camera at 192.168.31.1"
    int family = -1;
    int width = 0;
    int height = 0;
    double picturesPerSecond = 0;
    // While the camera is away: why, in plain words; empty while it streams.
    std::string away;
    // The file being recorded (its name) and for how long; empty while nothing records.
    std::string recording;
    double recordingSeconds = 0;
};
using CameraStatusSource = std::function<CameraStatus()>;
