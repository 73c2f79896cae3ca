#pragma once

#include "capture/StorageResult.h"
#include "station/StartProblem.h"

#include <string>
#include <vector>

// What a camera station tells, each with the one sentence that every front end shows.
struct StationEvent {
    enum class Kind {
        Picture, // new pictures came (one event for however many came since the last Pump)

        CameraAttempt,     // a connection attempt begins
        CameraStarted,     // the first Start set up a stream
        CameraStartFailed, // it did not; problem says why
        CameraLost,        // the camera hung up or fell silent
        CameraWaiting,     // the next try comes after a pause
        CameraRestarted,   // a try set up the stream again
        CameraBack,        // the first picture after a drop

        RecordingStarted, // a recording writes (after the recovery, when it waited)
        RecordingLate,    // it begins at the camera's next key picture, not before it was asked for; sentence: why
        RecordingSaved,   // files: every file it made, in order, the last one also in file
        RecordingFailed,  // file: where what was recorded is kept, when anywhere
        Recovered,        // files: recordings an earlier run left unfinished, finished and moved now
        SegmentSaved,     // file: a segment of a recording cut into segments, finished and in place
        RecordingDeleted, // file: an old recording that retention deleted to make room

        SharingStarted, // state().sharing has the addresses
        SharingWaits,   // chosen while no camera streams: it comes up when one does
        SharingStopped,
        SharingFailed,
        SharingNotice, // what the server tells (an address refused after wrong passwords)

        WebcamStarted,
        WebcamWaits,
        WebcamStopped,
        WebcamFailed,       // it could not be offered
        LoopbackFailed,     // the loopback device failed and is closed; the PipeWire camera goes on

        MediaFolderSet,
        Problem, // anything else that failed (a folder that cannot be used, the demo camera)
    };
    // How a front end shows it: a step of what it is doing now, a line of progress, something to notice, or
    // a failure.
    enum class Tone { Step, Progress, Notice, Problem };

    Kind kind = Kind::Picture;
    Tone tone = Tone::Progress;
    // Empty for Picture.
    std::string sentence;
    // A file the sentence names, which a front end may offer to show; may be empty.
    std::string file;
    std::vector<std::string> files;
    // CameraStartFailed: why, with what each program may advise.
    StartProblem problem;
    // RecordingFailed: what kind of failure (nothing recorded, or the disk).
    StorageError error = StorageError::None;
    // RecordingFailed: the recording stopped, its file saved, because the disk is too full to go on.
    bool noRoom = false;
};
