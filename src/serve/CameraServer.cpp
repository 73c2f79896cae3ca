#include "serve/CameraServer.h"

#include "serve/HttpService.h"
#include "serve/RtspService.h"

#include <gst/gst.h>

#include <unistd.h>

#include <array>
#include <future>

CameraServer::CameraServer(FrameTap& tap, CameraStatusSource status) : tap_(tap), status_(std::move(status)) {}

CameraServer::~CameraServer()
{
    Stop();
}

bool CameraServer::Start(const ServeOptions& options, std::string& error)
{
    if (thread_.joinable()) {
        error = "already serving";
        return false;
    }
    gst_init(nullptr, nullptr);
    options_ = options;
    context_.reset(g_main_context_new());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    tap_.SetActive(true);
    std::promise<std::string> listening;
    std::future<std::string> outcome = listening.get_future();
    thread_ = std::thread([this, &listening] {
        g_main_context_push_thread_default(context_.get());
        std::string failure;
        rtsp_ = std::make_unique<RtspService>(tap_, options_.codec, clients_, options_.maxClients);
        http_ = std::make_unique<HttpService>(tap_, status_, clients_, options_.maxClients);
        const bool up = rtsp_->Listen(options_.listen, options_.rtspPort, options_.credentials, context_.get(),
                                      failure) &&
                        http_->Listen(options_.listen, options_.httpPort, options_.credentials, failure);
        listening.set_value(failure);
        if (up)
            g_main_loop_run(loop_.get());
        // Clients are let go on the thread they were served on.
        http_->Close();
        rtsp_->Close();
        while (g_main_context_iteration(context_.get(), FALSE)) {
        }
        http_.reset();
        rtsp_.reset();
        g_main_context_pop_thread_default(context_.get());
    });
    error = outcome.get();
    if (!error.empty()) {
        thread_.join();
        loop_.reset();
        context_.reset();
        return false;
    }
    return true;
}

void CameraServer::Stop()
{
    if (!thread_.joinable())
        return;
    g_main_loop_quit(loop_.get());
    g_main_context_wakeup(context_.get());
    thread_.join();
    loop_.reset();
    context_.reset();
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
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

} // namespace

std::string CameraServer::RtspUrl() const
{
    return "rtsp://" + UrlHost(options_.listen) + ":" + std::to_string(options_.rtspPort) + "/camera";
}

std::string CameraServer::HttpUrl() const
{
    return "http://" + UrlHost(options_.listen) + ":" + std::to_string(options_.httpPort) + "/";
}

int CameraServer::clients() const
{
    return clients_.load();
}
