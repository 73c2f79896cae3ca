#pragma once

#include "video/FfmpegHandles.h"
#include "video/PictureRefusal.h"
#include "video/WorkFrames.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TurboJpegDecoder;

// Which decoder takes a JPEG picture first. FFmpeg's MJPEG decoder is always set up and takes every
// picture that libjpeg-turbo refuses.
enum class JpegDecoder { TurboJpeg, Ffmpeg };

// The decode stage of the FramePipeline: the decoder of the stream's kind (FFmpeg's H.264 or MJPEG decoder,
// libjpeg-turbo before the latter) and the H.264 parser. Each picture decoded is brought into the working
// picture and handed to deliver; a picture no decoder can make anything of goes to refuse.
// Setup runs while no picture is being decoded; everything else on one thread at a time (the receive thread).
class FrameDecoder {
  public:
    using Deliver = std::function<void()>;
    using Refuse = std::function<void(PictureRefusal)>;
    // What became of an H.264 unit.
    enum class UnitFate { Decoded, NotWanted, AwaitsKey };

    FrameDecoder(WorkFrames& work, Deliver deliver, Refuse refuse);
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Sets up a decoder of this kind; one of the other kind is replaced.
    void Setup(AVCodecID id);
    // Feeds a piece of an H.264 byte stream to the parser; onUnit gets every unit it completes.
    void SplitH264(const uint8_t* data, int length, const std::function<void(const uint8_t*, int)>& onUnit);
    // Decodes a unit the parser completed, unless its pixels are not wanted or the decoder still waits for
    // a unit it can start from.
    UnitFate TakeH264Unit(const uint8_t* unit, int size, bool wanted);
    // One whole access unit in Annex B form, decoded without the parser.
    void DecodeH264AccessUnit(const uint8_t* unit, int size);
    // A JPEG picture, by `first` and, should it refuse, FFmpeg's decoder.
    void DecodeJpeg(const uint8_t* data, int size, JpegDecoder first);
    // The same where data lies in a buffer of capacity bytes: when it has room, the padding is zeroed in place.
    void DecodeJpeg(uint8_t* data, int size, int capacity, JpegDecoder first);
    // Brings the decoded picture into the working picture; false when it cannot be.
    bool ConvertDecodedToWork();
    // Frees the decoder and its buffers; the next setup makes a new decoder.
    void Release();

    const AVCodec* codec() const { return codec_; }
    const AVCodecContext* codecContext() const { return codecContext_.get(); }
    const AVCodecParserContext* parser() const { return parser_.get(); }
    const AVFrame* decodedFrame() const { return decodedFrame_.get(); }
    // Null while no MJPEG decoder is set up, or libjpeg-turbo cannot be.
    TurboJpegDecoder* turboJpeg() const { return turboJpeg_.get(); }
    // The decoder of the newest JPEG picture delivered.
    JpegDecoder lastJpegDecoder() const { return lastJpegDecoder_; }

  private:
    void CreateDecoder(AVCodecID id);
    // Why a decoded picture that could not be brought into the working picture is refused; None when the
    // picture itself is not to blame.
    PictureRefusal RefusalOf(const AVFrame& picture) const;
    // Decodes with FFmpeg from a copy followed by zeroed padding.
    void DecodeCopied(const uint8_t* data, int size);
    // The bytes copied into paddedInput_, followed by zeroed padding.
    uint8_t* PaddedCopy(const uint8_t* data, int size);
    // True when the picture needs no other decoder: shown, or too large for any.
    bool DecodeWithTurboJpeg(const uint8_t* data, int size, JpegDecoder first);
    void DecodePacket(uint8_t* data, int size);
    void DecodeH264Unit(const uint8_t* unit, int size);

    WorkFrames& work_;
    const Deliver deliver_;
    const Refuse refuse_;
    // Made by the first setup, used by the receive thread.
    const AVCodec* codec_ = nullptr;
    CodecContextPtr codecContext_;
    ParserPtr parser_;
    // Set for a new decoder and when decoding was off for a unit: the decoder then has no reference pictures,
    // so units are passed until one it can start from.
    bool h264AwaitsKey_ = true;
    // Bytes given to the H.264 parser since it last completed a unit.
    int64_t bytesWithoutUnit_ = 0;
    FramePtr decodedFrame_;
    // Made with the MJPEG decoder; null when libjpeg-turbo cannot be set up.
    std::unique_ptr<TurboJpegDecoder> turboJpeg_;
    // Whether this stream has said that libjpeg-turbo refused a picture.
    bool turboRefusalSaid_ = false;
    JpegDecoder lastJpegDecoder_ = JpegDecoder::TurboJpeg;
    // Holds a picture followed by zeroed padding when the caller's buffer has no room for it.
    std::vector<uint8_t> paddedInput_;
    PacketPtr decodePacket_;
    PacketPtr h264Packet_;
};
