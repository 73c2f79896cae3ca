#pragma once

#include <cstddef>
#include <cstdint>

// RTP/JPEG (RFC 2435) carries a JPEG's scan and quantisation tables, and from its header only the type
// (4:2:2 or 4:2:0), the restart interval and the size in 8-pixel units. The receiver makes up the rest of
// the header, with the standard Huffman tables of JPEG Annex K, luma on tables 0 and chroma on tables 1.
// So a JPEG can be carried as it is only when its own header says just that: baseline, 8-bit, three
// components Y Cb Cr (in the order of their ids) with luma 2x2 or 2x1 and chroma 1x1, Cb and Cr on one
// 8-bit quantisation table, one interleaved scan with those Huffman tables (or none given, meaning them),
// sides up to 2040.
enum class RtpJpegFit {
    AsItIs,
    // The same samples and quantisation, coded otherwise (its own Huffman tables, progressive or
    // arithmetic coding): re-coding its coefficients with the standard tables makes it fit, losslessly.
    Recode,
    // Anything else (other sampling, greyscale, 12-bit, lossless, 16-bit quantisation, too large,
    // unreadable): only a decode and a new encode makes it fit.
    Reencode,
};

inline constexpr int kRtpJpegMaxSide = 2040; // the header gives each side in 8-pixel units, in one byte

// Reads the JPEG's header up to its first scan; never reads past size.
RtpJpegFit RtpJpegFitOf(const uint8_t* data, size_t size);
