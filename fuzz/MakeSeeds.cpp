// Writes seed inputs for the fuzz targets, made with the camera simulator's encoders and packetizers.
//   fuzz_make_seeds DIR   ->   DIR/<target>/<seed>
#include "FuzzInput.h"
#include "camsim/H264Encoder.h"
#include "camsim/Packetize.h"
#include "camsim/TestPattern.h"

#include <turbojpeg.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;
using Pieces = std::vector<Bytes>;
namespace fs = std::filesystem;

// Creates DIR/target if needed, then writes the bytes unchanged to DIR/target/name, replacing any
// file already there.
void Write(const fs::path& dir, const std::string& target, const std::string& name, const Bytes& bytes)
{
    fs::create_directories(dir / target);
    std::ofstream out(dir / target / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Cuts the stream into consecutive pieces of chunkSize bytes, with only the last one shorter: 2500
// bytes at 1000 give 1000, 1000 and 500; an empty stream gives no pieces.
Pieces Chunk(const Bytes& stream, size_t chunkSize)
{
    Pieces chunks;
    for (size_t at = 0; at < stream.size(); at += chunkSize)
        chunks.emplace_back(stream.begin() + static_cast<long>(at),
                            stream.begin() + static_cast<long>(std::min(stream.size(), at + chunkSize)));
    return chunks;
}

// Moves every third datagram two places later and repeats every fifth, as a lossy Wi-Fi link would.
Pieces Disorder(Pieces datagrams)
{
    // Only whole groups of three are swapped, and a tail of one or two stays in place. For
    // datagrams 0 to 6 the result is 2 1 0 5 4 4 3 6: datagram 4, now at index 4, is the one sent
    // twice.
    for (size_t i = 0; i + 2 < datagrams.size(); i += 3)
        std::swap(datagrams[i], datagrams[i + 2]);
    Pieces out;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        out.push_back(datagrams[i]);
        if (i % 5 == 4)
            out.push_back(datagrams[i]);
    }
    return out;
}

// Returns an empty stream when the encoder will not open, and main checks for that. Otherwise it
// returns the encoded units of all frames back to back.
Bytes H264Stream(int frames)
{
    constexpr int kWidth = 64, kHeight = 48;
    camsim::H264Encoder encoder;
    if (!encoder.Open(kWidth, kHeight, 25))
        return {};
    // Holds one 4:2:0 picture: Y is 64 by 48, or 3072 bytes, and U and V are 768 bytes each, 4608
    // bytes in all.
    Bytes planes(kWidth * kHeight * 3 / 2);
    uint8_t* y = planes.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    Bytes stream;
    for (int i = 0; i < frames; ++i) {
        // Passing the frame index makes each frame's pattern differ, and only the first Encode
        // call is passed true.
        camsim::DrawTestPattern(y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight, static_cast<uint32_t>(i));
        const Bytes unit = encoder.Encode(y, u, v, i == 0);
        stream.insert(stream.end(), unit.begin(), unit.end());
    }
    return stream;
}

// The picture of jpeg again in every subsampling libjpeg-turbo writes, progressive, and at an odd size
// that is no multiple of any block.
std::vector<std::pair<std::string, Bytes>> TurboJpegVariants(const Bytes& jpeg)
{
    // The deleter frees both libjpeg-turbo handles on every return below, the early failures
    // included.
    struct TjDeleter {
        void operator()(void* handle) const { tjDestroy(handle); }
    };
    std::unique_ptr<void, TjDeleter> decompressor(tjInitDecompress());
    std::unique_ptr<void, TjDeleter> compressor(tjInitCompress());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // If the header cannot be read, no variant is returned, and main counts anything other than
    // seven as a failure.
    if (!decompressor || !compressor ||
        tjDecompressHeader3(decompressor.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                            &colourspace) != 0)
        return {};
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    if (tjDecompress2(decompressor.get(), jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) != 0)
        return {};
    struct Variant {
        const char* name;
        int subsampling;
        int flags;
        int width, height;
    };
    // odd_size reads the same RGB buffer with the full row pitch of width * 3, so it keeps the
    // top-left corner; from 160 by 120 it gives 157 by 115.
    const Variant variants[] = {
        {"s444", TJSAMP_444, 0, width, height},          {"s422", TJSAMP_422, 0, width, height},
        {"s440", TJSAMP_440, 0, width, height},          {"s411", TJSAMP_411, 0, width, height},
        {"grey", TJSAMP_GRAY, 0, width, height},         {"progressive", TJSAMP_420, TJFLAG_PROGRESSIVE, width, height},
        {"odd_size", TJSAMP_420, 0, width - 3, height - 5},
    };
    std::vector<std::pair<std::string, Bytes>> out;
    for (const Variant& v : variants) {
        unsigned char* output = nullptr;
        unsigned long outputBytes = 0;
        const int result = tjCompress2(compressor.get(), rgb.data(), v.width, width * 3, v.height, TJPF_RGB, &output,
                                       &outputBytes, v.subsampling, 80, v.flags);
        // A variant that fails is reported and left out, so the count falls below seven. The
        // output buffer is freed in both cases, once it has been copied into Bytes.
        if (result == 0 && output != nullptr)
            out.emplace_back(v.name, Bytes(output, output + outputBytes));
        else
            std::fprintf(stderr, "fuzz_make_seeds: %s: %s\n", v.name, tjGetErrorStr2(compressor.get()));
        tjFree(output);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    // Anything other than exactly one directory argument ends with the usage text and exit status
    // 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const fs::path dir = argv[1];
    std::vector<Bytes> jpegs;
    // Three small 64 by 48 pictures, each made with a different frame value and with 50, 60 and 70
    // as the last argument, then one larger 160 by 120.
    for (uint32_t frame = 0; frame < 3; ++frame)
        jpegs.push_back(camsim::EncodeTestJpeg(64, 48, frame, 50 + 10 * static_cast<int>(frame)));
    jpegs.push_back(camsim::EncodeTestJpeg(160, 120, 7, 75));
    // This check comes before anything is written, so a failure leaves no partial seed set.
    for (const Bytes& jpeg : jpegs) {
        if (jpeg.empty()) {
            std::fprintf(stderr, "fuzz_make_seeds: the test JPEG could not be made\n");
            return 1;
        }
    }

    for (size_t i = 0; i < jpegs.size(); ++i) {
        Write(dir, "fuzz_decode_frame", "jpeg" + std::to_string(i), jpegs[i]);
        Write(dir, "fuzz_turbo_jpeg_decode", "jpeg" + std::to_string(i), jpegs[i]);
        Write(dir, "fuzz_rtp_jpeg_fit", "jpeg" + std::to_string(i), jpegs[i]);
    }
    // The variants are made from the 160 by 120 picture.
    const auto variants = TurboJpegVariants(jpegs.back());
    if (variants.size() != 7) {
        std::fprintf(stderr, "fuzz_make_seeds: libjpeg-turbo could not make the variants\n");
        return 1;
    }
    for (const auto& [name, bytes] : variants) {
        Write(dir, "fuzz_turbo_jpeg_decode", name, bytes);
        Write(dir, "fuzz_rtp_jpeg_fit", name, bytes);
    }

    Pieces family8, family6;
    uint16_t sequence = 65533; // frames that wrap the sequence number
    // The frame ids 65534 + i, taken as uint16_t, run 65534, 65535, 0, 1, so they wrap.
    for (size_t i = 0; i < jpegs.size(); ++i) {
        for (Bytes& datagram : camsim::PacketizeFamily8(jpegs[i], static_cast<uint16_t>(65534 + i)))
            family8.push_back(std::move(datagram));
        for (Bytes& datagram : camsim::PacketizeFamily6(jpegs[i], sequence, static_cast<uint32_t>(i + 1)))
            family6.push_back(std::move(datagram));
    }
    Write(dir, "fuzz_fragment_assembler", "in_order", JoinWithTag(family8));
    Write(dir, "fuzz_fragment_assembler", "disordered", JoinWithTag(Disorder(family8)));
    Write(dir, "fuzz_packet_list_assembler", "in_order", JoinWithTag(family6));
    Write(dir, "fuzz_packet_list_assembler", "disordered", JoinWithTag(Disorder(family6)));
    // The camera restarts its frame numbers a little behind where they were.
    Pieces restarted = family6;
    // These reuse the same pictures with frame numbers 0 to 3, after 1 to 4. Frame 0 therefore
    // lies 4 behind frame 4, one more than the 3 that the packet-list target's Late() treats as
    // late.
    for (size_t i = 0; i < jpegs.size(); ++i) {
        for (Bytes& datagram : camsim::PacketizeFamily6(jpegs[i], sequence, static_cast<uint32_t>(i)))
            restarted.push_back(std::move(datagram));
    }
    Write(dir, "fuzz_packet_list_assembler", "restarted", JoinWithTag(restarted));

    Bytes stream;
    // Puts multipart-style header text before each JPEG, so the cutter always has bytes to skip
    // before an FF D8.
    const std::string junk = "--frame\r\nContent-Type: image/jpeg\r\n\r\n";
    for (const Bytes& jpeg : jpegs) {
        stream.insert(stream.end(), junk.begin(), junk.end());
        stream.insert(stream.end(), jpeg.begin(), jpeg.end());
    }
    Write(dir, "fuzz_jpeg_stream_cutter", "chunks_1000", JoinWithTag(Chunk(stream, 1000)));
    // With 97-byte chunks the chunk ends fall at many different offsets from the JPEG markers.
    Write(dir, "fuzz_jpeg_stream_cutter", "chunks_97", JoinWithTag(Chunk(stream, 97)));
    Write(dir, "fuzz_jpeg_stream_cutter", "one_chunk", stream);
    // The model ignores an FF D9 while no FF D8 has started an image, so the stray pair stays in
    // the accumulation and the images after it must still come out whole.
    Bytes stray = {0x20, 0xFF, 0xD9};
    stray.insert(stray.end(), stream.begin(), stream.end());
    Write(dir, "fuzz_jpeg_stream_cutter", "stray_end_marker", JoinWithTag(Chunk(stray, 1000)));
    // An end marker ahead of every start marker. The leading FF makes the target repeat each chunk 128
    // times, so the 4000 bytes before the image also fill the accumulation to its limit.
    Bytes endFirst = {0xFF, 0xD9};
    // The 4000 bytes form four 1000-byte chunks. Pushed 128 times each, they add up to 512000
    // bytes, exactly the limit, so the first JPEG byte finds the accumulation full.
    endFirst.resize(4000, 0x20);
    endFirst.insert(endFirst.end(), jpegs[0].begin(), jpegs[0].end());
    Write(dir, "fuzz_jpeg_stream_cutter", "end_before_start", JoinWithTag(Chunk(endFirst, 1000)));

    const Bytes h264 = H264Stream(6);
    if (h264.empty()) {
        std::fprintf(stderr, "fuzz_make_seeds: the H.264 encoder could not be opened\n");
        return 1;
    }
    Write(dir, "fuzz_h264_chunk_splitter", "chunks_1000", JoinWithTag(Chunk(h264, 1000)));
    // With 4-byte chunks, the 3- and 4-byte start codes are split across chunk ends.
    Write(dir, "fuzz_h264_chunk_splitter", "chunks_3_and_4", JoinWithTag(Chunk(h264, 4)));
    // As access units, and as the NAL units one by one (each without its start code).
    Write(dir, "fuzz_h264_stream_state", "whole", h264);
    std::vector<Bytes> nals;
    // Each NAL runs from after a 00 00 01 up to the next 00 00 00 or 00 00 01. At a 4-byte start
    // code at p, end stops at p, so its first zero stays out of the unit before it.
    for (size_t i = 0; i + 3 < h264.size(); ++i) {
        if (h264[i] == 0 && h264[i + 1] == 0 && h264[i + 2] == 1) {
            size_t end = i + 3;
            while (end + 2 < h264.size() && !(h264[end] == 0 && h264[end + 1] == 0 && h264[end + 2] <= 1))
                ++end;
            nals.emplace_back(h264.begin() + static_cast<std::ptrdiff_t>(i + 3),
                              h264.begin() + static_cast<std::ptrdiff_t>(end));
            // Setting i to end - 1 makes the scan resume at end, where 00 00 01 is found at p or p
            // + 1.
            i = end - 1;
        }
    }
    Write(dir, "fuzz_h264_stream_state", "nal_units", JoinWithTag(nals));
    return 0;
}
