#pragma once

#include "video/PictureRefusal.h"

#include <cstdint>
#include <string>

class FramePipeline;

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
    uint64_t awaitingKey = 0; // H.264 units passed while the decoder waited for a key unit
    uint64_t arrived = 0;     // whole pictures (units) that reached the pipeline, shown or not
    uint64_t bytes = 0;       // bytes of an H.264 stream, in units or not
};
StreamCounts StreamCountsOf(const FramePipeline& pipeline);

// What kept every picture off the screen over a stretch.
enum class Trouble {
    None,           // a picture was shown, or nothing came at all
    Refused,        // pictures came that could not be shown
    AwaitingKey,    // units came, but none yet that a decoder can start from
    NoPictureInData // bytes came, but no picture in them
};
Trouble TroubleSince(const StreamCounts& from, const StreamCounts& to);
// The sentence for trouble (empty for None); newest is the newest refusal.
std::string TroubleText(Trouble trouble, const std::string& camera, PictureRefusal newest);

// Watches a stream once a second and says what keeps its pictures off the screen. A stream is called too
// fast only after it ran ahead of the pace for kSecondsAhead seconds in a row, so that a camera's backlog
// after a moment out of range is not taken for junk; a stream is said to wait for its key picture, or to
// hold no picture, only after kSecondsWaiting seconds in a row, so that a camera's first second is not.
class PictureTroubleWatch {
  public:
    static constexpr int kSecondsAhead = 3;
    static constexpr int kSecondsWaiting = 2;

    // From a stream's start, with the pipeline's counts then.
    void Reset(const StreamCounts& now);
    // Once a second: the sentence for the second that ended, or empty when nothing is wrong.
    std::string Tick(const std::string& camera, const StreamCounts& now, PictureRefusal newest);

  private:
    StreamCounts last_;
    int secondsAhead_ = 0;
    int secondsWaiting_ = 0;
};
