#include "serve/TapStatus.h"

#include <utility>

TapStatus::TapStatus(const FrameTap& tap, std::string camera, int family)
    : tap_(tap), camera_(std::move(camera)), family_(family), at_(std::chrono::steady_clock::now()),
      count_(tap.published())
{
}

CameraStatus TapStatus::Now(std::string away)
{
    CameraStatus status;
    status.camera = camera_;
    status.family = family_;
    if (const TappedFramePtr frame = tap_.Latest()) {
        status.width = frame->width;
        status.height = frame->height;
    }
    {
        const std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - at_).count();
        if (seconds >= 1.0) {
            const uint64_t count = tap_.published();
            rate_ = static_cast<double>(count - count_) / seconds;
            count_ = count;
            at_ = now;
        }
        status.picturesPerSecond = rate_;
    }
    status.away = std::move(away);
    return status;
}
