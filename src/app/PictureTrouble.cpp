#include "app/PictureTrouble.h"

#include "video/FramePipeline.h"

std::string RefusedPicturesText(const std::string& camera, PictureRefusal refusal)
{
    const std::string limit = std::to_string(FramePipeline::maxPictureSide) + "x" +
                              std::to_string(FramePipeline::maxPictureSide);
    if (refusal.reason == RefusalReason::TooLarge) {
        if (refusal.width > 0 && refusal.height > 0)
            return "pictures from " + camera + " are " + std::to_string(refusal.width) + "x" +
                   std::to_string(refusal.height) + ", larger than the " + limit + " that can be shown";
        return "pictures from " + camera + " are larger than the " + limit + " that can be shown";
    }
    return "pictures arrive from " + camera + " but none can be read as video: the camera may be faulty, or " +
           "another kind of device";
}

std::string TooFastText(const std::string& camera)
{
    return "what arrives from " + camera + " cannot be its video: far more pictures than a camera sends, so at most " +
           std::to_string(FramePipeline::kMaxPicturesPerSecond) + " a second are taken";
}

std::string RefusedSinceText(const std::string& camera, const StreamCounts& from, const StreamCounts& to,
                             PictureRefusal newest)
{
    if (to.delivered == from.delivered && to.refused > from.refused)
        return RefusedPicturesText(camera, newest);
    return {};
}

void PictureTroubleWatch::Reset(const StreamCounts& now)
{
    last_ = now;
    secondsAhead_ = 0;
}

std::string PictureTroubleWatch::Tick(const std::string& camera, const StreamCounts& now, PictureRefusal newest)
{
    secondsAhead_ = now.beyondPace > last_.beyondPace ? secondsAhead_ + 1 : 0;
    const StreamCounts before = last_;
    last_ = now;
    if (secondsAhead_ >= kSecondsAhead)
        return TooFastText(camera);
    return RefusedSinceText(camera, before, now, newest);
}
