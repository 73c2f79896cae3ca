/*
 * Serves a frame tap over RTSP and HTTP. Start first tears down any earlier server, then builds a
 * TapStatus for the camera and a CameraServer whose status callback reads that status and passes
 * each one through complete before returning it. Stop must end the server before the status it
 * points at.
 */
#include "station/SharingOutlet.h"

#include "serve/CameraServer.h"
#include "serve/TapStatus.h"

SharingOutlet::SharingOutlet(FrameTap& tap) : tap_(tap) {}

SharingOutlet::~SharingOutlet() {
    Stop();
}

bool SharingOutlet::Start(const ServeOptions& options, const std::string& camera, int family,
                          std::function<void(CameraStatus&)> complete, std::string& error) {
    Stop();
    status_ = std::make_unique<TapStatus>(tap_, camera, family);
    // The lambda holds a raw pointer to the status, so the status must outlive the server; Stop
    // keeps that order.
    server_ = std::make_unique<CameraServer>(tap_, [status = status_.get(), complete = std::move(complete)] {
        CameraStatus now = status->Now({});
        complete(now);
        return now;
    });
    ServeOptions serving = options;
    // Family 5 is served as H.264, every other family as JPEG; the options are copied, so the
    // caller's stay as given.
    serving.codec = family == 5 ? TappedFrame::Codec::H264 : TappedFrame::Codec::Jpeg;
    if (!server_->Start(serving, error)) {
        // Clears the half-made server and status, so serving() reports false after a failed Start.
        Stop();
        return false;
    }
    return true;
}

void SharingOutlet::Stop() {
    // The server reads the status while it runs; it goes first.
    if (server_)
        server_->Stop();
    server_.reset();
    status_.reset();
}

std::string SharingOutlet::rtspUrl() const {
    return server_ ? server_->RtspUrl() : std::string();
}

std::string SharingOutlet::httpUrl() const {
    return server_ ? server_->HttpUrl() : std::string();
}

int SharingOutlet::clients() const {
    return server_ ? server_->clients() : 0;
}
