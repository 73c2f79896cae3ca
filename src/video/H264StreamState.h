#pragma once

#include "video/H264Syntax.h"
#include "video/CameraUnitQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// What a recording needs to know of each access unit of an H.264 stream, read from the stream itself: the
// parameter sets seen (kept for as long as the stream runs, so that sets sent once at its start still serve
// a recording begun later), the ones in effect, and each picture's size and picture order count.
// A parameter set takes effect only at a key unit whose slices use it: one that no picture uses, or that
// comes between key pictures, changes nothing. One thread.
class H264StreamState {
  public:
    // Fills unit's bytes (data without the parameter sets not in effect), key, width, height, poc, reorder
    // and, on a key unit, sets.
    void Look(const uint8_t* data, int size, AccessUnit& unit);

  private:
    struct Sps {
        std::vector<uint8_t> bytes;
        H264Sps parsed;
    };
    struct Pps {
        std::vector<uint8_t> bytes;
        H264Pps parsed;
    };
    // Takes the sets a key unit's first slice uses (and the other picture sets of that sequence set) into
    // effect; false when they are not known.
    bool Activate(int ppsId);
    bool InEffect(const uint8_t* nal, size_t size) const;

    std::map<int, Sps> seenSps_;
    std::map<int, Pps> seenPps_;
    std::map<int, Pps> activePps_;
    std::optional<Sps> activeSps_;
    std::shared_ptr<const H264ParameterSets> sets_;
    H264PocCounter poc_;
};
