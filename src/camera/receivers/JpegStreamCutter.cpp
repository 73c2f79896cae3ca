#include "camera/receivers/JpegStreamCutter.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

int JpegStreamCutter::FrameCapacity()
{
    return kAccumulationBytes + AV_INPUT_BUFFER_PADDING_SIZE;
}

JpegStreamCutter::JpegStreamCutter(FrameSink sink)
    : sink_(std::move(sink)), accumulation_(std::make_unique_for_overwrite<uint8_t[]>(kAccumulationBytes)),
      frame_(std::make_unique_for_overwrite<uint8_t[]>(FrameCapacity()))
{}

void JpegStreamCutter::Reset()
{
    fill_ = 0;
    begin_ = 0;
    start_ = -1;
    startSearched_ = 0;
    endSearched_ = 0;
}

int JpegStreamCutter::Find(uint8_t second, int from) const
{
    const uint8_t* bytes = accumulation_.get();
    const int last = fill_ - 1; // the pair needs a byte after it
    while (from < last) {
        const void* ff = std::memchr(bytes + from, 0xFF, static_cast<size_t>(last - from));
        if (ff == nullptr)
            return -1;
        const int at = static_cast<int>(static_cast<const uint8_t*>(ff) - bytes);
        if (bytes[at + 1] == second)
            return at;
        from = at + 1;
    }
    return -1;
}

void JpegStreamCutter::Push(const uint8_t* chunk, int n)
{
    if (chunk == nullptr || n <= 0)
        return;
    // A chunk larger than the room left goes in by parts, so that images are cut the same whatever the
    // chunk size, and the accumulation never holds more than its 512000 bytes.
    while (n > 0) {
        if (fill_ == kAccumulationBytes) {
            // Full without a whole image in it: start over.
            Reset();
        }
        const int take = std::min(n, kAccumulationBytes - fill_);
        std::memcpy(accumulation_.get() + fill_, chunk, static_cast<size_t>(take));
        fill_ += take;
        chunk += take;
        n -= take;
        CutImages();
        MoveRestToFront();
    }
}

void JpegStreamCutter::CutImages()
{
    while (true) {
        if (start_ < 0) {
            start_ = Find(0xD8, startSearched_);
            if (start_ < 0) {
                startSearched_ = std::max(begin_, fill_ - 1);
                return;
            }
            endSearched_ = start_ + 2;
        }
        // The end marker is looked for after the start marker only: an FF D9 ahead of it (garbage, the tail
        // of a broken image) is dropped with the image instead of holding up all cutting until overflow.
        const int end = Find(0xD9, endSearched_);
        if (end < 0) {
            endSearched_ = std::max(endSearched_, fill_ - 1);
            return;
        }
        const int length = end - start_ + 2;
        std::memcpy(frame_.get(), accumulation_.get() + start_, static_cast<size_t>(length));
        begin_ = end + 2;
        start_ = -1;
        startSearched_ = begin_;
        sink_(frame_.get(), length, FrameCapacity());
    }
}

void JpegStreamCutter::MoveRestToFront()
{
    // Once per part, not once per image: a part full of small images costs no more than a copy of it.
    if (begin_ == 0)
        return;
    const int rest = fill_ - begin_;
    if (rest > 0)
        std::memmove(accumulation_.get(), accumulation_.get() + begin_, static_cast<size_t>(rest));
    fill_ = rest;
    if (start_ >= 0)
        start_ -= begin_;
    startSearched_ = std::max(0, startSearched_ - begin_);
    endSearched_ = std::max(0, endSearched_ - begin_);
    begin_ = 0;
}
