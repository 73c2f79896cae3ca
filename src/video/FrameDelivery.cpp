#include "video/FramePipeline.h"
#include "video/I420Frame.h"
#include "video/Orientation.h"
#include "video/RecordQueue.h"
#include "video/Zoom.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <utility>

namespace {

// A copy of frame that the receive thread can hand on and forget; null when its memory cannot be had
// (the picture is then skipped).
std::shared_ptr<Picture> ToPicture(const AVFrame& frame)
{
    std::shared_ptr<Picture> picture = NewPicture(frame.width, frame.height);
    if (!picture)
        return nullptr;
    picture->range = frame.color_range == AVCOL_RANGE_JPEG ? ColorRange::Full : ColorRange::Limited;
    const int chromaStride = picture->chromaWidth();
    libyuv::I420Copy(frame.data[0], frame.linesize[0], frame.data[1], frame.linesize[1], frame.data[2],
                     frame.linesize[2], picture->pixels.data(), picture->width,
                     const_cast<uint8_t*>(picture->u()), chromaStride, const_cast<uint8_t*>(picture->v()),
                     chromaStride, frame.width, frame.height);
    return picture;
}

} // namespace

int FramePipeline::DeliverFrame(AVFrame* frame)
{
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0)
        return -1;
    // A frame other than our own is copied in rather than adopted: the caller keeps owning it.
    if (frame != workFrame_.get() && !ConvertToWork(*frame))
        return -1;

    // The picture is turned and mirrored before the zoom, so the zoom, the view, photos and recordings all
    // see it as the user does.
    const AVFrame* shown = workFrame_.get();
    const Orientation turn = UnpackOrientation(orientation.load(std::memory_order_relaxed));
    if (turn != Orientation{}) {
        if (!OrientPicture(*shown, turn, orientFrame_, orientScratch_))
            return -1;
        shown = orientFrame_.get();
    }
    const AVFrame* oriented = shown;
    shown = ApplyZoom(*shown, zoom.load(std::memory_order_relaxed), zoomCentre.load(std::memory_order_relaxed));
    if (shown == nullptr)
        return -1;

    // Shown as decoded, the working picture itself is handed on; the next picture gets a new one.
    std::shared_ptr<Picture> picture;
    if (shown == workFrame_.get() && workPicture_) {
        picture = workPicture_;
        workPictureHandedOn_ = true;
    } else {
        picture = ToPicture(*shown);
    }
    if (!picture)
        return -1;
    picture->timeUs = pictureTimeUs_;
    picture_ = std::move(picture);
    picturesDelivered.fetch_add(1, std::memory_order_relaxed);
    if (frameCallback != nullptr)
        frameCallback(picture_, callbackUser);

    if (recording_ != nullptr && recording_->load(std::memory_order_relaxed)) {
        if (!RecordingAtCameraSize())
            QueueRecordCopy(*shown, turn.swapsSides());
        else if (!(codec_ != nullptr && codec_->id == AV_CODEC_ID_H264 && PassesUnitsThrough()))
            QueueCameraSizeCopy(*oriented);
    }
    return 0;
}

const AVFrame* FramePipeline::ApplyZoom(const AVFrame& source, float zoomFactor, uint32_t centre)
{
    const int w = source.width;
    const int h = source.height;
    const std::optional<ZoomWindow> window = ComputeZoom(w, h, zoomFactor, UnpackCentre(centre));
    if (!window)
        return &source;
    if (!zoomFrame_ || zoomFrame_->width != w || zoomFrame_->height != h) {
        zoomFrame_ = AllocI420Frame(w, h);
        if (!zoomFrame_)
            return nullptr;
    }
    // Only the window that stays visible is scaled, straight to the picture's size.
    ScaleVisiblePart(source.data[0], source.linesize[0], w, h, window->zoomedWidth, window->zoomedHeight,
                     window->cropX, window->cropY, zoomFrame_->data[0], zoomFrame_->linesize[0], w, h,
                     zoomScratch_);
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    for (int plane = 1; plane <= 2; ++plane)
        ScaleVisiblePart(source.data[plane], source.linesize[plane], cw, ch, (window->zoomedWidth + 1) / 2,
                         (window->zoomedHeight + 1) / 2, window->cropX / 2, window->cropY / 2,
                         zoomFrame_->data[plane], zoomFrame_->linesize[plane], cw, ch, zoomScratch_);
    zoomFrame_->color_range = source.color_range;
    return zoomFrame_.get();
}

void FramePipeline::QueueRecordCopy(const AVFrame& picture, bool turned)
{
    if (recordQueue_ == nullptr || !recordQueue_->HasRoom())
        return;
    const AVFrame* source = &picture;
    // The recording is always recordWidth x recordHeight; a picture of the camera's other shape is
    // squeezed into it and its pixels' shape travels with the copy, for the file to tell players. The shape
    // is the camera's, whichever way the picture is turned, so that turning during a recording keeps it.
    const int cameraWidth = turned ? source->height : source->width;
    const int cameraHeight = turned ? source->width : source->height;
    AVRational sampleAspect{0, 1};
    av_reduce(&sampleAspect.num, &sampleAspect.den, static_cast<int64_t>(cameraWidth) * recordHeight,
              static_cast<int64_t>(cameraHeight) * recordWidth, 65535);
    if (turned) {
        // Upright in every player: the turned picture stands in the middle, at its own shape in those
        // pixels, between black bars.
        const bool full = source->color_range == AVCOL_RANGE_JPEG;
        libyuv::I420Rect(recordFrame_->data[0], recordFrame_->linesize[0], recordFrame_->data[1],
                         recordFrame_->linesize[1], recordFrame_->data[2], recordFrame_->linesize[2], 0, 0,
                         recordWidth, recordHeight, full ? 0 : 16, 128, 128);
        const int64_t shown = static_cast<int64_t>(recordWidth) * cameraHeight * cameraHeight /
                              (static_cast<int64_t>(cameraWidth) * cameraWidth);
        const int width = std::clamp(static_cast<int>(shown) / 2 * 2, 2, recordWidth);
        const int left = (recordWidth - width) / 4 * 2;
        libyuv::I420Scale(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                          source->data[2], source->linesize[2], source->width, source->height,
                          recordFrame_->data[0] + left, recordFrame_->linesize[0],
                          recordFrame_->data[1] + left / 2, recordFrame_->linesize[1],
                          recordFrame_->data[2] + left / 2, recordFrame_->linesize[2], width, recordHeight,
                          libyuv::kFilterLinear);
        source = recordFrame_.get();
    } else if (source->width != recordWidth || source->height != recordHeight) {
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
    copy->color_range = picture.color_range;
    copy->sample_aspect_ratio = sampleAspect;
    recordQueue_->Push(std::move(copy));
}
