/*
 * Turns the pipeline's stream counts into the sentences that tell why a camera's pictures do not
 * reach the screen. PictureTroubleWatch keeps the counts from the previous second and a run of
 * seconds ahead of the pace, so Reset comes at a stream's start, before the once-a-second Tick
 * calls.
 */
#include "app/PictureTrouble.h"

#include "platform/Translate.h"
#include "video/FramePipeline.h"

std::string RefusedPicturesText(const std::string& camera, PictureRefusal refusal)
{
    const std::string limit = std::to_string(FramePipeline::maxPictureSide) + "x" +
                              std::to_string(FramePipeline::maxPictureSide);
    if (refusal.reason == RefusalReason::TooLarge) {
        // A size is told only when both sides are known; a zero width or height falls back to the
        // sentence without it.
        if (refusal.width > 0 && refusal.height > 0)
            return Fill(Tr("pictures from %1 are %2x%3, larger than the %4 that can be shown"),
                        {camera, std::to_string(refusal.width), std::to_string(refusal.height), limit});
        return Fill(Tr("pictures from %1 are larger than the %2 that can be shown"), {camera, limit});
    }
    return Fill(Tr("pictures arrive from %1 but none can be read as video: the camera may be faulty, or "
                   "another kind of device"),
                {camera});
}

std::string TooFastText(const std::string& camera)
{
    return Fill(Tr("what arrives from %1 cannot be its video: far more pictures than a camera sends, so at most %2 "
                   "a second are taken"),
                {camera, std::to_string(FramePipeline::kMaxPicturesPerSecond)});
}

std::string RefusedSinceText(const std::string& camera, const StreamCounts& from, const StreamCounts& to,
                             PictureRefusal newest)
{
    // Only a stretch with no delivery counts: from {10 delivered, 2 refused} to {10, 5} gives the
    // sentence, to {11, 5} gives empty.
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
    // The run grows only in seconds where beyondPace rose and drops to 0 otherwise; once it
    // reaches kSecondsAhead, the too-fast sentence comes before any refusal.
    secondsAhead_ = now.beyondPace > last_.beyondPace ? secondsAhead_ + 1 : 0;
    const StreamCounts before = last_;
    last_ = now;
    if (secondsAhead_ >= kSecondsAhead)
        return TooFastText(camera);
    return RefusedSinceText(camera, before, now, newest);
}
