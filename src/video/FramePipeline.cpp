#include "video/FramePipeline.h"

#include "video/RecordQueue.h"
#include "video/RtpJpegFit.h"
#include "video/TurboJpegDecoder.h"

extern "C" {
#include <libavutil/time.h>
}

#include <malloc.h>

#include <utility>

namespace {
// Whether every NAL unit of an Annex B access unit has a header that H.264 allows: the forbidden bit clear
// and a type the standard gives a meaning to.
bool CanBeH264(const uint8_t* unit, int size)
{
    int units = 0;
    for (int i = 0; i + 3 < size; ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1)
            continue;
        const uint8_t header = unit[i + 3];
        const int type = header & 0x1f;
        if ((header & 0x80) != 0 || type == 0 || type > 23)
            return false;
        ++units;
        i += 2;
    }
    return units > 0;
}
} // namespace

FramePipeline::FramePipeline() = default;

FramePipeline::~FramePipeline() = default;

void FramePipeline::ConnectRecorder(RecordQueue& queue, const std::atomic<bool>& recording)
{
    recordQueue_ = &queue;
    recording_ = &recording;
}

void FramePipeline::ConnectCameraSizeRecording(const std::atomic<RecordSize>& size, CameraUnitQueue& units)
{
    recordSize_ = &size;
    recordUnits_ = &units;
}

void FramePipeline::SetupH264Decoder()
{
    decoder_.Setup(AV_CODEC_ID_H264);
}

void FramePipeline::SetupMjpegDecoder()
{
    decoder_.Setup(AV_CODEC_ID_MJPEG);
}

int FramePipeline::ParseH264(const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0)
        return 0;
    bytesArrived.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    if (length < 4 || !decoder_.codecContext() || !decoder_.parser())
        return 0;
    decoder_.SplitH264(data, length, [this](const uint8_t* unit, int size) {
        TimePicture();
        const uint64_t beyond = h264Pace_.beyondPace();
        h264Pace_.Count(std::chrono::steady_clock::now());
        if (h264Pace_.beyondPace() != beyond)
            unitsBeyondPace.fetch_add(1, std::memory_order_relaxed);
        Tap(TappedFrame::Codec::H264, unit, size);
        TapH264Unit(unit, size);
        switch (decoder_.TakeH264Unit(unit, size, NeedsPictures())) {
        case FrameDecoder::UnitFate::NotWanted:
            PassH264Unit(unit, size, false);
            break;
        case FrameDecoder::UnitFate::AwaitsKey:
            PassH264Unit(unit, size, true);
            break;
        case FrameDecoder::UnitFate::Decoded:
            break;
        }
    });
    return 0;
}

void FramePipeline::DecodeH264AccessUnit(const uint8_t* unit, int size)
{
    decoder_.DecodeH264AccessUnit(unit, size);
}

void FramePipeline::DecodeFrame(const uint8_t* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    TimePicture();
    Tap(TappedFrame::Codec::Jpeg, data, size);
    KeepJpeg(data, size);
    if (!NeedsPictures())
        Pass();
    else
        decoder_.DecodeJpeg(data, size, jpegDecoder);
}

void FramePipeline::DecodeFrame(uint8_t* data, int size, int capacity)
{
    if (data == nullptr || size <= 0)
        return;
    TimePicture();
    Tap(TappedFrame::Codec::Jpeg, data, size);
    KeepJpeg(data, size);
    if (!NeedsPictures()) {
        Pass();
        return;
    }
    decoder_.DecodeJpeg(data, size, capacity, jpegDecoder);
}

bool FramePipeline::ConvertDecodedToWork()
{
    return decoder_.ConvertDecodedToWork();
}

int FramePipeline::DeliverFrame(AVFrame* frame)
{
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0)
        return -1;
    // A frame other than our own is copied in rather than adopted: the caller keeps owning it.
    if (frame != work_.frame() && !work_.ConvertFrom(*frame))
        return -1;

    const Orientation turn = UnpackOrientation(orientation.load(std::memory_order_relaxed));
    const FrameDelivery::View view = delivery_.Present(*work_.frame(), turn, zoom.load(std::memory_order_relaxed),
                                                       zoomCentre.load(std::memory_order_relaxed));
    if (view.shown == nullptr)
        return -1;

    // Shown as decoded, the working picture itself is handed on; the next picture gets a new one.
    std::shared_ptr<Picture> picture = view.shown == work_.frame() ? work_.HandOn() : nullptr;
    if (!picture)
        picture = FrameDelivery::ToPicture(*view.shown);
    if (!picture)
        return -1;
    picture->timeUs = pictureTimeUs_;
    picture_ = std::move(picture);
    picturesDelivered.fetch_add(1, std::memory_order_relaxed);
    if (frameCallback != nullptr)
        frameCallback(picture_, callbackUser);

    if (recording_ != nullptr && recording_->load(std::memory_order_relaxed)) {
        if (!RecordingAtCameraSize())
            FrameDelivery::QueueRecordCopy(*view.shown, turn.swapsSides(), *work_.record(), recordQueue_);
        else if (!PassesUnitsThrough())
            FrameDelivery::QueueCameraSizeCopy(*view.oriented, pictureTimeUs_, recordQueue_);
    }
    return 0;
}

