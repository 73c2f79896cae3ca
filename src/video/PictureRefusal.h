#pragma once

#include <cstdint>

// Why the newest whole picture that arrived could not be shown.
enum class RefusalReason : uint8_t {
    None,
    TooLarge,   // larger on a side than the pipeline takes; width and height say how large
    Unreadable, // no decoder could make a picture of it
};

struct PictureRefusal {
    RefusalReason reason = RefusalReason::None;
    int width = 0; // known for TooLarge when the picture's header could be read; else 0
    int height = 0;
};

// Packed into one word, so that the receive thread can publish it with one atomic store.
constexpr uint64_t PackRefusal(PictureRefusal refusal)
{
    const auto side = [](int value) { return static_cast<uint64_t>(value < 0 ? 0 : value > 0xFFFFFF ? 0xFFFFFF : value); };
    return (static_cast<uint64_t>(refusal.reason) << 48) | (side(refusal.width) << 24) | side(refusal.height);
}

constexpr PictureRefusal UnpackRefusal(uint64_t packed)
{
    const auto reason = static_cast<uint8_t>(packed >> 48);
    if (reason > static_cast<uint8_t>(RefusalReason::Unreadable))
        return {};
    return {static_cast<RefusalReason>(reason), static_cast<int>((packed >> 24) & 0xFFFFFF),
            static_cast<int>(packed & 0xFFFFFF)};
}
