#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// A JPEG's coefficients written anew as one baseline scan with the standard Huffman tables (JPEG Annex K),
// without restart markers or extra markers: the same quantisation, sampling and so the same pixels,
// without a decode (libjpeg-turbo's lossless transform). What a picture that RTP/JPEG cannot carry only for
// its entropy coding needs (RtpJpegFit::Recode).
class JpegRecoder {
  public:
    JpegRecoder();
    ~JpegRecoder();
    JpegRecoder(const JpegRecoder&) = delete;
    JpegRecoder& operator=(const JpegRecoder&) = delete;

    // The re-coded JPEG, valid until the next call; empty when libjpeg-turbo cannot read the picture, warns
    // about it (damaged), or it is larger than RTP/JPEG carries (lastError says why).
    std::span<const uint8_t> Recode(const uint8_t* data, size_t size);
    const std::string& lastError() const { return lastError_; }

  private:
    struct HandleDeleter {
        void operator()(void* handle) const;
    };
    struct BufferDeleter {
        void operator()(unsigned char* buffer) const;
    };

    std::span<const uint8_t> Fail(const char* why);

    std::unique_ptr<void, HandleDeleter> handle_;
    // Kept from picture to picture; large enough for any picture of its size, so never reallocated.
    std::unique_ptr<unsigned char, BufferDeleter> buffer_;
    unsigned long capacity_ = 0;
    std::string lastError_;
};
