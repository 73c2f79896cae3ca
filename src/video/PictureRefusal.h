#pragma once

#include <cstdint>

// Why the newest whole picture that arrived could not be shown.
enum class RefusalReason : uint8_t {
    None,
    TooLarge,   // larger on a side than the pipeline takes; width and height say how large
    Unreadable, // no decoder could make a picture of it
    Unshowable, // decoded, but of a profile or sample depth the pictures cannot be shown in; profile and depth say which
};

struct PictureRefusal {
    RefusalReason reason = RefusalReason::None;
    int width = 0; // known for TooLarge when the picture's header could be read; else 0
    int height = 0;
    int profile = 0; // Unshowable: FFmpeg's number of the H.264 profile (FF_PROFILE_H264_*), -99 when unknown
    int depth = 0;   // Unshowable: bits a sample
};

// Packed into one word, so that the receive thread can publish it with one atomic store. An Unshowable
// refusal keeps its profile and depth where the others keep their size.
constexpr uint64_t PackRefusal(PictureRefusal refusal)
{
    const auto side = [](int value) { return static_cast<uint64_t>(value < 0 ? 0 : value > 0xFFFFFF ? 0xFFFFFF : value); };
    const bool unshowable = refusal.reason == RefusalReason::Unshowable;
    // The profile's unknown value is negative; shifted up so that it packs like the rest.
    const int first = unshowable ? refusal.profile + 100 : refusal.width;
    const int second = unshowable ? refusal.depth : refusal.height;
    return (static_cast<uint64_t>(refusal.reason) << 48) | (side(first) << 24) | side(second);
}

constexpr PictureRefusal UnpackRefusal(uint64_t packed)
{
    const auto reason = static_cast<uint8_t>(packed >> 48);
    if (reason > static_cast<uint8_t>(RefusalReason::Unshowable))
        return {};
    const int first = static_cast<int>((packed >> 24) & 0xFFFFFF);
    const int second = static_cast<int>(packed & 0xFFFFFF);
    if (static_cast<RefusalReason>(reason) == RefusalReason::Unshowable)
        return {RefusalReason::Unshowable, 0, 0, first - 100, second};
    return {static_cast<RefusalReason>(reason), first, second};
}
