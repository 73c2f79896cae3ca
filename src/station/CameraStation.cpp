/*
 * Builds one camera session with its recording, sharing and webcam outlets, and brings everything
 * the session's threads report onto the owner's thread. Pictures from the receive thread go
 * through OnPicture. It updates the newest picture under pictureMutex and raises one pending flag
 * with a wake. Session events and outlet callbacks are posted as closures into a locked queue,
 * which Pump drains in order. Owner-thread methods change Impl's fields and then call Refresh,
 * which copies them into a cached StationState; state() merges that copy with live counts on any
 * thread. A generation counter, bumped by Start and Stop, lets queued session events from an ended
 * start be dropped.
 */
#include "station/CameraStation.h"

#include "capture/MediaFolder.h"
#include "capture/Snapshot.h"
#include "platform/Translate.h"
#include "station/DemoCamera.h"
#include "station/PictureTrouble.h"
#include "station/RecordingOutlet.h"
#include "station/SharingOutlet.h"
#include "station/StationText.h"
#include "station/WebcamOutlet.h"
#include "serve/StatusJson.h"
#include "video/PictureRate.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <atomic>
#include <filesystem>

namespace {

// Seconds without a picture before the status line says the camera is silent.
constexpr int kSilentAfterSeconds = 3;

// Maps each session event kind to the station kind of the same name; the return after the switch
// only serves a value outside the enumerators, and gives CameraAttempt.
StationEvent::Kind CameraKind(CameraSession::Event::Kind kind) {
    using From = CameraSession::Event::Kind;
    using To = StationEvent::Kind;
    switch (kind) {
    case From::Attempt:
        return To::CameraAttempt;
    case From::Started:
        return To::CameraStarted;
    case From::StartFailed:
        return To::CameraStartFailed;
    case From::Lost:
        return To::CameraLost;
    case From::Waiting:
        return To::CameraWaiting;
    case From::Restarted:
        return To::CameraRestarted;
    case From::Back:
        return To::CameraBack;
    }
    return To::CameraAttempt;
}

} // namespace

// The station's state, grouped by who writes it: the queue under queueMutex, the picture figures
// under pictureMutex, the cached copy under stateMutex, and the rest on the owner's thread apart
// from the atomics.
struct CameraStation::Impl {
    Impl(CameraStation::Listener listenerIn, CameraStation::Wake wakeIn, bool wanted)
        : listener(std::move(listenerIn)), wake(std::move(wakeIn)), picturesWanted(wanted) {}

    CameraStation::Listener listener;
    CameraStation::Wake wake; // guarded by queueMutex
    // Const, so UpdateDecoding may read it from any thread without a lock; while true the pipeline
    // always decodes.
    const bool picturesWanted;

    // What the station's threads hand to the owner's thread, run by Pump in order.
    std::mutex queueMutex;
    // Closures in posting order; Pump swaps out the whole vector so they run outside the lock.
    std::vector<std::function<void()>> queue;
    // Coalesces pictures: only the first picture after a Pump wakes the owner, and later ones find
    // the flag already set.
    std::atomic<bool> picturePending{false};
    // Each Start's events carry its number; those of a start that Stop ended are dropped.
    std::atomic<unsigned> generation{0};

    // The newest picture and the counts, written on the receive thread.
    mutable std::mutex pictureMutex;
    PicturePtr newest;
    // Also counts pictures passed on undecoded when picturesWanted is false, so the silent-camera
    // check still sees them.
    uint64_t count = 0;
    PictureRate rate;

    // What state() returns besides the live figures; written on the owner's thread.
    mutable std::mutex stateMutex;
    // Rewritten by Refresh, except the webcam's name fields, which StartWebcam sets itself.
    StationState cached;

    // Owner's thread.
    std::optional<ServeOptions> sharing;
    bool webcamWanted = false;
    bool webcamStartPosted = false;
    RecordSize recordSize = RecordSize::Standard;
    // When a clip stops itself.
    std::optional<std::chrono::steady_clock::time_point> clipEnd;
    std::string mediaFolder;
    StationState::Camera camera = StationState::Camera::Idle;
    std::string cameraName;
    // -1 until a start reports Started.
    int family = -1;
    std::string lastPhoto;
    std::string lastProblem;
    std::string line;
    // Read by state() on any thread.
    std::atomic<uint64_t> lostAtStart{0};
    std::atomic<uint64_t> refusedAtStart{0};
    bool demoFailed = false;
    // Count seen at the previous Tick; an unchanged count from one tick to the next grows
    // silentSeconds.
    uint64_t picturesAtLastTick = 0;
    // Count when Lost arrived; while it stays the same, Tick leaves the drop's sentences on the
    // line.
    uint64_t picturesAtDrop = 0;
    int silentSeconds = 0;
    PictureTroubleWatch trouble;
    // Set by StartWebcam when no picture exists yet. OnPicture clears it by exchange and posts one
    // retry of StartWebcam per setting.
    std::atomic<bool> webcamNeedsFirstPicture{false};

