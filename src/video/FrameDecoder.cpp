#include "video/FrameDecoder.h"

#include "platform/DebugPrint.h"
#include "video/FfmpegLog.h"
#include "video/H264ChunkSplitter.h"
#include "video/TurboJpegDecoder.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <utility>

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
} // namespace

FrameDecoder::FrameDecoder(WorkFrames& work, Deliver deliver, Refuse refuse)
    : work_(work), deliver_(std::move(deliver)), refuse_(std::move(refuse))
{
}

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::Setup(AVCodecID id)
{
    turboRefusalSaid_ = false;
    // A decoder of the other kind could never decode this stream, so it is replaced.
    if (!codecContext_ || codecContext_->codec_id != id) {
        CreateDecoder(id);
        return;
    }
    work_.Ensure(codecContext_->width, codecContext_->height);
}

void FrameDecoder::CreateDecoder(AVCodecID id)
{
    RouteFfmpegLog();
    codecContext_.reset();
    parser_.reset();
    turboJpeg_.reset();
    codec_ = nullptr;
    // A new decoder has no reference pictures: H.264 decoding starts at a key unit.
    h264AwaitsKey_ = true;
    if (!decodedFrame_)
        decodedFrame_.reset(av_frame_alloc());

    const AVCodec* found = avcodec_find_decoder(id);
    CodecContextPtr context(found != nullptr ? avcodec_alloc_context3(found) : nullptr);
    ParserPtr newParser(id == AV_CODEC_ID_H264 ? av_parser_init(id) : nullptr);
    if (!decodedFrame_ || !context || (id == AV_CODEC_ID_H264 && !newParser))
        return;
    context->codec_id = id;
    context->pix_fmt = id == AV_CODEC_ID_H264 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUVJ422P;
    context->time_base = AVRational{1, 1};
    context->max_pixels = int64_t{WorkFrames::maxPictureSide} * WorkFrames::maxPictureSide;
    // A JPEG whose data breaks off would otherwise be shown with its missing part filled in; each
    // picture stands alone, so dropping it loses nothing else.
    if (id == AV_CODEC_ID_MJPEG)
        context->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(context.get(), found, nullptr) < 0)
        return;
    // Only a complete set goes into the client, so a missing object is never used.
    codec_ = found;
    codecContext_ = std::move(context);
    parser_ = std::move(newParser);
    if (id == AV_CODEC_ID_MJPEG) {
        auto turbo = std::make_unique<TurboJpegDecoder>(WorkFrames::maxPictureSide);
        if (turbo->ready())
            turboJpeg_ = std::move(turbo);
    }
}

void FrameDecoder::SplitH264(const uint8_t* data, int length, const std::function<void(const uint8_t*, int)>& onUnit)
{
    if (!codecContext_ || !parser_)
        return;
    bytesWithoutUnit_ += length;
    SplitH264Chunk(parser_.get(), codecContext_.get(), data, length, [&](const uint8_t* unit, int size) {
        bytesWithoutUnit_ = 0;
        onUnit(unit, size);
    });
    if (bytesWithoutUnit_ > kMaxBytesWithoutUnit) {
        DebugPrint("H.264: %lld bytes without a complete unit; the parser starts over",
                   static_cast<long long>(bytesWithoutUnit_));
        parser_.reset(av_parser_init(AV_CODEC_ID_H264));
        bytesWithoutUnit_ = 0;
    }
}

FrameDecoder::UnitFate FrameDecoder::TakeH264Unit(const uint8_t* unit, int size, bool wanted)
{
    if (!wanted) {
        h264AwaitsKey_ = true;
        return UnitFate::NotWanted;
    }
    if (h264AwaitsKey_ && !StartsDecoding(unit, size))
        return UnitFate::AwaitsKey;
    h264AwaitsKey_ = false;
    DecodeH264Unit(unit, size);
    return UnitFate::Decoded;
}

void FrameDecoder::DecodeH264AccessUnit(const uint8_t* unit, int size)
{
    if (unit == nullptr || size <= 0 || !codecContext_ || codecContext_->codec_id != AV_CODEC_ID_H264)
        return;
    DecodeH264Unit(PaddedCopy(unit, size), size);
}

void FrameDecoder::DecodeH264Unit(const uint8_t* unit, int size)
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
        refuse_({RefusalReason::Unreadable});
        return;
    }
    // Take every picture the unit completed, so none is left to block the next packet.
    while (avcodec_receive_frame(codecContext_.get(), decodedFrame_.get()) == 0) {
        Setup(AV_CODEC_ID_H264);
        if (ConvertDecodedToWork())
            deliver_();
        else if (const PictureRefusal refusal = RefusalOf(*decodedFrame_); refusal.reason != RefusalReason::None)
            refuse_(refusal);
        av_frame_unref(decodedFrame_.get());
    }
}

void FrameDecoder::DecodeJpeg(const uint8_t* data, int size, JpegDecoder first)
{
    if (!DecodeWithTurboJpeg(data, size, first))
        DecodeCopied(data, size);
}

