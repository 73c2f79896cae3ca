/*
 * Runs one camera connection for the command-line subcommands. Connect builds a CVideoClient from
 * the demo camera or from the options' host and ports, then starts it either on a helper thread or
 * through a StreamKeeper. The client's frame callback and the keeper's events run on other
 * threads: they update the picture, the count and the drop state under mutex_ and signal an
 * eventfd through Wake. The main thread waits in WaitEvent on that eventfd and on the StopSignals
 * signalfd, and it prints queued drop lines before and after each poll. Signals must be blocked
 * before any thread exists.
 */
#include "app/capture/CameraSession.h"

#include "app/CameraChoice.h"
#include "app/PictureTrouble.h"
#include "app/StartProblem.h"
#include "platform/Translate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

// Blocks the signals only in the calling thread; threads created later inherit the mask.
// SFD_NONBLOCK lets Take fail at once when nothing is pending instead of waiting.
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
    // A short read, or EAGAIN when no signal is pending, returns false.
    return ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

namespace {

// "1 s", "2.5 s"
std::string SecondsText(std::chrono::duration<double> seconds) {
    char text[32];
    // A value such as 2.0 prints as "2.0 s", and the erase of the two characters ".0" leaves "2
    // s"; 2.5 stays "2.5 s".
    std::snprintf(text, sizeof text, "%.1f s", seconds.count());
    std::string shown = text;
    if (shown.ends_with(".0 s"))
        shown.erase(shown.size() - 4, 2);
    return shown;
}

} // namespace

CameraSession::CameraSession(const CaptureOptions& options, StopSignals& signals)
    : options_(options), signals_(signals), pictureEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CameraSession::~CameraSession() {
    Stop();
}

void CameraSession::Stop() {
    // The keeper's Stop also stops the client. Without a keeper, the client is stopped only while
    // it reports running.
    if (keeper_)
        keeper_->Stop();
    else if (client_ && client_->running != 0)
        client_->Stop();
}

void CameraSession::Wake() {
    // Adds one to the eventfd counter. Several wakes before a read leave a single readiness, which
    // WaitEvent drains with one read. The write's result is ignored.
    const uint64_t one = 1;
    (void)!::write(pictureEvent_.get(), &one, sizeof one);
}

int CameraSession::Connect(std::string& message, Keep keep) {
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
    // Checked after the config is built, but before any thread could call Wake.
    if (!pictureEvent_.valid()) {
        message = Tr("no event descriptor could be had");
        return kStatusFailure;
    }
    client_ = std::make_unique<CVideoClient>(std::move(config));
    // The callbacks and the decode flag are set before either start path, so the first picture
    // already reaches OnFrame. PassPicturesUndecoded must therefore come before Connect.
    client_->pipeline.frameCallback = OnFrame;
    client_->pipeline.callbackUser = this;
    client_->pipeline.decodes = decodes_;

    // Start may try for seconds; on another thread, so that a signal cancels it.
    int result = 0;
    bool interrupted = false;
    const auto interruptedNow = [this] {
        // Each check polls for up to 100 ms. A Wake from a picture or from the start thread ends
        // the poll early, so the loops below notice completion without waiting out the period.
        return WaitEvent(std::chrono::steady_clock::now() + std::chrono::milliseconds(100)) == Wait::Signal;
    };
    if (keep == Keep::ThroughDrops) {
        keeper_ = std::make_unique<StreamKeeper>(*client_, [this](const StreamKeeper::Event& event) { OnKeeperEvent(event); });
        keeper_->Start();
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                // keeperStart_ stays -1 until OnKeeperEvent records Started (1) or StartFailed
                // (0).
                if (keeperStart_ >= 0) {
                    result = keeperStart_;
                    break;
                }
            }
            if (interruptedNow()) {
                // Stop cancels the start and joins the keeper, which tells nothing more.
                interrupted = true;
                keeper_->Stop();
                break;
            }
        }
        // A failed start: its thread has ended; joined here before the client is read.
        if (result != 1 && !interrupted)
            keeper_->Stop();
    } else {
        // Reset before the thread starts; set on a signal so that Start can give up early.
        client_->cancelStart = false;
        std::atomic<bool> done{false};
        // result and done live on this stack, so the thread is always joined before Connect
        // returns. The Wake after done ends the current poll at once.
        std::thread start([this, &result, &done] {
            result = client_->Start();
            done = true;
            Wake();
        });
        while (!done) {
            if (interruptedNow()) {
                interrupted = true;
                client_->cancelStart = true;
            }
        }
        start.join();
        // A start that succeeded just as the signal came is stopped again, so the failure return
        // leaves nothing streaming.
        if (result == 1 && interrupted)
            client_->Stop();
    }
    if (interrupted) {
        message = Tr("interrupted while connecting");
        return kStatusFailure;
    }
    if (result == 1) {
        // Now, as a try to reconnect writes the client's camera again on the keeper's thread.
        const LinkConfig& link = client_->config();
        description_ = TellCamera(link, client_->family, client_->cameraAddress);
        const std::string dialled = link.Dial(client_->cameraAddress);
        // The dialled address is added only when it differs from the camera's own address and no
        // camera name is set.
        if (link.namedCamera.empty() && dialled != client_->cameraAddress)
            description_ += " (" + dialled + ")";
        return kStatusOk;
    }
    const StartProblem problem = DescribeStartFailure(*client_);
    message = problem.sentence;
    // NoCamera and Unsupported map to kStatusNoCamera, with the Wi-Fi hint added only when
    // discovery was used (no --camera). ConnectionFailed falls through to kStatusConnectionFailed.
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