    // Kept for the station's lifetime so that its link stays served while the session uses it.
    std::unique_ptr<DemoCamera> demo;
    // Declared last, in this order: the outlets go before the session whose client they use, and the
    // session's threads end before the rest goes.
    std::unique_ptr<CameraSession> session;
    std::unique_ptr<RecordingOutlet> recording;
    std::unique_ptr<SharingOutlet> sharingOutlet;
    std::unique_ptr<WebcamOutlet> webcam;

    // wake runs under queueMutex, so the destructor's clearing of wake cannot interleave with a
    // call that is under way.
    void Post(std::function<void()> work) {
        const std::lock_guard lock(queueMutex);
        queue.push_back(std::move(work));
        if (wake)
            wake();
    }
    // Under the queue's lock, so that the owner can silence it while the station goes.
    void Wake() {
        // Used for pictures, which need no queue entry because picturePending carries them.
        const std::lock_guard lock(queueMutex);
        if (wake)
            wake();
    }
};

// The order matters: the demo link first, then the session, then the outlets that take parts of
// its client, then decoding, the media folder and recovery. Events posted here reach the listener
// at the first Pump.
CameraStation::CameraStation(StationOptions options, Listener listener, Wake wake)
    : impl_(std::make_unique<Impl>(std::move(listener), std::move(wake), options.picturesWanted)) {
    Impl& s = *impl_;
    LinkConfig link = std::move(options.link);
    if (options.demo) {
        s.demo = std::make_unique<DemoCamera>();
        // When the demo cannot start, link stays options.link and every later Start refuses with a
        // Problem.
        if (s.demo->Start())
            link = s.demo->Link();
        else
            s.demoFailed = true;
    }
    // The generation is read when the session's thread reports and compared again on the owner's
    // thread. For example, an event reported under generation 1, then a Stop making it 2, is
    // skipped by its closure.
    s.session = std::make_unique<CameraSession>(
        std::move(link),
        [this](const CameraSession::Event& event) {
            const unsigned generation = impl_->generation.load();
            impl_->Post([this, event, generation] {
                if (generation == impl_->generation.load())
                    OnCameraEvent(event);
            });
        },
        &CameraStation::OnPicture, this, options.keep);
    // The outlets bind to the client's recorder and tap, so the session must exist before them.
    CVideoClient& client = s.session->client();
    s.recording = std::make_unique<RecordingOutlet>(
        client.recorder, [this](std::function<void()> work) { impl_->Post(std::move(work)); },
        [this](StationEvent event) { Emit(std::move(event)); });
    s.sharingOutlet = std::make_unique<SharingOutlet>(client.pipeline.tap);
    WebcamOutlet::Callbacks callbacks;
    // The camera counts as away whenever the session gives a non-empty reason.
    callbacks.away = [this] { return !impl_->session->awayReason().empty(); };
    // The webcam's demand can change on PipeWire's thread; UpdateDecoding is written for any
    // thread.
    callbacks.demandChanged = [this] { UpdateDecoding(); };
    callbacks.problem = [this](const std::string& error) {
        impl_->Post([this, error] { Tell(StationEvent::Kind::LoopbackFailed, StationEvent::Tone::Problem, error); });
    };
    s.webcam = std::make_unique<WebcamOutlet>(std::move(callbacks));
    // At this point only picturesWanted decides, since no outlet asks for pixels yet.
    UpdateDecoding();

    if (options.mediaFolder.empty()) {
        s.mediaFolder = SetUpMediaFolder();
    } else {
        const std::filesystem::path folder = std::filesystem::absolute(options.mediaFolder);
        // Appending an empty path adds the trailing separator, so "/home/a/media" is stored as
        // "/home/a/media/".
        s.mediaFolder = (folder / "").string();
        const StorageResult ready = EnsureFolder(folder, N_("Photos and videos cannot be saved"));
        // Kept as lastProblem now so that the first state() shows it, and posted so that the
        // listener hears it at the first Pump.
        if (!ready.ok()) {
            s.lastProblem = ready.message;
            s.Post([this, message = ready.message] {
                Tell(StationEvent::Kind::Problem, StationEvent::Tone::Problem, message);
            });
        }
    }
    // The folder is announced only when no problem was recorded above.
    if (s.lastProblem.empty())
        s.Post([this] {
            Tell(StationEvent::Kind::MediaFolderSet, StationEvent::Tone::Notice,
                 Fill(Tr("Photos and videos go to %1"), {impl_->mediaFolder}));
        });
    if (options.recover)
        s.recording->Recover(options.recoverInto.empty() ? s.mediaFolder : options.recoverInto);
    // Makes state() reflect the construction before any Pump runs.
    Refresh();
}

