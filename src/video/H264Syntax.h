#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The few fields of H.264 parameter sets and slice headers that a recording of a camera's own units needs:
// which sets a picture uses, its size, and its place in presentation order (picture order count). Pure:
// every function takes bytes and gives a value, and refuses (nullopt) anything it cannot read to the end
// of the fields it needs. A NAL unit is passed from its header byte, without a start code.

struct H264Sps {
    int id = 0;
    int profile = 0;
    int width = 0; // after cropping
    int height = 0;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    int offsetForNonRefPic = 0;
    int offsetForTopToBottomField = 0;
    std::vector<int> offsetForRefFrame;
    int maxRefFrames = 0;
    bool frameMbsOnly = true;
    // max_num_reorder_frames of the VUI; -1 when the stream does not say.
    int maxReorderFrames = -1;
    bool separateColourPlanes = false;
};

struct H264Pps {
    int id = 0;
    int spsId = 0;
    bool bottomFieldPicOrderPresent = false;
};

struct H264SliceHeader {
    int ppsId = 0;
    int sliceType = 0; // 0..4 (P, B, I, SP, SI), modulo 5
    int frameNum = 0;
    bool fieldPic = false;
    bool bottomField = false;
    bool idr = false;
    bool reference = false; // nal_ref_idc != 0
    int pocLsb = 0;
    int deltaPocBottom = 0;
    std::array<int, 2> deltaPoc = {0, 0};
};

std::optional<H264Sps> ParseH264Sps(const uint8_t* nal, size_t size);
std::optional<H264Pps> ParseH264Pps(const uint8_t* nal, size_t size);
// The pps id of a slice, the first field after first_mb_in_slice and slice_type.
std::optional<int> H264SlicePpsId(const uint8_t* nal, size_t size);
// The slice header up to the picture order count fields, read with the sets the slice names.
std::optional<H264SliceHeader> ParseH264SliceHeader(const uint8_t* nal, size_t size, const H264Sps& sps,
                                                    const H264Pps& pps);

// Picture order count of successive pictures in decoding order (types 0, 1 and 2). Counts restart at each
// IDR picture. Memory-management operation 5 is not looked for: a stream that uses it gets counts that go on
// from the pictures before, which keeps their order only approximately.
class H264PocCounter {
  public:
    // The count of the picture (frame, or the field's own) that this slice header starts.
    int Next(const H264SliceHeader& slice, const H264Sps& sps);
    void Reset() { *this = H264PocCounter(); }

  private:
    int prevPocMsb_ = 0;
    int prevPocLsb_ = 0;
    int prevFrameNum_ = 0;
    int prevFrameNumOffset_ = 0;
};
