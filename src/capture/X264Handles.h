#pragma once

// x264.h needs the fixed-width integer types declared before it.
#include <cstdint>

extern "C" {
#include <x264.h>
}

#include "video/Bitmap.h"
#include "video/Picture.h"

#include <memory>

struct X264EncoderDeleter {
    void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
};
using X264EncoderPtr = std::unique_ptr<x264_t, X264EncoderDeleter>;

// Says in the stream's VUI what colours the pictures have, so that no player guesses (a guess by picture
// size takes 1280x720 for BT.709, a visible shift).
inline void DescribePictureColours(x264_param_t& params, ColorRange range)
{
    params.vui.i_colorprim = kPicturePrimaries;
    params.vui.i_transfer = kPictureTransfer;
    params.vui.i_colmatrix = kPictureMatrix;
    params.vui.b_fullrange = range == ColorRange::Full ? 1 : 0;
}
