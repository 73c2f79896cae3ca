/*
 * Reads the few H.264 parameter set and slice header fields the rest needs, and turns slice
 * headers into picture order counts. Each parser wraps the payload after the one-byte NAL header
 * in a BitReader and reads fields in stream order, skipping those it does not keep. It checks the
 * reader's failed flag once at the end and refuses the whole unit if any read ran out or went out
 * of range. ParseH264SliceHeader needs the SPS and PPS the slice names, which H264SlicePpsId finds
 * first. H264PocCounter::Next carries the previous picture's values forward, so it is fed slice
 * headers in decoding order.
 */
#include "video/H264Syntax.h"

#include <algorithm>

namespace {

// Reads the RBSP of a NAL unit bit by bit, skipping emulation prevention bytes. Reading past the end sets
// failed and gives zeros, so a caller checks once at the end.
class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // bit_ counts the bits of current_ still unread; at zero the next payload byte is fetched.
    // Past the end this returns 0 on every call, with failed set.
    uint32_t Bit()
    {
        if (bit_ == 0) {
            if (!NextByte())
                return 0;
        }
        --bit_;
        return (current_ >> bit_) & 1u;
    }
    uint32_t Bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 1) | Bit();
        return value;
    }
    // ue(v); more than 31 leading zeros is no value these fields can hold.
    uint32_t Ue()
    {
        int zeros = 0;
        // zeros counts the leading 0 bits, for example bits 00111: zeros is 2, Bits(2) reads 3,
        // and the value is (1<<2)-1+3 = 6. A read past the end sets failed and ends the loop.
        while (!failed && Bit() == 0) {
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (zeros == 0)
            return 0;
        // Computed in 64 bits so that values above INT32_MAX (up to 2^32-2 with 31 zeros) can be
        // seen and refused, which keeps the callers' casts to int non-negative.
        const uint64_t value = (uint64_t{1} << zeros) - 1 + Bits(zeros);
        if (value > INT32_MAX) {
            failed = true;
            return 0;
        }
        return static_cast<uint32_t>(value);
    }
    int32_t Se()
    {
        // Codes 0, 1, 2, 3, 4 map to 0, 1, -1, 2, -2. Since Ue never exceeds INT32_MAX, code + 1
        // cannot wrap.
        const uint32_t code = Ue();
        const int32_t magnitude = static_cast<int32_t>((code + 1) / 2);
        return (code & 1u) != 0 ? magnitude : -magnitude;
    }
    // ue(v) that must not exceed limit.
    int UeAtMost(uint32_t limit)
    {
        // Once the reader has failed, even an earlier failure makes this return 0. A caller's +1
        // or +4 then works on a harmless value until the single check at the end.
        const uint32_t value = Ue();
        if (value > limit)
            failed = true;
        return failed ? 0 : static_cast<int>(value);
    }

    bool failed = false;

  private:
    bool NextByte()
    {
        if (position_ >= size_) {
            failed = true;
            return false;
        }
        // 00 00 03: the 03 is not part of the payload.
        if (zeros_ >= 2 && data_[position_] == 3) {
            zeros_ = 0;
            if (++position_ >= size_) {
                failed = true;
                return false;
            }
        }
        current_ = data_[position_++];
        // A 03 is dropped only after two zero payload bytes. The skip resets the count, so 00 00
        // 03 00 00 03 loses both 03 bytes.
        zeros_ = current_ == 0 ? zeros_ + 1 : 0;
        bit_ = 8;
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    int zeros_ = 0;
    uint32_t current_ = 0;
    int bit_ = 0;
};

// Reads and discards a scaling list of size entries. Each delta moves next modulo 256; once next
// is 0, the remaining entries repeat last and no more bits are read.
void SkipScalingList(BitReader& bits, int size)
{
    int last = 8;
    int next = 8;
    for (int j = 0; j < size && !bits.failed; ++j) {
        if (next != 0) {
            next = (last + bits.Se() + 256) % 256;
            if (next < 0)
                next += 256;
        }
        last = next == 0 ? last : next;
    }
}

// count is one more than a ue of at most 31, so at most 32 entries. Each entry is two ue values
// and a flag.
void SkipHrd(BitReader& bits)
{
    const int count = bits.UeAtMost(31) + 1;
    bits.Bits(8); // bit_rate_scale, cpb_size_scale
    for (int i = 0; i < count && !bits.failed; ++i) {
        bits.Ue();
        bits.Ue();
        bits.Bit();
    }
    bits.Bits(20); // four lengths of 5 bits
}

// The VUI up to max_num_reorder_frames; -1 when it is not stated.
int ReadReorderFrames(BitReader& bits)
{
    if (bits.Bit() != 0 && bits.Bits(8) == 255) // aspect_ratio_info_present, aspect_ratio_idc
        bits.Bits(32);
    if (bits.Bit() != 0) // overscan_info_present
        bits.Bit();
    if (bits.Bit() != 0) { // video_signal_type_present
        bits.Bits(4);
        if (bits.Bit() != 0)
            bits.Bits(24);
    }
    if (bits.Bit() != 0) { // chroma_loc_info_present
        bits.Ue();
        bits.Ue();
    }
    if (bits.Bit() != 0) // timing_info_present
        bits.Bits(32), bits.Bits(32), bits.Bit();
    const bool nalHrd = bits.Bit() != 0;
    if (nalHrd)
        SkipHrd(bits);
    const bool vclHrd = bits.Bit() != 0;
    if (vclHrd)
        SkipHrd(bits);
    if (nalHrd || vclHrd)
        bits.Bit(); // low_delay_hrd
    bits.Bit();     // pic_struct_present
    // This flag gates the restriction fields that hold the reorder count. When it is clear, or any
    // read before it failed, the count is unknown (-1).
    if (bits.Bit() == 0 || bits.failed)
        return -1;
    bits.Bit(); // motion_vectors_over_pic_boundaries
    bits.Ue();
    bits.Ue();
    bits.Ue();
    bits.Ue();
    const int reorder = bits.UeAtMost(16);
    return bits.failed ? -1 : reorder;
}

// Profiles whose SPS carries the chroma format, bit depth and scaling matrix fields. For the
// others the chroma format stays 1.
bool HighProfile(int profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<H264Sps> ParseH264Sps(const uint8_t* nal, size_t size)
{
    // Four bytes cover the header byte, profile, flags and level that come before the first ue
    // field.
    if (nal == nullptr || size < 4 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    BitReader bits(nal + 1, size - 1);
    H264Sps sps;
    sps.profile = static_cast<int>(bits.Bits(8));
    bits.Bits(16); // constraint flags, level
    sps.id = bits.UeAtMost(31);
    int chromaFormat = 1;
    if (HighProfile(sps.profile)) {
        chromaFormat = bits.UeAtMost(3);
        if (chromaFormat == 3)
            sps.separateColourPlanes = bits.Bit() != 0;
        bits.UeAtMost(14); // bit depths
        bits.UeAtMost(14);
        bits.Bit();
        if (bits.Bit() != 0) { // seq_scaling_matrix_present
            const int lists = chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < lists && !bits.failed; ++i) {
                if (bits.Bit() != 0)
                    SkipScalingList(bits, i < 6 ? 16 : 64);
            }
        }
    }
    // A limit of 12 gives frame_num widths of 4 to 16 bits, which ParseH264SliceHeader reads with
    // Bits.
    sps.log2MaxFrameNum = bits.UeAtMost(12) + 4;
    sps.pocType = bits.UeAtMost(2);
    if (sps.pocType == 0) {
        sps.log2MaxPocLsb = bits.UeAtMost(12) + 4;
    } else if (sps.pocType == 1) {
        sps.deltaPicOrderAlwaysZero = bits.Bit() != 0;
        sps.offsetForNonRefPic = bits.Se();
        sps.offsetForTopToBottomField = bits.Se();
        // The limit of 255 bounds how many deltas offsetForRefFrame holds, and so the loops in
        // H264PocCounter::Next.
        const int cycle = bits.UeAtMost(255);
        for (int i = 0; i < cycle && !bits.failed; ++i)
            sps.offsetForRefFrame.push_back(bits.Se());
    }
    sps.maxRefFrames = bits.UeAtMost(16);
    bits.Bit(); // gaps_in_frame_num_allowed
    const int widthMbs = bits.UeAtMost(1023) + 1;
    const int heightMapUnits = bits.UeAtMost(1023) + 1;
    sps.frameMbsOnly = bits.Bit() != 0;
    if (!sps.frameMbsOnly)
        bits.Bit(); // mb_adaptive_frame_field
    bits.Bit();     // direct_8x8_inference
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (bits.Bit() != 0) {
        cropLeft = bits.UeAtMost(8192);
        cropRight = bits.UeAtMost(8192);
        cropTop = bits.UeAtMost(8192);
        cropBottom = bits.UeAtMost(8192);
    }
    if (bits.Bit() != 0) // vui_parameters_present
        sps.maxReorderFrames = ReadReorderFrames(bits);
    // Any failed read above, including a VUI read, refuses the whole SPS rather than keeping the
    // fields read before it.
    if (bits.failed)
        return std::nullopt;
    // Without frame_mbs_only, a map unit is a pair of macroblock rows, so the height doubles.
    // Example at 1920x1080 in 4:2:0: 68 map units, frame only, cropY 2 and a bottom crop of 4 give
    // 68*16 - 2*4 = 1080.
    const int heightMbs = heightMapUnits * (sps.frameMbsOnly ? 1 : 2);
    const int chromaArray = sps.separateColourPlanes ? 0 : chromaFormat;
    // Crop offsets count in chroma samples. With 4:2:0 each unit is 2 luma samples across and 2
    // down, twice that down for field coding.
    const int cropX = chromaArray == 1 || chromaArray == 2 ? 2 : 1;
    const int cropY = (chromaArray == 1 ? 2 : 1) * (sps.frameMbsOnly ? 1 : 2);
    sps.width = widthMbs * 16 - cropX * (cropLeft + cropRight);
    sps.height = heightMbs * 16 - cropY * (cropTop + cropBottom);
    // Crops as large as the picture give a size of zero or less, and the SPS is refused.
    if (sps.width <= 0 || sps.height <= 0)
        return std::nullopt;
    return sps;
}

std::optional<H264Pps> ParseH264Pps(const uint8_t* nal, size_t size)
{
    if (nal == nullptr || size < 2 || (nal[0] & 0x1F) != 8)
        return std::nullopt;
    BitReader bits(nal + 1, size - 1);
    H264Pps pps;
    pps.id = bits.UeAtMost(255);
    pps.spsId = bits.UeAtMost(31);
    bits.Bit(); // entropy_coding_mode
    pps.bottomFieldPicOrderPresent = bits.Bit() != 0;
    if (bits.failed)
        return std::nullopt;
    return pps;
}

std::optional<int> H264SlicePpsId(const uint8_t* nal, size_t size)
{
    if (nal == nullptr || size < 2)
        return std::nullopt;
    BitReader bits(nal + 1, size - 1);
    // Skips first_mb_in_slice and slice_type (at most 9) to reach the pps id. It needs no
    // parameter set, so a caller can learn which sets to look up before parsing the header.
    bits.Ue();
    bits.UeAtMost(9);
    const int ppsId = bits.UeAtMost(255);
    if (bits.failed)
        return std::nullopt;
    return ppsId;
}

std::optional<H264SliceHeader> ParseH264SliceHeader(const uint8_t* nal, size_t size, const H264Sps& sps,
                                                    const H264Pps& pps)
{
    if (nal == nullptr || size < 2)
        return std::nullopt;
    const int type = nal[0] & 0x1F;
    if (type != 1 && type != 5)
        return std::nullopt;
    BitReader bits(nal + 1, size - 1);
    H264SliceHeader slice;
    slice.idr = type == 5;
    // Bits 5 and 6 of the header byte hold nal_ref_idc; any nonzero value marks a reference
    // picture.
    slice.reference = (nal[0] & 0x60) != 0;
    bits.Ue(); // first_mb_in_slice
    // Values 5 to 9 name the same types as 0 to 4, hence the modulo.
    slice.sliceType = bits.UeAtMost(9) % 5;
    slice.ppsId = bits.UeAtMost(255);
    // colour_plane_id comes before frame_num when the planes are coded apart.
    if (sps.separateColourPlanes)
        bits.Bits(2);
    slice.frameNum = static_cast<int>(bits.Bits(sps.log2MaxFrameNum));
    if (!sps.frameMbsOnly) {
        slice.fieldPic = bits.Bit() != 0;
        if (slice.fieldPic)
            slice.bottomField = bits.Bit() != 0;
    }
    if (slice.idr)
        bits.UeAtMost(65535); // idr_pic_id
    if (sps.pocType == 0) {
        slice.pocLsb = static_cast<int>(bits.Bits(sps.log2MaxPocLsb));
        // The bottom field's delta is present only for frame pictures, and only when the PPS says
        // so.
        if (pps.bottomFieldPicOrderPresent && !slice.fieldPic)
            slice.deltaPocBottom = bits.Se();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        slice.deltaPoc[0] = bits.Se();
        if (pps.bottomFieldPicOrderPresent && !slice.fieldPic)
            slice.deltaPoc[1] = bits.Se();
    }
    // A slice naming a PPS other than the one passed was read with the wrong sets, so it is
    // refused.
    if (bits.failed || slice.ppsId != pps.id)
        return std::nullopt;
    return slice;
}

int H264PocCounter::Next(const H264SliceHeader& slice, const H264Sps& sps)
{
    // Clause 8.2.1 of H.264, in 64 bits so that no stream can overflow it, clamped on the way out.
    int64_t top = 0;
    int64_t bottom = 0;
    // Type 0: pocLsb wraps every maxLsb, and a jump of half a period or more moves the MSB by one
    // period. Example: maxLsb 16, previous lsb 14, new lsb 2: 14 - 2 = 12 >= 8, so msb rises by 16
    // and the count is msb + 2.
    if (sps.pocType == 0) {
        if (slice.idr) {
            prevPocMsb_ = 0;
            prevPocLsb_ = 0;
        }
        const int maxLsb = 1 << sps.log2MaxPocLsb;
        int msb = prevPocMsb_;
        if (slice.pocLsb < prevPocLsb_ && prevPocLsb_ - slice.pocLsb >= maxLsb / 2)
            msb = prevPocMsb_ + maxLsb;
        else if (slice.pocLsb > prevPocLsb_ && slice.pocLsb - prevPocLsb_ > maxLsb / 2)
            msb = prevPocMsb_ - maxLsb;
        top = int64_t{msb} + slice.pocLsb;
        bottom = slice.fieldPic ? top : top + slice.deltaPocBottom;
        // Only reference pictures become the base for the next picture's MSB.
        if (slice.reference) {
            // Kept far from overflow: only differences between neighbouring pictures matter.
            prevPocMsb_ = std::clamp(msb, -(1 << 28), 1 << 28);
            prevPocLsb_ = slice.pocLsb;
        }
    } else {
        // Types 1 and 2: frame_num wraps at maxFrameNum, and when it goes backwards the offset
        // grows by one period. For example, with log2 of 4, previous 15 and now 0, the offset
        // rises by 16. An IDR restarts the offset at 0. Type 2 gives an IDR 0, a reference picture
        // 2*(offset+frameNum) and a non-reference picture one less.
        const int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
        int64_t offset = 0;
        if (!slice.idr)
            offset = prevFrameNumOffset_ + (prevFrameNum_ > slice.frameNum ? maxFrameNum : 0);
        if (sps.pocType == 1) {
            const int64_t cycleLength = static_cast<int64_t>(sps.offsetForRefFrame.size());
            // With an empty offset cycle, absFrameNum stays 0 and only the deltas and offsets
            // below count.
            int64_t absFrameNum = cycleLength != 0 ? offset + slice.frameNum : 0;
            // A non-reference picture takes the position of the reference frame before it.
            if (!slice.reference && absFrameNum > 0)
                --absFrameNum;
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t deltaPerCycle = 0;
                for (const int delta : sps.offsetForRefFrame)
                    deltaPerCycle += delta;
                // Example: absFrameNum 5 with deltas {a, b} gives cycles 2 and inCycle 0, so
                // expected is 2(a+b) + a.
                const int64_t cycles = (absFrameNum - 1) / cycleLength;
                const int64_t inCycle = (absFrameNum - 1) % cycleLength;
                // Far beyond any real stream's counts, but a made-up one must not overflow.
                expected = static_cast<int64_t>(std::clamp(static_cast<long double>(cycles) * deltaPerCycle,
                                                           -1e18L, 1e18L));
                for (int64_t i = 0; i <= inCycle; ++i)
                    expected += sps.offsetForRefFrame[static_cast<size_t>(i)];
            }
            if (!slice.reference)
                expected += sps.offsetForNonRefPic;
            top = expected + slice.deltaPoc[0];
            bottom = slice.fieldPic ? expected + sps.offsetForTopToBottomField + slice.deltaPoc[0]
                                    : top + sps.offsetForTopToBottomField + slice.deltaPoc[1];
        } else {
            // Type 2: output order is decoding order.
            top = bottom = slice.idr ? 0 : 2 * (offset + slice.frameNum) - (slice.reference ? 0 : 1);
        }
        prevFrameNum_ = slice.frameNum;
        prevFrameNumOffset_ = static_cast<int>(std::clamp<int64_t>(offset, 0, 1 << 28));
    }
    // A frame takes the smaller of its two field counts; a field takes its own.
    const int64_t poc = slice.fieldPic ? (slice.bottomField ? bottom : top) : std::min(top, bottom);
    return static_cast<int>(std::clamp<int64_t>(poc, -(1 << 30), 1 << 30));
}
