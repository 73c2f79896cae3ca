#pragma once

#include "camera/receivers/FrameSink.h"

#include <cstdint>
#include <memory>

// Family 9: a TCP byte stream of JPEG images, possibly with other bytes between them. Chunks of any size
// accumulate (up to 512000 bytes); every image is cut out as soon as it is whole, from the first FF D8 to
// the first FF D9 after it, and handed off. Bytes before an image go with it; the rest waits for more.
// The images cut do not depend on how the stream is chunked.
class JpegStreamCutter {
  public:
    static constexpr int kAccumulationBytes = 512000;

    explicit JpegStreamCutter(FrameSink sink);
    void Push(const uint8_t* chunk, int n); // one received chunk, of any size
    void Reset();

    int fill() const { return fill_; }
    static int FrameCapacity();

  private:
    // First index i >= from with bytes i, i + 1 equal to FF, second; -1 if none below fill_ - 1.
    int Find(uint8_t second, int from) const;
    void CutImages();
    void MoveRestToFront();

    FrameSink sink_;
    std::unique_ptr<uint8_t[]> accumulation_;
    std::unique_ptr<uint8_t[]> frame_; // the cut image, with room for the decoder's padding
    int fill_ = 0;
    int begin_ = 0; // bytes before this went with an image already cut
    // Markers never move while bytes are only appended, so each search resumes where the last stopped;
    // the end search begins two bytes after the start marker.
    int start_ = -1;
    int startSearched_ = 0;
    int endSearched_ = 0;
};
