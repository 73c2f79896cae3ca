#pragma once

#include "camera/CVideoClient.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How long a stream may go without a picture, and the pauses before the tries that follow (the last one
// repeats).
struct StreamKeeperTiming {
    std::chrono::milliseconds silence{3000};
    std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000),
                                                  std::chrono::milliseconds(4000), std::chrono::milliseconds(8000)};
    // False: the first Start only, and a stream that drops stays down (a program that wants one picture).
    bool watch = true;
};

// Keeps one client's stream going. Start runs the client's Start on the keeper's own thread, so the
// owner's thread never waits for the camera. Once a stream runs, the keeper watches it: when a TCP camera
// hangs up, or nothing has come for a while (no whole picture, shown or not, and no byte of an H.264
// stream), it stops that stream (a recording goes on, repeating the last picture) and starts it again as a
// Start does, after pauses of 1, 2, 4, then 8 s, until Stop.
// A first Start that fails is not retried: the owner tells the user why.
//
// Threads: Start and Stop on the owner's thread; the listener is called on the keeper's thread. While the
// keeper is active, only it starts and stops the client's stream.
class StreamKeeper {
  public:
    struct Event {
        enum class Kind {
            Started,     // the first Start set up a stream
            StartFailed, // the first Start did not; the keeper is done
            Lost,        // the camera hung up or went silent; the stream is stopped
            Waiting,     // the next try comes after pause
            Restarted,   // a try set up a stream again (pictures may still take a moment)
            TryFailed,   // a try set up no stream
        };
        explicit Event(Kind k) : kind(k) {}

        Kind kind;
        bool hungUp = false;               // Lost: the camera closed the connection (else it went silent)
        int attempt = 0;                   // Waiting, Restarted, TryFailed: the try, from 1
        std::chrono::milliseconds pause{}; // Waiting
        CameraFamily family = -1;          // the client's, read on the keeper's thread
        std::string cameraAddress;
    };
    using Listener = std::function<void(const Event&)>;

    using Timing = StreamKeeperTiming;

    StreamKeeper(CVideoClient& client, Listener listener, Timing timing = {});
    // Ends the keeper's thread; stopping the client is its owner's affair then.
    ~StreamKeeper();
    StreamKeeper(const StreamKeeper&) = delete;
    StreamKeeper& operator=(const StreamKeeper&) = delete;

    // Starts the first Start on the keeper's thread; nothing while a keeper thread runs.
    void Start();
    // Cancels a Start under way, ends the watch, and stops the client (its recording too); returns within
    // about one short wait of the connection attempts.
    void Stop();
    // Joins the keeper's thread after it reported StartFailed (it ends right after), so that what it
    // wrote into the client may be read.
    void Collect();
    // True from Start until the keeper's thread has ended (after a failed first Start, or Stop).
    bool active() const { return thread_.joinable() && !done_; }

  private:
    void Run();
    // Cancels a Start under way, ends the watch and joins the thread.
    void EndThread();
    // Watches the running stream until it is lost (true, the stream stopped) or Stop comes (false).
    // sawPicture tells whether any picture came meanwhile.
    bool WatchUntilLost(bool& sawPicture);
    // Tries again after the pauses until a stream is up; false when Stop came first. tries counts the
    // tries since the last picture, and picks the pause.
    bool RestartWithPauses(int& tries);
    bool Stopping();
    // Waits for the given time; false when Stop came first.
    bool Pause(std::chrono::milliseconds pause);
    void Emit(Event event) const;

    CVideoClient& client_;
    Listener listener_;
    Timing timing_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false; // guarded by mutex_
    std::atomic<bool> done_{false};
    std::thread thread_;
};
