/*
 * Turns, mirrors and zooms the working picture, and makes the copies handed on or recorded.
 * Present orients the picture into orientFrame_ and zooms that into zoomFrame_. Each step returns
 * its own input unchanged when it has nothing to do, so a View's pointers may point at the
 * caller's picture or at these members. Those members and their scratch buffers outlive a call and
 * are reused while the size holds. The static copy methods build fresh frames that the Picture or
 * the RecordQueue then owns. Release frees everything.
 */
#include "video/FrameDelivery.h"

#include "video/I420Frame.h"
#include "video/RecordQueue.h"
#include "video/WorkFrames.h"
#include "video/Zoom.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <utility>

namespace {
constexpr int recordWidth = WorkFrames::recordWidth;
constexpr int recordHeight = WorkFrames::recordHeight;
} // namespace

// The default Orientation means no turn, so the picture skips the orient step. When orienting
// fails, the View comes back with both pointers null.
FrameDelivery::View FrameDelivery::Present(const AVFrame& work, Orientation turn, float zoom, uint32_t zoomCentre)
{
    // The picture is turned and mirrored before the zoom, so the zoom, the view, photos and recordings all
    // see it as the user does.
    View view;
    const AVFrame* shown = &work;
    if (turn != Orientation{}) {
        if (!OrientPicture(*shown, turn, orientFrame_, orientScratch_))
            return view;
        shown = orientFrame_.get();
    }
    view.oriented = shown;
    view.shown = ApplyZoom(*shown, zoom, zoomCentre);
    return view;
}

