#pragma once

#include "camera/CVideoClient.h"
#include "capture/Retention.h"
#include "capture/StorageResult.h"
#include "serve/ServeOptions.h"
#include "station/CameraSession.h"
#include "station/StationEvent.h"
#include "station/StationState.h"
#include "video/Orientation.h"
#include "video/Picture.h"
#include "video/RecordSize.h"
#include "video/Zoom.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What a station is built with; each front end fills it from its own settings or command line.
struct StationOptions {
    LinkConfig link;
    // The demo camera (the simulator on loopback) instead of link.
    bool demo = false;
    CameraSession::Keep keep = CameraSession::Keep::ThroughDrops;
    // Where photos and recordings go (made when missing); empty: the usual media folder.
    std::string mediaFolder;
    // Whether recordings left unfinished by an earlier run are finished and moved at construction, into
    // recoverInto (empty: the media folder). A recording started meanwhile waits for it.
    bool recover = true;
    std::string recoverInto;
    // Whether the front end reads the pictures (a window shows them; a photo needs one). Off, nothing is
    // decoded for it: pixels are made only for an outlet that needs them.
    bool picturesWanted = true;
};

// One camera and every outlet that hangs off it: the camera session, the newest picture for a display,
// photos, the recording (its size, its finishing, the recovery of unfinished files), sharing over RTSP and
// HTTP, and the webcam. The window and vindrel-capture only drive it: each switches outlets on and off here,
// reads state() and shows the events.
//
// The station knows what each outlet needs of the pipeline (decoding only while something needs pixels) and
// in which order outlets are set up (when the camera's stream starts) and torn down (before the stream
// stops).
//
// Threads: every call on the owner's thread, except state(), picture() and pictureCount(), which any thread
// may call. The station's own threads never call the listener: they call wake (any thread; it must not
// block), and the owner answers with Pump(), which delivers the events that came meanwhile to the listener
// on the owner's thread. A call on the owner's thread tells what it did to the listener before it returns.
class CameraStation {
  public:
    using Listener = std::function<void(const StationEvent&)>;
    using Wake = std::function<void()>;

    CameraStation(StationOptions options, Listener listener, Wake wake);
    ~CameraStation();
    CameraStation(const CameraStation&) = delete;
    CameraStation& operator=(const CameraStation&) = delete;

    // Delivers what happened since the last Pump to the listener, in order, and sets the outlets up or down
    // for it (the stream started: sharing and the webcam come up). Owner's thread; call it after each wake.
    void Pump();

    // The camera. Start finds it and starts its stream off the owner's thread (CameraStarted or
    // CameraStartFailed tells how it went); false when the demo camera could not start (told as a
    // Problem). Stop cancels a Start under way, takes sharing and the webcam down and stops the stream and any
    // recording (the recording's file is finished by its own thread and told when saved).
    bool Start();
    void Stop();

    // What the front end does to the picture it shows: the pipeline applies it, so photos, recordings and the
    // webcam follow.
    void SetView(float zoom, ZoomCentre centre, Orientation orientation);

    // The newest picture delivered (null before one) and how many came since construction. Any thread.
    PicturePtr picture() const;
    uint64_t pictureCount() const;

    // Saves the newest picture as a photo into the media folder, or into path when given. The result says
    // what was saved or what failed, in one sentence (empty when there is no picture yet: nothing happened).
    struct Done {
        bool ok = false;
        std::string sentence; // "Photo saved: ..." or what failed
        std::string file;     // the file saved, or the one a failure names; may be empty
        // What kind of failure: NoPicture, a storage error, or None when memory ran out.
        StorageError error = StorageError::None;
    };
    Done TakePhoto(const std::string& path = {});

    // Recording: StartRecording records into a new file of the media folder (or into path), at the size
    // chosen; when the start-up recovery still runs the recording waits for it (state: Waiting). StopRecording
    // ends it; its file is finished on the recording's own thread and told as RecordingSaved or
    // RecordingFailed. FinishRecording waits until that has happened (before the program ends).
    void SetRecordSize(RecordSize size);
    // Recordings started from now on are cut into segments of seconds each (at least 1; 0, the default: one
    // file), written into folder (made when missing; empty: the media folder) and named by their start
    // ("2026-12-13_19-04-05.mp4"); each is told as SegmentSaved once in place, the last as RecordingSaved.
    // policy is applied to that folder before the first segment and after each, every deletion told as
    // RecordingDeleted; when the disk stays too full the recording stops, its file saved, told as
    // RecordingFailed with noRoom. False, told as a Problem, when folder cannot be used.
    bool SetSegments(double seconds, const std::string& folder = {}, RetentionPolicy policy = {});
    // Recordings at the camera's size begin with the seconds (0 to 60) before StartRecording: the camera's
    // own pictures of that time are kept in memory as they came (H.264 from the key picture that opens it).
    // 0, the default, still begins at the key picture before the start, the file playing from the start.
    void SetPreRecord(double seconds);
    // forSeconds > 0: the recording stops itself that long after it started (a clip).
    bool StartRecording(const std::string& path = {}, double forSeconds = 0);
    void StopRecording();
    // A clip asked for over HTTP: StartRecording(forSeconds), answered as an HTTP status and JSON
    // ({"file":"NAME.mp4","seconds":N,"before":S}, or {"error":...}).
    std::pair<unsigned, std::string> RecordClip(double seconds);
    void FinishRecording();

    // Sharing over RTSP and HTTP (what vindrel-capture serve offers), while the camera streams; off when
    // options is nullopt. Taking effect at once when the camera streams, else when it starts.
    void SetSharing(std::optional<ServeOptions> options);
    // The webcam: the picture as shown, as a PipeWire camera (and written to a v4l2loopback device when
    // loopbackDevice is given), while the camera streams. False, told as WebcamFailed, when the loopback
    // device cannot be opened (checked at once, before any camera is dialled).
    bool SetWebcam(bool on, const std::string& loopbackDevice = {});

    // Photos and recordings go to folder from now on (made when missing); false, told as a Problem, when it
    // cannot be used.
    bool SetMediaFolder(const std::string& folder);

    // Once a second while the camera streams: renews the status line of state() (the stream's figures, a
    // silent camera, pictures that cannot be shown, the recording's time and size).
    void Tick();

    // A copy of everything a front end shows. Any thread.
    StationState state() const;

    // The client, for reading what discovery found (the probe's answer) and for tests; its pipeline and
    // recorder belong to the station.
    const CVideoClient& client() const;
    CVideoClient& clientForTests();

  private:
    static void OnPicture(PicturePtr picture, void* self);
    void OnCameraEvent(const CameraSession::Event& event);
    void Emit(StationEvent event);
    void Tell(StationEvent::Kind kind, StationEvent::Tone tone, std::string sentence, std::string file = {});
    void StartSharing();
    void StartWebcam();
    std::string SharedAddresses() const;
    // Any thread.
    void UpdateDecoding();
    // Renews the state that state() copies; owner's thread.
    void Refresh();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
