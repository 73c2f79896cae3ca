/*
 * Converts the pipeline's planar 4:2:0 pictures into 32-bit pixels with libyuv. A picture is
 * either converted whole into a new bitmap, or point-sampled into a caller's rows at another size.
 * Both paths go through ConvertRows, which picks the full-range or studio-range conversion from
 * the picture's range.
 */
#include "video/Picture.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Converts rows [first, first + count) of picture into 32-bit rows at target.
void ConvertRows(const Picture& picture, int first, int count, uint8_t* target, int stride)
{
    // Full-range pictures through studio-range coefficients would lose their darkest and lightest greys.
    auto convert = picture.range == ColorRange::Full ? libyuv::J420ToARGB : libyuv::I420ToARGB;
    const int chromaStride = picture.chromaWidth();
    // Rows are converted in pairs that share their chroma row; a pair never starts on an odd row.
    const int chromaRow = first / 2;
    // libyuv pairs the first two rows it writes with the chroma row it is given. A run starting on
    // an odd row would therefore misplace every later chroma row, so the odd row goes alone first.
    // Example: first 3, count 4 converts row 3 with chroma row 1, then rows 4 to 6 from chroma row
    // 2.
    if (first % 2 != 0) {
        convert(picture.y() + static_cast<size_t>(first) * picture.width, picture.width,
                picture.u() + static_cast<size_t>(chromaRow) * chromaStride, chromaStride,
                picture.v() + static_cast<size_t>(chromaRow) * chromaStride, chromaStride, target, stride,
                picture.width, 1);
        ++first;
        --count;
        target += stride;
    }
    if (count <= 0)
        return;
    convert(picture.y() + static_cast<size_t>(first) * picture.width, picture.width,
            picture.u() + static_cast<size_t>(first / 2) * chromaStride, chromaStride,
            picture.v() + static_cast<size_t>(first / 2) * chromaStride, chromaStride, target, stride,
            picture.width, count);
}

} // namespace

// Either allocation can throw, and either failure gives null. Width and height are set only once
// the pixels exist.
std::shared_ptr<Picture> NewPicture(int width, int height)
{
    std::shared_ptr<Picture> picture;
    try {
        picture = std::make_shared<Picture>();
        picture->pixels.resize(Picture::Bytes(width, height));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    picture->width = width;
    picture->height = height;
    return picture;
}

BitmapPtr ToBitmap(const Picture& picture)
{
    // Too few pixels for the stated size gives null rather than a conversion that would read past
    // them.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() < Picture::Bytes(picture.width, picture.height))
        return nullptr;
    std::shared_ptr<Bitmap> image;
    try {
        image = std::make_shared<Bitmap>();
        image->pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 4);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    image->width = picture.width;
    image->height = picture.height;
    image->range = picture.range;
    ConvertRows(picture, 0, picture.height, image->pixels.data(), image->stride());
    return image;
}

void DrawPictureScaled(const Picture& picture, uint8_t* target, int stride, int width, int height,
                       PixelBuffer& scratch)
{
    // On an empty picture or target, or too few pixels, the target rows are left as they were.
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0 ||
        picture.pixels.size() < Picture::Bytes(picture.width, picture.height))
        return;
    if (width == picture.width && height == picture.height) {
        ConvertRows(picture, 0, height, target, stride);
        return;
    }
    const size_t rowBytes = static_cast<size_t>(picture.width) * 4;
    // Scratch is needed only when columns are resampled; it keeps its size across calls and only
    // grows.
    if (width != picture.width && scratch.size() < rowBytes)
        scratch.resize(rowBytes);
    int converted = -1;
    // Target row y samples source row (2y + 1) × picture height / (2 × height), computed in 64
    // bits and clamped to the last row. Example: 480 rows onto 240 picks rows 1, 3, 5 and so on;
    // 240 onto 480 picks 0, 0, 1, 1.
    for (int y = 0; y < height; ++y) {
        // The source row under the centre of each target row.
        const int sourceRow = std::min(
            picture.height - 1,
            static_cast<int>((2 * static_cast<int64_t>(y) + 1) * picture.height / (2 * static_cast<int64_t>(height))));
        uint8_t* out = target + static_cast<size_t>(y) * stride;
        if (width == picture.width) {
            // A repeated source row, as when enlarging, is copied from the target row just written
            // rather than converted again.
            if (sourceRow == converted)
                std::memcpy(out, out - stride, rowBytes);
            else
                ConvertRows(picture, sourceRow, 1, out, stride);
        } else {
            // A repeated row reuses the scratch row; only the horizontal scaling is redone.
            if (sourceRow != converted)
                ConvertRows(picture, sourceRow, 1, scratch.data(), static_cast<int>(rowBytes));
            // One row in, one row out: the columns picked are those of a whole-picture point sampling.
            libyuv::ARGBScale(scratch.data(), static_cast<int>(rowBytes), picture.width, 1, out, stride, width, 1,
                              libyuv::kFilterNone);
        }
        converted = sourceRow;
    }
}
