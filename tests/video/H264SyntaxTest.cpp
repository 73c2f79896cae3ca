// The H.264 fields a recording reads: sizes from parameter sets, and picture order counts of each type.
#include "video/H264Syntax.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes RBSP bits and wraps them as a NAL unit, with emulation prevention.
class NalWriter {
  public:
    explicit NalWriter(uint8_t header) : header_(header) {}
    NalWriter& Bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bits_.push_back(((value >> i) & 1u) != 0);
        return *this;
    }
    NalWriter& Ue(uint32_t value)
    {
        const uint64_t code = uint64_t{value} + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        Bits(0, length);
        return Bits(static_cast<uint32_t>(code), length + 1);
    }
    NalWriter& Se(int value)
    {
        return Ue(value > 0 ? static_cast<uint32_t>(2 * value - 1) : static_cast<uint32_t>(-2 * value));
    }
    std::vector<uint8_t> Nal() const
    {
        std::vector<bool> bits = bits_;
        bits.push_back(true); // rbsp_stop_one_bit
        while (bits.size() % 8 != 0)
            bits.push_back(false);
        std::vector<uint8_t> nal = {header_};
        int zeros = 0;
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = static_cast<uint8_t>((byte << 1) | (bits[i + j] ? 1 : 0));
            if (zeros >= 2 && byte <= 3) {
                nal.push_back(3);
                zeros = 0;
            }
            nal.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return nal;
    }

  private:
    uint8_t header_;
    std::vector<bool> bits_;
};

// A baseline SPS of 20x12 macroblocks cropped by 8 lines at the bottom (320x184), of the given POC type.
std::vector<uint8_t> Sps(int pocType, int id = 0)
{
    NalWriter sps(0x67);
    sps.Bits(66, 8).Bits(0, 8).Bits(30, 8).Ue(static_cast<uint32_t>(id)).Ue(0); // log2_max_frame_num 4
    sps.Ue(static_cast<uint32_t>(pocType));
    if (pocType == 0)
        sps.Ue(2); // log2_max_pic_order_cnt_lsb 6
    if (pocType == 1)
        sps.Bits(0, 1).Se(-1).Se(0).Ue(2).Se(4).Se(2);        // offsets: non-ref -1; cycle of 4 and 2
    sps.Ue(2).Bits(0, 1).Ue(19).Ue(11).Bits(1, 1).Bits(1, 1); // refs, gaps, 20x12 MBs, frame_mbs_only, 8x8
    sps.Bits(1, 1).Ue(0).Ue(0).Ue(0).Ue(4).Bits(0, 1);        // cropping, no VUI
    return sps.Nal();
}

std::vector<uint8_t> Pps()
{
    return NalWriter(0x68)
        .Ue(0)
        .Ue(0)
        .Bits(0, 1)
        .Bits(0, 1)
        .Ue(0)
        .Ue(0)
        .Ue(0)
        .Bits(0, 1)
        .Bits(0, 2)
        .Se(0)
        .Se(0)
        .Se(0)
        .Bits(0, 3)
        .Nal();
}

// A slice header of a P or B slice, or an I slice of an IDR picture, as far as the counts.
std::vector<uint8_t> Slice(bool idr, bool reference, int frameNum, int pocType, int pocLsb, int deltaPoc)
{
    NalWriter slice(static_cast<uint8_t>((reference ? 0x60 : 0) | (idr ? 5 : 1)));
    slice.Ue(0).Ue(idr ? 7 : 5).Ue(0).Bits(static_cast<uint32_t>(frameNum), 4);
    if (idr)
        slice.Ue(0);
    if (pocType == 0)
        slice.Bits(static_cast<uint32_t>(pocLsb), 6);
    if (pocType == 1)
        slice.Se(deltaPoc);
    return slice.Bits(0, 8).Nal();
}

TEST(H264Syntax, ReadsSizesAndIdsAndRefusesWhatIsCut)
{
    const std::vector<uint8_t> sps = Sps(1, 5);
    const std::optional<H264Sps> parsed = ParseH264Sps(sps.data(), sps.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->id, 5);
    EXPECT_EQ(parsed->width, 320);
    EXPECT_EQ(parsed->height, 184);
    EXPECT_EQ(parsed->pocType, 1);
    EXPECT_EQ(parsed->offsetForRefFrame, (std::vector<int>{4, 2}));
    EXPECT_EQ(parsed->maxReorderFrames, -1);
    // Cut anywhere before its last field, an SPS is no SPS.
    for (size_t size = 0; size + 1 < sps.size(); ++size)
        EXPECT_FALSE(ParseH264Sps(sps.data(), size)) << size << " bytes";
    const std::vector<uint8_t> pps = Pps();
    ASSERT_TRUE(ParseH264Pps(pps.data(), pps.size()));
    EXPECT_FALSE(ParseH264Pps(sps.data(), sps.size()));
}

// Counts of each type for a run of pictures in decoding order: I P B B (as x264 orders B-frames), then a
// new IDR picture that starts the counts again.
TEST(H264Syntax, PictureOrderCountsOfEachType)
{
    struct Picture {
        bool idr;
        bool reference;
        int frameNum;
        int pocLsb;
        int deltaPoc;
    };
    struct Case {
        int pocType;
        std::vector<Picture> pictures;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Type 0, the lsb wrapping at 64: counts go on past it.
        {0,
         {{true, true, 0, 0, 0},
          {false, true, 1, 16, 0},
          {false, true, 2, 40, 0},
          {false, true, 3, 56, 0},
          {false, false, 4, 48, 0},
          {false, true, 4, 8, 0},
          {false, false, 5, 0, 0},
          {true, true, 0, 0, 0}},
         {0, 16, 40, 56, 48, 72, 64, 0}},
        // Type 1, a cycle of +4 and +2, non-reference pictures -1, and a slice's own delta.
        {1,
         {{true, true, 0, 0, 0},
          {false, true, 1, 0, 0},
          {false, false, 2, 0, 0},
          {false, true, 2, 0, 1},
          {true, true, 0, 0, 0}},
         {0, 4, 3, 7, 0}},
        // Type 2: presentation order is decoding order.
        {2,
         {{true, true, 0, 0, 0},
          {false, true, 1, 0, 0},
          {false, false, 2, 0, 0},
          {false, true, 2, 0, 0},
          {false, true, 15, 0, 0},
          {false, true, 0, 0, 0},
          {true, true, 0, 0, 0}},
         {0, 2, 3, 4, 30, 32, 0}},
    };
    const std::vector<uint8_t> ppsNal = Pps();
    const H264Pps pps = *ParseH264Pps(ppsNal.data(), ppsNal.size());
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.pocType));
        const std::vector<uint8_t> spsNal = Sps(c.pocType);
        const std::optional<H264Sps> sps = ParseH264Sps(spsNal.data(), spsNal.size());
        ASSERT_TRUE(sps);
        H264PocCounter counter;
        std::vector<int> counts;
        for (const Picture& p : c.pictures) {
            const std::vector<uint8_t> nal = Slice(p.idr, p.reference, p.frameNum, c.pocType, p.pocLsb, p.deltaPoc);
            const std::optional<H264SliceHeader> slice = ParseH264SliceHeader(nal.data(), nal.size(), *sps, pps);
            ASSERT_TRUE(slice);
            counts.push_back(counter.Next(*slice, *sps));
        }
        EXPECT_EQ(counts, c.expected);
    }
}

} // namespace