std::string CameraSession::Describe() const {
    return description_.empty() ? Tr("the camera") : description_;
}

std::string CameraSession::NoPictureMessage(double seconds) const {
    // Pictures that came but could not be shown are told for what they are.
    const FramePipeline& pipeline = client_->pipeline;
    // A too-fast stream takes precedence over refused pictures, and either takes precedence over
    // the plain timeout. With %g, 5 prints as "5" and 2.5 as "2.5".
    const StreamCounts now{pipeline.picturesDelivered.load(), pipeline.picturesRefused.load(),
                           pipeline.unitsBeyondPace.load()};
    if (now.beyondPace > 0)
        return TooFastText(Describe());
    if (std::string refused = RefusedSinceText(Describe(), {}, now, UnpackRefusal(pipeline.lastRefusal.load()));
        !refused.empty())
        return refused;
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return Fill(Tr("no picture from %1 within %2 s"), {Describe(), text});
}

void CameraSession::OnFrame(PicturePtr picture, void* user) {
    // Runs on the client's thread. A null picture still proves the camera is alive, but it neither
    // replaces latest_ nor raises the count.
    auto* self = static_cast<CameraSession*>(user);
    {
        const std::lock_guard lock(self->mutex_);
        // Null: a picture came but was passed on undecoded.
        if (picture) {
            self->latest_ = std::move(picture);
            ++self->count_;
        }
        const auto now = std::chrono::steady_clock::now();
        // The camera is back once a picture comes, not when its stream is merely set up again.
        if (self->backPending_) {
            // The gap is measured from the last picture before the drop, so a return 7.5 s later
            // reads "camera back after 7.5 s without a picture".
            self->backPending_ = false;
            self->dropLines_.push_back(
                Fill(Tr("camera back after %1 without a picture"), {SecondsText(now - self->lastPictureAt_)}));
        }
        self->lastPictureAt_ = now;
        self->away_ = false;
    }
    // Wake runs after the lock is released, so the main thread can read the state at once.
    self->Wake();
}

