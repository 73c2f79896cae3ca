#include "video/FramePipeline.h"
#include "video/I420Frame.h"
#include "video/Orientation.h"
#include "video/RecordQueue.h"

#include <libyuv/planar_functions.h>

#include <utility>

void FramePipeline::ConnectCameraSizeRecording(const std::atomic<RecordSize>& size, H264UnitQueue& units)
{
    recordSize_ = &size;
    recordUnits_ = &units;
}

bool FramePipeline::RecordingAtCameraSize() const
{
    return recordSize_ != nullptr && recordSize_->load(std::memory_order_relaxed) == RecordSize::Camera;
}

bool FramePipeline::PassesUnitsThrough() const
{
    // A turned or mirrored picture is no longer the camera's own: it is recorded as shown, encoded.
    return RecordingAtCameraSize() && recordUnits_ != nullptr &&
           UnpackOrientation(orientation.load(std::memory_order_relaxed)) == Orientation{};
}

void FramePipeline::TapH264Unit(const uint8_t* unit, int size)
{
    if (recordUnits_ == nullptr || size <= 0)
        return;
    // Read whether recording or not: the parameter sets seen and the group since the last key picture are
    // what a recording begun later starts with.
    AccessUnit copy;
    copy.arrivalUs = pictureTimeUs_;
    h264State_.Look(unit, size, copy);
    if (recording_ != nullptr && recording_->load(std::memory_order_relaxed) && PassesUnitsThrough())
        recordUnits_->Push(std::move(copy));
    else if (UnpackOrientation(orientation.load(std::memory_order_relaxed)) == Orientation{})
        recordUnits_->Keep(std::move(copy));
}

void FramePipeline::QueueCameraSizeCopy(const AVFrame& picture)
{
    if (recordQueue_ == nullptr || !recordQueue_->HasRoom())
        return;
    // x264 takes 4:2:0 of even sides only: an odd last row or column is left out.
    const int width = picture.width & ~1;
    const int height = picture.height & ~1;
    if (width < 2 || height < 2)
        return;
    FramePtr copy = AllocI420Frame(width, height);
    if (!copy)
        return;
    libyuv::I420Copy(picture.data[0], picture.linesize[0], picture.data[1], picture.linesize[1], picture.data[2],
                     picture.linesize[2], copy->data[0], copy->linesize[0], copy->data[1], copy->linesize[1],
                     copy->data[2], copy->linesize[2], width, height);
    copy->color_range = picture.color_range;
    copy->pts = pictureTimeUs_;
    recordQueue_->Push(std::move(copy));
}
