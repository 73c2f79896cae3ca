#include "support/JpegFixtures.h"
#include "video/Orientation.h"
#include "video/PipelineHarness.h"

#include <gtest/gtest.h>
#include <libyuv/scale.h>

namespace {

std::vector<uint8_t> Scene(int w, int h)
{
    return MakeJpeg(w, h, AV_PIX_FMT_YUVJ422P, ScenePainter(w, h));
}

std::vector<uint8_t> FlatGrey(int w, int h, uint8_t level)
{
    return MakeJpeg(w, h, AV_PIX_FMT_YUVJ420P, [level](int, int) { return Rgb{level, level, level}; });
}

void ExpectRecordLayout(const AVFrame& frame)
{
    EXPECT_EQ(frame.format, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    EXPECT_EQ(frame.linesize[0], 640);
    EXPECT_EQ(frame.linesize[1], 320);
    EXPECT_EQ(frame.linesize[2], 320);
    EXPECT_EQ(frame.color_range, AVCOL_RANGE_JPEG);
}

} // namespace

// A 640x480 stream is copied as it is; a 1280x720 stream is squeezed to 640x480 with linear filtering.
TEST(FrameDelivery, RecordCopiesAreRecordSized)
{
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        Pipeline pipeline;
        pipeline.recording = true;
        pipeline.Decode(Scene(w, h));
        ASSERT_EQ(pipeline.calls, 1);
        ASSERT_EQ(pipeline.recordQueue.size(), 1u);
        const AVFrame& queued = *pipeline.recordQueue.at(0);
        ExpectRecordLayout(queued);

        const AVFrame& work = *pipeline.frames.workFrame();
        FramePtr expected = PaintPicture(640, 480, AV_PIX_FMT_YUV420P, [](int, int) { return Rgb{0, 0, 0}; });
        libyuv::I420Scale(work.data[0], work.linesize[0], work.data[1], work.linesize[1], work.data[2],
                          work.linesize[2], w, h, expected->data[0], expected->linesize[0], expected->data[1],
                          expected->linesize[1], expected->data[2], expected->linesize[2], 640, 480,
                          libyuv::kFilterLinear);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(PlaneOf(queued, plane), PlaneOf(*expected, plane)) << "plane " << plane;
    }
}

// The recording shows what the screen shows, zoom included.
TEST(FrameDelivery, RecordCopyIsZoomed)
{
    Pipeline pipeline;
    pipeline.recording = true;
    pipeline.frames.zoom = 1.5f;
    pipeline.Decode(Scene(640, 480));
    ASSERT_EQ(pipeline.recordQueue.size(), 1u);
    EXPECT_EQ(PlaneOf(*pipeline.recordQueue.at(0), 0), PlaneOf(*pipeline.lastPicture, 0));
}

