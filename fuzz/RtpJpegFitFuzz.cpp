#include "FuzzInput.h"
#include "video/JpegRecoder.h"
#include "video/RtpJpegFit.h"

// The fit check reads no byte past the JPEG, whatever it holds. A picture it finds carried as it is or
// after re-coding is re-coded or cleanly refused, and what the re-coding makes is one RTP/JPEG carries as
// it is.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size heap copy, so a read past the end is caught.
    const auto bytes = std::make_unique<uint8_t[]>(size);
    std::copy(data, data + size, bytes.get());
    const RtpJpegFit fit = RtpJpegFitOf(bytes.get(), size);
    if (fit == RtpJpegFit::Reencode)
        return 0;
    JpegRecoder recoder;
    const std::span<const uint8_t> recoded = recoder.Recode(bytes.get(), size);
    if (recoded.empty()) {
        FUZZ_CHECK(!recoder.lastError().empty());
        return 0;
    }
    FUZZ_CHECK(RtpJpegFitOf(recoded.data(), recoded.size()) == RtpJpegFit::AsItIs);
    return 0;
}
