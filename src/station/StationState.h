#pragma once

#include "video/RecordSize.h"

#include <cstdint>
#include <string>
#include <vector>

// Everything a front end shows of a camera station, as one value: read it whenever something is to be shown.
struct StationState {
    enum class Camera {
        Idle,       // not started, or stopped
        Connecting, // Start is looking for the camera and connecting
        Streaming,  // the stream runs (pictures may still be on their way)
        Away,       // the camera dropped; the station tries again (state.awayReason says why)
    };
    Camera camera = Camera::Idle;
    // "the family 9 camera at 192.168.31.1", as told since the stream started; empty before.
    std::string cameraName;
    int family = -1;
    // Why the camera is gone, from a drop until its next picture; else empty.
    std::string awayReason;
    // The newest picture's size; 0 before one.
    int width = 0;
    int height = 0;
    // Pictures delivered since the station was made, and per second over the last two seconds.
    uint64_t pictures = 0;
    double picturesPerSecond = 0;
    // Since the last Start: frames that never came whole, and pictures no decoder could read.
    uint64_t framesLost = 0;
    uint64_t picturesDropped = 0;
    // What the status line says of the stream now, renewed by Tick once a second while it streams (the
    // recording's line while one runs); empty while a drop's own sentences hold the line.
    std::string line;

    struct Recording {
        enum class Phase {
            Off,
            Waiting,   // asked for, waiting for the start-up recovery to end
            Recording, // writing
            Saving,    // stopped; its file is being finished
        };
        Phase phase = Phase::Off;
        // The file it will be saved as (the media folder's name for it), and the size it keeps.
        std::string file;
        RecordSize size = RecordSize::Standard;
        // What the file being written holds ("640x480", "1280x720"); empty while a camera-size recording
        // waits for its first picture.
        std::string sizeText;
        // Since it was asked for, and what the file keeps from before that (the pre-record).
        double seconds = 0;
        double beforeSeconds = 0;
        uint64_t bytes = 0;
        // When the file's first picture arrived (steady clock, microseconds); -1 until one is in it.
        int64_t firstPictureUs = -1;
    };
    Recording recording;
    // The size the next recording keeps, and how many seconds from before Record it begins with.
    RecordSize recordSize = RecordSize::Standard;
    double preRecordSeconds = 0;
    // The last recording and photo saved; empty when none was.
    std::string lastRecording;
    std::string lastPhoto;
    // True until the start-up recovery has ended; then how many recordings it moved.
    bool recovering = false;
    int recovered = 0;

    // Where photos and recordings go; ends in '/'.
    std::string mediaFolder;

    struct Sharing {
        bool on = false;     // chosen
        bool serving = false; // listening now
        std::string rtspUrl;
        std::string httpUrl;
        int clients = 0;
    };
    Sharing sharing;

    struct Webcam {
        bool on = false;      // chosen
        bool offered = false; // published now
        uint32_t node = 0;    // PipeWire's id of the node, 0 until known
        std::string name;     // what a person picks: "Vindrel: the family 8 camera at ..."
        std::string nodeName; // one word: "vindrel-family-8-camera"
    };
    Webcam webcam;

    // The last problem told; empty when none was.
    std::string lastProblem;
};