CameraStation::~CameraStation() {
    // What the station's threads still tell on their way out (a recovery, a recording's end) has nobody to
    // wake: the owner may be going too.
    {
        const std::lock_guard lock(impl_->queueMutex);
        impl_->wake = nullptr;
    }
    // Stop takes sharing and the webcam down and stops the session and the recording; Finish then
    // waits for the recording's file to be finished.
    Stop();
    impl_->recording->Finish();
}

// The queued work runs before the picture notice, so events that came first reach the listener
// first.
void CameraStation::Pump() {
    Impl& s = *impl_;
    std::vector<std::function<void()>> work;
    {
        const std::lock_guard lock(s.queueMutex);
        work.swap(s.queue);
    }
    for (std::function<void()>& item : work)
        item();
    if (s.picturePending.exchange(false)) {
        // The empty StationEvent tells the listener that a new picture came; the Refresh before it
        // keeps state() current for it.
        Refresh();
        if (s.listener)
            s.listener(StationEvent{});
    }
    // A recording that ended by itself (its disk full) needs no more pixels.
    UpdateDecoding();
    // Picks up what the queued work changed in the outlets.
    Refresh();
}

// A Problem's sentence becomes lastProblem before the Refresh, so a listener reading state()
// during the call already sees it.
void CameraStation::Emit(StationEvent event) {
    if (event.tone == StationEvent::Tone::Problem)
        impl_->lastProblem = event.sentence;
    Refresh();
    if (impl_->listener)
        impl_->listener(event);
}

void CameraStation::Tell(StationEvent::Kind kind, StationEvent::Tone tone, std::string sentence, std::string file) {
    StationEvent event;
    event.kind = kind;
    event.tone = tone;
    event.sentence = std::move(sentence);
    event.file = std::move(file);
    Emit(std::move(event));
}

// Connecting, Streaming or Away count as started, and return true without any action.
bool CameraStation::Start() {
    Impl& s = *impl_;
    if (s.camera != StationState::Camera::Idle)
        return true;
    if (s.demoFailed) {
        Tell(StationEvent::Kind::Problem, StationEvent::Tone::Problem,
             Tr("the demo camera could not start on 127.0.0.1"));
        return false;
    }
    CVideoClient& client = s.session->client();
    // The baselines are taken before the session starts, so pictures of this start are never
    // subtracted.
    s.lostAtStart = client.framesLost.load();
    s.refusedAtStart = client.pipeline.picturesRefused.load();
    s.trouble.Reset(StreamCountsOf(client.pipeline));
    s.camera = StationState::Camera::Connecting;
    s.cameraName.clear();
    s.line.clear();
    // Bumped before the session starts, so that this start's events carry the new number.
    ++s.generation;
    s.session->Start();
    Refresh();
    return true;
}

void CameraStation::Stop() {
    Impl& s = *impl_;
    // The server reads the client's tap; it goes first.
    s.sharingOutlet->Stop();
    s.webcam->Stop();
    s.webcamStartPosted = false;
    s.webcamNeedsFirstPicture = false;
    // The session stops before the recording, so the recording takes no more pictures while it
    // ends.
    s.session->Stop();
    // A recording started without a stream would otherwise go on unseen.
    s.recording->Stop();
    // Reports of the ended start are dropped by their number from here on.
    ++s.generation;
    s.camera = StationState::Camera::Idle;
    s.line.clear();
    // The webcam no longer asks for pixels, so decoding may switch off here.
    UpdateDecoding();
    Refresh();
}

