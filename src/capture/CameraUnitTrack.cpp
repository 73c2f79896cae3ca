// The MP4Encoder's tracks at the camera's size: a camera's H.264 units stored as they came, and the
// timing by arrival that they share with pictures encoded at the camera's size.
#include "capture/MP4Encoder.h"
#include "platform/DebugPrint.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

int64_t MP4Encoder::TicksSinceStart(int64_t arrivalUs)
{
    if (firstArrivalUs_ < 0)
        firstArrivalUs_ = arrivalUs;
    return av_rescale(arrivalUs - firstArrivalUs_, timeScale > 0 ? timeScale : 90000, 1000000);
}

bool MP4Encoder::WriteAccessUnit(const AccessUnit& unit)
{
    if (!fileHandle || kind_ != TrackKind::CameraUnits || unit.bytes.empty() || !failure_.ok())
        return false;
    const uint8_t* data = unit.bytes.data();
    const int size = static_cast<int>(std::min<size_t>(unit.bytes.size(), INT32_MAX));
    std::vector<NalUnit> units;
    size_t sampleBytes = 0;
    for (int position = 0;;) {
        NalUnit nal;
        const int consumed = NextNalUnit(data, size, position, nal);
        if (consumed == 0)
            break;
        position += consumed;
        units.push_back(nal);
        sampleBytes += 4 + nal.length;
    }
    if (units.empty())
        return true;
    if (trackId == 0) {
        // A player can start only at a key picture, and only with the parameter sets.
        if (!unit.key || !unit.sets || unit.sets->sps.size() < 4 || unit.sets->sps.size() > sizeof sps ||
            unit.sets->pps.empty() || unit.sets->pps.size() > sizeof pps)
            return true;
        std::memcpy(sps, unit.sets->sps.data(), unit.sets->sps.size());
        spsLength = static_cast<int>(unit.sets->sps.size());
        std::memcpy(pps, unit.sets->pps.data(), unit.sets->pps.size());
        ppsLength = static_cast<int>(unit.sets->pps.size());
        if (!CreateTrack()) {
            DebugPrint("add video track failed.");
            return false;
        }
        TicksSinceStart(unit.arrivalUs);
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet || sampleBytes > INT32_MAX || av_new_packet(packet.get(), static_cast<int>(sampleBytes)) < 0) {
        DebugPrint("MP4WriteSample() failed!");
        return false;
    }
    uint8_t* out = packet->data;
    for (const NalUnit& nal : units) {
        out[0] = static_cast<uint8_t>(nal.length >> 24);
        out[1] = static_cast<uint8_t>(nal.length >> 16);
        out[2] = static_cast<uint8_t>(nal.length >> 8);
        out[3] = static_cast<uint8_t>(nal.length);
        std::memcpy(out + 4, nal.data, nal.length);
        out += 4 + nal.length;
    }
    packet->stream_index = 0;
    if (unit.key) {
        packet->flags |= AV_PKT_FLAG_KEY;
        ++keyCount_;
        reorder_ = static_cast<size_t>(std::clamp(unit.reorder, 0, 16));
    }
    // Decoded in the order of arrival, each at its arrival.
    currentTicks_ = TicksSinceStart(unit.arrivalUs);
    packet->dts = heldUnits_.empty() ? std::max(currentTicks_, endTicks_)
                                     : std::max(currentTicks_, heldUnits_.back().packet->dts + 1);
    heldUnits_.push_back({std::move(packet), keyCount_, unit.poc, false});
    return ReleaseInOrder(reorder_, false, 0);
}

bool MP4Encoder::ReleaseInOrder(size_t keep, bool flushing, int64_t untilTicks)
{
    // Presentation times are the decoding times shifted by the reorder depth: the picture first in
    // presentation among those waiting takes the time of the one that has just come, so that no picture
    // is presented before it is decoded and none goes backwards.
    const auto untimed = [this] {
        return static_cast<size_t>(
            std::count_if(heldUnits_.begin(), heldUnits_.end(), [](const HeldUnit& held) { return !held.timed; }));
    };
    const int64_t newest = heldUnits_.empty() ? 0 : heldUnits_.back().packet->dts;
    // At the end, the pictures still waiting follow at the pace the track had (its dts start at 0).
    const int64_t decoded = sampleCount_ + static_cast<int64_t>(heldUnits_.size());
    const int64_t step = decoded > 1 && newest > 0 ? std::max<int64_t>(1, newest / (decoded - 1)) : 3600;
    while (untimed() > keep) {
        HeldUnit* first = nullptr;
        for (HeldUnit& held : heldUnits_) {
            if (!held.timed && (first == nullptr || held.keyCount < first->keyCount ||
                                (held.keyCount == first->keyCount && held.poc < first->poc)))
                first = &held;
        }
        const int64_t at = flushing ? std::max(lastPts_, newest) + step : newest;
        first->packet->pts = std::max(at, lastPts_ + 1);
        lastPts_ = first->packet->pts;
        first->timed = true;
    }
    // A sample lasts until the next one is decoded.
    while (!heldUnits_.empty() && heldUnits_.front().timed && (heldUnits_.size() > 1 || flushing)) {
        PacketPtr packet = std::move(heldUnits_.front().packet);
        heldUnits_.pop_front();
        const int64_t next = heldUnits_.empty() ? untilTicks : heldUnits_.front().packet->dts;
        packet->duration = std::max<int64_t>(1, next - packet->dts);
        if (!WritePacket(*packet))
            return false;
    }
    return true;
}

void MP4Encoder::EndHeldPicture(int64_t untilUs)
{
    while (kind_ == TrackKind::Encoded && x264Handle && failure_.ok() &&
           x264_encoder_delayed_frames(x264Handle.get()) > 0) {
        lastFrameSize = x264_encoder_encode(x264Handle.get(), &nals, &nalCount, nullptr, &pictureOut);
        if (lastFrameSize < 0)
            break;
        WriteEncoded();
    }
    if (!heldUnits_.empty() && firstArrivalUs_ >= 0 && fileHandle && failure_.ok()) {
        ReleaseInOrder(0, true, std::max(TicksSinceStart(untilUs), heldUnits_.back().packet->dts + 1));
        heldUnits_.clear();
    }
    if (!held_ || firstArrivalUs_ < 0 || !fileHandle)
        return;
    PacketPtr last = std::move(held_);
    last->duration = std::max<int64_t>(1, TicksSinceStart(untilUs) - last->dts);
    // Ended before the picture after it was due (the recording stopped): it lasts as long as the picture
    // before, so that a steady camera's file keeps its rate to the end.
    if (lastDurationTicks_ > 0 && last->duration < 2 * lastDurationTicks_)
        last->duration = lastDurationTicks_;
    WritePacket(*last);
}
