// The colours of the pictures are said in every recording we encode: in the H.264 stream's VUI and in the
// MP4's colr box, read back by ffprobe.
#include "capture/CaptureTestSupport.h"
#include "capture/LiveH264Encoder.h"
#include "capture/MP4Encoder.h"
#include "video/I420Frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Case {
    const char* name;
    RecordSize size;
    int width;
    int height;
    AVColorRange range;
    const char* rangeName;
};

bool HoldsBox(const std::filesystem::path& file, const char* type)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return bytes.find(type) != std::string::npos;
}

} // namespace

// A JPEG camera's pictures are BT.601 at full range, an H.264 camera's as decoded at limited range; both
// are encoded as they are and say so. Without it a player takes a 1280x720 file for BT.709 and shifts
// its colours, and reads a full-range file as limited.
TEST(ColourDescription, EveryEncodedRecordingSaysItsColours)
{
    const Case cases[] = {
        {"JPEG camera at its size", RecordSize::Camera, 1280, 720, AVCOL_RANGE_JPEG, "pc"},
        {"JPEG camera at 640x480", RecordSize::Standard, 640, 480, AVCOL_RANGE_JPEG, "pc"},
        {"H.264 camera at 640x480", RecordSize::Standard, 640, 480, AVCOL_RANGE_MPEG, "tv"},
    };
    ScratchFolders folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MP4Encoder encoder;
        const std::filesystem::path path = folders.media / (std::string(c.name) + ".mp4");
        ASSERT_TRUE(encoder.OpenNewFile(path, c.size)) << encoder.failure().message;
        if (c.size == RecordSize::Camera) {
            ASSERT_TRUE(encoder.BeginTrack(TrackKind::Encoded, c.width, c.height));
        }
        for (int i = 0; i < 10; ++i) {
            FramePtr frame = AllocI420Frame(c.width, c.height);
            ASSERT_TRUE(frame);
            for (int plane = 0; plane < 3; ++plane)
                std::memset(frame->data[plane], plane == 0 ? 40 + 10 * i : 128,
                            static_cast<size_t>(frame->linesize[plane]) * (plane == 0 ? c.height : c.height / 2));
            frame->color_range = c.range;
            frame->pts = 1000000 + i * 40000;
            encoder.EncodePicture(*frame);
        }
        encoder.EndHeldPicture(1000000 + 10 * 40000);
        const StorageResult finished = encoder.CloseFile();
        ASSERT_TRUE(finished) << finished.message;

        EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                             "stream=color_range,color_space,color_transfer,color_primaries -of default=nw=1 '" +
                             finished.path.string() + "'"),
                  std::string("color_range=") + c.rangeName +
                      "\ncolor_space=smpte170m\ncolor_transfer=smpte170m\ncolor_primaries=smpte170m\n");
        EXPECT_TRUE(HoldsBox(finished.path, "colr"));
    }
}

// The H.264 served to players that take nothing else says the same, for each range.
TEST(ColourDescription, LiveH264SaysItsColours)
{
    ScratchFolders folders;
    for (const ColorRange range : {ColorRange::Full, ColorRange::Limited}) {
        const bool full = range == ColorRange::Full;
        SCOPED_TRACE(full ? "full range" : "limited range");
        std::shared_ptr<Picture> picture = NewPicture(1280, 720);
        ASSERT_TRUE(picture);
        std::fill(picture->pixels.begin(), picture->pixels.end(), uint8_t{128});
        picture->range = range;
        LiveH264Encoder encoder;
        const std::vector<uint8_t> unit = encoder.Encode(*picture);
        ASSERT_FALSE(unit.empty());
        const std::filesystem::path path = folders.media / (full ? "full.h264" : "limited.h264");
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries stream=color_range,color_space -of default=nw=1 '" +
                             path.string() + "'"),
                  std::string("color_range=") + (full ? "pc" : "tv") + "\ncolor_space=smpte170m\n");
    }
}
