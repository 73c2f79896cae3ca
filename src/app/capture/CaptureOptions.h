#pragma once

#include "video/RecordSize.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Exit statuses of vindrel-capture, one per kind of failure.
enum CaptureStatus : int {
    kStatusOk = 0,
    kStatusFailure = 1, // anything else: interrupted before the result, the demo camera would not start
    kStatusUsage = 2,
    kStatusNoCamera = 3,
    kStatusConnectionFailed = 4,
    kStatusNoPicture = 5,
    kStatusCannotWrite = 6,
    kStatusPortTaken = 7, // serve: a port to listen on cannot be had
    kStatusNoPipeWire = 8, // webcam: PipeWire cannot be reached
    kStatusNoRoom = 9, // record --segment: the disk is too full to go on recording
};

enum class CaptureCommand { None, Probe, Photo, Record, Frames, Serve, Webcam };

// What the command line asks for.
struct CaptureOptions {
    CaptureCommand command = CaptureCommand::None;
    bool help = false;
    bool version = false;
    bool demo = false;
    // --camera HOST --family N: skip discovery, talk to HOST as a camera of family N.
    std::string cameraHost;
    int family = -1;
    // Ports of the link; 0 keeps the camera's usual ones.
    uint16_t commandPort = 0;
    uint16_t streamPort = 0;
    uint16_t udpPort = 0;
    // Where photos and recordings go; empty: "media" under the current directory.
    std::string media;
    // How long to wait for a picture before giving up.
    double timeout = 5;
    // photo and record: the file to write; empty: the usual name in the media folder.
    std::string output;
    // photo: how long to let the camera settle before the picture is taken.
    double after = 1;
    // record: length, 0 until a signal; probe: how long pictures are counted.
    double seconds = 0;
    // record and serve --record-to: --record-size camera|640x480 (serve: the camera's, unless given).
    RecordSize recordSize = RecordSize::Standard;
    bool recordSizeGiven = false;
    // serve: where recordings go (clips asked over HTTP, or segments), and the seconds before each that
    // it begins with.
    std::string recordTo;
    double preRecord = 0;
    // record --segment: seconds of each file, 0 for one file; retention of the folder's old recordings.
    double segment = 0;
    std::optional<std::chrono::seconds> keepFor;
    std::optional<uint64_t> keepFree;
    // frames, and record --segment
    double every = 0;
    std::string dir;
    long count = 0; // 0: until a signal
    // probe
    bool json = false;
    // serve
    uint16_t rtspPort = 8554;
    uint16_t httpPort = 8081;
    long maxClients = 16;
    // Empty: this computer only; else an IP address, and clients then need the password.
    std::string listen;
    // The password's file; empty with --listen: one is made for the run.
    std::string passwordFile;
    // PEM files of the certificate and its key: serve https:// and rtsps:// instead.
    std::string tlsCertificate;
    std::string tlsKey;
    // --allow-host: names of this computer that requests may give besides its own.
    std::vector<std::string> allowHosts;
    // --allow-origin: origins of the user's pages that may embed what is served.
    std::vector<std::string> allowOrigins;
    // webcam: a v4l2loopback device written too; empty: none.
    std::string v4l2;
    // Empty when the command line is valid.
    std::string error;
};

// args are the arguments after the program name.
CaptureOptions ParseCaptureCommandLine(const std::vector<std::string>& args);

// The help of one subcommand, or of the program for CaptureCommand::None.
std::string CaptureUsageText(CaptureCommand command);
