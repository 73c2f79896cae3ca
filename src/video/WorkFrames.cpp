/*
 * Converts decoded AVFrames of several 8-bit planar layouts into an I420 working frame whose
 * planes live in a shared Picture, next to a recordWidth x recordHeight record frame. Ensure, or
 * ConvertFrom which calls it, must succeed before frame() is written or SetRange is called, since
 * SetRange dereferences frame_ and picture_. HandOn gives the Picture away and sets handedOn_, so
 * the next Ensure points frame_ at a fresh Picture. A size change rebuilds every frame and calls
 * onNewSize_.
 */
#include "video/WorkFrames.h"

#include "video/I420Frame.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// The J formats are full range whatever color_range says; any other format goes by its
// color_range.
bool IsFullRange(const AVFrame& picture)
{
    switch (picture.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return picture.color_range == AVCOL_RANGE_JPEG;
    }
}

// Planar 8-bit YUV of any chroma subsampling that has no dedicated routine below (4:4:0, 4:1:1):
// the luma is copied and each chroma plane scaled to half size.
bool ConvertOtherPlanar(const AVFrame& in, AVFrame& out)
{
    // Only three-component, 8-bit planar formats that are not RGB, paletted or big-endian pass;
    // any other format makes ConvertFrom fail.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format));
    if (desc == nullptr || desc->nb_components != 3 || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 ||
        (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)) != 0 ||
        desc->comp[0].depth != 8 || desc->comp[1].depth != 8 || desc->comp[2].depth != 8)
        return false;
    const int w = in.width;
    const int h = in.height;
    // Negating, shifting and negating again rounds the chroma size up; e.g. 4:1:1 at width 101
    // gives -((-101) >> 2) = 26, which is scaled to I420's (101 + 1) / 2 = 51.
    const int inChromaWidth = -((-w) >> desc->log2_chroma_w);
    const int inChromaHeight = -((-h) >> desc->log2_chroma_h);
    const int outChromaWidth = (w + 1) / 2;
    const int outChromaHeight = (h + 1) / 2;
    libyuv::CopyPlane(in.data[0], in.linesize[0], out.data[0], out.linesize[0], w, h);
    for (int plane = 1; plane <= 2; ++plane)
        libyuv::ScalePlane(in.data[plane], in.linesize[plane], inChromaWidth, inChromaHeight, out.data[plane],
                           out.linesize[plane], outChromaWidth, outChromaHeight, libyuv::kFilterBilinear);
    return true;
}

} // namespace

bool WorkFrames::Ensure(int width, int height)
{
    // libyuv's scalers overflow their fixed-point positions on very long sides, so such pictures stop here.
    if (width <= 0 || height <= 0 || width > maxPictureSide || height > maxPictureSide)
        return false;
    const bool sameSize = frame_ && frame_->width == width && frame_->height == height && record_;
    // A picture handed on is never written again: whoever holds it may be reading it on another thread.
    if (sameSize && picture_ && !handedOn_)
        return true;
    // The old frames are dropped before onNewSize_ runs, and if an allocation fails frame_ stays
    // null, so the next call starts over.
    if (!sameSize) {
        frame_.reset();
        picture_.reset();
        record_.reset();
        if (onNewSize_)
            onNewSize_();
        pixelFormat_ = AV_PIX_FMT_YUV420P;
        FramePtr work(av_frame_alloc());
        FramePtr record = AllocI420Frame(recordWidth, recordHeight);
        if (!work || !record)
            return false;
        work->format = AV_PIX_FMT_YUV420P;
        work->width = width;
        work->height = height;
        frame_ = std::move(work);
        record_ = std::move(record);
    }
    // Reached after a size change, or when the previous Picture was handed on; in the latter case
    // frame_ and record_ are kept and only the planes move.
    std::shared_ptr<Picture> picture = NewPicture(width, height);
    if (!picture) {
        // frame_ may still lie in a picture that was handed on, so nothing may write it now.
        frame_.reset();
        picture_.reset();
        return false;
    }
    frame_->data[0] = picture->pixels.data();
    frame_->data[1] = const_cast<uint8_t*>(picture->u());
    frame_->data[2] = const_cast<uint8_t*>(picture->v());
    // Strides follow the Picture: width for luma and chromaWidth() for both chroma planes. u() and
    // v() are const, hence the casts.
    frame_->linesize[0] = width;
    frame_->linesize[1] = picture->chromaWidth();
    frame_->linesize[2] = picture->chromaWidth();
    picture_ = std::move(picture);
    handedOn_ = false;
    return true;
}

void WorkFrames::SetRange(AVColorRange range)
{
    frame_->color_range = range;
    picture_->range = range == AVCOL_RANGE_JPEG ? ColorRange::Full : ColorRange::Limited;
}

bool WorkFrames::ConvertFrom(const AVFrame& picture)
{
    const int w = picture.width;
    const int h = picture.height;
    if (picture.data[0] == nullptr || !Ensure(w, h))
        return false;
    AVFrame& out = *frame_;
    const uint8_t* const* in = picture.data;
    const int* stride = picture.linesize;
    int result = 0;
    switch (picture.format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        result = libyuv::I420Copy(in[0], stride[0], in[1], stride[1], in[2], stride[2], out.data[0],
                                  out.linesize[0], out.data[1], out.linesize[1], out.data[2], out.linesize[2],
                                  w, h);
        break;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        result = libyuv::I422ToI420(in[0], stride[0], in[1], stride[1], in[2], stride[2], out.data[0],
                                    out.linesize[0], out.data[1], out.linesize[1], out.data[2],
                                    out.linesize[2], w, h);
        break;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        result = libyuv::I444ToI420(in[0], stride[0], in[1], stride[1], in[2], stride[2], out.data[0],
                                    out.linesize[0], out.data[1], out.linesize[1], out.data[2],
                                    out.linesize[2], w, h);
        break;
    case AV_PIX_FMT_GRAY8:
        // Greyscale JPEGs have no chroma planes; neutral chroma keeps them grey.
        result = libyuv::I400ToI420(in[0], stride[0], out.data[0], out.linesize[0], out.data[1],
                                    out.linesize[1], out.data[2], out.linesize[2], w, h);
        break;
    // Other layouts go to ConvertOtherPlanar; result stays 0 on that path, so only its false fails
    // the conversion.
    default:
        if (!ConvertOtherPlanar(picture, out))
            return false;
        break;
    }
    if (result != 0)
        return false;
    // Set last, on the Picture the conversion just wrote, which may be a new one from Ensure.
    SetRange(IsFullRange(picture) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    return true;
}

std::shared_ptr<Picture> WorkFrames::HandOn()
{
    if (!picture_)
        return nullptr;
    // From here the caller shares the Picture; the next Ensure points frame_ at a new one instead
    // of writing this one.
    handedOn_ = true;
    return picture_;
}

void WorkFrames::Release()
{
    // handedOn_ is left as it is; with frame_ gone, the next Ensure rebuilds everything and clears
    // it.
    frame_.reset();
    picture_.reset();
    record_.reset();
}
