#include "app/capture/CaptureSession.h"

#include "station/CameraChoice.h"
#include "station/StartProblem.h"
#include "platform/Translate.h"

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

CaptureSession::CaptureSession(const CaptureOptions& options, StopSignals& signals)
    : options_(options), signals_(signals), pictureEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CaptureSession::~CaptureSession() {
    Stop();
}

void CaptureSession::Stop() {
    if (session_)
        session_->Stop();
}

void CaptureSession::Wake() {
    const uint64_t one = 1;
    (void)!::write(pictureEvent_.get(), &one, sizeof one);
}

int CaptureSession::Connect(std::string& message, Keep keep) {
    LinkConfig config;
    if (options_.demo) {
        demo_ = std::make_unique<DemoCamera>();
        if (!demo_->Start()) {
            message = Tr("the demo camera could not start on 127.0.0.1");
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
        message = Tr("no event descriptor could be had");
        return kStatusFailure;
    }
    session_ = std::make_unique<CameraSession>(
        std::move(config), [this](const CameraSession::Event& event) { OnSessionEvent(event); }, &CaptureSession::OnFrame,
        this, keep);
    session_->client().pipeline.decodes = decodes_;

    // Start may try for seconds, off this thread, so that a signal cancels it.
    session_->Start();
    int result = -1;
    while (result < 0) {
        {
            const std::lock_guard lock(mutex_);
            result = started_;
        }
        if (result < 0 && WaitEvent(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) == Wait::Signal) {
            // Stop cancels the start and joins the keeper, which tells nothing more.
            session_->Stop();
            message = Tr("interrupted while connecting");
            return kStatusFailure;
        }
    }
    if (result == 1) {
        // Now, as a try to reconnect writes the client's camera again on the keeper's thread.
        const CVideoClient& client = session_->client();
        const LinkConfig& link = client.config();
        description_ = TellCamera(link, client.family, client.cameraAddress);
        const std::string dialled = link.Dial(client.cameraAddress);
        if (link.namedCamera.empty() && dialled != client.cameraAddress)
            description_ += " (" + dialled + ")";
        return kStatusOk;
    }
    // A failed start: its thread has ended; joined here before the client is read again.
    session_->Collect();
    StartProblem problem;
    {
        const std::lock_guard lock(mutex_);
        problem = problem_;
    }
    message = problem.sentence;
    switch (problem.kind) {
    case StartProblem::Kind::NoCamera:
    case StartProblem::Kind::Unsupported:
        if (problem.advice != StartProblem::Advice::None && options_.cameraHost.empty())
            message += Tr(" Join the camera's Wi-Fi, or name the camera with --camera and --family.");
        return kStatusNoCamera;
    case StartProblem::Kind::ConnectionFailed:
        break;
    }
    return kStatusConnectionFailed;
}

std::string CaptureSession::Describe() const {
    return description_.empty() ? Tr("the camera") : description_;
}

std::string CaptureSession::NoPictureMessage(double seconds) const {
    // Pictures that came but could not be shown, and bytes without a picture, are told for what they are.
    const StreamCounts now = Counts();
    if (now.beyondPace > 0)
        return TooFastText(Describe());
    if (std::string trouble = TroubleText(TroubleSince({}, now), Describe(),
                                          UnpackRefusal(session_->client().pipeline.lastRefusal.load()));
        !trouble.empty())
        return trouble;
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return Fill(Tr("no picture from %1 within %2 s"), {Describe(), text});
}

StreamCounts CaptureSession::Counts() const {
    return StreamCountsOf(session_->client().pipeline);
}

void CaptureSession::OnFrame(PicturePtr picture, void* user) {
    auto* self = static_cast<CaptureSession*>(user);
    // Null: a picture came but was passed on undecoded; counted when nothing here asked for pixels.
    if (picture || !self->decodes_) {
        const std::lock_guard lock(self->mutex_);
        if (picture)
            self->latest_ = std::move(picture);
        ++self->count_;
    }
    self->Wake();
}

void CaptureSession::OnSessionEvent(const CameraSession::Event& event) {
    using Kind = CameraSession::Event::Kind;
    {
        const std::lock_guard lock(mutex_);
        switch (event.kind) {
        case Kind::Started:
            started_ = 1;
            break;
        case Kind::StartFailed:
            problem_ = event.problem;
            started_ = 0;
            break;
        case Kind::Waiting:
        case Kind::Back:
            dropLines_.push_back(event.sentence);
            break;
        case Kind::Attempt:
        case Kind::Lost:
        case Kind::Restarted:
            return; // the Waiting and Back lines tell a drop whole
        }
    }
    Wake();
}

void CaptureSession::TellDrops() {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(mutex_);
        lines.swap(dropLines_);
    }
    for (const std::string& line : lines) {
        EndProgress();
        std::fprintf(stderr, "vindrel-capture: %s\n", line.c_str());
    }
}

void CaptureSession::ShowProgress(const std::string& text) {
    std::fprintf(stderr, "\r%s", text.c_str());
    progressShown_ = true;
}

void CaptureSession::EndProgress() {
    if (progressShown_)
        std::fputs("\n", stderr);
    progressShown_ = false;
}

PicturePtr CaptureSession::Latest(uint64_t* count) const {
    const std::lock_guard lock(mutex_);
    if (count)
        *count = count_;
    return latest_;
}

std::string CaptureSession::AwayReason() const {
    return session_ ? session_->awayReason() : std::string();
}

uint64_t CaptureSession::Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
}

CaptureSession::Wait CaptureSession::WaitEvent(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    TellDrops();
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
        TellDrops();
        return Wait::Picture;
    }
    return steady_clock::now() >= deadline ? Wait::Timeout : Wait::Picture;
}

CaptureSession::Wait CaptureSession::WaitForPicture(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
    while (Count() <= seen) {
        const Wait wait = WaitEvent(deadline);
        if (wait != Wait::Picture)
            return Count() > seen ? Wait::Picture : wait;
    }
    return Wait::Picture;
}

bool CaptureSession::Sleep(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const Wait wait = WaitEvent(deadline);
        if (wait == Wait::Signal)
            return false;
        if (wait == Wait::Timeout)
            return true;
    }
}
