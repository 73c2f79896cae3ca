#pragma once

#include "video/FfmpegHandles.h"

#include <cstdint>
#include <vector>

// How the camera's picture is turned for the user: quarter turns clockwise, then a left-right mirror of
// the turned picture.
struct Orientation {
    int quarterTurns = 0; // 0 to 3
    bool mirror = false;
    bool operator==(const Orientation&) const = default;
    // A quarter or three-quarter turn swaps the picture's width and height.
    bool swapsSides() const { return quarterTurns % 2 == 1; }
};

// The orientation after the picture on screen is turned by `turns` quarter turns clockwise (negative:
// counter-clockwise); a mirrored picture turns the other way underneath, so that the screen turns as asked.
Orientation Turned(Orientation orientation, int turns);
// The orientation after the picture on screen is mirrored left to right.
Orientation Mirrored(Orientation orientation);

// An orientation in one word, so that it crosses threads in one atomic store.
uint32_t PackOrientation(Orientation orientation);
Orientation UnpackOrientation(uint32_t packed);

// Writes `picture` (I420) turned and mirrored into `target`, which is (re)made at the turned size. scratch
// holds the in-between picture when both a turn and a mirror apply. False when a buffer cannot be had.
bool OrientPicture(const AVFrame& picture, Orientation orientation, FramePtr& target, std::vector<uint8_t>& scratch);
