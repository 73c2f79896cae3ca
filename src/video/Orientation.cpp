/*
 * Combines quarter turns and a mirror flag, packs them into three bits, and applies them to an
 * I420 picture with libyuv. OrientPicture reuses target when its size already matches the turned
 * size, so a caller passes the same target and scratch for each picture. A mirrored turn takes two
 * passes, the second through scratch.
 */
#include "video/Orientation.h"

#include "video/I420Frame.h"

#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <new>

Orientation Turned(Orientation orientation, int turns)
{
    // With the mirror on, a turn goes the other way round. For example, quarterTurns 1 mirrored,
    // turned by 1, gives signedTurns -1 and a result of 0.
    const int signedTurns = orientation.mirror ? -turns : turns;
    // The second modulo keeps a negative sum in 0..3: (0 - 1) % 4 is -1, and adding 4 gives 3.
    orientation.quarterTurns = ((orientation.quarterTurns + signedTurns) % 4 + 4) % 4;
    return orientation;
}

Orientation Mirrored(Orientation orientation)
{
    orientation.mirror = !orientation.mirror;
    return orientation;
}

uint32_t PackOrientation(Orientation orientation)
{
    // Bits 0 and 1 hold the turns and bit 2 the mirror, so 3 turns mirrored packs as 7.
    return static_cast<uint32_t>(orientation.quarterTurns & 3) | (orientation.mirror ? 4u : 0u);
}

Orientation UnpackOrientation(uint32_t packed)
{
    return {static_cast<int>(packed & 3u), (packed & 4u) != 0};
}

namespace {

libyuv::RotationMode Mode(int quarterTurns)
{
    switch (quarterTurns) {
    case 1:
        return libyuv::kRotate90;
    case 2:
        return libyuv::kRotate180;
    case 3:
        return libyuv::kRotate270;
    default:
        return libyuv::kRotate0;
    }
}

} // namespace

bool OrientPicture(const AVFrame& picture, Orientation orientation, FramePtr& target, std::vector<uint8_t>& scratch)
{
    const int w = picture.width;
    const int h = picture.height;
    // When the orientation swaps sides, the target is h wide and w high.
    const int tw = orientation.swapsSides() ? h : w;
    const int th = orientation.swapsSides() ? w : h;
    // A new frame is allocated only when the size changes; otherwise the previous target is
    // written over.
    if (!target || target->width != tw || target->height != th) {
        target = AllocI420Frame(tw, th);
        if (!target)
            return false;
    }
    target->color_range = picture.color_range;
    const uint8_t* const* src = picture.data;
    const int* srcStride = picture.linesize;
    uint8_t* const* dst = target->data;
    const int* dstStride = target->linesize;
    if (orientation.quarterTurns == 0) {
        return libyuv::I420Mirror(src[0], srcStride[0], src[1], srcStride[1], src[2], srcStride[2], dst[0],
                                  dstStride[0], dst[1], dstStride[1], dst[2], dstStride[2], w, h) == 0;
    }
    if (!orientation.mirror) {
        return libyuv::I420Rotate(src[0], srcStride[0], src[1], srcStride[1], src[2], srcStride[2], dst[0],
                                  dstStride[0], dst[1], dstStride[1], dst[2], dstStride[2], w, h,
                                  Mode(orientation.quarterTurns)) == 0;
    }
    // Turned into scratch, then mirrored into the target.
    const int cw = (tw + 1) / 2;
    // I420 chroma planes are half size rounded up. A 5x3 target gives 3x2 chroma planes and a
    // scratch of 15 + 2*6 = 27 bytes.
    const int ch = (th + 1) / 2;
    const size_t luma = static_cast<size_t>(tw) * th;
    const size_t chroma = static_cast<size_t>(cw) * ch;
    // resize may throw on allocation; that is reported as false.
    try {
        scratch.resize(luma + 2 * chroma);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* y = scratch.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + chroma;
    // Scratch planes are packed tight, so their strides are tw and cw.
    if (libyuv::I420Rotate(src[0], srcStride[0], src[1], srcStride[1], src[2], srcStride[2], y, tw, u, cw, v, cw,
                           w, h, Mode(orientation.quarterTurns)) != 0)
        return false;
    return libyuv::I420Mirror(y, tw, u, cw, v, cw, dst[0], dstStride[0], dst[1], dstStride[1], dst[2],
                              dstStride[2], tw, th) == 0;
}
