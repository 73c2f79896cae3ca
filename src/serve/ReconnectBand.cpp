/*
 * Returns a copy of a picture with a banner across its lower part: a full-width band filled amber,
 * a darker inset, and the text drawn from the glyph table. Every shape, text pixels included, is
 * drawn with FillRect, which writes the luma plane and then the U and V planes that follow it in
 * the same buffer.
 */
#include "serve/ReconnectBand.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// 5x7 letters, a row in the low five bits each, top row first: only those of the band's words.
struct Glyph {
    char letter;
    std::array<uint8_t, 7> rows;
};
constexpr std::array<Glyph, 10> kGlyphs{{
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}},
    {'G', {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f}},
    {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
}};

// Linear search; yields nullptr for any character not in the table, such as the space.
const Glyph* Find(char letter)
{
    for (const Glyph& glyph : kGlyphs)
        if (glyph.letter == letter)
            return &glyph;
    return nullptr;
}

void FillRect(Picture& picture, int x0, int y0, int x1, int y1, uint8_t y, uint8_t u, uint8_t v)
{
    // Clamping to the picture lets callers pass rectangles that overhang its edges; an empty or
    // inverted result draws nothing.
    x0 = std::clamp(x0, 0, picture.width);
    x1 = std::clamp(x1, 0, picture.width);
    y0 = std::clamp(y0, 0, picture.height);
    y1 = std::clamp(y1, 0, picture.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    uint8_t* luma = picture.pixels.data();
    for (int row = y0; row < y1; ++row)
        std::memset(luma + static_cast<size_t>(row) * picture.width + x0, y, static_cast<size_t>(x1 - x0));
    const int cw = picture.chromaWidth();
    uint8_t* planeU = luma + static_cast<size_t>(picture.width) * picture.height;
    uint8_t* planeV = planeU + static_cast<size_t>(cw) * picture.chromaHeight();
    // Chroma rows and columns are halved, and the end rounds up, so an odd edge still covers the
    // chroma sample it shares.
    for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
        std::memset(planeU + static_cast<size_t>(row) * cw + x0 / 2, u, static_cast<size_t>((x1 + 1) / 2 - x0 / 2));
        std::memset(planeV + static_cast<size_t>(row) * cw + x0 / 2, v, static_cast<size_t>((x1 + 1) / 2 - x0 / 2));
    }
}

} // namespace

PicturePtr WithReconnectBand(const Picture& picture)
{
    std::shared_ptr<Picture> copy = NewPicture(picture.width, picture.height);
    if (!copy)
        return nullptr;
    copy->range = picture.range;
    // Copying the smaller size keeps the copy within bounds if the two buffers differ.
    std::memcpy(copy->pixels.data(), picture.pixels.data(), std::min(copy->pixels.size(), picture.pixels.size()));

    constexpr std::string_view kText = "CAMERA RECONNECTING";
    // Sizes are kept even so the band lines up with chroma rows; at height 480 the band is 80, its
    // top is 370 and its edge is 6.
    const int band = std::max(16, picture.height / 6) & ~1;
    const int top = (picture.height - band - picture.height / 16) & ~1;
    const int edge = std::max(2, band / 12) & ~1;
    // Amber edges, a dark middle: seen on any picture.
    FillRect(*copy, 0, top, picture.width, top + band, 190, 30, 170);
    FillRect(*copy, 0, top + edge, picture.width, top + band - edge, 24, 128, 128);

    const int inner = band - 2 * edge;
    // Each letter takes five columns plus one column of gap, and the last gap is dropped: 19 * 6 -
    // 1 = 113.
    const int columns = static_cast<int>(kText.size()) * 6 - 1;
    // At 640x480 the inner height is 68, so 68*6/10/7 = 5 and 576/113 = 5, giving a scale of 5.
    const int scale = std::max(1, std::min(inner * 6 / 10 / 7, picture.width * 9 / 10 / columns));
    const int left = (picture.width - columns * scale) / 2;
    const int textTop = top + edge + (inner - 7 * scale) / 2;
    for (size_t i = 0; i < kText.size(); ++i) {
        const Glyph* glyph = Find(kText[i]);
        // The space has no glyph, so it leaves an empty cell.
        if (glyph == nullptr)
            continue;
        const int x = left + static_cast<int>(i) * 6 * scale;
        for (int row = 0; row < 7; ++row)
            for (int column = 0; column < 5; ++column)
                if (glyph->rows[static_cast<size_t>(row)] & (0x10 >> column))
                    FillRect(*copy, x + column * scale, textTop + row * scale, x + (column + 1) * scale,
                             textTop + (row + 1) * scale, 235, 128, 128);
    }
    return copy;
}
