/*
 * Drives a camera station from the command line: the constructor builds the station from the
 * options with an event callback and a wake callback that writes to an eventfd, and WaitUntil
 * polls that eventfd and the stop signals' signalfd, calling Pump on this thread each time the
 * station wakes it. OnEvent runs inside Pump: it keeps the first start's outcome for Connect,
 * writes drop and return lines to standard error and hands every other event, past the ignored
 * ones, to onEvent. StopSignals::Block has to run before the station starts any thread, so that
 * those threads inherit the blocked signals.
 */
#include "app/capture/CaptureSession.h"

#include "platform/Translate.h"
#include "station/CameraChoice.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

bool StopSignals::Block() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked signals stay pending for the signalfd instead of ending the process.
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    return fd_.valid();
}

bool StopSignals::Take() {
    signalfd_siginfo info{};
    // Gives false on a short read, or when nothing is pending (the descriptor is non-blocking).
    return ::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

namespace {

StationOptions MakeStationOptions(const CaptureOptions& options, const std::string& mediaFolder,
                                  const std::string& recoverInto) {
    StationOptions station;
    station.demo = options.demo;
    // FixedCameraConfig replaces the whole link, so the port overrides must come after it or they
    // would be lost.
    if (!options.cameraHost.empty())
        station.link = FixedCameraConfig(options.cameraHost, options.family);
    if (options.commandPort != 0)
        station.link.commandPort = options.commandPort;
    if (options.streamPort != 0)
        station.link.tcpStreamPort = options.streamPort;
    if (options.udpPort != 0)
        station.link.udpStreamPort = options.udpPort;
    const CaptureCommand command = options.command;
    // A probe or a photo is of the camera as it is now; the others go on through its drops.
    const bool once = command == CaptureCommand::Probe || command == CaptureCommand::Photo;
    station.keep = once ? CameraSession::Keep::Once : CameraSession::Keep::ThroughDrops;
    station.mediaFolder = mediaFolder;
    // Recovery runs for record, and for any command given --record-to.
    station.recover = command == CaptureCommand::Record || !options.recordTo.empty();
    station.recoverInto = recoverInto;
    // Pictures are read for probe, photos and frames, and for a 640x480 recording, whose first picture tells
    // at once a stream that cannot be decoded. The station decodes for the webcam and the recording itself.
    station.picturesWanted = once || command == CaptureCommand::Frames ||
                             (command == CaptureCommand::Record && options.recordSize == RecordSize::Standard);
    return station;
}

} // namespace

CaptureSession::CaptureSession(const CaptureOptions& options, StopSignals& signals, const std::string& mediaFolder,
                               const std::string& recoverInto)
    : options_(options), signals_(signals), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    const int wake = wake_.get();
    station_ = std::make_unique<CameraStation>(
        MakeStationOptions(options, mediaFolder, recoverInto), [this](const StationEvent& event) { OnEvent(event); },
        [wake] {
            const uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        });
}

CaptureSession::~CaptureSession() {
    // Stops the station in the body, while every member its callbacks touch is still alive.
    station_->Stop();
}

int CaptureSession::Connect(std::string& message) {
    if (!wake_.valid()) {
        message = Tr("no event descriptor could be had");
        return kStatusFailure;
    }
    if (!station_->Start()) {
        message = Tr("the demo camera could not start on 127.0.0.1");
        return kStatusFailure;
    }
    // Start tries for seconds off this thread, so that a signal cancels it.
    if (WaitUntil([this] { return started_ >= 0; }, std::chrono::steady_clock::time_point::max()) == Wait::Signal) {
        station_->Stop();
        message = Tr("interrupted while connecting");
        return kStatusFailure;
    }
    if (started_ == 1) {
        const CVideoClient& client = station_->client();
        const LinkConfig& link = client.config();
        description_ = TellCamera(link, client.family, client.cameraAddress);
        const std::string dialled = link.Dial(client.cameraAddress);
        if (link.namedCamera.empty() && dialled != client.cameraAddress)
            description_ += " (" + dialled + ")";
        return kStatusOk;
    }
    message = problem_.sentence;
    if (problem_.kind == StartProblem::Kind::ConnectionFailed)
        return kStatusConnectionFailed;
    // The Wi-Fi advice is left out when the user already named the camera with --camera.
    if (problem_.advice != StartProblem::Advice::None && options_.cameraHost.empty())
        message += Tr(" Join the camera's Wi-Fi, or name the camera with --camera and --family.");
    return kStatusNoCamera;
}

std::string CaptureSession::Describe() const {
    return description_.empty() ? Tr("the camera") : description_;
}

std::string CaptureSession::NoPictureMessage(double seconds) const {
    // Pictures that came but could not be shown, and bytes without a picture, are told for what they are.
    const StreamCounts now = Counts();
    // Pictures beyond the pace take precedence over any other trouble.
    if (now.beyondPace > 0)
        return TooFastText(Describe());
    // Counts from zero, so the trouble is judged over the whole run.
    if (std::string trouble = TroubleText(TroubleSince({}, now), Describe(),
                                          UnpackRefusal(station_->client().pipeline.lastRefusal.load()));
        !trouble.empty())
        return trouble;
    char text[32];
    // %g keeps the number short: 5 gives "5", 2.5 gives "2.5".
    std::snprintf(text, sizeof text, "%g", seconds);
    return Fill(Tr("no picture from %1 within %2 s"), {Describe(), text});
}

StreamCounts CaptureSession::Counts() const {
    return StreamCountsOf(station_->client().pipeline);
}

void CaptureSession::OnEvent(const StationEvent& event) {
    using Kind = StationEvent::Kind;
    switch (event.kind) {
    case Kind::CameraStarted:
        started_ = 1;
        return;
    case Kind::CameraStartFailed:
        problem_ = event.problem;
        started_ = 0;
        return;
    case Kind::CameraWaiting:
    case Kind::CameraBack: // with the Waiting line, these tell a drop whole
        // Ends a progress line first, so that the drop line does not run onto it.
        EndProgress();
        std::fprintf(stderr, "vindrel-capture: %s\n", event.sentence.c_str());
        return;
    case Kind::Picture:
    case Kind::CameraAttempt:
    case Kind::CameraLost:
    case Kind::CameraRestarted:
        return;
    default:
        if (onEvent)
            onEvent(event);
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

CaptureSession::Wait CaptureSession::WaitUntil(const std::function<bool()>& done,
                                               std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    while (!done()) {
        // Adding 1 ms rounds up the truncation: with 0.4 ms left, poll waits 1 ms instead of
        // spinning with a zero timeout.
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()) + 1ms;
        if (left <= 0ms)
            return Wait::Timeout;
        pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
        // Capped at a minute so that the count fits an int; a longer wait just goes round the loop
        // again.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<milliseconds::rep>(left.count(), 60000)));
        // A signal that comes once done() already holds still counts as Done.
        if (ready > 0 && (fds[1].revents & POLLIN) && signals_.Take())
            return done() ? Wait::Done : Wait::Signal;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            uint64_t drained = 0;
            (void)!::read(wake_.get(), &drained, sizeof drained);
            station_->Pump();
        }
    }
    return Wait::Done;
}
