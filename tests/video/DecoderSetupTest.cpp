#include "support/H264Fixtures.h"
#include "support/JpegFixtures.h"
#include "video/PipelineHarness.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unistd.h>

#include <fstream>
#include <random>

namespace {

std::vector<uint8_t> Scene(int w, int h)
{
    return MakeJpeg(w, h, AV_PIX_FMT_YUVJ422P, ScenePainter(w, h));
}

long PeakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long ResidentKb()
{
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The sanitizers hold freed memory in quarantine, so resident memory says nothing there.
bool MemoryIsMeasurable()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

} // namespace

TEST(DecoderSetup, WorkingPicturesComeWithTheFirstPicture)
{
    Pipeline pipeline;
    ASSERT_TRUE(pipeline.frames.codecContext());
    EXPECT_EQ(pipeline.frames.codecContext()->codec_id, AV_CODEC_ID_MJPEG);
    EXPECT_FALSE(pipeline.frames.parser());
    EXPECT_FALSE(pipeline.frames.workFrame());
    EXPECT_FALSE(pipeline.frames.recordFrame());
    pipeline.Decode(Scene(320, 240));
    ASSERT_TRUE(pipeline.frames.workFrame());
    EXPECT_EQ(pipeline.frames.workFrame()->width, 320);
    ASSERT_TRUE(pipeline.frames.recordFrame());
    EXPECT_EQ(pipeline.frames.recordFrame()->width, 640);
    EXPECT_EQ(pipeline.frames.recordFrame()->height, 480);
}

// A size change re-creates both working pictures once; pictures of unchanged size allocate nothing,
// and a later setup call (as a second Start makes) keeps the decoder and the pictures.
TEST(DecoderSetup, SizeChangeRecreatesOnceAndSecondStartKeepsDecoder)
{
    Pipeline pipeline;
    FramePipeline& frames = pipeline.frames;
    pipeline.Decode(Scene(1280, 720));
    ASSERT_EQ(frames.workFrame()->width, 1280);
    const std::vector<uint8_t> small = Scene(640, 480);
    pipeline.Decode(small);
    ASSERT_EQ(frames.workFrame()->width, 640);
    ASSERT_EQ(frames.workFrame()->height, 480);
    ASSERT_TRUE(frames.recordFrame());
    const AVFrame* work = frames.workFrame();
    const AVFrame* record = frames.recordFrame();
    const AVCodecContext* context = frames.codecContext();

    pipeline.Decode(small);
    frames.SetupMjpegDecoder();
    pipeline.Decode(small);
    EXPECT_EQ(pipeline.calls, 4);
    EXPECT_EQ(frames.workFrame(), work);
    EXPECT_EQ(frames.recordFrame(), record);
    EXPECT_EQ(frames.codecContext(), context);
    EXPECT_EQ(frames.workPixelFormat(), AV_PIX_FMT_YUV420P);
}

// A Start for a camera of the other kind replaces the decoder, which could never decode the new stream.
TEST(DecoderSetup, DecoderKindChangeReplacesTheDecoder)
{
    Pipeline pipeline;
    FramePipeline& frames = pipeline.frames;
    pipeline.Decode(Scene(320, 240));
    ASSERT_EQ(pipeline.calls, 1);

    frames.SetupH264Decoder();
    ASSERT_TRUE(frames.codecContext());
    EXPECT_EQ(frames.codecContext()->codec_id, AV_CODEC_ID_H264);
    EXPECT_TRUE(frames.parser());
    const FramePtr picture = PaintPicture(320, 240, AV_PIX_FMT_YUV420P, ScenePainter(320, 240));
    const auto units = EncodeH264({picture.get()});
    pipeline.Decode(units.at(0));
    EXPECT_EQ(pipeline.calls, 2);

    frames.SetupMjpegDecoder();
    EXPECT_EQ(frames.codecContext()->codec_id, AV_CODEC_ID_MJPEG);
    EXPECT_FALSE(frames.parser());
    pipeline.Decode(Scene(320, 240));
    EXPECT_EQ(pipeline.calls, 3);
}

// Hostile bytes: no crash, no picture, bounded memory, and the decoder still works afterwards, whichever
// decoder takes JPEGs first.
TEST(DecoderSetup, BadJpegsAreDroppedCleanly)
{
    const std::vector<uint8_t> good = Scene(320, 240);
    std::vector<std::vector<uint8_t>> bad;
    std::mt19937 random(7);
    std::vector<uint8_t> noise(20000);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random());
    bad.push_back(noise);
    noise[0] = 0xFF;
    noise[1] = 0xD8;
    bad.push_back(noise);
    for (size_t length : {size_t{1}, size_t{2}, size_t{20}, size_t{300}})
        bad.emplace_back(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));

    // A header that claims 60000 x 60000 pixels, which would need gigabytes.
    std::vector<uint8_t> huge = good;
    for (size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA; // height 60000
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA; // width 60000
            huge[i + 8] = 0x60;
            break;
        }
    ASSERT_NE(huge, good);
    bad.push_back(huge);
    // Few pixels but one very long side: libyuv's scalers overflow on such pictures.
    bad.push_back(MakeJpeg(64, 9000, AV_PIX_FMT_YUVJ422P, ScenePainter(64, 9000)));
    // Just over the longest side any camera of this kind could need.
    bad.push_back(MakeJpeg(4112, 16, AV_PIX_FMT_YUVJ420P, ScenePainter(4112, 16)));

    for (JpegDecoder decoder : {JpegDecoder::TurboJpeg, JpegDecoder::Ffmpeg}) {
        SCOPED_TRACE(testing::Message() << "decoder " << static_cast<int>(decoder));
        Pipeline pipeline(decoder);
        const long peakBefore = PeakRssKb();
        for (size_t i = 0; i < bad.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "input " << i);
            pipeline.Decode(bad[i]);
            EXPECT_EQ(pipeline.calls, 0);
        }
        EXPECT_LT(PeakRssKb() - peakBefore, 256 * 1024);
        pipeline.Decode(good);
        EXPECT_EQ(pipeline.calls, 1);
    }
}

