#include "video/JpegRecoder.h"

#include "video/RtpJpegFit.h"

#include <turbojpeg.h>

#include <climits>

void JpegRecoder::HandleDeleter::operator()(void* handle) const
{
    tjDestroy(handle);
}

void JpegRecoder::BufferDeleter::operator()(unsigned char* buffer) const
{
    tjFree(buffer);
}

JpegRecoder::JpegRecoder() : handle_(tjInitTransform()) {}

JpegRecoder::~JpegRecoder() = default;

std::span<const uint8_t> JpegRecoder::Fail(const char* why)
{
    lastError_ = why;
    return {};
}

std::span<const uint8_t> JpegRecoder::Recode(const uint8_t* data, size_t size)
{
    if (!handle_)
        return Fail("libjpeg-turbo could not be set up");
    if (data == nullptr || size == 0 || size > ULONG_MAX)
        return Fail("no data");
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle_.get(), data, size, &width, &height, &subsampling, &colourspace) != 0)
        return Fail(tjGetErrorStr2(handle_.get()));
    // Also bounds the buffer: nothing larger is carried anyway.
    if (width > kRtpJpegMaxSide || height > kRtpJpegMaxSide)
        return Fail("picture too large");
    // The worst case for the picture's size, so libjpeg-turbo never has to reallocate the buffer.
    const unsigned long needed = tjBufSize(width, height, subsampling < 0 ? TJSAMP_444 : subsampling);
    if (needed == static_cast<unsigned long>(-1))
        return Fail(tjGetErrorStr2(handle_.get()));
    if (needed > capacity_) {
        buffer_.reset(tjAlloc(static_cast<int>(needed)));
        capacity_ = buffer_ ? needed : 0;
        if (!buffer_)
            return Fail("out of memory");
    }
    unsigned char* out = buffer_.get();
    unsigned long outSize = capacity_;
    tjtransform transform{};
    transform.op = TJXOP_NONE;
    transform.options = TJXOPT_COPYNONE;
    // A damaged picture is refused rather than re-coded with its damage; a progressive one may not take
    // unbounded work.
    const int flags = TJFLAG_NOREALLOC | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjTransform(handle_.get(), data, size, 1, &out, &outSize, &transform, flags) != 0)
        return Fail(tjGetErrorStr2(handle_.get()));
    return {buffer_.get(), outSize};
}
