#include "video/FramePipeline.h"

#include "video/H264ChunkSplitter.h"
#include "video/TurboJpegDecoder.h"

FramePipeline::FramePipeline() = default;

FramePipeline::~FramePipeline() = default;

void FramePipeline::ConnectRecorder(RecordQueue& queue, const std::atomic<bool>& recording)
{
    recordQueue_ = &queue;
    recording_ = &recording;
}

int FramePipeline::ParseH264(const uint8_t* data, int length)
{
    if (data == nullptr || length < 4 || !codecContext_ || !parser_)
        return 0;
    SplitH264Chunk(parser_.get(), codecContext_.get(), data, length,
                   [this](const uint8_t* unit, int size) { DecodeH264Unit(unit, size); });
    return 0;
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
    if (sent != 0)
        return;
    // Take every picture the unit completed, so none is left to block the next packet.
    while (avcodec_receive_frame(codecContext_.get(), decodedFrame_.get()) == 0) {
        SetupH264Decoder();
        if (ConvertDecodedToWork())
            DeliverFrame(workFrame_.get());
        av_frame_unref(decodedFrame_.get());
    }
}
