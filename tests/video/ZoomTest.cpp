#include "video/Zoom.h"
#include "video/PictureView.h"

#include "support/JpegFixtures.h"
#include "video/PipelineHarness.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/scale.h>
#include <libyuv/video_common.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

struct ZoomCase {
    int width, height;
    float zoom;
    int zoomedWidth, zoomedHeight, cropX, cropY;
};

// The enlarged sizes and crop offsets that the picture on screen depends on.
constexpr ZoomCase kWorkedExamples[] = {
    {640, 480, 1.5f, 960, 720, 160, 120},
    {640, 480, 1.1f, 704, 528, 32, 24},
    {1280, 720, 1.1f, 1408, 792, 64, 36},
    {480, 270, 1.5f, 720, 404, 120, 68},
};

// Scales the whole picture up and crops the centre back out: the picture the zoom must reproduce.
std::array<std::vector<uint8_t>, 3> ScaleThenCrop(const std::array<std::vector<uint8_t>, 3>& planes, int w,
                                                  int h, const ZoomWindow& z)
{
    const int zw = z.zoomedWidth;
    const int zh = z.zoomedHeight;
    const int cw = (w + 1) / 2;
    std::vector<uint8_t> scaled(static_cast<size_t>(zw) * zh * 3 / 2);
    uint8_t* sy = scaled.data();
    uint8_t* su = sy + static_cast<size_t>(zw) * zh;
    uint8_t* sv = su + static_cast<size_t>(zw / 2) * (zh / 2);
    libyuv::I420Scale(planes[0].data(), w, planes[1].data(), cw, planes[2].data(), cw, w, h, sy, zw, su,
                      zw / 2, sv, zw / 2, zw, zh, libyuv::kFilterBilinear);
    std::array<std::vector<uint8_t>, 3> out{std::vector<uint8_t>(static_cast<size_t>(w) * h),
                                            std::vector<uint8_t>(static_cast<size_t>(cw) * ((h + 1) / 2)),
                                            std::vector<uint8_t>(static_cast<size_t>(cw) * ((h + 1) / 2))};
    libyuv::ConvertToI420(scaled.data(), scaled.size(), out[0].data(), w, out[1].data(), cw, out[2].data(),
                          cw, z.cropX, z.cropY, zw, zh, w, h, libyuv::kRotate0, libyuv::FOURCC_I420);
    return out;
}

std::array<std::vector<uint8_t>, 3> Planes(const Picture& picture)
{
    return {PlaneOf(picture, 0), PlaneOf(picture, 1), PlaneOf(picture, 2)};
}

// The unzoomed picture of a scene JPEG and the one delivered at the given zoom.
struct ZoomRun {
    std::array<std::vector<uint8_t>, 3> plain, zoomed;
    int bitmapWidth = 0, bitmapHeight = 0;
};

ZoomRun RunZoom(int w, int h, float zoom, ZoomCentre centre = {})
{
    const std::vector<uint8_t> jpeg = MakeJpeg(w, h, AV_PIX_FMT_YUVJ420P, ScenePainter(w, h));
    Pipeline pipeline;
    ZoomRun run;
    pipeline.Decode(jpeg);
    run.plain = Planes(*pipeline.lastPicture);
    pipeline.frames.zoom = zoom;
    pipeline.frames.zoomCentre = PackCentre(centre);
    pipeline.Decode(jpeg);
    run.zoomed = Planes(*pipeline.lastPicture);
    EXPECT_EQ(pipeline.calls, 2);
    if (pipeline.last) {
        run.bitmapWidth = pipeline.last->width;
        run.bitmapHeight = pipeline.last->height;
    }
    return run;
}

} // namespace

TEST(Zoom, WorkedExamplesGiveTheirSizesAndOffsets)
{
    for (const ZoomCase& c : kWorkedExamples) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.zoom);
        const std::optional<ZoomWindow> z = ComputeZoom(c.width, c.height, c.zoom);
        ASSERT_TRUE(z.has_value());
        EXPECT_EQ(z->zoomedWidth, c.zoomedWidth);
        EXPECT_EQ(z->zoomedHeight, c.zoomedHeight);
        EXPECT_EQ(z->cropX, c.cropX);
        EXPECT_EQ(z->cropY, c.cropY);
    }
}

