/*
 * Counts picture arrivals through a taking reader whose wake runs on the publishing thread and
 * feeds each arrival time into a PictureRate shared with the reader. Now joins the fixed name and
 * family with the newest picture's size and the rate at this moment. The destructor unsubscribes
 * the reader.
 */
#include "serve/TapStatus.h"

#include <utility>

TapStatus::TapStatus(FrameTap& tap, std::string camera, int family)
    : tap_(tap), camera_(std::move(camera)), family_(family), rate_(std::make_shared<PictureRate>())
{
    // Taken on the publishing thread as each picture comes, so the reader never holds one.
    reader_ = tap_.SubscribeTaking(1, [rate = rate_](FrameTap::Reader& reader) {
        // Drains every queued frame until Take returns null, so none waits for the next wake.
        while (const TappedFramePtr frame = reader.Take())
            rate->Arrived(frame->arrival);
    });
}

TapStatus::~TapStatus()
{
    tap_.Unsubscribe(reader_);
}

CameraStatus TapStatus::Now(std::string away) const
{
    CameraStatus status;
    status.camera = camera_;
    status.family = family_;
    // Before any picture has been published, width and height keep CameraStatus's own values.
    if (const TappedFramePtr frame = tap_.Latest()) {
        status.width = frame->width;
        status.height = frame->height;
    }
    status.picturesPerSecond = rate_->PerSecond(PictureRate::Clock::now());
    status.away = std::move(away);
    return status;
}
