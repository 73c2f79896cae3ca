#include "video/Orientation.h"

#include "support/JpegFixtures.h"
#include "video/I420Frame.h"
#include "video/PipelineHarness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

// Where the pixel at (x, y) of the turned and mirrored picture comes from in the camera's w x h picture.
std::pair<int, int> SourceOf(int x, int y, int w, int h, Orientation o)
{
    const int tw = o.swapsSides() ? h : w;
    if (o.mirror)
        x = tw - 1 - x;
    switch (o.quarterTurns) {
    case 1:
        return {y, h - 1 - x};
    case 2:
        return {w - 1 - x, h - 1 - y};
    case 3:
        return {w - 1 - y, x};
    default:
        return {x, y};
    }
}

Orientation AllOrientations(int i)
{
    return {i % 4, i >= 4};
}

} // namespace

// Every turn and mirror moves each pixel of an asymmetric picture to where the user expects it, in the
// bitmap the view gets; the zoom then works on the turned picture.
TEST(Orientation, BitmapShowsTheTurnedPicture)
{
    const int w = 96;
    const int h = 64;
    const std::vector<uint8_t> jpeg = MakeJpeg(w, h, AV_PIX_FMT_YUVJ420P, ScenePainter(w, h));
    Pipeline pipeline;
    pipeline.Decode(jpeg);
    ASSERT_TRUE(pipeline.last);
    const BitmapPtr plain = pipeline.last;
    for (int i = 0; i < 8; ++i) {
        const Orientation o = AllOrientations(i);
        SCOPED_TRACE(testing::Message() << o.quarterTurns << " turns, mirror " << o.mirror);
        pipeline.frames.orientation = PackOrientation(o);
        // Twice: the working pictures must survive a turned delivery at the camera's size.
        pipeline.Decode(jpeg);
        pipeline.Decode(jpeg);
        ASSERT_TRUE(pipeline.last);
        const Bitmap& shown = *pipeline.last;
        ASSERT_EQ(shown.width, o.swapsSides() ? h : w);
        ASSERT_EQ(shown.height, o.swapsSides() ? w : h);
        int wrong = 0;
        for (int y = 0; y < shown.height; ++y)
            for (int x = 0; x < shown.width; ++x) {
                const auto [sx, sy] = SourceOf(x, y, w, h, o);
                wrong += std::memcmp(shown.row(y) + x * 4, plain->row(sy) + sx * 4, 4) != 0;
            }
        EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(pipeline.frames.workFrame()->width, w);
}

// Turning the picture on screen turns it the way asked even when it is mirrored; the word round-trips.
TEST(Orientation, TurnsAndMirrorsCompose)
{
    EXPECT_EQ(Turned({}, 1), (Orientation{1, false}));
    EXPECT_EQ(Turned({}, -1), (Orientation{3, false}));
    EXPECT_EQ(Turned({3, false}, 2), (Orientation{1, false}));
    // Mirrored, a clockwise turn on screen is a counter-clockwise turn underneath.
    EXPECT_EQ(Turned({0, true}, 1), (Orientation{3, true}));
    EXPECT_EQ(Mirrored(Mirrored({2, false})), (Orientation{2, false}));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(UnpackOrientation(PackOrientation(AllOrientations(i))), AllOrientations(i));
    EXPECT_EQ(PackOrientation({}), 0u);
}

// A turned picture is recorded upright between black bars, in the camera's pixel shape, so turning
// during a recording keeps the file's shape.
TEST(Orientation, RecordCopyStandsUpright)
{
    struct Case {
        int w, h;
        int contentWidth;
        AVRational sampleAspect;
    };
    for (const Case& c : {Case{640, 480, 360, {1, 1}}, Case{1280, 720, 202, {4, 3}}}) {
        SCOPED_TRACE(c.w);
        const std::vector<uint8_t> jpeg = MakeJpeg(c.w, c.h, AV_PIX_FMT_YUVJ420P, ScenePainter(c.w, c.h));
        Pipeline pipeline;
        pipeline.frames.orientation = PackOrientation({1, false});
        pipeline.recording = true;
        pipeline.Decode(jpeg);
        const AVFrame* copy = pipeline.recordQueue.at(0);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->width, 640);
        EXPECT_EQ(copy->height, 480);
        EXPECT_EQ(copy->sample_aspect_ratio.num, c.sampleAspect.num);
        EXPECT_EQ(copy->sample_aspect_ratio.den, c.sampleAspect.den);
        const int left = (640 - c.contentWidth) / 4 * 2;
        for (int y : {0, 240, 479}) {
            const uint8_t* row = copy->data[0] + static_cast<ptrdiff_t>(y) * copy->linesize[0];
            EXPECT_EQ(row[0], 0) << y;                         // bar (full range black)
            EXPECT_EQ(row[left - 1], 0) << y;
            EXPECT_EQ(row[left + c.contentWidth], 0) << y;
            EXPECT_EQ(row[639], 0) << y;
        }
        // The scene has no black: the picture fills its column.
        int dark = 0;
        for (int x = left; x < left + c.contentWidth; ++x)
            dark += copy->data[0][static_cast<ptrdiff_t>(240) * copy->linesize[0] + x] < 8;
        EXPECT_LT(dark, 4);
    }
}
