#pragma once

#include "video/PictureRefusal.h"

#include <cstdint>
#include <string>

// What stands between a camera that sends and a picture on the screen, in plain words for the window and
// vindrel-capture alike; each starts in lower case, for the program to set in its own sentence.

// Pictures arrive but none can be shown: "pictures from the family 9 camera at 192.168.31.1 are 8192x8192,
// larger than the 4096x4096 that can be shown". camera as TellCamera gives it.
std::string RefusedPicturesText(const std::string& camera, PictureRefusal refusal);

// A stream faster than any camera's, held to the pace (so it cannot be a camera's video).
std::string TooFastText(const std::string& camera);

// How the stream fared over one stretch of time, from the pipeline's counts at its start and end.
struct StreamCounts {
    uint64_t delivered = 0;
    uint64_t refused = 0;
    uint64_t beyondPace = 0;
};

// Pictures refused and none shown from `from` to `to`: why, else empty.
std::string RefusedSinceText(const std::string& camera, const StreamCounts& from, const StreamCounts& to,
                             PictureRefusal newest);

// Watches a stream once a second and says what keeps its pictures off the screen. A stream is called too
// fast only after it ran ahead of the pace for kSecondsAhead seconds in a row, so that a camera's backlog
// after a moment out of range is not taken for junk.
class PictureTroubleWatch {
  public:
    static constexpr int kSecondsAhead = 3;

    // From a stream's start, with the pipeline's counts then.
    void Reset(const StreamCounts& now);
    // Once a second: the sentence for the second that ended, or empty when nothing is wrong.
    std::string Tick(const std::string& camera, const StreamCounts& now, PictureRefusal newest);

  private:
    StreamCounts last_;
    int secondsAhead_ = 0;
};
