/*
 * Walks a JPEG's marker segments from its start to its first scan. It keeps only the frame header,
 * each quantisation table's precision, whether each Huffman slot holds a standard table, and the
 * scan's parameters. SamplesFit judges whether the samples and quantisation can be carried, and
 * CodingFits whether the coding already matches the receiver's made-up header. Any parse failure
 * counts as Reencode.
 */
#include "video/RtpJpegFit.h"

#include <algorithm>
#include <array>
#include <optional>

namespace {

// The standard Huffman tables of JPEG Annex K.3: code counts by length (1 to 16 bits), then the values.
struct HuffmanTable {
    std::array<uint8_t, 16> counts;
    const uint8_t* values;
    size_t valueCount;
};

constexpr uint8_t kDcValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

constexpr uint8_t kAcLumaValues[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr uint8_t kAcChromaValues[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr HuffmanTable kDcLuma{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcValues, sizeof kDcValues};
constexpr HuffmanTable kDcChroma{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcValues, sizeof kDcValues};
constexpr HuffmanTable kAcLuma{
    {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kAcLumaValues, sizeof kAcLumaValues};
constexpr HuffmanTable kAcChroma{
    {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kAcChromaValues, sizeof kAcChromaValues};

// What a Huffman table slot holds when the scan starts.
enum class Huffman { Unset, StandardLuma, StandardChroma, Other };

struct Component {
    uint8_t id = 0;
    uint8_t h = 0, v = 0; // sampling factors
    uint8_t quant = 0;    // quantisation table slot
};

struct ScanComponent {
    uint8_t id = 0;
    uint8_t tables = 0; // DC << 4 | AC Huffman table slots
};

// The header as far as the fit depends on it.
struct Header {
    // This stays 0 until a start-of-frame is read. ReadFrame refuses a second one, and ReadHeader
    // refuses a scan before the first.
    uint8_t frameMarker = 0; // SOF0 to SOF15
    int precision = 0;
    int width = 0;
    int height = 0;
    int componentCount = 0;
    // Only the first three components, and likewise three scan entries, are kept; SamplesFit
    // refuses any other count.
    std::array<Component, 3> components{};
    // Indexed by slot. A slot that a component names but no table defined stays -1 and fails
    // SamplesFit.
    std::array<int, 4> quantPrecision{-1, -1, -1, -1}; // -1: not given; 0: 8-bit; 1: 16-bit
    // These start as Unset; a later table in the same slot replaces the earlier one's
    // classification.
    std::array<Huffman, 4> dc{};
    std::array<Huffman, 4> ac{};
    int scanCount = 0; // components in the first scan
    std::array<ScanComponent, 3> scan{};
    int spectralStart = 0, spectralEnd = 0, approximation = 0;
};

// counts must point to 16 bytes and values to valueCount bytes; all three parts must match.
bool Same(const uint8_t* counts, const uint8_t* values, size_t valueCount, const HuffmanTable& table)
{
    return std::equal(table.counts.begin(), table.counts.end(), counts) && valueCount == table.valueCount &&
           std::equal(values, values + valueCount, table.values);
}

bool ReadQuantTables(const uint8_t* p, size_t n, Header& h)
{
    // A segment may hold several tables, each a precision-and-slot byte followed by 64 entries of
    // 1 or 2 bytes: 65 or 129 bytes. Example: two 8-bit tables fill exactly 130 bytes, and a
    // trailing partial table fails.
    while (n > 0) {
        const int precision = p[0] >> 4;
        const int slot = p[0] & 15;
        const size_t length = 1 + 64 * static_cast<size_t>(precision + 1);
        if (precision > 1 || slot > 3 || n < length)
            return false;
        h.quantPrecision[static_cast<size_t>(slot)] = precision;
        p += length;
        n -= length;
    }
    return true;
}

bool ReadHuffmanTables(const uint8_t* p, size_t n, Header& h)
{
    // Each table is a class-and-slot byte, 16 counts, then as many values as the counts sum to.
    // The sum is checked against what is left before any value is read.
    while (n > 0) {
        const int kind = p[0] >> 4; // 0 DC, 1 AC
        const size_t slot = p[0] & 15;
        if (kind > 1 || slot > 3 || n < 17)
            return false;
        size_t valueCount = 0;
        for (int i = 1; i <= 16; ++i)
            valueCount += p[i];
        if (n < 17 + valueCount)
            return false;
        const uint8_t* counts = p + 1;
        const uint8_t* values = p + 17;
        // A table is compared with both standard tables of its class, whatever its slot;
        // CodingFits checks the slot against the role.
        if (kind == 0)
            h.dc[slot] = Same(counts, values, valueCount, kDcLuma)     ? Huffman::StandardLuma
                         : Same(counts, values, valueCount, kDcChroma) ? Huffman::StandardChroma
                                                                       : Huffman::Other;
        else
            h.ac[slot] = Same(counts, values, valueCount, kAcLuma)     ? Huffman::StandardLuma
                         : Same(counts, values, valueCount, kAcChroma) ? Huffman::StandardChroma
                                                                       : Huffman::Other;
        p += 17 + valueCount;
        n -= 17 + valueCount;
    }
    return true;
}

bool ReadFrame(uint8_t marker, const uint8_t* p, size_t n, Header& h)
{
    // The six fixed bytes are precision, big-endian height and width, and the component count.
    if (h.frameMarker != 0 || n < 6)
        return false;
    h.frameMarker = marker;
    h.precision = p[0];
    h.height = p[1] << 8 | p[2];
    h.width = p[3] << 8 | p[4];
    h.componentCount = p[5];
    // The segment must end exactly after the component list; three components need 15 bytes.
    if (n != 6 + 3 * static_cast<size_t>(h.componentCount))
        return false;
    for (size_t i = 0; i < h.components.size() && i < static_cast<size_t>(h.componentCount); ++i) {
        const uint8_t* c = p + 6 + 3 * i;
        h.components[i] = {c[0], static_cast<uint8_t>(c[1] >> 4), static_cast<uint8_t>(c[1] & 15), c[2]};
    }
    return true;
}

bool ReadScan(const uint8_t* p, size_t n, Header& h)
{
    if (n < 1)
        return false;
    h.scanCount = p[0];
    // The layout is the count, two bytes per component, then spectral start, end and
    // approximation. A three-component scan is exactly 10 bytes, so tail is always inside the
    // segment.
    if (n != 1 + 2 * static_cast<size_t>(h.scanCount) + 3)
        return false;
    for (size_t i = 0; i < h.scan.size() && i < static_cast<size_t>(h.scanCount); ++i)
        h.scan[i] = {p[1 + 2 * i], p[2 + 2 * i]};
    const uint8_t* tail = p + 1 + 2 * h.scanCount;
    h.spectralStart = tail[0];
    h.spectralEnd = tail[1];
    h.approximation = tail[2];
    return true;
}

// The header up to and with the first scan's, or nothing when the bytes do not hold a readable one.
std::optional<Header> ReadHeader(const uint8_t* data, size_t size)
{
    // Four bytes is the least that holds the start-of-image marker and one more marker.
    if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    Header h;
    size_t at = 2;
    while (at + 2 <= size) {
        if (data[at] != 0xFF)
            return std::nullopt;
        const uint8_t marker = data[at + 1];
        // A run of fill bytes is stepped over one at a time, so the last of them becomes the
        // marker's prefix.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // Markers without a length (SOI, EOI, RSTn, TEM) have no place before the scan.
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7) || marker <= 0x01)
            return std::nullopt;
        if (at + 4 > size)
            return std::nullopt;
        // The length counts its own two bytes. The segment must end inside the data, so no read
        // goes past size.
        const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
        if (length < 2 || length > size - at - 2)
            return std::nullopt;
        const uint8_t* p = data + at + 4;
        const size_t n = length - 2;
        bool read = true;
        // Segments not named here, such as application data, comments and arithmetic conditioning
        // (0xCC), are skipped unread. 0xC4 lies within 0xC0 to 0xCF but is taken as Huffman tables
        // first.
        if (marker == 0xDB)
            read = ReadQuantTables(p, n, h);
        else if (marker == 0xC4)
            read = ReadHuffmanTables(p, n, h);
        else if (marker == 0xDD) // the restart interval, which the payloader passes on
            read = n == 2;
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC)
            read = ReadFrame(marker, p, n, h);
        else if (marker == 0xDA)
            return h.frameMarker != 0 && ReadScan(p, n, h) ? std::optional<Header>(h) : std::nullopt;
        if (!read)
            return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

// The samples and their quantisation are what RTP/JPEG carries, whatever their entropy coding.
bool SamplesFit(const Header& h)
{
    // Huffman or arithmetic, sequential or progressive; not lossless nor hierarchical.
    const uint8_t m = h.frameMarker;
    // 0xC0 is baseline, 0xC1 and 0xC9 extended sequential, and 0xC2 and 0xCA progressive.
    // Precision is checked next, because extended modes also allow 12 bits.
    if (m != 0xC0 && m != 0xC1 && m != 0xC2 && m != 0xC9 && m != 0xCA)
        return false;
    if (h.precision != 8 || h.componentCount != 3)
        return false;
    if (h.width < 1 || h.height < 1 || h.width > kRtpJpegMaxSide || h.height > kRtpJpegMaxSide)
        return false;
    const Component& y = h.components[0];
    const Component& cb = h.components[1];
    const Component& cr = h.components[2];
    // Luma 2x2 is 4:2:0 and luma 2x1 is 4:2:2, the two types RTP/JPEG names.
    if (y.h != 2 || (y.v != 2 && y.v != 1) || cb.h != 1 || cb.v != 1 || cr.h != 1 || cr.v != 1)
        return false;
    // The payloader takes the components in the order of their ids, as luma, then chroma.
    if (y.id >= cb.id || cb.id >= cr.id)
        return false;
    // Slots above 3 are refused before they index quantPrecision.
    if (cb.quant != cr.quant || y.quant > 3 || cb.quant > 3)
        return false;
    // Both -1 (a table never given) and 1 (a 16-bit table) fail here.
    return h.quantPrecision[y.quant] == 0 && h.quantPrecision[cb.quant] == 0;
}

// Coded as the receiver's made-up header says.
bool CodingFits(const Header& h)
{
    // Only baseline matches the receiver's header; other accepted frame types become Recode.
    if (h.frameMarker != 0xC0)
        return false;
    // The scan must be one interleaved scan of all three components over the full spectrum 0 to
    // 63, without successive approximation.
    if (h.scanCount != 3 || h.spectralStart != 0 || h.spectralEnd != 63 || h.approximation != 0)
        return false;
    // The scan lists the components in frame order, with luma on DC and AC slot 0 and both chroma
    // components on slot 1.
    for (size_t i = 0; i < 3; ++i)
        if (h.scan[i].id != h.components[i].id || h.scan[i].tables != (i == 0 ? 0x00 : 0x11))
            return false;
    // An unset slot counts as standard. Slots 2 and 3 are not checked, because the scan already
    // uses only slots 0 and 1.
    const auto standard = [](Huffman slot, Huffman expected) { return slot == Huffman::Unset || slot == expected; };
    return standard(h.dc[0], Huffman::StandardLuma) && standard(h.ac[0], Huffman::StandardLuma) &&
           standard(h.dc[1], Huffman::StandardChroma) && standard(h.ac[1], Huffman::StandardChroma);
}

} // namespace

RtpJpegFit RtpJpegFitOf(const uint8_t* data, size_t size)
{
    const std::optional<Header> header = ReadHeader(data, size);
    // An unreadable header is treated like any unfit picture: only a new encode is sure to fit.
    if (!header || !SamplesFit(*header))
        return RtpJpegFit::Reencode;
    return CodingFits(*header) ? RtpJpegFit::AsItIs : RtpJpegFit::Recode;
}
