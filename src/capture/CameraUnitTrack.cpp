// The MP4Encoder's tracks at the camera's size: a camera's H.264 units stored as they came, and the
// timing by arrival that they share with pictures encoded at the camera's size.
#include "capture/MP4Encoder.h"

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

bool MP4Encoder::WriteAccessUnit(const uint8_t* data, int size, int64_t arrivalUs)
{
    if (!fileHandle || kind_ != TrackKind::CameraUnits || data == nullptr || size <= 0 || !failure_.ok())
        return false;
    std::vector<NalUnit> units;
    size_t sampleBytes = 0;
    bool idr = false;
    for (int position = 0;;) {
        NalUnit unit;
        const int consumed = NextNalUnit(data, size, position, unit);
        if (consumed == 0)
            break;
        position += consumed;
        const uint32_t type = unit.type & 0x1F;
        // A parameter set too big for its store is kept in the sample but not in the track's configuration.
        if (type == 7 && unit.length <= sizeof sps) {
            std::memcpy(sps, unit.data, unit.length);
            spsLength = static_cast<int>(unit.length);
        } else if (type == 8 && unit.length <= sizeof pps) {
            std::memcpy(pps, unit.data, unit.length);
            ppsLength = static_cast<int>(unit.length);
        }
        idr = idr || type == 5;
        units.push_back(unit);
        sampleBytes += 4 + unit.length;
    }
    if (units.empty())
        return true;
    if (trackId == 0) {
        // A player can start only at a key picture, and only with the parameter sets.
        if (!idr || spsLength < 4 || ppsLength == 0)
            return true;
        if (!CreateTrack()) {
            std::fputs("add video track failed.\n", stdout);
            return false;
        }
        TicksSinceStart(arrivalUs);
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet || sampleBytes > INT32_MAX || av_new_packet(packet.get(), static_cast<int>(sampleBytes)) < 0) {
        std::fputs("MP4WriteSample() failed!\n", stdout);
        return false;
    }
    uint8_t* out = packet->data;
    for (const NalUnit& unit : units) {
        out[0] = static_cast<uint8_t>(unit.length >> 24);
        out[1] = static_cast<uint8_t>(unit.length >> 16);
        out[2] = static_cast<uint8_t>(unit.length >> 8);
        out[3] = static_cast<uint8_t>(unit.length);
        std::memcpy(out + 4, unit.data, unit.length);
        out += 4 + unit.length;
    }
    currentTicks_ = TicksSinceStart(arrivalUs);
    return StoreSample(std::move(packet), idr);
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
