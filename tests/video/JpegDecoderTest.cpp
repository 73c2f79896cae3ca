#include "platform/DebugPrint.h"
#include "support/JpegFixtures.h"
#include "video/PipelineHarness.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Bytes that are no marker, slipped in between two markers of the header: libjpeg-turbo warns of
// "extraneous bytes" and refuses the picture; FFmpeg's decoder skips them.
std::vector<uint8_t> WithJunkBeforeFrameHeader(std::vector<uint8_t> jpeg)
{
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg.insert(jpeg.begin() + static_cast<ptrdiff_t>(i), {0x12, 0x34, 0x56});
            return jpeg;
        }
    return {};
}

int MaxAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    return worst;
}

} // namespace

// Switching decoders must not change what is shown: the same JPEG gives the same working picture
// through libjpeg-turbo and through FFmpeg's decoder, within a level, for every subsampling.
TEST(JpegDecoder, BothDecodersGiveTheSamePicture)
{
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ440P,
                                     AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_GRAY8};
    for (AVPixelFormat format : formats)
        for (const auto& [w, h] : {std::pair{320, 240}, std::pair{250, 142}, std::pair{97, 61}}) {
            SCOPED_TRACE(testing::Message() << av_get_pix_fmt_name(format) << " " << w << "x" << h);
            const std::vector<uint8_t> jpeg = MakeJpeg(w, h, format, ScenePainter(w, h));
            Pipeline turbo(JpegDecoder::TurboJpeg);
            Pipeline ffmpeg(JpegDecoder::Ffmpeg);
            turbo.Decode(jpeg);
            ffmpeg.Decode(jpeg);
            ASSERT_EQ(turbo.calls, 1);
            ASSERT_EQ(ffmpeg.calls, 1);
            ASSERT_EQ(turbo.frames.lastJpegDecoder(), JpegDecoder::TurboJpeg);
            for (int plane = 0; plane < 3; ++plane) {
                const auto a = PlaneOf(*turbo.frames.workFrame(), plane);
                const auto b = PlaneOf(*ffmpeg.frames.workFrame(), plane);
                EXPECT_LE(MaxAbsDiff(a, b), 1) << "plane " << plane;
                EXPECT_LT(MeanAbsDiff(a, b), 0.1) << "plane " << plane;
            }
        }
}

// A picture libjpeg-turbo refuses still reaches the screen through FFmpeg's decoder, and the next good
// picture goes back to libjpeg-turbo.
TEST(JpegDecoder, RefusedPicturesFallToFfmpeg)
{
    const std::vector<uint8_t> good = MakeJpeg(320, 240, AV_PIX_FMT_YUVJ422P, ScenePainter(320, 240));
    const std::vector<uint8_t> junk = WithJunkBeforeFrameHeader(good);
    ASSERT_FALSE(junk.empty());
    Pipeline pipeline;
    pipeline.Decode(junk);
    ASSERT_EQ(pipeline.calls, 1);
    EXPECT_EQ(pipeline.frames.lastJpegDecoder(), JpegDecoder::Ffmpeg);
    pipeline.Decode(good);
    ASSERT_EQ(pipeline.calls, 2);
    EXPECT_EQ(pipeline.frames.lastJpegDecoder(), JpegDecoder::TurboJpeg);
}

// The fall-back is said once per stream, not once per picture.
TEST(JpegDecoder, FallBackIsSaidOncePerStream)
{
    // Each test runs in a process of its own; the switch is read by the first line printed.
    ::setenv("VINDREL_DEBUG", "1", 1);
    if (!DebugEnabled())
        GTEST_SKIP() << "an earlier test of this process printed with diagnostics off";
    const std::vector<uint8_t> junk =
        WithJunkBeforeFrameHeader(MakeJpeg(64, 48, AV_PIX_FMT_YUVJ420P, ScenePainter(64, 48)));
    Pipeline pipeline;
    testing::internal::CaptureStderr();
    pipeline.Decode(junk);
    pipeline.Decode(junk);
    const std::string firstStream = testing::internal::GetCapturedStderr();
    pipeline.frames.SetupMjpegDecoder();
    testing::internal::CaptureStderr();
    pipeline.Decode(junk);
    const std::string secondStream = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pipeline.calls, 3);
    for (const std::string& printed : {firstStream, secondStream}) {
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
        EXPECT_NE(printed.find("libjpeg-turbo refused"), std::string::npos) << printed;
    }
}

// Pictures up to 4096 pixels on a side are shown; longer ones are dropped by either decoder before
// their pixels are allocated.
TEST(JpegDecoder, PictureSideLimit)
{
    struct Case {
        int w, h;
        bool shown;
    };
    const Case cases[] = {{4096, 16, true}, {16, 4096, true}, {4112, 16, false}, {16, 4112, false}};
    for (JpegDecoder decoder : {JpegDecoder::TurboJpeg, JpegDecoder::Ffmpeg})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(decoder) << " " << c.w << "x" << c.h);
            Pipeline pipeline(decoder);
            pipeline.Decode(MakeJpeg(c.w, c.h, AV_PIX_FMT_YUVJ420P, ScenePainter(c.w, c.h)));
            EXPECT_EQ(pipeline.calls, c.shown ? 1 : 0);
        }
}
