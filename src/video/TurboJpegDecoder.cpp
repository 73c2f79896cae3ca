/*
 * Decodes a whole JPEG to planar YUV in two steps. ReadHeader fills width_, height_, subsampling_
 * and format_, and format_ stays set only when it returned Decoded. DecodeInto and
 * DecodeAfterHeader both require format_ to be set. DecodeAfterHeader lays the planes out in the
 * reused buffer_ and points picture_ at them, while DecodeInto writes into planes the caller
 * supplies. Every refusal records its reason in lastError_.
 */
#include "video/TurboJpegDecoder.h"

#include <turbojpeg.h>

#include <new>

namespace {

constexpr int kRowAlignment = 32;

// Maps libjpeg-turbo's subsampling to the full-range FFmpeg format with the same chroma layout; an
// unknown value gives AV_PIX_FMT_NONE, which ReadHeader refuses.
AVPixelFormat FormatOf(int subsampling)
{
    switch (subsampling) {
    case TJSAMP_444:
        return AV_PIX_FMT_YUVJ444P;
    case TJSAMP_422:
        return AV_PIX_FMT_YUVJ422P;
    case TJSAMP_420:
        return AV_PIX_FMT_YUVJ420P;
    case TJSAMP_GRAY:
        return AV_PIX_FMT_GRAY8;
    case TJSAMP_440:
        return AV_PIX_FMT_YUVJ440P;
    case TJSAMP_411:
        return AV_PIX_FMT_YUVJ411P;
    default:
        return AV_PIX_FMT_NONE;
    }
}

} // namespace

void TurboJpegDecoder::HandleDeleter::operator()(void* handle) const
{
    tjDestroy(handle);
}

// Either call may yield null; ready() reports that, and ReadHeader then refuses every stream.
TurboJpegDecoder::TurboJpegDecoder(int maxSide)
    : maxSide_(maxSide), handle_(tjInitDecompress()), picture_(av_frame_alloc())
{}

TurboJpegDecoder::~TurboJpegDecoder() = default;

TurboJpegDecoder::Result TurboJpegDecoder::Refuse(const char* why)
{
    lastError_ = why;
    return Result::Refused;
}

TurboJpegDecoder::Result TurboJpegDecoder::ReadHeader(const uint8_t* data, int size)
{
    // Cleared first, so any early return leaves the decode calls refusing with "no header read"
    // instead of using an earlier picture's layout.
    format_ = AV_PIX_FMT_NONE;
    if (!ready())
        return Refuse("libjpeg-turbo could not be set up");
    if (data == nullptr || size <= 0)
        return Refuse("no data");
    int colourspace = -1;
    if (tjDecompressHeader3(handle_.get(), data, static_cast<unsigned long>(size), &width_, &height_, &subsampling_,
                            &colourspace) != 0)
        return Refuse(tjGetErrorStr2(handle_.get()));
    // A tables-only stream leaves the size unset.
    if (width_ <= 0 || height_ <= 0)
        return Refuse("no picture in the data");
    // TooLarge does not go through Refuse, so lastError_ keeps its earlier text and format_ stays
    // unset.
    if (width_ > maxSide_ || height_ > maxSide_)
        return Result::TooLarge;
    // Raw samples of an RGB or CMYK JPEG are not YUV.
    const AVPixelFormat format = FormatOf(subsampling_);
    // Besides a known subsampling, a grey colour space must come with grey subsampling and YCbCr
    // with a chroma one; a YCbCr stream reported as TJSAMP_GRAY, for example, is refused.
    if (format == AV_PIX_FMT_NONE || (colourspace != TJCS_YCbCr && colourspace != TJCS_GRAY) ||
        (colourspace == TJCS_GRAY) != (format == AV_PIX_FMT_GRAY8))
        return Refuse("colour space or subsampling that has no YUV picture");
    format_ = format;
    return Result::Decoded;
}

