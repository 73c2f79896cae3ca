/*
 * Checks how a planar YUV `Picture` becomes a four-byte-per-pixel bitmap, whole through `ToBitmap`
 * and resized into a caller's buffer through `DrawPictureScaled`. `Pattern` builds pictures in
 * which a misplaced sample shows, and `PixelAt` reads one target pixel as a single word. The
 * scaled test holds each drawn pixel against the full conversion near the same spot. The other
 * tests cover how luma range maps to black and white, and what happens to empty or undersized
 * input.
 */
#include "video/Picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

namespace {

// A picture whose every pixel differs from its neighbours in luma and whose chroma changes every two
// pixels, so a pixel taken from the wrong place is seen.
PicturePtr Pattern(int width, int height, ColorRange range)
{
    auto picture = std::make_shared<Picture>();
    picture->width = width;
    picture->height = height;
    picture->range = range;
    // u() and v() are written through below, so the buffer must hold every plane before they are
    // taken.
    picture->pixels.resize(Picture::Bytes(width, height));
    uint8_t* y = picture->pixels.data();
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[row * width + x] = static_cast<uint8_t>(16 + (x * 7 + row * 13) % 220);
    // The accessors give const pointers; the test owns the picture, so it writes the chroma planes
    // through them.
    uint8_t* u = const_cast<uint8_t*>(picture->u());
    uint8_t* v = const_cast<uint8_t*>(picture->v());
    for (int row = 0; row < picture->chromaHeight(); ++row)
        for (int x = 0; x < picture->chromaWidth(); ++x) {
            u[row * picture->chromaWidth() + x] = static_cast<uint8_t>(40 + (x * 11 + row * 3) % 180);
            v[row * picture->chromaWidth() + x] = static_cast<uint8_t>(200 - (x * 5 + row * 17) % 180);
        }
    return picture;
}

uint32_t PixelAt(const uint8_t* pixels, int stride, int x, int y)
{
    const uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    // All four bytes are packed into one value, so a match means a whole pixel and a blend of two
    // pixels cannot pass.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

// Scaled drawing shows, at every target pixel, one whole pixel of the full conversion (never a blend)
// taken from under or beside that pixel's centre; at the picture's own size it is the full conversion.
TEST(Picture, ScaledDrawingPicksPixelsOfTheFullPicture)
{
    struct Case {
        int width, height, targetWidth, targetHeight;
        ColorRange range;
    };
    const std::vector<Case> cases{
        {1280, 720, 662, 372, ColorRange::Full},   {1280, 720, 772, 434, ColorRange::Limited},
        {640, 480, 658, 494, ColorRange::Full},    {64, 48, 200, 150, ColorRange::Full},
        {97, 61, 50, 33, ColorRange::Limited},     {97, 61, 97, 61, ColorRange::Full},
        {640, 480, 640, 300, ColorRange::Full},    {33, 1, 70, 3, ColorRange::Limited},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                                 std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight);
        const PicturePtr picture = Pattern(c.width, c.height, c.range);
        const BitmapPtr full = ToBitmap(*picture);
        ASSERT_TRUE(full) << name;
        const int stride = c.targetWidth * 4 + 12; // a stride wider than the row, as a QImage may have
        std::vector<uint8_t> target(static_cast<size_t>(stride) * c.targetHeight, 0);
        PixelBuffer scratch;
        DrawPictureScaled(*picture, target.data(), stride, c.targetWidth, c.targetHeight, scratch);
        int wrong = 0;
        for (int y = 0; y < c.targetHeight; ++y) {
            // The target pixel's centre mapped into the source, e.g. 1280 to 662 wide: x=0 gives
            // 0.5*1280/662, so column 0; x=1 gives 2.9, so column 2.
            const int centreY = static_cast<int>((y + 0.5) * c.height / c.targetHeight);
            for (int x = 0; x < c.targetWidth; ++x) {
                const int centreX = static_cast<int>((x + 0.5) * c.width / c.targetWidth);
                const uint32_t shown = PixelAt(target.data(), stride, x, y);
                bool found = false;
                // The inner break leaves only the column loop, so `!found` here stops the row loop
                // too.
                for (int sy = std::max(0, centreY - 1); sy <= std::min(c.height - 1, centreY + 1) && !found; ++sy)
                    for (int sx = std::max(0, centreX - 1); sx <= std::min(c.width - 1, centreX + 1); ++sx)
                        if (PixelAt(full->pixels.data(), full->stride(), sx, sy) == shown) {
                            found = true;
                            break;
                        }
                wrong += found ? 0 : 1;
            }
        }
        EXPECT_EQ(wrong, 0) << name;
        // Only at equal size must the output equal the full conversion byte for byte, row by row
        // despite the wider target stride.
        if (c.targetWidth == c.width && c.targetHeight == c.height) {
            for (int y = 0; y < c.height; ++y)
                EXPECT_EQ(0, std::memcmp(target.data() + static_cast<size_t>(y) * stride, full->row(y),
                                         static_cast<size_t>(full->stride())))
                    << name << " row " << y;
        }
    }
}

// Full-range pictures keep their blacks and whites; studio-range ones map 16 and 235 to them.
TEST(Picture, BitmapFollowsTheRange)
{
    for (const auto& [range, black, white] : {std::tuple{ColorRange::Full, 0, 255}, std::tuple{ColorRange::Limited, 16, 235}}) {
        auto picture = std::make_shared<Picture>();
        picture->width = 4;
        picture->height = 2;
        picture->range = range;
        // Chroma of 128 keeps every pixel grey, so each colour channel should read the same black
        // or white.
        picture->pixels.assign(Picture::Bytes(4, 2), 128);
        for (int x = 0; x < 4; ++x) {
            picture->pixels[x] = static_cast<uint8_t>(black);
            picture->pixels[4 + x] = static_cast<uint8_t>(white);
        }
        const BitmapPtr bitmap = ToBitmap(*picture);
        ASSERT_TRUE(bitmap);
        EXPECT_EQ(bitmap->range, range);
        for (int c = 0; c < 3; ++c) {
            // One step of slack allows for rounding in the range conversion.
            EXPECT_LE(bitmap->row(0)[c], 1);
            EXPECT_GE(bitmap->row(1)[c], 254);
        }
        // The fourth byte is alpha and must be opaque.
        EXPECT_EQ(bitmap->row(0)[3], 255);
    }
}

TEST(Picture, NothingIsMadeOfAnEmptyOrShortPicture)
{
    Picture empty;
    EXPECT_FALSE(ToBitmap(empty));
    Picture shortOne;
    shortOne.width = 64;
    shortOne.height = 48;
    // 100 bytes is far less than Bytes(64, 48) asks for, so the planes would run past the buffer.
    shortOne.pixels.resize(100);
    EXPECT_FALSE(ToBitmap(shortOne));
    std::vector<uint8_t> target(64 * 4 * 48, 7);
    PixelBuffer scratch;
    DrawPictureScaled(shortOne, target.data(), 64 * 4, 64, 48, scratch);
    // The target was filled with 7 beforehand, so any write by the refused draw shows here.
    EXPECT_EQ(target, std::vector<uint8_t>(64 * 4 * 48, 7));
}