std::shared_ptr<Picture> FrameDelivery::ToPicture(const AVFrame& frame)
{
    // Planes are copied as I420: luma at the picture's width, both chroma planes at chromaWidth().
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

const AVFrame* FrameDelivery::ApplyZoom(const AVFrame& source, float zoomFactor, uint32_t centre)
{
    const int w = source.width;
    const int h = source.height;
    // An empty window means nothing is cropped, so the source itself is returned.
    const std::optional<ZoomWindow> window = ComputeZoom(w, h, zoomFactor, UnpackCentre(centre));
    if (!window)
        return &source;
    // The zoom target is only reallocated when the picture's size changes; DropZoom or Release
    // clears it otherwise.
    if (!zoomFrame_ || zoomFrame_->width != w || zoomFrame_->height != h) {
        zoomFrame_ = AllocI420Frame(w, h);
        if (!zoomFrame_)
            return nullptr;
    }
    // Only the window that stays visible is scaled, straight to the picture's size.
    ScaleVisiblePart(source.data[0], source.linesize[0], w, h, window->zoomedWidth, window->zoomedHeight,
                     window->cropX, window->cropY, zoomFrame_->data[0], zoomFrame_->linesize[0], w, h,
                     zoomScratch_);
    // Chroma sides round up and crop offsets round down: a 1281-wide picture has 641 chroma
    // columns, and cropX 101 starts chroma at 50.
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    for (int plane = 1; plane <= 2; ++plane)
        ScaleVisiblePart(source.data[plane], source.linesize[plane], cw, ch, (window->zoomedWidth + 1) / 2,
                         (window->zoomedHeight + 1) / 2, window->cropX / 2, window->cropY / 2,
                         zoomFrame_->data[plane], zoomFrame_->linesize[plane], cw, ch, zoomScratch_);
    zoomFrame_->color_range = source.color_range;
    return zoomFrame_.get();
}

void FrameDelivery::QueueRecordCopy(const AVFrame& picture, bool turned, AVFrame& scratch, RecordQueue* queue)
{
    // With no queue, or a full one, this picture is left out of the recording.
    if (queue == nullptr || !queue->HasRoom())
        return;
    const AVFrame* source = &picture;
    // The recording is always recordWidth x recordHeight; a picture of the camera's other shape is
    // squeezed into it and its pixels' shape travels with the copy, for the file to tell players. The shape
    // is the camera's, whichever way the picture is turned, so that turning during a recording keeps it.
    const int cameraWidth = turned ? source->height : source->width;
    const int cameraHeight = turned ? source->width : source->height;
    AVRational sampleAspect{0, 1};
    // Both products are widened to 64 bits before av_reduce keeps each term within 65535. For
    // example, a 4:3 camera into a 16:9 recording gives (4/3)/(16/9), which is 3:4.
    av_reduce(&sampleAspect.num, &sampleAspect.den, static_cast<int64_t>(cameraWidth) * recordHeight,
              static_cast<int64_t>(cameraHeight) * recordWidth, 65535);
    if (turned) {
        // Upright in every player: the turned picture stands in the middle, at its own shape in those
        // pixels, between black bars.
        const bool full = source->color_range == AVCOL_RANGE_JPEG;
        // The whole scratch picture becomes black first: luma 0 for full range or 16 for limited,
        // with chroma at the neutral 128.
        libyuv::I420Rect(scratch.data[0], scratch.linesize[0], scratch.data[1],
                         scratch.linesize[1], scratch.data[2], scratch.linesize[2], 0, 0,
                         recordWidth, recordHeight, full ? 0 : 16, 128, 128);
        // The turned picture must look cameraHeight:cameraWidth once players stretch it by
        // sampleAspect, which gives recordWidth·ch²/cw². With recordWidth 1280 and a 4:3 camera,
        // that is 1280·9/16 = 720.
        const int64_t shown = static_cast<int64_t>(recordWidth) * cameraHeight * cameraHeight /
                              (static_cast<int64_t>(cameraWidth) * cameraWidth);
        // The width is rounded down to even and held between 2 and recordWidth.
        const int width = std::clamp(static_cast<int>(shown) / 2 * 2, 2, recordWidth);
        // Keeping left even lets the chroma planes start at exactly left/2; for 720 of 1280, left
        // is 280.
        const int left = (recordWidth - width) / 4 * 2;
        libyuv::I420Scale(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                          source->data[2], source->linesize[2], source->width, source->height,
                          scratch.data[0] + left, scratch.linesize[0],
                          scratch.data[1] + left / 2, scratch.linesize[1],
                          scratch.data[2] + left / 2, scratch.linesize[2], width, recordHeight,
                          libyuv::kFilterLinear);
        source = &scratch;
    } else if (source->width != recordWidth || source->height != recordHeight) {
        libyuv::I420Scale(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                          source->data[2], source->linesize[2], source->width, source->height,
                          scratch.data[0], scratch.linesize[0], scratch.data[1],
                          scratch.linesize[1], scratch.data[2], scratch.linesize[2],
                          recordWidth, recordHeight, libyuv::kFilterLinear);
        source = &scratch;
    }
    // A fresh frame for each picture, because the queue keeps what it is given while scratch is
    // reused.
    FramePtr copy = AllocI420Frame(recordWidth, recordHeight);
    if (!copy)
        return;
    libyuv::I420Copy(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                     source->data[2], source->linesize[2], copy->data[0], copy->linesize[0], copy->data[1],
                     copy->linesize[1], copy->data[2], copy->linesize[2], recordWidth, recordHeight);
    // The range comes from picture itself, since scratch carries none of its own.
    copy->color_range = picture.color_range;
    copy->sample_aspect_ratio = sampleAspect;
    queue->Push(std::move(copy));
}

void FrameDelivery::QueueCameraSizeCopy(const AVFrame& picture, int64_t timeUs, RecordQueue* queue)
{
    if (queue == nullptr || !queue->HasRoom())
        return;
    // x264 takes 4:2:0 of even sides only: an odd last row or column is left out.
    const int width = picture.width & ~1;
    const int height = picture.height & ~1;
    // Pictures thinner than 2 pixels on either side are left out.
    if (width < 2 || height < 2)
        return;
    FramePtr copy = AllocI420Frame(width, height);
    if (!copy)
        return;
    libyuv::I420Copy(picture.data[0], picture.linesize[0], picture.data[1], picture.linesize[1], picture.data[2],
                     picture.linesize[2], copy->data[0], copy->linesize[0], copy->data[1], copy->linesize[1],
                     copy->data[2], copy->linesize[2], width, height);
    copy->color_range = picture.color_range;
    copy->pts = timeUs;
    queue->Push(std::move(copy));
}

void FrameDelivery::Release()
{
    // Swapping with empty vectors gives back their capacity, which clear() would keep.
    zoomFrame_.reset();
    orientFrame_.reset();
    std::vector<uint8_t>().swap(zoomScratch_);
    std::vector<uint8_t>().swap(orientScratch_);
}
