#pragma once

#include "camera/CVideoClient.h"

#include <string>

// Why a Start set up no stream, in plain words, for the window and vindrel-capture alike.
struct StartProblem {
    enum class Kind {
        NoCamera,         // discovery found none
        ConnectionFailed, // the camera did not answer, or its stream could not be received
        Unsupported,      // a camera whose kind of stream cannot be shown
    };
    // What each program may add on what to do; the window's words mention its Start button.
    enum class Advice { None, ConnectAdapter, WaitForAddress, JoinCameraNetwork, CheckCamera };
    Kind kind = Kind::NoCamera;
    Advice advice = Advice::None;
    // One sentence ("No camera found: this computer has no wireless adapter.").
    std::string sentence;
};

// Read after a Start that returned 0 has ended (its thread joined).
StartProblem DescribeStartFailure(const CVideoClient& client);

// "the family 8 camera at 192.168.29.1"
std::string FamilyCamera(CameraFamily family, const std::string& address);

// The camera as the programs tell it: at the address the user named, else at the one discovery found.
std::string TellCamera(const LinkConfig& config, CameraFamily family, const std::string& cameraAddress);