// Factors that mean "no zoom", and pictures too small for the crop window (47 pixels at 1.1 zooms to
// 48, two short of the window): all shown as they are.
TEST(Zoom, NoZoomCases)
{
    struct Case {
        int width, height;
        float zoom;
        bool zoomed;
    };
    const Case cases[] = {
        {640, 480, 1.0f, false},
        {640, 480, 1.005f, false},
        {640, 480, 1.01f, true},
        {640, 480, 0.5f, false},
        {640, 480, 0.0f, false},
        {640, 480, -2.0f, false},
        {640, 480, std::numeric_limits<float>::quiet_NaN(), false},
        {640, 480, std::numeric_limits<float>::infinity(), false},
        {47, 47, 1.1f, false},
        {48, 48, 1.1f, true},
        {640, 47, 1.1f, false},
        {0, 480, 1.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.zoom);
        EXPECT_EQ(ComputeZoom(c.width, c.height, c.zoom).has_value(), c.zoomed);
    }
}

// Scaling only the visible part must give the picture of scaling everything and cropping.
TEST(Zoom, ZoomedPictureMatchesScaleThenCrop)
{
    for (const ZoomCase& c : kWorkedExamples) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.zoom);
        const ZoomRun run = RunZoom(c.width, c.height, c.zoom);
        const auto expected =
            ScaleThenCrop(run.plain, c.width, c.height, *ComputeZoom(c.width, c.height, c.zoom));
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_LE(MeanAbsDiff(run.zoomed[plane], expected[plane]), 1.0) << "plane " << plane;
        // The zoom really happened: the picture differs from the unzoomed one.
        EXPECT_GT(MeanAbsDiff(run.zoomed[0], run.plain[0]), 5.0);
        EXPECT_EQ(run.bitmapWidth, c.width);
        EXPECT_EQ(run.bitmapHeight, c.height);
    }
}

TEST(Zoom, UnzoomedPicturesReachTheBitmapUnchanged)
{
    struct Case {
        int width, height;
        float zoom;
    };
    for (const Case& c : {Case{640, 480, 1.0f}, Case{640, 480, 1.005f}, Case{47, 47, 1.1f}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.zoom);
        const ZoomRun run = RunZoom(c.width, c.height, c.zoom);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_EQ(run.zoomed[plane], run.plain[plane]);
    }
}

namespace {

// A zoom step or a drag from the picture's centre, and the window it must give.
struct TowardCase {
    const char* what;
    int width, height;
    float from, to;
    float u, v;    // pointer on the shown picture; for a drag, the drag in fractions of it
    bool drag;
    int cropX, cropY;
};

constexpr TowardCase kTowardCases[] = {
    {"pointer at the centre", 640, 480, 1.0f, 1.5f, 0.5f, 0.5f, false, 160, 120},
    {"pointer at the centre, 16:9", 1280, 720, 1.0f, 1.1f, 0.5f, 0.5f, false, 64, 36},
    {"pointer at the centre, 480x270", 480, 270, 1.0f, 1.5f, 0.5f, 0.5f, false, 120, 68},
    {"pointer at the top left", 640, 480, 1.0f, 1.1f, 0.0f, 0.0f, false, 0, 0},
    {"pointer at the bottom right", 640, 480, 1.0f, 1.5f, 1.0f, 1.0f, false, 320, 240},
    {"panned to the left edge", 640, 480, 2.0f, 2.0f, 5.0f, 0.0f, true, 0, 240},
    {"panned to the right edge", 640, 480, 2.0f, 2.0f, -5.0f, 0.0f, true, 640, 240},
    {"panned to the bottom edge", 1280, 720, 3.0f, 3.0f, 0.0f, -5.0f, true, 1280, 1440},
    {"panned to the top edge", 480, 270, 1.5f, 1.5f, 0.0f, 5.0f, true, 120, 0},
    // 404 - 270 is 134: the even window that would centre the last rows would reach past them.
    {"panned to the bottom, odd room", 480, 270, 1.5f, 1.5f, 0.0f, -5.0f, true, 120, 134},
};

} // namespace

// The pointer's point stays under it, drags stop at the edges, and at the centre the worked examples hold.
TEST(Zoom, TowardThePointerAndPanned)
{
    for (const TowardCase& c : kTowardCases) {
        SCOPED_TRACE(c.what);
        const ZoomCentre centre = c.drag ? PanBy({}, c.to, c.u, c.v) : ZoomTowards({}, c.from, c.to, c.u, c.v);
        const std::optional<ZoomWindow> z = ComputeZoom(c.width, c.height, c.to, UnpackCentre(PackCentre(centre)));
        ASSERT_TRUE(z.has_value());
        EXPECT_EQ(z->cropX, c.cropX);
        EXPECT_EQ(z->cropY, c.cropY);
        // What the pipeline shows there is what scaling everything and cropping there shows.
        const ZoomRun run = RunZoom(c.width, c.height, c.to, centre);
        const auto expected = ScaleThenCrop(run.plain, c.width, c.height, *z);
        for (int plane = 0; plane < 3; ++plane)
            EXPECT_LE(MeanAbsDiff(run.zoomed[plane], expected[plane]), 1.0) << "plane " << plane;
    }
}

