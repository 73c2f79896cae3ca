/*
 * Renders a numbered test pattern into a JPEG and cuts JPEG bytes into the datagram layouts of two
 * camera families. EncodeTestJpeg fills planar 4:2:0 buffers with DrawTestPattern and compresses
 * them with TurboJPEG. Its output can go to PacketizeFamily8, which cuts fixed 1442-byte pieces
 * under an 8-byte header, or to PacketizeFamily6, which cuts payloads of up to 1430 bytes under a
 * 20-byte RTP-style header. The two packetizers share no state; for family 6 the caller carries
 * the sequence counter from one frame to the next.
 */
#include "camsim/Packetize.h"

#include "camsim/TestPattern.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace camsim {
namespace {

// Lets unique_ptr release the compressor handle with tjDestroy on every return path of
// EncodeTestJpeg.
struct TjDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
// TurboJPEG allocates the compressed buffer itself, so it has to go back through tjFree rather
// than delete.
struct TjBufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

// Writes the low `bytes` bytes of value, most significant first. For example, value 0x1234 with
// bytes 2 gives out[0] = 0x12 and out[1] = 0x34; any higher bytes are dropped.
void PutBigEndian(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

} // namespace

std::vector<uint8_t> EncodeTestJpeg(int width, int height, uint32_t frameNumber, int quality)
{
    // Even sizes are needed because the chroma planes are half width and half height, and
    // lumaBytes / 4 equals (width/2)*(height/2) only then. For example, 640x480 gives 307200 luma
    // bytes plus two chroma planes of 76800 each, 460800 in all.
    if (width < kPatternMinWidth || height < kPatternMinHeight || width % 2 != 0 || height % 2 != 0)
        return {};
    const size_t lumaBytes = static_cast<size_t>(width) * height;
    const size_t chromaBytes = lumaBytes / 4;
    std::vector<uint8_t> planes(lumaBytes + 2 * chromaBytes);
    uint8_t* y = planes.data();
    uint8_t* u = y + lumaBytes;
    uint8_t* v = u + chromaBytes;
    DrawTestPattern(y, width, u, width / 2, v, width / 2, width, height, frameNumber);

    std::unique_ptr<void, TjDeleter> compressor(tjInitCompress());
    if (!compressor)
        return {};
    const unsigned char* sources[3] = {y, u, v};
    const int strides[3] = {width, width / 2, width / 2};
    unsigned char* output = nullptr;
    unsigned long outputBytes = 0;
    // output starts as nullptr so TurboJPEG allocates a buffer of the size it needs. quality is
    // clamped, so 0 becomes 1 and 150 becomes 100.
    const int result = tjCompressFromYUVPlanes(compressor.get(), sources, width, strides, height, TJSAMP_420,
                                               &output, &outputBytes, std::clamp(quality, 1, 100), 0);
    // Ownership is taken before result is checked, so a buffer is freed even when compression
    // fails.
    std::unique_ptr<unsigned char, TjBufferDeleter> owned(output);
    if (result != 0 || output == nullptr)
        return {};
    return std::vector<uint8_t>(output, output + outputBytes);
}

std::vector<std::vector<uint8_t>> PacketizeFamily8(const std::vector<uint8_t>& jpeg, uint16_t frameId,
                                                   bool shortLast)
{
    // Ceiling division. A 3000-byte JPEG gives (3000+1441)/1442 = 3 pieces, the last holding 116
    // bytes. An empty JPEG gives 0, and anything over 72100 bytes gives more than 50; both return
    // no datagrams.
    const size_t pieces = (jpeg.size() + kFamily8PieceBytes - 1) / kFamily8PieceBytes;
    if (pieces == 0 || pieces > kFamily8MaxPieces)
        return {};
    std::vector<std::vector<uint8_t>> datagrams;
    datagrams.reserve(pieces);
    for (size_t index = 0; index < pieces; ++index) {
        // Zero-filled, so bytes 4-7 and the padding after a short last piece stay zero.
        std::vector<uint8_t> datagram(kFamily8HeaderBytes + kFamily8PieceBytes, 0);
        datagram[0] = static_cast<uint8_t>(frameId & 0xFF);
        datagram[1] = static_cast<uint8_t>(frameId >> 8);
        // pieces is at most 50 here and index is below it, so each fits in one byte.
        datagram[2] = static_cast<uint8_t>(pieces);
        datagram[3] = static_cast<uint8_t>(index);
        const size_t begin = index * kFamily8PieceBytes;
        const size_t end = std::min(jpeg.size(), begin + kFamily8PieceBytes);
        std::copy(jpeg.begin() + static_cast<ptrdiff_t>(begin), jpeg.begin() + static_cast<ptrdiff_t>(end),
                  datagram.begin() + kFamily8HeaderBytes);
        // Only the last piece can be shorter than kFamily8PieceBytes, so only that datagram
        // actually shrinks.
        if (shortLast)
            datagram.resize(kFamily8HeaderBytes + (end - begin));
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

std::vector<std::vector<uint8_t>> PacketizeFamily6(const std::vector<uint8_t>& jpeg, uint16_t& sequence,
                                                   uint32_t frameNumber)
{
    std::vector<std::vector<uint8_t>> datagrams;
    // An empty JPEG yields no datagrams and leaves sequence unchanged.
    for (size_t begin = 0; begin < jpeg.size(); begin += kFamily6MaxPayloadBytes) {
        const size_t end = std::min(jpeg.size(), begin + kFamily6MaxPayloadBytes);
        std::vector<uint8_t> datagram(kFamily6HeaderBytes + (end - begin), 0);
        datagram[0] = 0x80;
        // The marker bit is set only on the datagram whose payload reaches the JPEG's end.
        datagram[1] = static_cast<uint8_t>((end == jpeg.size() ? 0x80 : 0x00) | 26);
        PutBigEndian(&datagram[2], sequence, 2);
        PutBigEndian(&datagram[4], frameNumber, 4);
        PutBigEndian(&datagram[8], 0x56494E44u, 4);
        PutBigEndian(&datagram[12], static_cast<uint32_t>(begin), 4);
        std::copy(jpeg.begin() + static_cast<ptrdiff_t>(begin), jpeg.begin() + static_cast<ptrdiff_t>(end),
                  datagram.begin() + kFamily6HeaderBytes);
        datagrams.push_back(std::move(datagram));
        // sequence is uint16_t, so 65535 wraps to 0.
        ++sequence;
    }
    return datagrams;
}

} // namespace camsim
