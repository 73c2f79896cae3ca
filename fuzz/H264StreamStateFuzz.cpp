#include "video/H264StreamState.h"
#include "FuzzInput.h"

#include <cstring>

// Family 5, on the way into a recording: any access units (pieces), in any order, go through the reading of
// parameter sets, slice headers and picture order counts without a crash, a hang or a read past a unit, and
// what comes out keeps its promises.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    H264StreamState state;
    for (Piece& piece : SplitAtTag(data, size)) {
        // The parsers alone, on the piece as one NAL unit.
        if (piece.size > 0) {
            const std::optional<H264Sps> sps = ParseH264Sps(piece.bytes.get(), static_cast<size_t>(piece.size));
            FUZZ_CHECK(!sps ||
                       (sps->width > 0 && sps->height > 0 && sps->log2MaxFrameNum <= 16 && sps->log2MaxPocLsb <= 16));
            ParseH264Pps(piece.bytes.get(), static_cast<size_t>(piece.size));
        }
        AccessUnit unit;
        state.Look(piece.bytes.get(), piece.size, unit);
        // Only parameter sets are left out, and each unit kept gains at most a longer start code.
        FUZZ_CHECK(unit.bytes.size() <= static_cast<size_t>(piece.size) * 2 + 4);
        FUZZ_CHECK(!unit.key || (unit.sets && unit.width > 0 && unit.height > 0));
        FUZZ_CHECK(unit.reorder >= 0 && unit.reorder <= 16);
    }
    return 0;
}