// Runs on the owner's thread from a posted closure. The tone is Progress by default, Step for
// Attempt and Problem for StartFailed.
void CameraStation::OnCameraEvent(const CameraSession::Event& event) {
    Impl& s = *impl_;
    using Kind = CameraSession::Event::Kind;
    StationEvent told;
    told.kind = CameraKind(event.kind);
    told.sentence = event.sentence;
    told.tone = StationEvent::Tone::Progress;
    switch (event.kind) {
    case Kind::Attempt:
        told.tone = StationEvent::Tone::Step;
        break;
    case Kind::Started:
        s.camera = StationState::Camera::Streaming;
        s.cameraName = s.session->camera();
        s.family = s.session->family();
        // Restarts the silent-second count from the current total, so pictures of an earlier start
        // are not taken as new.
        s.picturesAtLastTick = pictureCount();
        s.silentSeconds = 0;
        break;
    case Kind::StartFailed:
        // Its thread has ended; collected so that what it wrote into the client may be read.
        s.session->Collect();
        s.camera = StationState::Camera::Idle;
        told.tone = StationEvent::Tone::Problem;
        told.problem = event.problem;
        break;
    case Kind::Lost:
        s.camera = StationState::Camera::Away;
        s.picturesAtDrop = pictureCount();
        break;
    case Kind::Restarted:
        s.cameraName = s.session->camera();
        s.family = s.session->family();
        break;
    case Kind::Waiting:
    case Kind::Back:
        break;
    }
    // Back brings back Streaming only from Away; in any other state the camera is left as it is.
    if (event.kind == Kind::Back && s.camera == StationState::Camera::Away)
        s.camera = StationState::Camera::Streaming;
    // Told before the outlets start, so the listener hears CameraStarted before SharingStarted or
    // WebcamStarted.
    Emit(std::move(told));
    if (event.kind == Kind::Started) {
        StartSharing();
        StartWebcam();
    }
}

// Called on the receive thread, through the user pointer the constructor handed the session.
void CameraStation::OnPicture(PicturePtr picture, void* user) {
    auto* self = static_cast<CameraStation*>(user);
    Impl& s = *self->impl_;
    // Null: a picture passed on undecoded; it counts when the front end asked for no pixels.
    if (!picture && s.picturesWanted)
        return;
    {
        const std::lock_guard lock(s.pictureMutex);
        ++s.count;
        if (picture) {
            s.newest = picture;
            s.rate.Arrived(PictureRate::Clock::now());
        }
    }
    if (picture) {
        // The webcam takes pixels straight from this thread, without a trip through the queue.
        s.webcam->Push(picture);
        // The exchange lets only one picture post the retry for a webcam that waited for its first
        // picture.
        if (s.webcamNeedsFirstPicture.exchange(false))
            s.Post([self] { self->StartWebcam(); });
    }
    if (!s.picturePending.exchange(true))
        s.Wake();
}

// Writes the pipeline's view fields, the centre and orientation in packed form, which photos,
// recordings and the webcam then follow.
void CameraStation::SetView(float zoom, ZoomCentre centre, Orientation orientation) {
    FramePipeline& pipeline = impl_->session->client().pipeline;
    pipeline.zoomCentre = PackCentre(centre);
    pipeline.orientation = PackOrientation(orientation);
    pipeline.zoom = zoom;
}

PicturePtr CameraStation::picture() const {
    const std::lock_guard lock(impl_->pictureMutex);
    return impl_->newest;
}

uint64_t CameraStation::pictureCount() const {
    const std::lock_guard lock(impl_->pictureMutex);
    return impl_->count;
}

// Three outcomes. With no picture, it returns NoPicture with an empty sentence and touches
// nothing. With no memory for the bitmap, it gives a sentence with error None. Otherwise it gives
// the save's own result.
CameraStation::Done CameraStation::TakePhoto(const std::string& path) {
    Impl& s = *impl_;
    Done done;
    // A copy of the pointer is enough: the picture is immutable, so the receive thread moves on meanwhile.
    const PicturePtr shown = picture();
    if (!shown) {
        done.error = StorageError::NoPicture;
        return done;
    }
    const BitmapPtr photo = ToBitmap(*shown);
    if (!photo) {
        done.sentence = Fill(Tr("Could not take the photo: not enough memory for a %1x%2 picture."),
                             {std::to_string(shown->width), std::to_string(shown->height)});
    } else {
        const StorageResult saved = path.empty() ? SavePhoto(*photo, s.mediaFolder) : SavePhotoAs(*photo, path);
        done.ok = saved.ok();
        done.error = saved.error;
        done.file = saved.path.string();
        done.sentence = saved.ok() ? Fill(Tr("Photo saved: %1"), {done.file}) : saved.message;
        if (saved.ok())
            s.lastPhoto = done.file;
    }
    // A failure sentence becomes lastProblem for state(), but no event is emitted.
    if (!done.ok)
        s.lastProblem = done.sentence;
    Refresh();
    return done;
}

