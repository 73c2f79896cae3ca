#pragma once

#include <cstdint>
#include <optional>

// Counts the frames missing between frames handed off in a row, from their numbers: a gap of a few
// frames is loss; a jump further ahead or back is a restarted or forged numbering and counts nothing.
class LostFrames {
  public:
    // About a second of frames: a longer gap is the camera gone, or a numbering that is not its own.
    static constexpr int64_t kLongestGap = 25;

    // ahead: how far the handed-off frame lies past the previous one, in the numbering's serial order.
    void HandedOff(int64_t ahead)
    {
        if (seenOne_ && ahead > 1 && ahead <= kLongestGap)
            count_ += static_cast<uint64_t>(ahead - 1);
        seenOne_ = true;
    }
    void Forget() { seenOne_ = false; }
    uint64_t count() const { return count_; }

  private:
    bool seenOne_ = false;
    uint64_t count_ = 0;
};
