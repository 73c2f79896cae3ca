#pragma once

// x264.h needs the fixed-width integer types declared before it.
#include <cstdint>

extern "C" {
#include <x264.h>
}

#include <memory>

struct X264EncoderDeleter {
    void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
};
using X264EncoderPtr = std::unique_ptr<x264_t, X264EncoderDeleter>;
