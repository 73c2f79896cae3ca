// What RTP/JPEG can carry of a JPEG, and the lossless re-coding of one that differs from that only in its
// entropy coding: JPEGs made here by libjpeg-turbo with every coding a camera might choose.
#include "support/JpegFixtures.h"
#include "video/JpegRecoder.h"
#include "video/RtpJpegFit.h"

#include <gtest/gtest.h>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct Coding {
    int lumaH = 2, lumaV = 2; // chroma is 1x1
    bool grey = false;
    bool optimised = false; // Huffman tables of its own
    bool progressive = false;
    bool arithmetic = false;
    int restartRows = 0;
    int quality = 85;
    bool forceBaseline = true; // else a low quality takes 16-bit quantisation tables
    bool lumaIdLast = false;   // component ids 3, 2, 1
};

// A busy picture coded by libjpeg as asked.
Bytes Encode(int width, int height, const Coding& c)
{
    const Painter paint = ScenePainter(width, height);
    std::vector<JSAMPLE> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb p = paint(x, y);
            JSAMPLE* at = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            at[0] = p.r;
            at[1] = p.g;
            at[2] = p.b;
        }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    error.emit_message = [](j_common_ptr, int) {}; // warnings, such as that a low quality is not baseline
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    if (c.grey)
        jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    jpeg_set_quality(&cinfo, c.quality, c.forceBaseline ? TRUE : FALSE);
    cinfo.comp_info[0].h_samp_factor = c.lumaH;
    cinfo.comp_info[0].v_samp_factor = c.lumaV;
    cinfo.optimize_coding = c.optimised ? TRUE : FALSE;
    cinfo.arith_code = c.arithmetic ? TRUE : FALSE;
    cinfo.restart_in_rows = c.restartRows;
    if (c.lumaIdLast)
        for (int i = 0; i < cinfo.num_components; ++i)
            cinfo.comp_info[i].component_id = 3 - i;
    if (c.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes jpeg(out, out + outSize);
    std::free(out);
    return jpeg;
}

// The decoded planes, as they are (no colour conversion, no upsampling).
Bytes Planes(const Bytes& jpeg)
{
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    Bytes planes;
    if (tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) == 0) {
        planes.resize(tjBufSizeYUV2(width, 1, height, subsampling));
        if (tjDecompressToYUV2(handle, jpeg.data(), jpeg.size(), planes.data(), width, 1, height, 0) != 0)
            planes.clear();
    }
    tjDestroy(handle);
    return planes;
}

// Takes out every segment with the given marker before the scan.
Bytes Without(Bytes jpeg, uint8_t marker)
{
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xDA) {
        const size_t length = static_cast<size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] == marker)
            jpeg.erase(jpeg.begin() + static_cast<ptrdiff_t>(at),
                       jpeg.begin() + static_cast<ptrdiff_t>(at + 2 + length));
        else
            at += 2 + length;
    }
    return jpeg;
}

// Sets a byte of the frame header (SOF0 or SOF1), counted from its marker.
Bytes WithFrameByte(Bytes jpeg, size_t offset, uint8_t value)
{
    for (size_t i = 2; i + offset < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1)) {
            jpeg[i + offset] = value;
            break;
        }
    return jpeg;
}

struct Case {
    const char* name;
    Bytes jpeg;
    RtpJpegFit fit;
};

