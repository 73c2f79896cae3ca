#pragma once

#include "video/Picture.h"

#include <libyuv/convert_from_argb.h>

#include <memory>

// The full-range 4:2:0 picture of a 32-bit bitmap, as a JPEG camera would deliver it.
inline PicturePtr PictureOf(const Bitmap& bitmap)
{
    auto picture = std::make_shared<Picture>();
    picture->width = bitmap.width;
    picture->height = bitmap.height;
    picture->range = ColorRange::Full;
    picture->pixels.resize(Picture::Bytes(bitmap.width, bitmap.height));
    libyuv::ARGBToJ420(bitmap.pixels.data(), bitmap.stride(), picture->pixels.data(), picture->width,
                       const_cast<uint8_t*>(picture->u()), picture->chromaWidth(),
                       const_cast<uint8_t*>(picture->v()), picture->chromaWidth(), bitmap.width, bitmap.height);
    return picture;
}
