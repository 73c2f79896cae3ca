/*
 * Turns a JPEG access unit into a newly allocated I420 frame. FrameDecoder decodes into work_, and
 * its callback sets decoded_, so Decode can tell whether this call made a picture.
 */
#include "capture/JpegUnitDecoder.h"

#include "video/I420Frame.h"

#include <libyuv.h>

JpegUnitDecoder::JpegUnitDecoder()
{
    decoder_.Setup(AV_CODEC_ID_MJPEG);
}

RecordFramePtr JpegUnitDecoder::Decode(const AccessUnit& unit)
{
    if (unit.bytes.empty() || unit.bytes.size() > INT32_MAX)
        return nullptr;
    // This is cleared before each decode, so a picture left in work_ by an earlier unit is never
    // returned again.
    decoded_ = false;
    decoder_.DecodeJpeg(unit.bytes.data(), static_cast<int>(unit.bytes.size()), JpegDecoder::TurboJpeg);
    const AVFrame* picture = work_.frame();
    if (!decoded_ || picture == nullptr)
        return nullptr;
    // x264 takes 4:2:0 of even sides only: an odd last row or column is left out.
    const int width = picture->width & ~1;
    // For example, 641x481 becomes 640x480, and a picture 1 pixel wide is refused.
    const int height = picture->height & ~1;
    if (width < 2 || height < 2)
        return nullptr;
    FramePtr copy = AllocI420Frame(width, height);
    if (!copy)
        return nullptr;
    libyuv::I420Copy(picture->data[0], picture->linesize[0], picture->data[1], picture->linesize[1],
                     picture->data[2], picture->linesize[2], copy->data[0], copy->linesize[0], copy->data[1],
                     copy->linesize[1], copy->data[2], copy->linesize[2], width, height);
    copy->color_range = picture->color_range;
    copy->pts = unit.arrivalUs;
    return RecordFramePtr(copy.release());
}
