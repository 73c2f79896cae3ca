#pragma once

#include <string>

// The page at "/": the live picture from stream.mjpeg, its size and the camera's state from status.json,
// fitted to any screen from a phone's up.
const std::string& ViewerPage();
