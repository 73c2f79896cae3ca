#include "video/FramePipeline.h"

#include "video/H264ChunkSplitter.h"
#include "video/TurboJpegDecoder.h"

#include "platform/DebugPrint.h"

#include <malloc.h>

namespace {
// A real unit is far smaller (an I-frame of these cameras is a few hundred KB); bytes that go on this long
// without completing one are not a stream the parser should keep buffering.
constexpr int64_t kMaxBytesWithoutUnit = 4 << 20;

// Whether an Annex B access unit holds an IDR slice or a sequence parameter set: a decoder may start there.
bool StartsDecoding(const uint8_t* unit, int size)
{
    for (int i = 0; i + 3 < size; ++i) {
        if (unit[i] != 0 || unit[i + 1] != 0 || unit[i + 2] != 1)
            continue;
        const int type = unit[i + 3] & 0x1f;
        if (type == 5 || type == 7)
            return true;
        i += 2;
    }
    return false;
}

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

int FramePipeline::ParseH264(const uint8_t* data, int length)
{
    if (data == nullptr || length <= 0)
        return 0;
    bytesArrived.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
    if (length < 4 || !codecContext_ || !parser_)
        return 0;
    bytesWithoutUnit_ += length;
    SplitH264Chunk(parser_.get(), codecContext_.get(), data, length, [this](const uint8_t* unit, int size) {
        bytesWithoutUnit_ = 0;
        TimePicture();
        const uint64_t beyond = h264Pace_.beyondPace();
        h264Pace_.Count(std::chrono::steady_clock::now());
        if (h264Pace_.beyondPace() != beyond)
            unitsBeyondPace.fetch_add(1, std::memory_order_relaxed);
        Tap(TappedFrame::Codec::H264, unit, size);
        TapH264Unit(unit, size);
        if (!NeedsPictures(TappedFrame::Codec::H264)) {
            h264AwaitsKey_ = true;
            PassH264Unit(unit, size, false);
        } else if (h264AwaitsKey_ && !StartsDecoding(unit, size)) {
            PassH264Unit(unit, size, true);
        } else {
            h264AwaitsKey_ = false;
            DecodeH264Unit(unit, size);
        }
    });
    if (bytesWithoutUnit_ > kMaxBytesWithoutUnit) {
        DebugPrint("H.264: %lld bytes without a complete unit; the parser starts over",
                   static_cast<long long>(bytesWithoutUnit_));
        parser_.reset(av_parser_init(AV_CODEC_ID_H264));
        bytesWithoutUnit_ = 0;
    }
    return 0;
}

void FramePipeline::DecodeH264AccessUnit(const uint8_t* unit, int size)
{
    if (unit == nullptr || size <= 0 || !codecContext_ || codecContext_->codec_id != AV_CODEC_ID_H264)
        return;
    DecodeH264Unit(PaddedCopy(unit, size), size);
}

void FramePipeline::DecodeH264Unit(const uint8_t* unit, int size)
{
    if (!h264Packet_)
        h264Packet_.reset(av_packet_alloc());
    if (!h264Packet_ || !decodedFrame_)
        return;
    h264Packet_->data = const_cast<uint8_t*>(unit);
    h264Packet_->size = size;
    const int sent = avcodec_send_packet(codecContext_.get(), h264Packet_.get());
    av_packet_unref(h264Packet_.get());
    if (sent != 0) {
        Refuse({RefusalReason::Unreadable});
        return;
    }
    // Take every picture the unit completed, so none is left to block the next packet.
    while (avcodec_receive_frame(codecContext_.get(), decodedFrame_.get()) == 0) {
        SetupH264Decoder();
        if (ConvertDecodedToWork())
            DeliverFrame(workFrame_.get());
        else if (const PictureRefusal refusal = RefusalOf(*decodedFrame_); refusal.reason != RefusalReason::None)
            Refuse(refusal);
        av_frame_unref(decodedFrame_.get());
    }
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

void FramePipeline::ReleasePictures()
{
    // The decoder goes too: its buffer pools hold pictures of the last stream's size. The next setup makes
    // a new one.
    codecContext_.reset();
    parser_.reset();
    turboJpeg_.reset();
    codec_ = nullptr;
    bytesWithoutUnit_ = 0;
    h264AwaitsKey_ = true;
    decodedFrame_.reset();
    workFrame_.reset();
    workPicture_.reset();
    recordFrame_.reset();
    zoomFrame_.reset();
    orientFrame_.reset();
    decodePacket_.reset();
    h264Packet_.reset();
    std::vector<uint8_t>().swap(paddedInput_);
    std::vector<uint8_t>().swap(zoomScratch_);
    std::vector<uint8_t>().swap(orientScratch_);
    picture_ = nullptr;
    // Large freed blocks may sit in the allocator's heap; hand them back to the system.
    malloc_trim(0);
}
