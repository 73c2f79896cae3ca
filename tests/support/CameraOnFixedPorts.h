#pragma once

#include "camsim/CameraSimulator.h"
#include "support/FreePort.h"

// A small simulated camera of the family on loopback ports that were free a moment ago, fixed in the
// options, so that a simulator stopped and made again comes back where the client looks.
inline camsim::SimOptions CameraOnFixedPorts(int family, double fps = 25)
{
    camsim::SimOptions options;
    options.family = family;
    options.width = 320;
    options.height = 240;
    options.fps = fps;
    options.commandPort = FreePort(SOCK_DGRAM);
    options.tcpPort = FreePort(SOCK_STREAM);
    options.udpTargetPort = FreePort(SOCK_DGRAM);
    return options;
}
