#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>

// Whether RTP/JPEG (RFC 2435) can carry a JPEG as it is: baseline sequential, 4:2:0 or 4:2:2 chroma as its
// header reads (format), and no side beyond 2040 pixels. Anything else must be encoded anew to be carried.
bool RtpJpegFits(const uint8_t* data, size_t size, AVPixelFormat format, int width, int height);