// With 8 frames queued the newest picture is still shown but left out of the recording (and counted);
// the queued ones stay, in order.
TEST(FrameDelivery, FullRecordQueueDropsTheNewest)
{
    Pipeline pipeline;
    pipeline.recording = true;
    for (int i = 0; i < 10; ++i)
        pipeline.Decode(FlatGrey(640, 480, static_cast<uint8_t>(20 * i)));
    EXPECT_EQ(pipeline.calls, 10);
    ASSERT_EQ(pipeline.recordQueue.size(), 8u);
    EXPECT_EQ(pipeline.recordQueue.drops(), 2u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(pipeline.recordQueue.at(i)->data[0][0], 20 * i, 2) << "frame " << i;
}

TEST(FrameDelivery, EmptyPictureIsRefused)
{
    for (const auto& [w, h] : {std::pair{0, 480}, std::pair{640, 0}}) {
        Pipeline pipeline;
        pipeline.recording = true;
        FramePtr frame(av_frame_alloc());
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = w;
        frame->height = h;
        EXPECT_EQ(pipeline.frames.DeliverFrame(frame.get()), -1);
        EXPECT_EQ(pipeline.frames.DeliverFrame(nullptr), -1);
        EXPECT_EQ(pipeline.calls, 0);
        EXPECT_FALSE(pipeline.frames.picture());
        EXPECT_EQ(pipeline.recordQueue.size(), 0u);
    }
}

// A frame that is not workFrame is copied in; the caller still owns it.
TEST(FrameDelivery, ForeignFrameIsCopiedIn)
{
    Pipeline pipeline;
    FramePtr frame = PaintPicture(96, 64, AV_PIX_FMT_YUV420P, [](int x, int) {
        return Rgb{uint8_t(x), 90, 30};
    });
    EXPECT_EQ(pipeline.frames.DeliverFrame(frame.get()), 0);
    EXPECT_EQ(pipeline.calls, 1);
    ASSERT_NE(pipeline.frames.workFrame(), frame.get());
    EXPECT_EQ(PlaneOf(*pipeline.frames.workFrame(), 0), PlaneOf(*frame, 0));
    EXPECT_EQ(pipeline.last->range, ColorRange::Limited);
}

TEST(FrameDelivery, NoCallbackStillMakesPictureAndQueues)
{
    Pipeline pipeline;
    pipeline.frames.frameCallback = nullptr;
    pipeline.recording = true;
    pipeline.Decode(Scene(640, 480));
    ASSERT_TRUE(pipeline.frames.picture());
    EXPECT_EQ(pipeline.frames.picture()->width, 640);
    EXPECT_EQ(pipeline.recordQueue.size(), 1u);
}

// An empty packet must never reach the decoder: it would end the stream for good.
TEST(FrameDecode, ZeroLengthLeavesDecoderUsable)
{
    Pipeline pipeline;
    const std::vector<uint8_t> jpeg = Scene(320, 240);
    std::vector<uint8_t> buffer(64);
    pipeline.frames.DecodeFrame(jpeg.data(), 0);
    pipeline.frames.DecodeFrame(nullptr, 0);
    pipeline.frames.DecodeFrame(buffer.data(), 0, static_cast<int>(buffer.size()));
    pipeline.frames.DecodeFrame(jpeg.data(), -5);
    EXPECT_EQ(pipeline.calls, 0);
    pipeline.Decode(jpeg);
    EXPECT_EQ(pipeline.calls, 1);
}

// Pictures handed to FFmpeg's decoder in larger buffers get their stale tail zeroed in place when there
// is room, and decode like a fresh copy whether or not there is room.
TEST(FrameDecode, PaddingIsZeroedInPlaceWhenThereIsRoom)
{
    const std::vector<uint8_t> jpeg = Scene(320, 240);
    Pipeline reference(JpegDecoder::Ffmpeg);
    reference.Decode(jpeg);
    ASSERT_EQ(reference.calls, 1);

    const int size = static_cast<int>(jpeg.size());
    for (int room : {0, AV_INPUT_BUFFER_PADDING_SIZE - 1, AV_INPUT_BUFFER_PADDING_SIZE, 4096}) {
        SCOPED_TRACE(testing::Message() << "room " << room);
        std::vector<uint8_t> buffer(jpeg);
        buffer.resize(jpeg.size() + static_cast<size_t>(room), 0xFF);
        Pipeline pipeline(JpegDecoder::Ffmpeg);
        pipeline.frames.DecodeFrame(buffer.data(), size, static_cast<int>(buffer.size()));
        ASSERT_EQ(pipeline.calls, 1);
        EXPECT_EQ(pipeline.last->pixels, reference.last->pixels);
        const bool inPlace = room >= AV_INPUT_BUFFER_PADDING_SIZE;
        for (int i = 0; i < room; ++i) {
            const uint8_t expected = inPlace && i < AV_INPUT_BUFFER_PADDING_SIZE ? 0 : 0xFF;
            ASSERT_EQ(buffer[static_cast<size_t>(size + i)], expected) << "byte " << i;
        }
    }
}

// A picture once handed on never changes, whatever comes after it: the next picture of either JPEG
// layout, zoomed, turned, or of another size.
TEST(FrameDelivery, HandedOnPicturesNeverChange)
{
    Pipeline pipeline;
    pipeline.Decode(FlatGrey(640, 480, 40));
    ASSERT_TRUE(pipeline.lastPicture);
    const PicturePtr first = pipeline.lastPicture;
    const PixelBuffer before = first->pixels;
    pipeline.Decode(FlatGrey(640, 480, 200));
    pipeline.Decode(Scene(640, 480));
    pipeline.frames.zoom = 1.5f;
    pipeline.Decode(FlatGrey(640, 480, 120));
    pipeline.frames.zoom = 1.0f;
    pipeline.frames.orientation = PackOrientation(Orientation{1, false});
    pipeline.Decode(FlatGrey(640, 480, 90));
    pipeline.frames.orientation = 0;
    pipeline.Decode(FlatGrey(320, 240, 60));
    pipeline.Decode(FlatGrey(640, 480, 250));
    EXPECT_EQ(pipeline.calls, 7);
    EXPECT_NE(pipeline.lastPicture, first);
    EXPECT_TRUE(first->pixels == before);
    EXPECT_EQ(first->range, ColorRange::Full);
    EXPECT_NEAR(pipeline.lastPicture->y()[0], 250, 2);
}
