#pragma once

#include "video/Picture.h"

// A copy of picture with a dark band across its lower part that reads "CAMERA RECONNECTING" between
// amber edges: what a webcam's consumers see repeated while the camera is away. Null when the memory for
// it cannot be had.
PicturePtr WithReconnectBand(const Picture& picture);
