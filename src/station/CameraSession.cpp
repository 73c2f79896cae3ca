/*
 * Turns a StreamKeeper's events and a client's pictures into one sentence per event for the
 * listener, and keeps the camera, its family and the away reason under a mutex so that any thread
 * can read them. Lost stores a reason and marks the camera away. TryFailed replaces that reason
 * without telling it, and Waiting tells the latest reason together with the pause. Restarted only
 * marks a picture as awaited; the next picture clears the away state and tells Back.
 */
#include "station/CameraSession.h"

#include "platform/Translate.h"

#include <cstdio>

// One decimal, then a trailing ".0" is dropped: 2.0 gives "2 s" and 2.5 gives "2.5 s".
std::string SecondsText(std::chrono::duration<double> seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", seconds.count());
    std::string shown = text;
    if (shown.ends_with(".0"))
        shown.erase(shown.size() - 2);
    return Fill(Tr("%1 s"), {shown});
}

CameraSession::CameraSession(LinkConfig config, Listener listener, FrameCallback pictures, void* user, Keep keep,
                             StreamKeeperTiming timing)
    : listener_(std::move(listener)), pictures_(pictures), user_(user),
      client_(std::make_unique<CVideoClient>(std::move(config))) {
    // The pipeline hands back this as its void* argument, which OnPicture casts to reach the
    // session.
    client_->pipeline.frameCallback = &CameraSession::OnPicture;
    client_->pipeline.callbackUser = this;
    // Called on the keeper's thread before each connection attempt, where the family was just written.
    client_->onConnectAttempt = [this](const std::string& address, int attempt) {
        Tell(Event::Kind::Attempt, Fill(Tr("Connecting to %1 (attempt %2 of %3)..."),
                                        {FamilyCamera(client_->family, address), std::to_string(attempt),
                                         std::to_string(CVideoClient::kConnectAttempts)}));
    };
    // The keeper watches for drops only when the session is kept through them.
    timing.watch = keep == Keep::ThroughDrops;
    keeper_ = std::make_unique<StreamKeeper>(
        *client_, [this](const StreamKeeper::Event& event) { OnKeeperEvent(event); }, std::move(timing));
}

CameraSession::~CameraSession() {
    Stop();
}

void CameraSession::Start() {
    {
        const std::lock_guard lock(mutex_);
        camera_.clear();
        away_.clear();
        // Clearing these state fields means a session started again reports nothing from its last
        // run.
        backPending_ = false;
    }
    keeper_->Start();
}

void CameraSession::Stop() {
    keeper_->Stop();
}

void CameraSession::Collect() {
    keeper_->Collect();
}

std::string CameraSession::camera() const {
    const std::lock_guard lock(mutex_);
    return camera_;
}

int CameraSession::family() const {
    const std::lock_guard lock(mutex_);
    return family_;
}

std::string CameraSession::awayReason() const {
    const std::lock_guard lock(mutex_);
    return away_;
}

void CameraSession::Tell(Event::Kind kind, std::string sentence) {
    // Without a listener, events are dropped silently.
    if (!listener_)
        return;
    Event event;
    event.kind = kind;
    event.sentence = std::move(sentence);
    listener_(event);
}

void CameraSession::OnKeeperEvent(const StreamKeeper::Event& event) {
    using Kind = StreamKeeper::Event::Kind;
    // The camera as the keeper's thread just found it: a try may have found it at another address.
    const std::string camera = TellCamera(client_->config(), event.family, event.cameraAddress);
    std::string sentence;
    switch (event.kind) {
    case Kind::Started: {
        {
            const std::lock_guard lock(mutex_);
            camera_ = camera;
            family_ = event.family;
            // Gives a drop that comes before the first picture a time to measure from, for the
            // Back sentence.
            lastPictureAt_ = std::chrono::steady_clock::now(); // a camera silent from the start
        }
        Tell(Event::Kind::Started, Fill(Tr("Streaming from %1: waiting for the first picture..."), {camera}));
        return;
    }
    case Kind::StartFailed: {
        Event failed;
        failed.kind = Event::Kind::StartFailed;
        // The keeper's thread has ended with this report; what it wrote into the client is final.
        failed.problem = DescribeStartFailure(*client_);
        failed.sentence = failed.problem.sentence;
        if (listener_)
            listener_(failed);
        return;
    }
    case Kind::Lost: {
        {
            const std::lock_guard lock(mutex_);
            camera_ = camera;
            family_ = event.family;
            // Lost again before a picture came: the last try brought the stream up but not the camera.
            if (backPending_)
                reason_ = Fill(Tr("Still no picture from %1 after try %2"), {camera, std::to_string(lastTry_)});
            else if (event.hungUp)
                reason_ = Fill(Tr("Lost %1: it hung up"), {camera});
            else
                reason_ = Fill(Tr("Lost %1: no picture for %2"), {camera, SecondsText(StreamKeeperTiming{}.silence)});
            backPending_ = false;
            away_ = reason_;
            sentence = reason_;
        }
        Tell(Event::Kind::Lost, std::move(sentence));
        return;
    }
    case Kind::TryFailed: {
        // Only the reason and away_ change here; nothing is told until the Waiting event.
        const std::lock_guard lock(mutex_);
        reason_ = Fill(Tr("Still no picture from %1 after try %2"), {camera, std::to_string(event.attempt)});
        away_ = reason_;
        return; // the Waiting that follows tells it
    }
    case Kind::Waiting: {
        {
            const std::lock_guard lock(mutex_);
            // Joins the latest reason with the pause, for example "Lost X: it hung up; trying
            // again in 1 s (try 1)...".
            sentence = Fill(Tr("%1; trying again in %2 (try %3)..."),
                            {reason_, SecondsText(event.pause), std::to_string(event.attempt)});
        }
        Tell(Event::Kind::Waiting, std::move(sentence));
        return;
    }
    case Kind::Restarted: {
        {
            const std::lock_guard lock(mutex_);
            camera_ = camera;
            family_ = event.family;
            // away_ stays set here; only the next picture, in OnPicture, clears it.
            backPending_ = true;
            lastTry_ = event.attempt;
        }
        Tell(Event::Kind::Restarted, Fill(Tr("Reconnected to %1: waiting for pictures..."), {camera}));
        return;
    }
    }
}

void CameraSession::OnPicture(PicturePtr picture, void* data) {
    auto* self = static_cast<CameraSession*>(data);
    std::string back;
    {
        const std::lock_guard lock(self->mutex_);
        // Every picture updates lastPictureAt_, so a later Back measures the gap since the last
        // picture that actually arrived.
        const auto now = std::chrono::steady_clock::now();
        // The camera is back once a picture comes, not when its stream is merely set up again.
        if (self->backPending_) {
            self->backPending_ = false;
            self->away_.clear();
            back = Fill(Tr("Pictures from %1 again after %2 without one"),
                        {self->camera_, SecondsText(now - self->lastPictureAt_)});
        }
        self->lastPictureAt_ = now;
    }
    // Told after the lock is released, so a listener that calls camera() or awayReason() cannot
    // deadlock on the non-recursive mutex.
    if (!back.empty())
        self->Tell(Event::Kind::Back, std::move(back));
    // The picture is passed on even when it is null, which stands for a frame passed on undecoded.
    if (self->pictures_ != nullptr)
        self->pictures_(std::move(picture), self->user_);
}
