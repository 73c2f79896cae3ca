#pragma once

#include "camera/LinkConfig.h"

#include <string>

// How the programs pick their camera from the command line (--camera HOST --family N), shared by the
// window and vindrel-capture.

bool IsIpv4Address(const std::string& text);

// Whether N names a family that can be streamed (5, 6, 8 or 9).
bool IsStreamableFamily(int family);

// Parses a --family value; false when it is no streamable family.
bool ParseFamily(const std::string& text, int& family);

// A link that finds a camera of the given family and dials host for its commands and its stream.
// Discovery still runs its table, on one wireless adapter in the family's subnet.
LinkConfig FixedCameraConfig(const std::string& host, int family);
