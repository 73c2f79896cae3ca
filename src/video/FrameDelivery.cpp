#include "video/FramePipeline.h"
#include "video/I420Frame.h"
#include "video/RecordQueue.h"
#include "video/Zoom.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <new>
#include <utility>

namespace {

// Null when the pixels cannot be allocated; then the picture is skipped.
std::shared_ptr<Bitmap> ToBitmap(const AVFrame& frame)
{
    const int w = frame.width;
    const int h = frame.height;
    std::shared_ptr<Bitmap> image;
    try {
        image = std::make_shared<Bitmap>();
        image->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    image->width = w;
    image->height = h;
    // Full-range pictures through studio-range coefficients would lose their darkest and lightest greys.
    const bool full = frame.color_range == AVCOL_RANGE_JPEG;
    image->range = full ? ColorRange::Full : ColorRange::Limited;
    auto convert = full ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    convert(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
            frame.linesize[2], image->pixels.data(), image->stride(), w, h);
    return image;
}

} // namespace

int FramePipeline::DeliverFrame(AVFrame* frame)
{
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0)
        return -1;
    // A frame other than our own is copied in rather than adopted: the caller keeps owning it.
    if (frame != workFrame_.get() && !ConvertToWork(*frame))
        return -1;

    if (!ApplyZoom(zoom.load(std::memory_order_relaxed), zoomCentre.load(std::memory_order_relaxed)))
        return -1;

    std::shared_ptr<Bitmap> image = ToBitmap(*workFrame_);
    if (!image)
        return -1;
    bitmap_ = std::move(image);
    if (frameCallback != nullptr)
        frameCallback(bitmap_, callbackUser);

    if (recording_ != nullptr && recording_->load(std::memory_order_relaxed))
        QueueRecordCopy();
    return 0;
}

bool FramePipeline::ApplyZoom(float zoomFactor, uint32_t centre)
{
    const int w = workFrame_->width;
    const int h = workFrame_->height;
    const std::optional<ZoomWindow> window = ComputeZoom(w, h, zoomFactor, UnpackCentre(centre));
    if (!window)
        return true;
    if (!zoomFrame_ || zoomFrame_->width != w || zoomFrame_->height != h) {
        zoomFrame_ = AllocI420Frame(w, h);
        if (!zoomFrame_)
            return false;
    }
    // Only the window that stays visible is scaled, straight to the picture's size.
    ScaleVisiblePart(workFrame_->data[0], workFrame_->linesize[0], w, h, window->zoomedWidth,
                     window->zoomedHeight, window->cropX, window->cropY, zoomFrame_->data[0],
                     zoomFrame_->linesize[0], w, h, zoomScratch_);
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    for (int plane = 1; plane <= 2; ++plane)
        ScaleVisiblePart(workFrame_->data[plane], workFrame_->linesize[plane], cw, ch,
                         (window->zoomedWidth + 1) / 2, (window->zoomedHeight + 1) / 2, window->cropX / 2,
                         window->cropY / 2, zoomFrame_->data[plane], zoomFrame_->linesize[plane], cw, ch,
                         zoomScratch_);
    zoomFrame_->color_range = workFrame_->color_range;
    std::swap(workFrame_, zoomFrame_);
    return true;
}

void FramePipeline::QueueRecordCopy()
{
    if (recordQueue_ == nullptr || !recordQueue_->HasRoom())
        return;
    const AVFrame* source = workFrame_.get();
    // The recording is always recordWidth x recordHeight; a picture of another shape is squeezed into it
    // and its pixels' shape travels with the copy, for the file to tell players.
    AVRational sampleAspect{0, 1};
    av_reduce(&sampleAspect.num, &sampleAspect.den, static_cast<int64_t>(source->width) * recordHeight,
              static_cast<int64_t>(source->height) * recordWidth, 65535);
    if (source->width != recordWidth || source->height != recordHeight) {
        libyuv::I420Scale(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                          source->data[2], source->linesize[2], source->width, source->height,
                          recordFrame_->data[0], recordFrame_->linesize[0], recordFrame_->data[1],
                          recordFrame_->linesize[1], recordFrame_->data[2], recordFrame_->linesize[2],
                          recordWidth, recordHeight, libyuv::kFilterLinear);
        source = recordFrame_.get();
    }
    FramePtr copy = AllocI420Frame(recordWidth, recordHeight);
    if (!copy)
        return;
    libyuv::I420Copy(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                     source->data[2], source->linesize[2], copy->data[0], copy->linesize[0], copy->data[1],
                     copy->linesize[1], copy->data[2], copy->linesize[2], recordWidth, recordHeight);
    copy->color_range = workFrame_->color_range;
    copy->sample_aspect_ratio = sampleAspect;
    recordQueue_->Push(std::move(copy));
}