void FrameDecoder::DecodeJpeg(uint8_t* data, int size, int capacity, JpegDecoder first)
{
    if (DecodeWithTurboJpeg(data, size, first))
        return;
    if (capacity < size || capacity - size < AV_INPUT_BUFFER_PADDING_SIZE) {
        DecodeCopied(data, size);
        return;
    }
    // The bytes after the picture are stale leftovers of the caller's buffer; the decoder may read them.
    std::memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    DecodePacket(data, size);
}

void FrameDecoder::DecodeCopied(const uint8_t* data, int size)
{
    DecodePacket(PaddedCopy(data, size), size);
}

uint8_t* FrameDecoder::PaddedCopy(const uint8_t* data, int size)
{
    // The decoder reads past the end of a packet, so the bytes are copied in front of zeroed padding.
    const size_t needed = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (paddedInput_.size() < needed)
        paddedInput_.resize(needed);
    std::memcpy(paddedInput_.data(), data, static_cast<size_t>(size));
    std::memset(paddedInput_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return paddedInput_.data();
}

bool FrameDecoder::DecodeWithTurboJpeg(const uint8_t* data, int size, JpegDecoder first)
{
    if (!turboJpeg_ || first != JpegDecoder::TurboJpeg)
        return false;
    TurboJpegDecoder& turbo = *turboJpeg_;
    TurboJpegDecoder::Result result = turbo.ReadHeader(data, size);
    bool inWork = false;
    if (result == TurboJpegDecoder::Result::Decoded) {
        // 4:2:0 pictures, what most cameras send, are decoded straight into the working picture.
        if (turbo.DecodesToI420() && work_.Ensure(turbo.width(), turbo.height())) {
            result = turbo.DecodeInto(data, size, work_.frame()->data, work_.frame()->linesize);
            inWork = true;
        } else {
            result = turbo.DecodeAfterHeader(data, size);
        }
    }
    switch (result) {
    case TurboJpegDecoder::Result::TooLarge:
        refuse_({RefusalReason::TooLarge, turbo.width(), turbo.height()});
        return true;
    case TurboJpegDecoder::Result::Refused:
        if (!turboRefusalSaid_) {
            DebugPrint("libjpeg-turbo refused a picture (%s); FFmpeg's MJPEG decoder takes such pictures",
                       turbo.lastError().c_str());
            turboRefusalSaid_ = true;
        }
        return false;
    case TurboJpegDecoder::Result::Decoded:
        break;
    }
    if (inWork)
        work_.SetRange(AVCOL_RANGE_JPEG);
    else if (!work_.ConvertFrom(turbo.picture()))
        return true;
    lastJpegDecoder_ = JpegDecoder::TurboJpeg;
    deliver_();
    return true;
}

void FrameDecoder::DecodePacket(uint8_t* data, int size)
{
    // An empty packet would put the decoder into draining mode for good, so it never gets here.
    if (!codecContext_ || !decodedFrame_ || size <= 0)
        return;
    if (!decodePacket_)
        decodePacket_.reset(av_packet_alloc());
    if (!decodePacket_)
        return;
    decodePacket_->data = data;
    decodePacket_->size = size;
    const int sent = avcodec_send_packet(codecContext_.get(), decodePacket_.get());
    av_packet_unref(decodePacket_.get());
    // One picture per packet: JPEG decoding has no delay.
    const bool decoded = sent == 0 && avcodec_receive_frame(codecContext_.get(), decodedFrame_.get()) == 0;
    const bool converted = decoded && ConvertDecodedToWork();
    av_frame_unref(decodedFrame_.get());
    if (!converted) {
        refuse_({RefusalReason::Unreadable});
        return;
    }
    lastJpegDecoder_ = JpegDecoder::Ffmpeg;
    deliver_();
}

bool FrameDecoder::ConvertDecodedToWork()
{
    if (!decodedFrame_ || !work_.ConvertFrom(*decodedFrame_))
        return false;
    // JPEG samples always span all 256 levels, whatever the decoder reports (greyscale comes as gray8).
    if (codecContext_ && codecContext_->codec_id == AV_CODEC_ID_MJPEG)
        work_.SetRange(AVCOL_RANGE_JPEG);
    return true;
}

PictureRefusal FrameDecoder::RefusalOf(const AVFrame& picture) const
{
    if (picture.width > WorkFrames::maxPictureSide || picture.height > WorkFrames::maxPictureSide)
        return {RefusalReason::TooLarge, picture.width, picture.height};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture.format));
    const int depth = desc != nullptr && desc->nb_components > 0 ? desc->comp[0].depth : 0;
    // 8-bit pictures of every layout a decoder gives are converted; anything else is of a kind not shown.
    if (picture.data[0] != nullptr && depth == 8 && (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0)
        return {};
    PictureRefusal refusal{RefusalReason::Unshowable};
    refusal.profile = codecContext_ ? codecContext_->profile : FF_PROFILE_UNKNOWN;
    refusal.depth = depth;
    return refusal;
}

void FrameDecoder::Release()
{
    // The decoder goes too: its buffer pools hold pictures of the last stream's size.
    codecContext_.reset();
    parser_.reset();
    turboJpeg_.reset();
    codec_ = nullptr;
    bytesWithoutUnit_ = 0;
    h264AwaitsKey_ = true;
    decodedFrame_.reset();
    decodePacket_.reset();
    h264Packet_.reset();
    std::vector<uint8_t>().swap(paddedInput_);
}
