#pragma once

#include "station/StartProblem.h"
#include "camera/CVideoClient.h"
#include "camera/StreamKeeper.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// One camera for every program: the window, vindrel-capture and what either serves drive it alike. It owns
// the client and the keeper that starts it, follows the camera's drops and returns, and tells each event in
// one sentence, the same wherever it is read (the window's status line, a line on standard error, the
// served status).
//
// Threads: Start and Stop on the owner's thread. The listener is called on the keeper's thread and, for
// Back, on the receive thread; it must not block. Pictures go to the owner's callback on the receive thread
// (null for a picture passed on undecoded). camera() and awayReason() from any thread.
class CameraSession {
  public:
    struct Event {
        enum class Kind {
            Attempt,     // a connection attempt begins
            Started,     // the first Start set up a stream
            StartFailed, // it did not; problem says why (and sentence with it)
            Lost,        // the camera hung up or fell silent; its stream is stopped
            Waiting,     // the next try comes after a pause
            Restarted,   // a try set up a stream again (pictures may still take a moment)
            Back,        // the first picture after a drop
        };
        Kind kind = Kind::Attempt;
        // How every program tells it: "Lost the family 9 camera at 192.168.31.1: it hung up; trying again in
        // 1 s (try 1)...".
        std::string sentence;
        StartProblem problem; // StartFailed
    };
    using Listener = std::function<void(const Event&)>;

    // Once: one Start; a camera that drops stays gone (a program that wants a picture or two). ThroughDrops:
    // the stream is started again after pauses of 1, 2, 4, then 8 s while the camera is lost.
    enum class Keep { Once, ThroughDrops };

    CameraSession(LinkConfig config, Listener listener, FrameCallback pictures, void* user, Keep keep,
                  StreamKeeperTiming timing = {});
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    // Set the pipeline up (decoding, recording) before Start; read it any time.
    CVideoClient& client() { return *client_; }
    const CVideoClient& client() const { return *client_; }
    // Finds the camera and starts its stream off the owner's thread; Started or StartFailed tells how it went.
    void Start();
    // Cancels a Start under way and stops the stream and its recording; nothing is told afterwards.
    void Stop();
    // After StartFailed: joins the keeper's thread, so that what it wrote into the client may be read.
    void Collect();

    // "the family 9 camera at 192.168.31.1", as told since the stream started; empty before.
    std::string camera() const;
    // Its family, as told with camera(); -1 before. Any thread, unlike the client's own field, which the
    // keeper's thread writes whenever it finds the camera again.
    int family() const;
    // Why the camera is gone (the Lost sentence), from a drop until its next picture; else empty.
    std::string awayReason() const;

  private:
    static void OnPicture(PicturePtr picture, void* self);
    void OnKeeperEvent(const StreamKeeper::Event& event);
    void Tell(Event::Kind kind, std::string sentence);

    Listener listener_;
    FrameCallback pictures_;
    void* user_;
    mutable std::mutex mutex_;
    // Guarded by mutex_: the camera as told (and its family), why it is away (empty while it streams), the reason of the
    // latest drop or failed try, whether a picture is awaited to say it is back (and the try that brought the
    // stream up), and when the last picture came.
    std::string camera_;
    int family_ = -1;
    std::string away_;
    std::string reason_;
    bool backPending_ = false;
    int lastTry_ = 0;
    std::chrono::steady_clock::time_point lastPictureAt_;
    // Declared last: the keeper goes before the client it keeps, the client's receive thread before the rest.
    std::unique_ptr<CVideoClient> client_;
    std::unique_ptr<StreamKeeper> keeper_;
};

// "1 s", "2.5 s"
std::string SecondsText(std::chrono::duration<double> seconds);