void FramePipeline::TimePicture()
{
    pictureTimeUs_ = cadence_.Next(arrivalClockUs ? arrivalClockUs() : av_gettime_relative());
}

void FramePipeline::Tap(TappedFrame::Codec codec, const uint8_t* data, int size)
{
    // H.264 goes to the tap while it is off too, so that it learns the parameter sets.
    if (!tap.active() && codec != TappedFrame::Codec::H264)
        return;
    // The picture's size, for whoever serves it: from the JPEG's header, or from the SPS the H.264 parser
    // has just read.
    int width = 0;
    int height = 0;
    bool rtpJpeg = false;
    TurboJpegDecoder* turbo = decoder_.turboJpeg();
    if (codec == TappedFrame::Codec::H264 && decoder_.parser()) {
        width = decoder_.parser()->width;
        height = decoder_.parser()->height;
    } else if (codec == TappedFrame::Codec::Jpeg && turbo != nullptr &&
               turbo->ReadHeader(data, size) == TurboJpegDecoder::Result::Decoded) {
        width = turbo->width();
        height = turbo->height();
        rtpJpeg = RtpJpegFitOf(data, static_cast<size_t>(size)) == RtpJpegFit::AsItIs;
    }
    const std::chrono::steady_clock::time_point time{std::chrono::microseconds(pictureTimeUs_)};
    tap.Publish(codec, data, static_cast<size_t>(size), time, width, height, rtpJpeg);
}

bool FramePipeline::NeedsPictures() const
{
    if (decodes.load(std::memory_order_relaxed))
        return true;
    if (recording_ == nullptr || !recording_->load(std::memory_order_relaxed))
        return false;
    // A recording that keeps the camera's own pictures needs none of their pixels.
    return !PassesUnitsThrough();
}

void FramePipeline::Pass()
{
    picturesPassed.fetch_add(1, std::memory_order_relaxed);
    if (frameCallback != nullptr)
        frameCallback(nullptr, callbackUser);
}

void FramePipeline::PassH264Unit(const uint8_t* unit, int size, bool awaitingKey)
{
    if (!CanBeH264(unit, size)) {
        Refuse({RefusalReason::Unreadable});
        return;
    }
    if (awaitingKey)
        unitsAwaitingKey.fetch_add(1, std::memory_order_relaxed);
    Pass();
}

void FramePipeline::Refuse(PictureRefusal refusal)
{
    lastRefusal.store(PackRefusal(refusal), std::memory_order_relaxed);
    picturesRefused.fetch_add(1, std::memory_order_release);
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
    HandOnUnit(std::move(copy));
}

void FramePipeline::KeepJpeg(const uint8_t* data, int size)
{
    if (recordUnits_ == nullptr)
        return;
    AccessUnit copy;
    copy.arrivalUs = pictureTimeUs_;
    copy.jpeg = true;
    copy.key = true;
    copy.bytes.assign(data, data + size);
    HandOnUnit(std::move(copy));
}

void FramePipeline::HandOnUnit(AccessUnit unit)
{
    if (recording_ != nullptr && recording_->load(std::memory_order_relaxed) && PassesUnitsThrough())
        recordUnits_->Push(std::move(unit));
    else if (UnpackOrientation(orientation.load(std::memory_order_relaxed)) == Orientation{})
        recordUnits_->Keep(std::move(unit));
}

void FramePipeline::ReleasePictures()
{
    // The decoder goes too: its buffer pools hold pictures of the last stream's size. The next setup makes
    // a new one.
    decoder_.Release();
    work_.Release();
    delivery_.Release();
    picture_ = nullptr;
    // Large freed blocks may sit in the allocator's heap; hand them back to the system.
    malloc_trim(0);
}
