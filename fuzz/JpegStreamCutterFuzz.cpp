#include "camera/receivers/JpegStreamCutter.h"
#include "FuzzInput.h"

#include <algorithm>
#include <cstring>

namespace {

using Bytes = std::vector<uint8_t>;

// The cutting rules done byte by byte, which is how the cutter must behave whatever the chunk sizes: an
// image starts at the first FF D8 of the accumulation and ends at the first FF D9 whose FF lies at least
// two bytes after it; it is cut as soon as its last byte arrives, together with the bytes before it. A
// byte that finds the accumulation full (512000 bytes, no image) empties it first.
struct ModelCutter {
    Bytes accumulation;
    std::vector<Bytes> images;
    long start = -1;

    void Push(const uint8_t* chunk, int n)
    {
        const uint8_t* end = chunk + n;
        while (chunk < end) {
            if (!accumulation.empty() && accumulation.back() == 0xFF) {
                PushByte(*chunk++);
                continue;
            }
            // Up to the next FF no byte follows an FF, so none can complete a marker: they go in at once
            // (up to the room left, so the byte after still finds the accumulation full).
            if (accumulation.size() == JpegStreamCutter::kAccumulationBytes) {
                accumulation.clear();
                start = -1;
            }
            const size_t limit =
                std::min(JpegStreamCutter::kAccumulationBytes - accumulation.size(), static_cast<size_t>(end - chunk));
            const void* ff = std::memchr(chunk, 0xFF, limit);
            const size_t take =
                ff == nullptr ? limit : static_cast<size_t>(static_cast<const uint8_t*>(ff) - chunk) + 1;
            accumulation.insert(accumulation.end(), chunk, chunk + take);
            chunk += take;
        }
    }

    void PushByte(uint8_t byte)
    {
        if (accumulation.size() == JpegStreamCutter::kAccumulationBytes) {
            accumulation.clear();
            start = -1;
        }
        accumulation.push_back(byte);
        const long last = static_cast<long>(accumulation.size()) - 1;
        if (last < 1 || accumulation[static_cast<size_t>(last - 1)] != 0xFF)
            return;
        if (start < 0 && byte == 0xD8) {
            start = last - 1;
        } else if (start >= 0 && byte == 0xD9 && last - 1 >= start + 2) {
            images.emplace_back(accumulation.begin() + start, accumulation.end());
            accumulation.clear();
            start = -1;
        }
    }
};

} // namespace

// Family 9: the cutter must hand off exactly what the byte-by-byte model cuts, chunk by chunk. The first
// input byte, when its low five bits are set, repeats every chunk 128 times so that inputs reach the
// 512000-byte limit; the other inputs stay quick.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int repeat = size > 0 && (data[0] & 31) == 31 ? 128 : 1;
    // One cutter for all inputs, reset to its fresh state each time, so its buffers are not remapped.
    static std::vector<Bytes> images;
    static JpegStreamCutter cutter([](uint8_t* image, int imageSize, int capacity) {
        FUZZ_CHECK(capacity >= imageSize + 64);
        images.emplace_back(image, image + imageSize);
        TouchPadding(image, imageSize, capacity);
    });
    cutter.Reset();
    images.clear();
    ModelCutter model;
    for (Piece& piece : SplitAtTag(data, size)) {
        for (int i = 0; i < repeat; ++i) {
            cutter.Push(piece.bytes.get(), piece.size);
            model.Push(piece.bytes.get(), piece.size);
            FUZZ_CHECK(images == model.images);
            images.clear();
            model.images.clear();
            FUZZ_CHECK(static_cast<size_t>(cutter.fill()) == model.accumulation.size());
            FUZZ_CHECK(cutter.fill() <= JpegStreamCutter::kAccumulationBytes);
        }
    }
    return 0;
}
