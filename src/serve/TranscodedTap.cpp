#include "serve/TranscodedTap.h"

#include "capture/LiveH264Encoder.h"
#include "capture/Snapshot.h"
#include "video/FramePipeline.h"
#include "video/JpegRecoder.h"
#include "video/RtpJpegFit.h"

#include <vector>

namespace {

// Camera frames a worker may fall behind by. An H.264 camera's reader also starts with the units since its
// last key unit, beyond this.
constexpr size_t kQueuedFrames = 30;

// The pictures an encoder makes from, on the worker's thread: the newest decoded one.
struct Decoded {
    PicturePtr picture;
    static void Keep(PicturePtr picture, void* self) { static_cast<Decoded*>(self)->picture = std::move(picture); }
};

} // namespace

TranscodedTap::TranscodedTap(FrameTap& camera, TappedFrame::Codec from, TappedFrame::Codec made)
    : camera_(camera), from_(from), made_(made)
{
    output_.SetActive(true);
    output_.SetDemandListener([this](bool wanted) {
        {
            const std::lock_guard lock(mutex_);
            wanted_ = wanted;
        }
        changed_.notify_all();
    });
    thread_ = std::thread([this] { Run(); });
}

TranscodedTap::~TranscodedTap()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TranscodedTap::Run()
{
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return wanted_ || stopping_; });
            if (stopping_)
                return;
        }
        Serve();
    }
}

void TranscodedTap::Serve()
{
    // A new decoder and encoder for each time someone watches: the first picture made is a key unit.
    FramePipeline decoder;
    Decoded decoded;
    decoder.frameCallback = &Decoded::Keep;
    decoder.callbackUser = &decoded;
    const bool fromH264 = from_ == TappedFrame::Codec::H264;
    if (fromH264)
        decoder.SetupH264Decoder();
    else
        decoder.SetupMjpegDecoder();
    LiveH264Encoder h264;
    JpegRecoder recoder;

    const FrameTap::ReaderPtr reader = camera_.Subscribe(
        kQueuedFrames,
        [this] {
            {
                const std::lock_guard lock(mutex_);
                arrived_ = true;
            }
            changed_.notify_all();
        },
        fromH264);
    {
        // The reader may start with the units since the camera's last key unit.
        const std::lock_guard lock(mutex_);
        arrived_ = true;
    }
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return arrived_ || !wanted_ || stopping_; });
            if (!wanted_ || stopping_)
                break;
            arrived_ = false;
        }
        // Everything queued: an H.264 camera's units all go through the decoder, a JPEG camera's only the
        // newest; then the newest picture is encoded once.
        TappedFramePtr newest;
        while (TappedFramePtr frame = reader->Take()) {
            if (fromH264)
                decoder.DecodeH264AccessUnit(frame->bytes.data(), static_cast<int>(frame->bytes.size()));
            newest = std::move(frame);
        }
        if (!newest)
            continue;
        if (made_ == TappedFrame::Codec::Jpeg && !fromH264 && PublishForRtpJpeg(*newest, recoder))
            continue;
        if (!fromH264)
            decoder.DecodeFrame(newest->bytes.data(), static_cast<int>(newest->bytes.size()));
        const PicturePtr picture = std::move(decoded.picture);
        if (!picture)
            continue;
        std::vector<uint8_t> bytes;
        if (made_ == TappedFrame::Codec::Jpeg) {
            if (const BitmapPtr bitmap = ToBitmap(*picture))
                bytes = EncodeSnapshot(*bitmap);
        } else {
            bytes = h264.Encode(*picture);
        }
        // Made by libjpeg-turbo, baseline 4:2:0: RTP/JPEG carries it up to its largest side.
        const bool rtpJpeg = made_ == TappedFrame::Codec::Jpeg && picture->width <= kRtpJpegMaxSide &&
                             picture->height <= kRtpJpegMaxSide;
        if (!bytes.empty())
            output_.Publish(made_, bytes.data(), bytes.size(), newest->arrival, picture->width, picture->height,
                            rtpJpeg);
    }
    camera_.Unsubscribe(reader);
}

bool TranscodedTap::PublishForRtpJpeg(const TappedFrame& frame, JpegRecoder& recoder)
{
    const uint8_t* data = frame.bytes.data();
    size_t size = frame.bytes.size();
    switch (RtpJpegFitOf(data, size)) {
    case RtpJpegFit::AsItIs:
        break;
    case RtpJpegFit::Recode: {
        const std::span<const uint8_t> recoded = recoder.Recode(data, size);
        // A picture libjpeg-turbo cannot re-code may still decode with FFmpeg's decoder.
        if (recoded.empty())
            return false;
        data = recoded.data();
        size = recoded.size();
        break;
    }
    case RtpJpegFit::Reencode:
        return false;
    }
    output_.Publish(TappedFrame::Codec::Jpeg, data, size, frame.arrival, frame.width, frame.height, true);
    return true;
}
