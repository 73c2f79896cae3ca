#include "video/FramePipeline.h"
#include "video/FfmpegLog.h"
#include "video/I420Frame.h"
#include "video/TurboJpegDecoder.h"

void FramePipeline::SetupH264Decoder()
{
    SetupDecoder(AV_CODEC_ID_H264);
}

void FramePipeline::SetupMjpegDecoder()
{
    SetupDecoder(AV_CODEC_ID_MJPEG);
}

void FramePipeline::SetupDecoder(AVCodecID id)
{
    turboRefusalSaid_ = false;
    // A decoder of the other kind could never decode this stream, so it is replaced.
    if (!codecContext_ || codecContext_->codec_id != id) {
        CreateDecoder(id);
        return;
    }
    EnsureWorkFrames(codecContext_->width, codecContext_->height);
}

void FramePipeline::CreateDecoder(AVCodecID id)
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
    context->max_pixels = int64_t{maxPictureSide} * maxPictureSide;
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
        auto turbo = std::make_unique<TurboJpegDecoder>(maxPictureSide);
        if (turbo->ready())
            turboJpeg_ = std::move(turbo);
    }
}

bool FramePipeline::EnsureWorkFrames(int width, int height)
{
    // libyuv's scalers overflow their fixed-point positions on very long sides, so such pictures stop here.
    if (width <= 0 || height <= 0 || width > maxPictureSide || height > maxPictureSide)
        return false;
    const bool sameSize = workFrame_ && workFrame_->width == width && workFrame_->height == height && recordFrame_;
    // A picture handed on is never written again: whoever holds it may be reading it on another thread.
    if (sameSize && workPicture_ && !workPictureHandedOn_)
        return true;
    if (!sameSize) {
        workFrame_.reset();
        workPicture_.reset();
        recordFrame_.reset();
        zoomFrame_.reset();
        workPixelFormat_ = AV_PIX_FMT_YUV420P;
        FramePtr work(av_frame_alloc());
        FramePtr record = AllocI420Frame(recordWidth, recordHeight);
        if (!work || !record)
            return false;
        work->format = AV_PIX_FMT_YUV420P;
        work->width = width;
        work->height = height;
        workFrame_ = std::move(work);
        recordFrame_ = std::move(record);
    }
    std::shared_ptr<Picture> picture = NewPicture(width, height);
    if (!picture) {
        // workFrame may still lie in a picture that was handed on, so nothing may write it now.
        workFrame_.reset();
        workPicture_.reset();
        return false;
    }
    workFrame_->data[0] = picture->pixels.data();
    workFrame_->data[1] = const_cast<uint8_t*>(picture->u());
    workFrame_->data[2] = const_cast<uint8_t*>(picture->v());
    workFrame_->linesize[0] = width;
    workFrame_->linesize[1] = picture->chromaWidth();
    workFrame_->linesize[2] = picture->chromaWidth();
    workPicture_ = std::move(picture);
    workPictureHandedOn_ = false;
    return true;
}

void FramePipeline::SetWorkRange(AVColorRange range)
{
    workFrame_->color_range = range;
    workPicture_->range = range == AVCOL_RANGE_JPEG ? ColorRange::Full : ColorRange::Limited;
}