bool TurboJpegDecoder::DecodesToI420() const
{
    if (format_ != AV_PIX_FMT_YUVJ420P)
        return false;
    // An I420 plane is width x height for luma and half of each side rounded up for chroma; e.g.
    // 640x480 needs 640x480, 320x240 and 320x240, and any plane libjpeg-turbo sizes otherwise
    // rules out decoding in place.
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? width_ : (width_ + 1) / 2;
        const int h = plane == 0 ? height_ : (height_ + 1) / 2;
        if (tjPlaneWidth(plane, width_, subsampling_) != w || tjPlaneHeight(plane, height_, subsampling_) != h)
            return false;
    }
    return true;
}

TurboJpegDecoder::Result TurboJpegDecoder::DecodeInto(const uint8_t* data, int size, uint8_t* const planes[3],
                                                      const int strides[3])
{
    if (format_ == AV_PIX_FMT_NONE)
        return Refuse("no header read");
    // The size decoded is width_ x height_ from the last header, so data must be the stream that
    // header was read from.
    unsigned char* planePointers[3] = {planes[0], planes[1], planes[2]};
    int planeStrides[3] = {strides[0], strides[1], strides[2]};
    // A warning means a damaged picture, which is dropped rather than shown patched up; the scan limit
    // keeps a hostile progressive JPEG from taking unbounded time.
    if (tjDecompressToYUVPlanes(handle_.get(), data, static_cast<unsigned long>(size), planePointers, width_,
                                planeStrides, height_, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0)
        return Refuse(tjGetErrorStr2(handle_.get()));
    return Result::Decoded;
}

TurboJpegDecoder::Result TurboJpegDecoder::Decode(const uint8_t* data, int size)
{
    if (const Result header = ReadHeader(data, size); header != Result::Decoded)
        return header;
    return DecodeAfterHeader(data, size);
}

TurboJpegDecoder::Result TurboJpegDecoder::DecodeAfterHeader(const uint8_t* data, int size)
{
    if (format_ == AV_PIX_FMT_NONE)
        return Refuse("no header read");
    const int planes = format_ == AV_PIX_FMT_GRAY8 ? 1 : 3;
    int strides[3] = {};
    size_t offsets[3] = {};
    size_t total = 0;
    for (int plane = 0; plane < planes; ++plane) {
        const int planeWidth = tjPlaneWidth(plane, width_, subsampling_);
        const int planeHeight = tjPlaneHeight(plane, height_, subsampling_);
        if (planeWidth <= 0 || planeHeight <= 0)
            return Refuse("no plane size for this subsampling");
        // Rows are padded to a multiple of kRowAlignment and planes follow one another in buffer_;
        // e.g. 4:2:0 at width 100 gives luma stride 128 and chroma (50 wide) stride 64.
        strides[plane] = (planeWidth + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
        offsets[plane] = total;
        total += static_cast<size_t>(strides[plane]) * static_cast<size_t>(planeHeight);
    }
    try {
        // The buffer only grows, so pictures of one size reuse it; a resize may move its storage,
        // which is why picture() lasts only until the next decode.
        if (buffer_.size() < total)
            buffer_.resize(total);
    } catch (const std::bad_alloc&) {
        return Refuse("no memory for the picture");
    }

    uint8_t* planePointers[3] = {};
    for (int plane = 0; plane < planes; ++plane)
        planePointers[plane] = buffer_.data() + offsets[plane];
    if (const Result decoded = DecodeInto(data, size, planePointers, strides); decoded != Result::Decoded)
        return decoded;

    AVFrame& picture = *picture_;
    picture.format = format_;
    picture.width = width_;
    picture.height = height_;
    picture.color_range = AVCOL_RANGE_JPEG;
    // All three planes are set, so a grey picture clears the chroma pointers and strides left by
    // an earlier colour one.
    for (int plane = 0; plane < 3; ++plane) {
        picture.data[plane] = planePointers[plane];
        picture.linesize[plane] = strides[plane];
    }
    return Result::Decoded;
}