void CameraStation::SetRecordSize(RecordSize size) {
    impl_->recordSize = size;
    Refresh();
}

// Only the folder is checked here; seconds and policy go to the recording as they are.
bool CameraStation::SetSegments(double seconds, const std::string& folder, RetentionPolicy policy) {
    Impl& s = *impl_;
    std::string into = s.mediaFolder;
    if (!folder.empty()) {
        const std::filesystem::path absolute = std::filesystem::absolute(folder);
        const StorageResult ready = EnsureFolder(absolute, N_("The recording could not start"));
        if (!ready.ok()) {
            Tell(StationEvent::Kind::Problem, StationEvent::Tone::Problem, ready.message);
            return false;
        }
        into = (absolute / "").string();
    }
    s.recording->SetSegments(seconds, into, policy);
    return true;
}

void CameraStation::SetPreRecord(double seconds) {
    // For example 90 becomes 60 and -5 becomes 0.
    impl_->session->client().recorder.SetPreRecord(std::clamp(seconds, 0.0, 60.0));
    Refresh();
}

// Refused while Idle, so a recording belongs to a start that is under way.
bool CameraStation::StartRecording(const std::string& path, double forSeconds) {
    Impl& s = *impl_;
    // While Start connects the recording waits for the stream's pictures.
    if (s.camera == StationState::Camera::Idle)
        return false;
    // The file name is chosen as follows: the given path; else a segment name from the segment
    // folder and the current time when segments are on; else a new recording name in the media
    // folder.
    const std::string finalPath = !path.empty()                         ? path
                                  : s.recording->segmentSeconds() > 0 ? SegmentFileName(s.recording->segmentFolder(),
                                                                                         std::time(nullptr))
                                                                      : MediaFileName(s.mediaFolder, MediaKind::Recording);
    const bool started = s.recording->Start(finalPath, s.recordSize);
    // Cleared first, so that the previous clip's end cannot stop this recording.
    s.clipEnd.reset();
    // A clip of 12.5 s ends at now plus 12.5 s; Tick stops it at its first run at or after that
    // time, so by up to one tick late.
    if (started && forSeconds > 0)
        s.clipEnd = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                            std::chrono::duration<double>(forSeconds));
    UpdateDecoding();
    Refresh();
    return started;
}

// It answers 409 while any recording phase is not Off. It answers 503 when the start fails or
// leaves the phase Off, carrying lastProblem when there is one. Otherwise it answers 200.
std::pair<unsigned, std::string> CameraStation::RecordClip(double seconds) {
    const StationState::Recording now = state().recording;
    if (now.phase != StationState::Recording::Phase::Off)
        return {409, "{\"error\":" +
                         JsonString(Fill(Tr("a recording is already running: %1"),
                                         {std::filesystem::path(now.file).filename().string()})) +
                         "}\n"};
    if (!StartRecording({}, seconds) || state().recording.phase == StationState::Recording::Phase::Off)
        return {503, "{\"error\":" + JsonString(impl_->lastProblem.empty() ? Tr("the recording could not start")
                                                                            : impl_->lastProblem) +
                         "}\n"};
    const StationState::Recording started = state().recording;
    char before[32];
    // The pre-record time is capped at 60 and printed without decimals, so 7.6 becomes "8";
    // seconds is truncated, so 12.9 becomes 12.
    std::snprintf(before, sizeof before, "%.0f", std::min(impl_->session->client().recorder.preRecordSeconds(),
                                                          60.0));
    return {200, "{\"file\":" + JsonString(std::filesystem::path(started.file).filename().string()) +
                     ",\"seconds\":" + std::to_string(static_cast<long>(seconds)) + ",\"before\":" + before + "}\n"};
}

void CameraStation::StopRecording() {
    impl_->clipEnd.reset();
    impl_->recording->Stop();
    UpdateDecoding();
    Refresh();
}

void CameraStation::FinishRecording() {
    impl_->recording->Finish();
    UpdateDecoding();
    Refresh();
}

