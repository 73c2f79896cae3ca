#pragma once

#include "capture/X264Handles.h"
#include "video/Picture.h"

#include <cstdint>
#include <vector>

// Pictures into an H.264 stream for players that take nothing else: x264 at zero latency (one access unit
// out for each picture in), constrained baseline for the widest reach, a key unit with its parameter sets
// every second. The encoder is made at the first picture and again whenever the size or range changes.
class LiveH264Encoder {
  public:
    // The access unit of picture in Annex B form; empty when x264 could not encode it.
    std::vector<uint8_t> Encode(const Picture& picture);

    static constexpr int kKeyInterval = 25;

  private:
    bool Open(int width, int height, ColorRange range);

    X264EncoderPtr encoder_;
    int width_ = 0;
    int height_ = 0;
    ColorRange range_ = ColorRange::Limited;
    int64_t pts_ = 0;
};
