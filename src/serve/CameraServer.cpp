/*
 * Runs the RTSP and HTTP services on a thread of their own around a private GMainContext. Start
 * loads TLS, makes the login guard and the transcoding taps, and launches the thread. The thread
 * builds both services, listens, and reports the outcome back through a promise that Start waits
 * on. It then iterates the context until Stop raises the stopping flag and wakes it, and closes
 * the services on that same thread. The destructor calls Stop, so a running server always ends
 * with its owner.
 */
#include "serve/CameraServer.h"

#include "platform/Translate.h"
#include "serve/GlibHandles.h"
#include "serve/HttpService.h"
#include "serve/LoginGuard.h"
#include "serve/RtspService.h"
#include "serve/TlsFiles.h"
#include "serve/TranscodedTap.h"

#include <gst/gst.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <future>

struct CameraServer::Loop {
    // A fresh context, not the default one, so the services' sources are dispatched only by this
    // server's thread.
    MainContextPtr context{g_main_context_new()};
    // Checked before every iteration: Stop may come before the thread first waits, which a GMainLoop's quit
    // would miss (its run starts by clearing it).
    std::atomic<bool> stopping{false};
};

CameraServer::CameraServer(FrameTap& tap, CameraStatusSource status) : tap_(tap), status_(std::move(status)) {}

CameraServer::~CameraServer()
{
    Stop();
}

bool CameraServer::Start(const ServeOptions& options, std::string& error)
{
    // thread_ stays joinable from a successful Start until Stop joins it, so a second Start in
    // between is refused.
    if (thread_.joinable()) {
        error = Tr("already serving");
        return false;
    }
    gst_init(nullptr, nullptr);
    options_ = options;
    GObjectPtr<GTlsCertificate> certificate;
    // Either file alone already asks for TLS; LoadTlsCertificate reports what is missing.
    if (!options_.tlsCertificate.empty() || !options_.tlsKey.empty()) {
        certificate = LoadTlsCertificate(options_.tlsCertificate, options_.tlsKey, error);
        if (!certificate)
            return false;
    }
    guard_ = std::make_shared<LoginGuard>(options_.onNotice);
    loop_ = std::make_unique<Loop>();
    tap_.SetActive(true);
    const bool h264Camera = options_.codec == TappedFrame::Codec::H264;
    using Codec = TappedFrame::Codec;
    // Whichever of H.264 and JPEG the camera does not send is transcoded; a JPEG camera also gets
    // baseline_, re-encoded JPEG for /camera.
    transcoded_ = std::make_unique<TranscodedTap>(tap_, options_.codec, h264Camera ? Codec::Jpeg : Codec::H264);
    baseline_ = h264Camera ? nullptr : std::make_unique<TranscodedTap>(tap_, Codec::Jpeg, Codec::Jpeg);
    FrameTap* remade = baseline_ ? &baseline_->output() : nullptr;
    FrameTap* h264 = h264Camera ? &tap_ : &transcoded_->output();
    FrameTap* jpegs = h264Camera ? &transcoded_->output() : &tap_;
    std::promise<std::string> listening;
    std::future<std::string> outcome = listening.get_future();
    // listening lives on Start's stack; the thread uses it only up to set_value, and Start waits
    // for that in outcome.get().
    thread_ = std::thread([this, &listening, h264, jpegs, remade, h264Camera, tls = certificate.get()] {
        // Made the thread default before the services are built, so the sources they create attach
        // to this context.
        g_main_context_push_thread_default(loop_->context.get());
        std::string failure;
        rtsp_ = std::make_unique<RtspService>(
            std::vector<RtspService::Mount>{{"/camera", tap_, options_.codec, remade},
                                            {"/camera.h264", *h264, TappedFrame::Codec::H264}},
            clients_, options_.maxClients, HostCheck(options_.listen, options_.allowedHosts));
        http_ = std::make_unique<HttpService>(*jpegs, h264Camera, status_, *clients_, options_.maxClients,
                                              HostCheck(options_.listen, options_.allowedHosts),
                                              options_.allowedOrigins);
        rtsp_->Secure(guard_, tls);
        http_->Secure(guard_, tls);
        if (options_.onRecordRequest)
            http_->OfferRecording(options_.onRecordRequest);
        // && stops at the first failure: HTTP does not listen when RTSP could not, and failure
        // names that port.
        const bool up = rtsp_->Listen(options_.listen, options_.rtspPort, options_.credentials, loop_->context.get(),
                                      failure) &&
                        http_->Listen(options_.listen, options_.httpPort, options_.credentials, failure);
        listening.set_value(failure);
        if (up)
            while (!loop_->stopping.load())
                g_main_context_iteration(loop_->context.get(), TRUE);
        // Clients are let go on the thread they were served on.
        http_->Close();
        rtsp_->Close();
        // Without blocking, runs whatever the closing queued, so its callbacks finish before the
        // services are destroyed.
        while (g_main_context_iteration(loop_->context.get(), FALSE)) {
        }
        http_.reset();
        rtsp_.reset();
        g_main_context_pop_thread_default(loop_->context.get());
    });
    error = outcome.get();
    if (!error.empty()) {
        // After a failure the thread skips the loop and tears down, so this join returns promptly.
        thread_.join();
        loop_.reset();
        return false;
    }
    return true;
}

void CameraServer::Stop()
{
    if (!thread_.joinable())
        return;
    // Set before the wakeup, so the iteration it ends sees the flag and the loop exits.
    loop_->stopping = true;
    // Ends the wait now, or keeps the next iteration from waiting.
    g_main_context_wakeup(loop_->context.get());
    thread_.join();
    loop_.reset();
    // Nobody reads the tap any more: the camera's frames need not be copied into it.
    tap_.SetActive(false);
}

namespace {

// Where clients reach the server: the address it listens on, or for every interface this computer's name.
std::string UrlHost(const std::string& listen)
{
    const std::string host = listen.empty() ? "127.0.0.1" : listen;
    if (host == "0.0.0.0" || host == "::") {
        std::array<char, 256> name{};
        if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0')
            return name.data();
    }
    // An IPv6 literal is bracketed for the URL: "::1" becomes "[::1]".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

std::string CameraServer::RtspUrl() const
{
    return (options_.tlsCertificate.empty() ? "rtsp://" : "rtsps://") + UrlHost(options_.listen) + ":" +
           std::to_string(options_.rtspPort) + "/camera";
}

std::string CameraServer::HttpUrl() const
{
    return (options_.tlsCertificate.empty() ? "http://" : "https://") + UrlHost(options_.listen) + ":" +
           std::to_string(options_.httpPort) + "/";
}

int CameraServer::clients() const
{
    return clients_->load();
}
