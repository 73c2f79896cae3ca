/*
 * Turns the frame pipeline's counters into plain sentences about why no picture reaches the
 * screen. StreamCountsOf snapshots the pipeline's counters, and TroubleSince compares two
 * snapshots to pick one cause. TroubleText then words that cause. PictureTroubleWatch is ticked
 * once a second with a fresh snapshot. It keeps the previous snapshot and two counts of seconds in
 * a row, so a passing condition is not reported at once.
 */
#include "station/PictureTrouble.h"

#include "platform/Translate.h"
#include "video/FramePipeline.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

std::string RefusedPicturesText(const std::string& camera, PictureRefusal refusal)
{
    // With a maxPictureSide of 4096 this reads "4096x4096", which is the shape every message below
    // quotes.
    const std::string limit = std::to_string(FramePipeline::maxPictureSide) + "x" +
                              std::to_string(FramePipeline::maxPictureSide);
    if (refusal.reason == RefusalReason::TooLarge) {
        // A zero width or height means the size is unknown, so the shorter sentence leaves the
        // numbers out instead of printing "0x0".
        if (refusal.width > 0 && refusal.height > 0)
            return Fill(Tr("pictures from %1 are %2x%3, larger than the %4 that can be shown"),
                        {camera, std::to_string(refusal.width), std::to_string(refusal.height), limit});
        return Fill(Tr("pictures from %1 are larger than the %2 that can be shown"), {camera, limit});
    }
    if (refusal.reason == RefusalReason::Unshowable) {
        // The profile's own name ("High 10", "High 4:2:2"), as every H.264 tool prints it.
        const char* profile = avcodec_profile_name(AV_CODEC_ID_H264, refusal.profile);
        // When the profile number is one libavcodec cannot name (null), the text falls back to
        // just "H.264".
        const std::string kind = profile != nullptr ? std::string("H.264 ") + profile : std::string("H.264");
        // Only a depth above 8 gets the bit-depth sentence. Any other unshowable H.264 gets the
        // general wording.
        if (refusal.depth > 8)
            return Fill(Tr("pictures from %1 are %2 with %3 bits a sample, which cannot be shown: only 8-bit "
                           "pictures can"),
                        {camera, kind, std::to_string(refusal.depth)});
        return Fill(Tr("pictures from %1 are %2 in a form that cannot be shown"), {camera, kind});
    }
    // Any reason other than TooLarge or Unshowable lands here.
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

StreamCounts StreamCountsOf(const FramePipeline& pipeline)
{
    StreamCounts counts;
    // Each counter is loaded on its own. The snapshot is a set of separate reads, not one atomic
    // picture of the pipeline.
    counts.delivered = pipeline.picturesDelivered.load();
    counts.refused = pipeline.picturesRefused.load();
    counts.beyondPace = pipeline.unitsBeyondPace.load();
    counts.awaitingKey = pipeline.unitsAwaitingKey.load();
    counts.arrived = pipeline.picturesArrived();
    counts.bytes = pipeline.bytesArrived.load();
    return counts;
}

Trouble TroubleSince(const StreamCounts& from, const StreamCounts& to)
{
    // One delivered picture in the stretch means no trouble, whatever else the counters did.
    if (to.delivered != from.delivered)
        return Trouble::None;
    // Pictures that cannot be shown say more than units that wait for a key among them.
    if (to.refused > from.refused)
        return Trouble::Refused;
    if (to.awaitingKey > from.awaitingKey)
        return Trouble::AwaitingKey;
    // This needs bytes to grow while arrived does not. For example, bytes 1000→5000 with arrived
    // 5→5 gives NoPictureInData. If arrived grew without any refusal or awaiting key, the result
    // is None.
    if (to.bytes > from.bytes && to.arrived == from.arrived)
        return Trouble::NoPictureInData;
    return Trouble::None;
}

std::string TroubleText(Trouble trouble, const std::string& camera, PictureRefusal newest)
{
    switch (trouble) {
    case Trouble::None:
        break;
    case Trouble::Refused:
        return RefusedPicturesText(camera, newest);
    case Trouble::AwaitingKey:
        return Fill(Tr("waiting for the first key picture from %1: the pictures before it cannot be shown"),
                    {camera});
    case Trouble::NoPictureInData:
        return Fill(Tr("data arrives from %1 but no picture: none of what it sends is video"), {camera});
    }
    return {};
}

void PictureTroubleWatch::Reset(const StreamCounts& now)
{
    // This sets the baseline, so the first Tick compares against the counts at the stream's start
    // and not against zero.
    last_ = now;
    secondsAhead_ = 0;
    secondsWaiting_ = 0;
}

std::string PictureTroubleWatch::Tick(const std::string& camera, const StreamCounts& now, PictureRefusal newest)
{
    // Any second without growth in beyondPace resets the run. Three growing seconds give 1, 2, 3,
    // and the third tick reports too fast.
    secondsAhead_ = now.beyondPace > last_.beyondPace ? secondsAhead_ + 1 : 0;
    // This is compared before last_ is overwritten, so the stretch runs exactly from the previous
    // tick to this one.
    Trouble trouble = TroubleSince(last_, now);
    last_ = now;
    // Too fast outranks every other trouble. The waiting count is left as it was on such a tick.
    if (secondsAhead_ >= kSecondsAhead)
        return TooFastText(camera);
    if (trouble == Trouble::AwaitingKey || trouble == Trouble::NoPictureInData) {
        // With kSecondsWaiting 2, the first such second counts 1 and is silenced, and the second
        // counts 2 and is reported.
        if (++secondsWaiting_ < kSecondsWaiting)
            trouble = Trouble::None;
    } else {
        // A refusal, a shown picture or silence breaks the run. A refusal is reported on its first
        // second.
        secondsWaiting_ = 0;
    }
    return TroubleText(trouble, camera, newest);
}
