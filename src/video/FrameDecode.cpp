#include "video/FramePipeline.h"
#include "platform/DebugPrint.h"
#include "video/RtpJpegFit.h"
#include "video/TurboJpegDecoder.h"

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstring>

void FramePipeline::DecodeFrame(const uint8_t* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    TimePicture();
    Tap(TappedFrame::Codec::Jpeg, data, size);
    if (!NeedsPictures(TappedFrame::Codec::Jpeg))
        Pass();
    else if (!DecodeWithTurboJpeg(data, size))
        DecodeCopied(data, size);
}

void FramePipeline::DecodeFrame(uint8_t* data, int size, int capacity)
{
    if (data == nullptr || size <= 0)
        return;
    TimePicture();
    Tap(TappedFrame::Codec::Jpeg, data, size);
    if (!NeedsPictures(TappedFrame::Codec::Jpeg)) {
        Pass();
        return;
    }
    if (DecodeWithTurboJpeg(data, size))
        return;
    if (capacity < size || capacity - size < AV_INPUT_BUFFER_PADDING_SIZE) {
        DecodeCopied(data, size);
        return;
    }
    // The bytes after the picture are stale leftovers of the caller's buffer; the decoder may read them.
    std::memset(data + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    DecodePacket(data, size);
}

void FramePipeline::DecodeCopied(const uint8_t* data, int size)
{
    DecodePacket(PaddedCopy(data, size), size);
}

uint8_t* FramePipeline::PaddedCopy(const uint8_t* data, int size)
{
    // The decoder reads past the end of a packet, so the bytes are copied in front of zeroed padding.
    const size_t needed = static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (paddedInput_.size() < needed)
        paddedInput_.resize(needed);
    std::memcpy(paddedInput_.data(), data, static_cast<size_t>(size));
    std::memset(paddedInput_.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return paddedInput_.data();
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
    if (codec == TappedFrame::Codec::H264 && parser_) {
        width = parser_->width;
        height = parser_->height;
    } else if (codec == TappedFrame::Codec::Jpeg && turboJpeg_ &&
               turboJpeg_->ReadHeader(data, size) == TurboJpegDecoder::Result::Decoded) {
        width = turboJpeg_->width();
        height = turboJpeg_->height();
        rtpJpeg = RtpJpegFitOf(data, static_cast<size_t>(size)) == RtpJpegFit::AsItIs;
    }
    const std::chrono::steady_clock::time_point time{std::chrono::microseconds(pictureTimeUs_)};
    tap.Publish(codec, data, static_cast<size_t>(size), time, width, height, rtpJpeg);
}

bool FramePipeline::NeedsPictures(TappedFrame::Codec codec) const
{
    if (decodes.load(std::memory_order_relaxed))
        return true;
    if (recording_ == nullptr || !recording_->load(std::memory_order_relaxed))
        return false;
    // A recording that keeps the camera's own units needs none of their pixels.
    return !(codec == TappedFrame::Codec::H264 && PassesUnitsThrough());
}

void FramePipeline::Pass()
{
    picturesPassed.fetch_add(1, std::memory_order_relaxed);
    if (frameCallback != nullptr)
        frameCallback(nullptr, callbackUser);
}

// True when the picture needs no other decoder: shown, or too large for any.
bool FramePipeline::DecodeWithTurboJpeg(const uint8_t* data, int size)
{
    if (!turboJpeg_ || jpegDecoder != JpegDecoder::TurboJpeg)
        return false;
    TurboJpegDecoder& turbo = *turboJpeg_;
    TurboJpegDecoder::Result result = turbo.ReadHeader(data, size);
    bool inWork = false;
    if (result == TurboJpegDecoder::Result::Decoded) {
        // 4:2:0 pictures, what most cameras send, are decoded straight into the working picture.
        if (turbo.DecodesToI420() && EnsureWorkFrames(turbo.width(), turbo.height())) {
            result = turbo.DecodeInto(data, size, workFrame_->data, workFrame_->linesize);
            inWork = true;
        } else {
            result = turbo.DecodeAfterHeader(data, size);
        }
    }
    switch (result) {
    case TurboJpegDecoder::Result::TooLarge:
        Refuse({RefusalReason::TooLarge, turbo.width(), turbo.height()});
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
        SetWorkRange(AVCOL_RANGE_JPEG);
    else if (!ConvertToWork(turbo.picture()))
        return true;
    lastJpegDecoder_ = JpegDecoder::TurboJpeg;
    DeliverFrame(workFrame_.get());
    return true;
}

void FramePipeline::DecodePacket(uint8_t* data, int size)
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
        Refuse({RefusalReason::Unreadable});
        return;
    }
    lastJpegDecoder_ = JpegDecoder::Ffmpeg;
    DeliverFrame(workFrame_.get());
}

bool FramePipeline::ConvertDecodedToWork()
{
    if (!decodedFrame_ || !ConvertToWork(*decodedFrame_))
        return false;
    // JPEG samples always span all 256 levels, whatever the decoder reports (greyscale comes as gray8).
    if (codecContext_ && codecContext_->codec_id == AV_CODEC_ID_MJPEG)
        SetWorkRange(AVCOL_RANGE_JPEG);
    return true;
}

namespace {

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
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format));
    if (desc == nullptr || desc->nb_components != 3 || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 ||
        (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)) != 0 ||
        desc->comp[0].depth != 8 || desc->comp[1].depth != 8 || desc->comp[2].depth != 8)
        return false;
    const int w = in.width;
    const int h = in.height;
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

PictureRefusal FramePipeline::RefusalOf(const AVFrame& picture) const
{
    if (picture.width > maxPictureSide || picture.height > maxPictureSide)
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

bool FramePipeline::ConvertToWork(const AVFrame& picture)
{
    const int w = picture.width;
    const int h = picture.height;
    if (picture.data[0] == nullptr || !EnsureWorkFrames(w, h))
        return false;
    AVFrame& out = *workFrame_;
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
    default:
        if (!ConvertOtherPlanar(picture, out))
            return false;
        break;
    }
    if (result != 0)
        return false;
    SetWorkRange(IsFullRange(picture) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
    return true;
}
