#pragma once

#include "video/Bitmap.h"
#include "video/FfmpegHandles.h"

#include <cstdint>
#include <memory>
#include <string>

// libjpeg-turbo's decode of one whole JPEG to its planar YUV samples, without colour conversion or
// chroma upsampling. The picture comes as an AVFrame (yuvj444p, yuvj422p, yuvj420p, yuvj440p, yuvj411p
// or gray8, full range) over a buffer the decoder owns and reuses: valid until the next Decode.
class TurboJpegDecoder {
  public:
    enum class Result {
        Decoded,
        // libjpeg-turbo cannot or will not decode it (a warning counts): another decoder may try.
        Refused,
        // The header asks for more than maxSide pixels on a side: nothing was allocated or decoded.
        TooLarge,
    };

    explicit TurboJpegDecoder(int maxSide);
    ~TurboJpegDecoder();
    TurboJpegDecoder(const TurboJpegDecoder&) = delete;
    TurboJpegDecoder& operator=(const TurboJpegDecoder&) = delete;

    // False when libjpeg-turbo could not be set up; every Decode then refuses.
    bool ready() const { return handle_ != nullptr && picture_ != nullptr; }

    // Reads the picture's size and layout; Decoded when a decode may follow.
    Result ReadHeader(const uint8_t* data, int size);
    // Of the last ReadHeader that returned Decoded.
    int width() const { return width_; }
    int height() const { return height_; }
    AVPixelFormat format() const { return format_; }
    // Whether the planes libjpeg-turbo writes are exactly those of an I420 picture of the header's size, so
    // that the picture can be decoded straight into one. Not for odd sides: libjpeg-turbo pads the luma
    // plane to whole chroma samples and would write past the rows of such a picture.
    bool DecodesToI420() const;

    // ReadHeader, then DecodeAfterHeader.
    Result Decode(const uint8_t* data, int size);
    // Decodes a picture whose header was just read into the decoder's own buffer, as picture().
    Result DecodeAfterHeader(const uint8_t* data, int size);
    const AVFrame& picture() const { return *picture_; }
    // Decodes a picture whose header was just read into the caller's planes, which must take every plane
    // at the size libjpeg-turbo writes it (padded: see DecodesToI420) at the given strides.
    Result DecodeInto(const uint8_t* data, int size, uint8_t* const planes[3], const int strides[3]);
    // Why the last Decode refused, in libjpeg-turbo's words.
    const std::string& lastError() const { return lastError_; }

  private:
    struct HandleDeleter {
        void operator()(void* handle) const;
    };

    Result Refuse(const char* why);

    const int maxSide_;
    int width_ = 0;
    int height_ = 0;
    int subsampling_ = -1;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    std::unique_ptr<void, HandleDeleter> handle_;
    FramePtr picture_;
    PixelBuffer buffer_;
    std::string lastError_;
};