void CameraSession::OnKeeperEvent(const StreamKeeper::Event& event) {
    using Kind = StreamKeeper::Event::Kind;
    {
        const std::lock_guard lock(mutex_);
        // A drop runs as Lost, then TryFailed or Waiting for each failed try, then Restarted, and
        // ends with either a picture in OnFrame or another Lost.
        switch (event.kind) {
        case Kind::Started:
        case Kind::StartFailed:
            keeperStart_ = event.kind == Kind::Started ? 1 : 0;
            lastPictureAt_ = std::chrono::steady_clock::now(); // a camera silent from the start
            break;
        case Kind::Lost:
            // Lost again before a picture came: the last try brought the stream up but not the camera.
            if (backPending_) {
                lostReason_ = Fill(Tr("camera still gone after try %1"), {std::to_string(lastTry_)});
            } else {
                // The silence figure shown is the default StreamKeeperTiming's, not one measured
                // on this drop.
                lostReason_ = event.hungUp ? Tr("camera lost: it hung up")
                                           : Fill(Tr("camera lost: no picture for %1"),
                                                  {SecondsText(StreamKeeperTiming{}.silence)});
            }
            backPending_ = false;
            away_ = true;
            break;
        case Kind::TryFailed:
            lostReason_ = Fill(Tr("camera still gone after try %1"), {std::to_string(event.attempt)});
            break;
        case Kind::Waiting:
            // Uses the reason from the latest Lost or TryFailed, for example "camera still gone
            // after try 2; trying again in 4 s".
            dropLines_.push_back(Fill(Tr("%1; trying again in %2"), {lostReason_, SecondsText(event.pause)}));
            break;
        case Kind::Restarted:
            lastTry_ = event.attempt;
            backPending_ = true;
            break;
        }
    }
    Wake();
}

void CameraSession::TellDrops() {
    std::vector<std::string> lines;
    {
        const std::lock_guard lock(mutex_);
        // The swap empties the queue under the lock. Printing happens afterwards, so slow writes
        // to stderr never hold up the callback threads.
        lines.swap(dropLines_);
    }
    for (const std::string& line : lines) {
        // Ends any progress line first, so each drop line starts on a line of its own.
        EndProgress();
        std::fprintf(stderr, "vindrel-capture: %s\n", line.c_str());
    }
}

void CameraSession::ShowProgress(const std::string& text) {
    // The carriage return moves back to the start of the line, so the next call overwrites this
    // text.
    std::fprintf(stderr, "\r%s", text.c_str());
    progressShown_ = true;
}

void CameraSession::EndProgress() {
    if (progressShown_)
        std::fputs("\n", stderr);
    progressShown_ = false;
}

PicturePtr CameraSession::Latest(uint64_t* count) const {
    const std::lock_guard lock(mutex_);
    if (count)
        *count = count_;
    return latest_;
}

std::string CameraSession::AwayReason() const {
    const std::lock_guard lock(mutex_);
    return away_ ? lostReason_ : std::string();
}

uint64_t CameraSession::Count() const {
    const std::lock_guard lock(mutex_);
    return count_;
}

CameraSession::Wait CameraSession::WaitEvent(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    TellDrops();
    // One millisecond is added so that a deadline less than 1 ms away still polls briefly rather
    // than spinning with a zero timeout. The poll is capped at 60 s.
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()) + 1ms;
    if (left <= 0ms)
        return Wait::Timeout;
    pollfd fds[2] = {{pictureEvent_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
    // A pending signal is checked before pictures, so a stop wins when both are ready.
    if (ready > 0 && (fds[1].revents & POLLIN) && signals_.Take())
        return Wait::Signal;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        uint64_t drained = 0;
        (void)!::read(pictureEvent_.get(), &drained, sizeof drained);
        TellDrops();
        return Wait::Picture;
    }
    // A poll that ends without events, or is interrupted, reports Timeout only once the deadline
    // has passed; otherwise it reports Picture, so callers check again.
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
    // Picture wakes and early returns are ignored; only the deadline or a signal ends the loop.
    for (;;) {
        const Wait wait = WaitEvent(deadline);
        if (wait == Wait::Signal)
            return false;
        if (wait == Wait::Timeout)
            return true;
    }
}
