#include "FuzzInput.h"
#include "video/FramePipeline.h"
#include "video/RtpJpegFit.h"
#include "video/TurboJpegDecoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <climits>

// Whether RTP/JPEG could carry the bytes is read without reading past them, whatever they hold. Any bytes
// handed to libjpeg-turbo come back as a clean refusal or as a picture within the side limit,
// every plane row of which is readable; a decoded picture then goes through the conversion into the
// working picture, the zoom and the handed-on picture, as a shown one does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    if (size > INT_MAX)
        return 0;
    // An exact-size heap copy, so a read past the end is caught.
    const auto bytes = std::make_unique<uint8_t[]>(size);
    std::copy(data, data + size, bytes.get());
    (void)RtpJpegFitOf(bytes.get(), size);
    TurboJpegDecoder decoder(FramePipeline::maxPictureSide);
    FUZZ_CHECK(decoder.ready());
    if (decoder.Decode(bytes.get(), static_cast<int>(size)) != TurboJpegDecoder::Result::Decoded)
        return 0;

    const AVFrame& picture = decoder.picture();
    FUZZ_CHECK(picture.width > 0 && picture.height > 0);
    FUZZ_CHECK(picture.width <= FramePipeline::maxPictureSide && picture.height <= FramePipeline::maxPictureSide);
    FUZZ_CHECK(picture.color_range == AVCOL_RANGE_JPEG);

    FramePipeline pipeline;
    // A zoom other than none runs the scalers over the converted picture as well.
    pipeline.zoom = size % 2 == 0 ? 1.0f : 1.5f;
    // The pipeline copies a frame it does not own into its working picture and leaves the frame alone.
    FUZZ_CHECK(pipeline.DeliverFrame(const_cast<AVFrame*>(&picture)) == 0);
    FUZZ_CHECK(pipeline.picture() != nullptr);
    FUZZ_CHECK(pipeline.picture()->width == picture.width && pipeline.picture()->height == picture.height);
    return 0;
}