std::vector<Case> Cases()
{
    const Bytes standard = Encode(320, 240, {});
    return {
        {"standard tables 4:2:0", standard, RtpJpegFit::AsItIs},
        {"standard tables 4:2:2", Encode(320, 240, {.lumaV = 1}), RtpJpegFit::AsItIs},
        {"no Huffman tables given (the standard ones)", Without(standard, 0xC4), RtpJpegFit::AsItIs},
        {"odd sides", Encode(333, 251, {}), RtpJpegFit::AsItIs},
        {"optimised tables", Encode(320, 240, {.optimised = true}), RtpJpegFit::Recode},
        {"optimised tables, odd sides 4:2:2", Encode(333, 251, {.lumaV = 1, .optimised = true}), RtpJpegFit::Recode},
        {"FFmpeg's MJPEG encoder (optimised tables)", MakeJpeg(320, 240, AV_PIX_FMT_YUVJ420P, ScenePainter(320, 240)),
         RtpJpegFit::Recode},
        {"progressive", Encode(320, 240, {.progressive = true}), RtpJpegFit::Recode},
        {"arithmetic coding", Encode(320, 240, {.arithmetic = true}), RtpJpegFit::Recode},
        {"restart interval", Encode(320, 240, {.restartRows = 1}), RtpJpegFit::AsItIs},
        {"restart interval, optimised tables", Encode(320, 240, {.optimised = true, .restartRows = 2}),
         RtpJpegFit::Recode},
        {"4:4:4", Encode(320, 240, {.lumaH = 1, .lumaV = 1}), RtpJpegFit::Reencode},
        {"4:4:0", Encode(320, 240, {.lumaH = 1, .lumaV = 2}), RtpJpegFit::Reencode},
        {"greyscale", Encode(320, 240, {.grey = true}), RtpJpegFit::Reencode},
        {"luma not first by id", Encode(320, 240, {.lumaIdLast = true}), RtpJpegFit::Reencode},
        {"16-bit quantisation", Encode(320, 240, {.quality = 1, .forceBaseline = false}), RtpJpegFit::Reencode},
        {"12-bit samples", WithFrameByte(standard, 4, 12), RtpJpegFit::Reencode},
        {"lossless", WithFrameByte(standard, 1, 0xC3), RtpJpegFit::Reencode},
        {"wider than 2040", Encode(2048, 16, {}), RtpJpegFit::Reencode},
        {"2040 wide", Encode(2040, 16, {}), RtpJpegFit::AsItIs},
        {"header cut short", Bytes(standard.begin(), standard.begin() + 300), RtpJpegFit::Reencode},
        {"no frame header", Without(standard, 0xC0), RtpJpegFit::Reencode},
        {"no bytes", {}, RtpJpegFit::Reencode},
    };
}

} // namespace

// The fit follows the header, not the decoder's view of it: a camera's own Huffman tables, progressive or
// arithmetic coding need re-coding; other sampling, precision or size a new encode.
TEST(RtpJpegFit, WhatThePayloaderCarries)
{
    for (const Case& c : Cases())
        EXPECT_EQ(RtpJpegFitOf(c.jpeg.data(), c.jpeg.size()), c.fit) << c.name;
}

// Every picture that needs re-coding comes out as one RTP/JPEG carries as it is, decoding to exactly the
// same samples; one that fits already keeps its samples too. Nothing else is re-coded.
TEST(JpegRecoder, LosslessIntoWhatRtpJpegCarries)
{
    JpegRecoder recoder;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (c.fit == RtpJpegFit::Reencode)
            continue;
        const std::span<const uint8_t> recoded = recoder.Recode(c.jpeg.data(), c.jpeg.size());
        ASSERT_FALSE(recoded.empty()) << recoder.lastError();
        const Bytes bytes(recoded.begin(), recoded.end());
        EXPECT_EQ(RtpJpegFitOf(bytes.data(), bytes.size()), RtpJpegFit::AsItIs);
        const Bytes original = Planes(c.jpeg);
        ASSERT_FALSE(original.empty());
        EXPECT_TRUE(Planes(bytes) == original);
    }
}

// What libjpeg-turbo cannot read, or reads only with a warning, is refused, not re-coded with its damage.
TEST(JpegRecoder, RefusesWhatItCannotReadWhole)
{
    const Bytes optimised = Encode(320, 240, {.optimised = true});
    Bytes corrupt = optimised;
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i)
        corrupt[i] = 0xFF;
    const Case cases[] = {
        {"cut in the scan", Bytes(optimised.begin(), optimised.begin() + static_cast<ptrdiff_t>(optimised.size() / 2)),
         RtpJpegFit::Reencode},
        {"markers in the scan", corrupt, RtpJpegFit::Reencode},
        {"header cut short", Bytes(optimised.begin(), optimised.begin() + 100), RtpJpegFit::Reencode},
        {"wider than 2040", Encode(2048, 16, {.optimised = true}), RtpJpegFit::Reencode},
        {"not a JPEG", Bytes(1000, 0x55), RtpJpegFit::Reencode},
    };
    JpegRecoder recoder;
    for (const Case& c : cases) {
        EXPECT_TRUE(recoder.Recode(c.jpeg.data(), c.jpeg.size()).empty()) << c.name;
        EXPECT_FALSE(recoder.lastError().empty()) << c.name;
    }
    EXPECT_TRUE(recoder.Recode(nullptr, 0).empty());
    // And a whole one after them is re-coded again.
    EXPECT_FALSE(recoder.Recode(optimised.data(), optimised.size()).empty()) << recoder.lastError();
}
