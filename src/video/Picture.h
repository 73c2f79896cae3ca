#pragma once

#include "video/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

// An immutable planar 4:2:0 picture as the pipeline hands it on: shown, photographed or saved by whoever
// receives it, shared read-only between threads. Planes lie back to back without padding: Y (stride
// width), then U and V (stride chromaWidth()).
struct Picture {
    int width = 0;
    int height = 0;
    ColorRange range = ColorRange::Limited;
    // When the camera took it, as far as its arrival tells: microseconds of CLOCK_MONOTONIC on the camera's
    // cadence (CadenceClock); 0 when unknown.
    int64_t timeUs = 0;
    PixelBuffer pixels;

    int chromaWidth() const { return (width + 1) / 2; }
    int chromaHeight() const { return (height + 1) / 2; }
    const uint8_t* y() const { return pixels.data(); }
    const uint8_t* u() const { return y() + static_cast<size_t>(width) * static_cast<size_t>(height); }
    const uint8_t* v() const
    {
        return u() + static_cast<size_t>(chromaWidth()) * static_cast<size_t>(chromaHeight());
    }
    static size_t Bytes(int width, int height)
    {
        const size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
        return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
    }
};

using PicturePtr = std::shared_ptr<const Picture>;

// The colours of every picture the pipeline hands on, whatever the camera: BT.601 (what JPEG defines, and
// what pictures are shown with), in the range the picture says. The codes of ITU-T H.273, which H.264's VUI
// and FFmpeg's AVColor enumerations share: SMPTE 170M primaries, transfer and matrix.
constexpr int kPicturePrimaries = 6;
constexpr int kPictureTransfer = 6;
constexpr int kPictureMatrix = 6;

// A picture of this size whose pixels are still to be written; null when its memory cannot be had.
std::shared_ptr<Picture> NewPicture(int width, int height);

// The whole picture as a 32-bit bitmap, pixel for pixel (what a photo saves); null when its memory
// cannot be had.
BitmapPtr ToBitmap(const Picture& picture);

// The picture scaled to width x height by nearest-neighbour sampling, as 32-bit pixels (bytes blue, green,
// red, 255) into rows of stride bytes at target. Only the rows and columns that are shown get converted,
// so the cost follows the target's size rather than the picture's. scratch holds one converted row
// between calls.
void DrawPictureScaled(const Picture& picture, uint8_t* target, int stride, int width, int height,
                       PixelBuffer& scratch);
