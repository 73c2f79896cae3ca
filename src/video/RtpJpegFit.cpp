#include "video/RtpJpegFit.h"

namespace {

constexpr int kMaxSide = 2040; // the header gives each side in 8-pixel units, in one byte

// The start-of-frame marker of a JPEG (0xC0 to 0xCF but DHT, JPG and DAC), or 0 when none comes before the
// scan or the bytes run out.
uint8_t FrameMarker(const uint8_t* data, size_t size)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return 0;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return 0;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker;
        if (marker == 0xDA || marker == 0xD9)
            return 0;
        const size_t length = (static_cast<size_t>(data[at + 2]) << 8) | data[at + 3];
        if (length < 2)
            return 0;
        at += 2 + length;
    }
    return 0;
}

} // namespace

bool RtpJpegFits(const uint8_t* data, size_t size, AVPixelFormat format, int width, int height)
{
    if (format != AV_PIX_FMT_YUVJ420P && format != AV_PIX_FMT_YUVJ422P)
        return false;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return false;
    return data != nullptr && FrameMarker(data, size) == 0xC0;
}