// A running server is always stopped first, so new options replace it. While the camera streams or
// is away it comes straight back with them.
void CameraStation::SetSharing(std::optional<ServeOptions> options) {
    Impl& s = *impl_;
    const bool was = s.sharingOutlet->serving();
    s.sharingOutlet->Stop();
    s.sharing = std::move(options);
    if (!s.sharing) {
        if (was)
            Tell(StationEvent::Kind::SharingStopped, StationEvent::Tone::Notice, Tr("The picture is no longer shared."));
        Refresh();
        return;
    }
    if (s.camera == StationState::Camera::Streaming || s.camera == StationState::Camera::Away)
        StartSharing();
    else
        Tell(StationEvent::Kind::SharingWaits, StationEvent::Tone::Notice,
             Tr("The picture will be shared while the camera streams."));
    Refresh();
}

// Does nothing when sharing is off or already serving, so repeated calls from Started and
// SetSharing start one server.
void CameraStation::StartSharing() {
    Impl& s = *impl_;
    if (!s.sharing || s.sharingOutlet->serving())
        return;
    // A copy, so that the callbacks added below are not kept in the stored options.
    ServeOptions options = *s.sharing;
    // What the server tells (an address refused after wrong passwords) comes on its thread.
    options.onNotice = [this](const std::string& line) {
        impl_->Post([this, line] { Tell(StationEvent::Kind::SharingNotice, StationEvent::Tone::Notice, line); });
    };
    // A clip asked over HTTP is started on the owner's thread, and answered from there.
    if (options.recordsClips)
        options.onRecordRequest = [this](double seconds, ServeOptions::RecordAnswer answer) {
            impl_->Post([this, seconds, answer = std::move(answer)] {
                const auto [status, json] = RecordClip(seconds);
                answer(status, json);
            });
        };
    // Called by the server to fill each status answer; it uses state(), which any thread may call.
    // The time given is the recording's seconds plus its pre-recorded ones.
    const auto complete = [this](CameraStatus& status) {
        status.away = impl_->session->awayReason();
        const StationState::Recording recording = state().recording;
        if (recording.phase == StationState::Recording::Phase::Recording ||
            recording.phase == StationState::Recording::Phase::Waiting) {
            status.recording = std::filesystem::path(recording.file).filename().string();
            status.recordingSeconds = recording.seconds + recording.beforeSeconds;
        }
    };
    std::string error;
    if (!s.sharingOutlet->Start(options, s.cameraName, s.family, complete, error)) {
        Tell(StationEvent::Kind::SharingFailed, StationEvent::Tone::Problem,
             Fill(Tr("The picture cannot be shared: %1."), {error}));
        return;
    }
    Refresh();
    Tell(StationEvent::Kind::SharingStarted, StationEvent::Tone::Notice,
         Fill(Tr("Sharing the picture at %1"), {SharedAddresses()}));
}

std::string CameraStation::SharedAddresses() const {
    return Fill(Tr("%1 and %2"), {impl_->sharingOutlet->rtspUrl(), impl_->sharingOutlet->httpUrl()});
}

// Turning off always succeeds, and WebcamStopped is told only if the webcam was offered.
bool CameraStation::SetWebcam(bool on, const std::string& loopbackDevice) {
    Impl& s = *impl_;
    s.webcamWanted = on;
    if (!on) {
        const bool was = s.webcam->offered();
        s.webcam->Stop();
        s.webcamStartPosted = false;
        s.webcamNeedsFirstPicture = false;
        UpdateDecoding();
        if (was)
            Tell(StationEvent::Kind::WebcamStopped, StationEvent::Tone::Notice, Tr("The picture is no longer a webcam."));
        Refresh();
        return true;
    }
    if (!loopbackDevice.empty()) {
        std::string error;
        if (!s.webcam->OpenLoopback(loopbackDevice, error)) {
            // Cleared so that a later Started does not try a webcam that cannot be written.
            s.webcamWanted = false;
            Tell(StationEvent::Kind::WebcamFailed, StationEvent::Tone::Problem, error);
            return false;
        }
    }
    if (s.camera == StationState::Camera::Streaming || s.camera == StationState::Camera::Away)
        StartWebcam();
    else
        Tell(StationEvent::Kind::WebcamWaits, StationEvent::Tone::Notice,
             Tr("The picture will be a webcam while the camera streams."));
    Refresh();
    return true;
}