// Over every zoom step and many pointer places and drags, the window stays inside the enlarged
// picture on even samples, and the point under the pointer moves by less than a sample of the window.
TEST(Zoom, WindowNeverLeavesThePicture)
{
    const float places[] = {-1.0f, 0.0f, 0.1f, 0.37f, 0.5f, 0.9f, 1.0f, 2.0f};
    float zoom = 1.0f;
    for (int step = 0; step < 20; ++step) {
        const float next = zoom + 0.1f;
        for (float u : places)
            for (float v : places) {
                const ZoomCentre centre = ZoomTowards({0.3f, 0.6f}, zoom, next, u, v);
                for (const ZoomCentre c : {centre, PanBy(centre, next, u, v)}) {
                    EXPECT_GE(c.x, 0.5f / next - 1e-6f);
                    EXPECT_LE(c.x, 1.0f - 0.5f / next + 1e-6f);
                    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 720}, std::pair{48, 48}}) {
                        const std::optional<ZoomWindow> z = ComputeZoom(w, h, next, UnpackCentre(PackCentre(c)));
                        ASSERT_TRUE(z.has_value());
                        EXPECT_GE(z->cropX, 0);
                        EXPECT_GE(z->cropY, 0);
                        EXPECT_LE(z->cropX + w, z->zoomedWidth);
                        EXPECT_LE(z->cropY + h, z->zoomedHeight);
                        EXPECT_EQ(z->cropX % 2, 0);
                        EXPECT_EQ(z->cropY % 2, 0);
                    }
                }
                // Inside the picture, the pointed point holds unless an edge stops it.
                if (u >= 0.0f && u <= 1.0f) {
                    const ZoomCentre before = ClampCentre({0.3f, 0.6f}, zoom);
                    const float pointBefore = before.x + (u - 0.5f) / zoom;
                    const float pointAfter = centre.x + (u - 0.5f) / next;
                    const bool atEdge = std::abs(centre.x - 0.5f / next) < 1e-6f ||
                                        std::abs(centre.x - (1.0f - 0.5f / next)) < 1e-6f;
                    if (!atEdge) {
                        EXPECT_NEAR(pointAfter, pointBefore, 1e-5f) << u;
                    }
                }
            }
        zoom = next;
    }
    EXPECT_EQ(UnpackCentre(PackCentre({})), ZoomCentre{});
    EXPECT_EQ(ClampCentre({0.9f, 0.1f}, 1.0f), ZoomCentre{});
}

// The wheel's steps reach both ends exactly, however the tenths add up; a turn or a mirror keeps the same
// part of the picture in view.
TEST(PictureViewTest, StepsTurnsAndMirror) {
    PictureView view;
    for (int i = 0; i < 25; ++i)
        view.Step(true, 0.5f, 0.5f);
    EXPECT_EQ(view.zoom(), PictureView::kMostZoom);
    for (int i = 0; i < 25; ++i)
        view.Step(false, 0.5f, 0.5f);
    EXPECT_EQ(view.zoom(), 1.0f);

    view.Step(true, 0.5f, 0.5f);
    view.Step(true, 0.5f, 0.5f); // x 1.2
    ASSERT_TRUE(view.Pan(-0.05f, -0.05f));
    const ZoomCentre panned = view.centre();
    view.Turn(1);
    EXPECT_NEAR(view.centre().x, 1.0f - panned.y, 1e-6f);
    EXPECT_NEAR(view.centre().y, panned.x, 1e-6f);
    view.Turn(-1);
    EXPECT_EQ(view.orientation(), Orientation{});
    EXPECT_NEAR(view.centre().x, panned.x, 1e-6f);
    view.Mirror();
    EXPECT_TRUE(view.orientation().mirror);
    EXPECT_NEAR(view.centre().x, 1.0f - panned.x, 1e-6f);

    // At no zoom nothing can be moved, and a reset is the picture's centre.
    view.Reset();
    EXPECT_FALSE(view.Pan(0.2f, 0.2f));
    EXPECT_EQ(view.centre(), ZoomCentre{});
}
