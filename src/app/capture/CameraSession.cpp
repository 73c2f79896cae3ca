#include "app/capture/CameraSession.h"

#include "app/CameraChoice.h"
#include "app/StartProblem.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

bool StopSignals::Block() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    return fd_.valid();
}

bool StopSignals::Take() {
    signalfd_siginfo info{};
    return ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

CameraSession::CameraSession(const CaptureOptions& options, StopSignals& signals)
    : options_(options), signals_(signals), pictureEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CameraSession::~CameraSession() {
    if (client_ && client_->running != 0)
        client_->Stop();
}

int CameraSession::Connect(std::string& message) {
    LinkConfig config;
    if (options_.demo) {
        demo_ = std::make_unique<DemoCamera>();
        if (!demo_->Start()) {
            message = "the demo camera could not start on 127.0.0.1";
            return kStatusFailure;
        }
        config = demo_->Link();
    } else {
        if (!options_.cameraHost.empty())
            config = FixedCameraConfig(options_.cameraHost, options_.family);
        if (options_.commandPort != 0)
            config.commandPort = options_.commandPort;
        if (options_.streamPort != 0)
            config.tcpStreamPort = options_.streamPort;
        if (options_.udpPort != 0)
            config.udpStreamPort = options_.udpPort;
    }
    if (!pictureEvent_.valid()) {
        message = "no event descriptor could be had";
        return kStatusFailure;
    }
    client_ = std::make_unique<CVideoClient>(std::move(config));
    client_->pipeline.frameCallback = OnFrame;
    client_->pipeline.callbackUser = this;

    // Start may try for seconds; on its own thread, so that a signal cancels it.
    client_->cancelStart = false;
    std::atomic<bool> done{false};
    int result = 0;
    std::thread start([this, &result, &done] {
        result = client_->Start();
        done = true;
        const uint64_t one = 1;
        (void)!::write(pictureEvent_.get(), &one, sizeof one);
    });
    bool interrupted = false;
    while (!done) {
        pollfd fds[2] = {{pictureEvent_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, 100) > 0 && (fds[1].revents & POLLIN) && signals_.Take()) {
            interrupted = true;
            client_->cancelStart = true;
        }
    }
    start.join();
    uint64_t drained = 0;
    (void)!::read(pictureEvent_.get(), &drained, sizeof drained);
    if (result == 1)
        return kStatusOk;
    if (interrupted) {
        message = "interrupted while connecting";
        return kStatusFailure;
    }
    const StartProblem problem = DescribeStartFailure(*client_);
    message = problem.sentence;
    switch (problem.kind) {
    case StartProblem::Kind::NoCamera:
    case StartProblem::Kind::Unsupported:
        if (problem.advice != StartProblem::Advice::None && options_.cameraHost.empty())
            message += " Join the camera's Wi-Fi, or name the camera with --camera and --family.";
        return kStatusNoCamera;
    case StartProblem::Kind::ConnectionFailed:
        break;
    }
    return kStatusConnectionFailed;
}

std::string CameraSession::Describe() const {
    if (!client_)
        return "the camera";
    std::string text = FamilyCamera(client_->family, client_->cameraAddress);
    const std::string dialled = client_->config().Dial(client_->cameraAddress);
    if (dialled != client_->cameraAddress)
        text += " (" + dialled + ")";
    return text;
}

std::string CameraSession::NoPictureMessage(double seconds) const {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return "no picture from " + Describe() + " within " + text + " s";
}

void CameraSession::OnFrame(BitmapPtr bitmap, void* user) {
    auto* self = static_cast<CameraSession*>(user);
    {
        const std::lock_guard lock(self->mutex_);
        self->latest_ = std::move(bitmap);
        ++self->count_;
    }
    const uint64_t one = 1;
    (void)!::write(self->pictureEvent_.get(), &one, sizeof one);
}

BitmapPtr CameraSession::Latest(uint64_t* count) const {
    const std::lock_guard lock(mutex_);
    if (count)
        *count = count_;
    return latest_;
}

uint64_t CameraSession::Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
}

CameraSession::Wait CameraSession::WaitEvent(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()) + 1ms;
    if (left <= 0ms)
        return Wait::Timeout;
    pollfd fds[2] = {{pictureEvent_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
    if (ready > 0 && (fds[1].revents & POLLIN) && signals_.Take())
        return Wait::Signal;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        uint64_t drained = 0;
        (void)!::read(pictureEvent_.get(), &drained, sizeof drained);
        return Wait::Picture;
    }
    return steady_clock::now() >= deadline ? Wait::Timeout : Wait::Picture;
}

CameraSession::Wait CameraSession::WaitForPicture(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    while (Count() <= seen) {
        const Wait wait = WaitEvent(deadline);
        if (wait != Wait::Picture)
            return Count() > seen ? Wait::Picture : wait;
    }
    return Wait::Picture;
}

bool CameraSession::Sleep(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const Wait wait = WaitEvent(deadline);
        if (wait == Wait::Signal)
            return false;
        if (wait == Wait::Timeout)
            return true;
    }
}