// Published at the stream's first picture, which gives the camera's size; until then pictures are decoded
// for it.
void CameraStation::StartWebcam() {
    // Returns when not wanted, already offered or Idle; it runs from SetWebcam, from Started, and
    // from OnPicture's posted retry.
    Impl& s = *impl_;
    if (!s.webcamWanted || s.webcam->offered() || s.camera == StationState::Camera::Idle)
        return;
    const PicturePtr shown = picture();
    if (!shown) {
        // Raising the flag makes the pipeline decode so that a first picture can come.
        s.webcamNeedsFirstPicture = true;
        UpdateDecoding();
        // A picture may have come between the look and the flag.
        if (picture() && s.webcamNeedsFirstPicture.exchange(false))
            StartWebcam();
        return;
    }
    PipeWireSourceSettings settings;
    // The node name and description carry the family number and the camera's name; the size comes
    // from the picture.
    settings.nodeName = "vindrel-family-" + std::to_string(s.family) + "-camera";
    settings.description = "Vindrel: " + s.cameraName;
    settings.width = shown->width;
    settings.height = shown->height;
    std::string error;
    // A failure clears webcamWanted, so decoding for the webcam stops and no later start retries
    // it.
    if (!s.webcam->Start(settings, error)) {
        s.webcamWanted = false;
        UpdateDecoding();
        Tell(StationEvent::Kind::WebcamFailed, StationEvent::Tone::Problem,
             Fill(Tr("The picture cannot be a webcam: %1."), {error}));
        return;
    }
    // The picture in hand goes out at once, so readers need not wait for the next one.
    s.webcam->Push(shown);
    {
        // Set here because Refresh only clears these fields while nothing is offered.
        const std::lock_guard lock(s.stateMutex);
        s.cached.webcam.name = settings.description;
        s.cached.webcam.nodeName = settings.nodeName;
    }
    UpdateDecoding();
    Tell(StationEvent::Kind::WebcamStarted, StationEvent::Tone::Notice,
         Fill(Tr("Other programs can now pick the webcam \"%1\"."), {settings.description}));
}

// Only names chosen from now on use the new folder; a recording under way keeps its file.
bool CameraStation::SetMediaFolder(const std::string& folder) {
    Impl& s = *impl_;
    const std::filesystem::path path = std::filesystem::absolute(folder);
    const StorageResult made = EnsureFolder(path, N_("Photos and videos cannot go there"));
    if (!made.ok()) {
        Tell(StationEvent::Kind::Problem, StationEvent::Tone::Problem, made.message);
        return false;
    }
    s.mediaFolder = (path / "").string();
    Tell(StationEvent::Kind::MediaFolderSet, StationEvent::Tone::Notice,
         Fill(Tr("Photos and videos go to %1"), {s.mediaFolder}));
    return true;
}

// The pipeline decodes while anything needs pixels: the front end, a recording that encodes them, or the
// webcam's readers (or its first picture). Any thread: the webcam's demand comes on PipeWire's.
void CameraStation::UpdateDecoding() {
    // Returns at once while no session exists; each outlet counts only once it exists.
    Impl& s = *impl_;
    if (!s.session)
        return;
    const bool recordingNeeds = s.recording && s.recording->needsPixels();
    const bool webcamNeeds = s.webcam && (s.webcam->needsPixels() || s.webcamNeedsFirstPicture.load());
    s.session->client().pipeline.decodes = s.picturesWanted || recordingNeeds || webcamNeeds;
}