// A picture cut short keeps the decoder usable; what it shows of the cut picture is the decoder's affair.
TEST(DecoderSetup, TruncatedJpegsLeaveTheDecoderUsable)
{
    const std::vector<uint8_t> good = Scene(320, 240);
    for (JpegDecoder decoder : {JpegDecoder::TurboJpeg, JpegDecoder::Ffmpeg}) {
        SCOPED_TRACE(testing::Message() << "decoder " << static_cast<int>(decoder));
        Pipeline pipeline(decoder);
        for (size_t length : {good.size() / 4, good.size() / 2, good.size() - 2}) {
            pipeline.Decode(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(length)));
        }
        const int before = pipeline.calls;
        pipeline.Decode(good);
        EXPECT_EQ(pipeline.calls, before + 1);
        EXPECT_EQ(pipeline.frames.workFrame()->width, 320);
    }
}

// Bytes that never complete a unit (no start code at all) are not buffered without end.
TEST(DecoderSetup, H264BytesWithoutAUnitStayBounded)
{
    if (!MemoryIsMeasurable())
        GTEST_SKIP() << "resident memory is not meaningful under a sanitizer";
    Pipeline pipeline(Pipeline::Kind::H264);
    std::vector<uint8_t> chunk(8192);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<uint8_t>(1 + (i * 131) % 255); // never a zero, so never a start code
    const long before = ResidentKb();
    for (int i = 0; i < (64 << 20) / static_cast<int>(chunk.size()); ++i)
        pipeline.frames.ParseH264(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_LT(ResidentKb() - before, 32 * 1024);
    EXPECT_EQ(pipeline.calls, 0);
    // A real stream after the junk still comes through (a start code ends the junk's unit first).
    const FramePtr picture = PaintPicture(320, 240, AV_PIX_FMT_YUV420P, ScenePainter(320, 240));
    std::vector<uint8_t> stream;
    for (const auto& unit : EncodeH264({picture.get(), picture.get(), picture.get()}))
        stream.insert(stream.end(), unit.begin(), unit.end());
    pipeline.frames.ParseH264(stream.data(), static_cast<int>(stream.size()));
    EXPECT_GE(pipeline.calls, 2);
}

// Once released, the memory of a stream of large pictures goes back, and a new setup decodes again.
TEST(DecoderSetup, ReleasedPicturesGiveTheirMemoryBack)
{
    const std::vector<uint8_t> large = Scene(4096, 2304);
    const std::vector<uint8_t> small = Scene(320, 240);
    const long before = ResidentKb();
    {
        Pipeline pipeline;
        pipeline.frames.zoom = 1.5f;
        for (int i = 0; i < 3; ++i)
            pipeline.Decode(large);
        ASSERT_EQ(pipeline.calls, 3);
        pipeline.last.reset();
        pipeline.frames.ReleasePictures();
        EXPECT_EQ(pipeline.frames.codecContext(), nullptr);
        EXPECT_EQ(pipeline.frames.workFrame(), nullptr);
        EXPECT_EQ(pipeline.frames.picture(), nullptr);
        if (MemoryIsMeasurable()) {
            EXPECT_LT(ResidentKb() - before, 20 * 1024);
        }
        pipeline.frames.SetupMjpegDecoder();
        pipeline.Decode(small);
        EXPECT_EQ(pipeline.calls, 4);
    }
}

// Decoding switched on mid-stream (a webcam's first reader comes): the H.264 units before the next key unit
// are passed on, neither refused nor decoded against missing references, and every unit from the key on
// is a picture. Switched off, units are passed again.
TEST(DecoderSetup, H264DecodingSwitchedOnStartsAtAKeyUnit)
{
    Pipeline pipeline(Pipeline::Kind::H264);
    FramePipeline& frames = pipeline.frames;
    int decoded = 0;
    int undecoded = 0;
    struct Counts {
        int* decoded;
        int* undecoded;
    } counts{&decoded, &undecoded};
    frames.callbackUser = &counts;
    frames.frameCallback = [](PicturePtr picture, void* user) {
        auto* c = static_cast<Counts*>(user);
        ++*(picture ? c->decoded : c->undecoded);
    };
    const FramePtr picture = PaintPicture(320, 240, AV_PIX_FMT_YUV420P, ScenePainter(320, 240));
    // Key units at 0, 20 and 40 (the fixtures' group of 20).
    const auto units = EncodeH264(std::vector<const AVFrame*>(50, picture.get()));
    // The parser completes a unit when the next one begins: feeding unit k completes unit k - 1.
    frames.decodes = false;
    for (size_t k = 0; k <= 5; ++k)
        frames.ParseH264(units[k].data(), static_cast<int>(units[k].size()));
    frames.decodes = true;
    for (size_t k = 6; k <= 45; ++k)
        frames.ParseH264(units[k].data(), static_cast<int>(units[k].size()));
    EXPECT_EQ(frames.picturesRefused.load(), 0u);
    EXPECT_EQ(undecoded, 20) << "units 0 to 19: off, then waiting for the key unit";
    EXPECT_EQ(decoded, 25) << "units 20 to 44";

    frames.decodes = false;
    for (size_t k = 46; k < units.size(); ++k)
        frames.ParseH264(units[k].data(), static_cast<int>(units[k].size()));
    EXPECT_EQ(decoded, 25);
    EXPECT_EQ(undecoded, 24);
}

// A stream joined in the middle of a group: a new decoder passes the units before its first key unit and
// counts them as waiting for it, refusing none, and decodes every unit from the key on.
TEST(DecoderSetup, H264JoinedMidGroupWaitsForItsKeyUnit)
{
    Pipeline pipeline(Pipeline::Kind::H264);
    FramePipeline& frames = pipeline.frames;
    const FramePtr picture = PaintPicture(320, 240, AV_PIX_FMT_YUV420P, ScenePainter(320, 240));
    // Key units at 0, 20 and 40 (the fixtures' group of 20).
    const auto units = EncodeH264(std::vector<const AVFrame*>(46, picture.get()));
    // The parser completes a unit when the next one begins: feeding unit k completes unit k - 1.
    for (size_t k = 5; k <= 45; ++k)
        frames.ParseH264(units[k].data(), static_cast<int>(units[k].size()));
    EXPECT_EQ(frames.picturesRefused.load(), 0u);
    EXPECT_EQ(frames.unitsAwaitingKey.load(), 15u) << "units 5 to 19";
    EXPECT_EQ(frames.picturesPassed.load(), 15u);
    EXPECT_EQ(frames.picturesDelivered.load(), 25u) << "units 20 to 44";
}
