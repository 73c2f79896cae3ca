#pragma once

#include "camera/LinkConfig.h"

#include <string>
#include <vector>

// What the command line asks for. Without arguments the program runs as it always did.
struct AppOptions {
    bool help = false;
    bool version = false;
    // Stream from the built-in camera simulator on loopback.
    bool demo = false;
    // Print the diagnostic lines.
    bool verbose = false;
    // The window system named by Qt's -platform option, which is otherwise left to Qt; empty when none.
    std::string platform;
    // --camera HOST --family N: skip discovery, talk to HOST as a camera of family N.
    std::string cameraHost;
    int family = -1;
    // --media DIR: photos and recordings go to DIR in this run.
    std::string mediaFolder;
    // --record-size camera|640x480: what recordings keep in this run; empty for the remembered choice.
    std::string recordSize;
    // Empty when the command line is valid.
    std::string error;
};

// args are the arguments after the program name, Qt's own options (-platform, -style, ...) among them.
AppOptions ParseCommandLine(const std::vector<std::string>& args);

// Whether a window can be shown: the platform asked for (-platform, else QT_QPA_PLATFORM) has what it
// needs, judged from the environment before Qt starts, which would abort without a display.
bool DisplayAvailable(const std::string& platformOption);

std::string UsageText();