// The clip's end and the recording's check run in every state; the status line is renewed only
// while streaming or away.
void CameraStation::Tick() {
    Impl& s = *impl_;
    if (s.clipEnd && std::chrono::steady_clock::now() >= *s.clipEnd)
        StopRecording();
    s.recording->Check();
    if (s.camera != StationState::Camera::Streaming && s.camera != StationState::Camera::Away)
        return;
    const CVideoClient& client = s.session->client();
    const uint64_t pictures = pictureCount();
    // For example, a count of 120 at two ticks in a row makes silentSeconds 1; at the third
    // unchanged tick it reaches 3, and the line reports no picture.
    s.silentSeconds = pictures == s.picturesAtLastTick ? s.silentSeconds + 1 : 0;
    s.picturesAtLastTick = pictures;
    Refresh();
    // While the camera is away the drop's sentences hold the line, until pictures come again.
    if (s.camera == StationState::Camera::Away && pictures == s.picturesAtDrop) {
        s.line.clear();
        Refresh();
        return;
    }
    const StationState now = state();
    // Pictures that come but cannot be shown are said for what they are, not taken for a silent camera.
    const std::string trouble = s.trouble.Tick(s.cameraName, StreamCountsOf(client.pipeline),
                                               UnpackRefusal(client.pipeline.lastRefusal.load()));
    if (!trouble.empty()) {
        s.silentSeconds = 0;
        s.line = AsSentence(trouble);
    } else if (now.recording.phase == StationState::Recording::Phase::Recording ||
               now.recording.phase == StationState::Recording::Phase::Waiting) {
        s.line = RecordingLineText(now.recording);
    } else if (s.silentSeconds >= kSilentAfterSeconds) {
        s.line = Fill(Tr("No picture from %1 for %2 s: it may be off, out of range or busy."),
                      {s.cameraName, std::to_string(s.silentSeconds)});
    } else if (!picture() || pictures == 0) {
        s.line = Fill(Tr("Streaming from %1: waiting for the first picture..."), {s.cameraName});
    } else {
        std::string more;
        if (now.framesLost > 0)
            more += Fill(Tr(", %1 frames lost"), {std::to_string(now.framesLost)});
        if (now.picturesDropped > 0)
            more += Fill(Tr(", %1 dropped"), {std::to_string(now.picturesDropped)});
        if (now.sharing.serving)
            more += Fill(Tr("; shared at %1"), {SharedAddresses()});
        if (now.webcam.node != 0)
            more += Tr("; a webcam for other programs");
        // The rate is rounded by adding 0.5 and truncating, so 24.6 pictures/s shows as 25.
        s.line = Fill(Tr("Streaming from %1: %2x%3, %4 pictures/s%5"),
                      {s.cameraName, std::to_string(now.width), std::to_string(now.height),
                       std::to_string(static_cast<long long>(now.picturesPerSecond + 0.5)), more});
    }
    Refresh();
}

// The owner's part of the state, renewed after each change on the owner's thread.
void CameraStation::Refresh() {
    Impl& s = *impl_;
    // Called on the owner's thread after each change; the recording's figures are asked for with
    // the current family.
    const std::lock_guard lock(s.stateMutex);
    StationState& c = s.cached;
    c.camera = s.camera;
    c.cameraName = s.cameraName;
    c.family = s.family;
    c.line = s.line;
    c.recording = s.recording->Now(s.family);
    c.recordSize = s.recordSize;
    c.preRecordSeconds = s.session->client().recorder.preRecordSeconds();
    c.lastRecording = s.recording->lastSaved();
    c.lastPhoto = s.lastPhoto;
    c.recovering = s.recording->recovering();
    c.recovered = s.recording->recovered();
    c.mediaFolder = s.mediaFolder;
    c.sharing.on = s.sharing.has_value();
    c.sharing.serving = s.sharingOutlet->serving();
    c.sharing.rtspUrl = s.sharingOutlet->rtspUrl();
    c.sharing.httpUrl = s.sharingOutlet->httpUrl();
    c.sharing.clients = s.sharingOutlet->clients();
    c.webcam.on = s.webcamWanted;
    c.webcam.offered = s.webcam->offered();
    if (!c.webcam.offered) {
        c.webcam.name.clear();
        c.webcam.nodeName.clear();
    }
    c.lastProblem = s.lastProblem;
}

// The two locks are taken one after the other, never nested, so the receive thread's pictureMutex
// is held only briefly.
StationState CameraStation::state() const {
    const Impl& s = *impl_;
    StationState now;
    {
        const std::lock_guard lock(s.stateMutex);
        now = s.cached;
    }
    // The live figures, read where they are kept.
    {
        const std::lock_guard lock(s.pictureMutex);
        now.pictures = s.count;
        if (s.newest) {
            now.width = s.newest->width;
            now.height = s.newest->height;
        }
        now.picturesPerSecond = s.rate.PerSecond(PictureRate::Clock::now());
    }
    const CVideoClient& client = s.session->client();
    // Subtracting the smaller of counter and baseline keeps the figure from wrapping: lost 5
    // against a baseline of 8 shows 0.
    now.framesLost = client.framesLost.load() - std::min(client.framesLost.load(), s.lostAtStart.load());
    now.picturesDropped =
        client.pipeline.picturesRefused.load() - std::min(client.pipeline.picturesRefused.load(), s.refusedAtStart.load());
    now.awayReason = s.session->awayReason();
    now.webcam.node = s.webcam->node();
    // The first picture's time is added only while the phase is Recording.
    if (now.recording.phase == StationState::Recording::Phase::Recording)
        now.recording.firstPictureUs = client.recorder.firstPictureUs();
    return now;
}

// Both accessors return the session's client; the station owns it for its whole lifetime.
const CVideoClient& CameraStation::client() const {
    return impl_->session->client();
}

CVideoClient& CameraStation::clientForTests() {
    return impl_->session->client();
}
