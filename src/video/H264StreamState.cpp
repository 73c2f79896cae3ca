/*
 * Looks through each H.264 access unit for recordings. Every parsable SPS and PPS is remembered by
 * id, and an IDR slice makes the sets it names active. The first slice's header then gives the
 * unit's key flag, size, picture order count and reorder depth. Last, the unit's bytes are rebuilt
 * with four-byte start codes, leaving out parameter sets that are not in effect. sets_, the shared
 * SPS and PPS bytes handed to key units, is replaced only when the active sets change.
 */
#include "video/H264StreamState.h"

#include <algorithm>

namespace {

// Points into the caller's buffer and is valid only while that buffer is.
struct Nal {
    const uint8_t* data;
    size_t size;
};

// The NAL units of an Annex B buffer; a unit ends where the next start code begins, its trailing zeros
// left out.
std::vector<Nal> NalUnits(const uint8_t* data, int size)
{
    std::vector<Nal> units;
    // Bytes before the first start code belong to no unit and are dropped.
    int begin = -1;
    const auto close = [&](int end) {
        if (begin < 0)
            return;
        while (end > begin && data[end - 1] == 0)
            --end;
        // A unit with no bytes between two start codes is skipped.
        if (end > begin)
            units.push_back({data + begin, static_cast<size_t>(end - begin)});
    };
    for (int i = 0; i + 2 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            close(i);
            begin = i + 3;
            // Skips past the 01 of the matched code; for 00 00 00 01 65 the match is at i=1 and
            // begin becomes 4.
            i += 2;
        }
    }
    close(size);
    return units;
}

} // namespace

bool H264StreamState::Activate(int ppsId)
{
    const auto pps = seenPps_.find(ppsId);
    // On an unknown PPS, or a PPS whose SPS is unknown, the active sets stay as they were.
    if (pps == seenPps_.end())
        return false;
    const auto sps = seenSps_.find(pps->second.parsed.spsId);
    if (sps == seenSps_.end())
        return false;
    // Worked out before activeSps_ is overwritten, so it compares the old sets with the new.
    const bool changed = !activeSps_ || activeSps_->bytes != sps->second.bytes || !activePps_.count(ppsId) ||
                         activePps_.at(ppsId).bytes != pps->second.bytes;
    activeSps_ = sps->second;
    activePps_.clear();
    // Every seen PPS that names the active SPS's id becomes active, not only the one this slice
    // uses.
    for (const auto& [id, seen] : seenPps_) {
        if (seen.parsed.spsId == sps->second.parsed.id)
            activePps_.emplace(id, seen);
    }
    if (changed || !sets_)
        sets_ = std::make_shared<const H264ParameterSets>(H264ParameterSets{sps->second.bytes, pps->second.bytes});
    return true;
}

bool H264StreamState::InEffect(const uint8_t* nal, size_t size) const
{
    const std::vector<uint8_t> bytes(nal, nal + size);
    // Byte-exact comparison; a type-7 unit is checked against the SPS and anything else against
    // the active PPSs.
    if ((nal[0] & 0x1F) == 7)
        return activeSps_ && activeSps_->bytes == bytes;
    return std::any_of(activePps_.begin(), activePps_.end(),
                       [&](const auto& pps) { return pps.second.bytes == bytes; });
}

void H264StreamState::Look(const uint8_t* data, int size, AccessUnit& unit)
{
    // key, size and sets are reset; poc and reorder keep their old values when no slice is read.
    unit.key = false;
    unit.width = unit.height = 0;
    unit.sets = nullptr;
    if (data == nullptr || size <= 0)
        return;
    const std::vector<Nal> nals = NalUnits(data, size);
    const Nal* firstSlice = nullptr;
    bool idr = false;
    // SPS and PPS units are stored before the slice is read, so sets sent in the same unit apply
    // to its slice.
    for (const Nal& nal : nals) {
        const int type = nal.data[0] & 0x1F;
        if (type == 7) {
            if (std::optional<H264Sps> sps = ParseH264Sps(nal.data, nal.size))
                seenSps_[sps->id] = {{nal.data, nal.data + nal.size}, *sps};
        } else if (type == 8) {
            if (std::optional<H264Pps> pps = ParseH264Pps(nal.data, nal.size))
                seenPps_[pps->id] = {{nal.data, nal.data + nal.size}, *pps};
        } else if ((type == 1 || type == 5) && firstSlice == nullptr) {
            firstSlice = &nal;
            idr = type == 5;
        }
    }
    std::optional<H264SliceHeader> slice;
    if (firstSlice != nullptr) {
        const std::optional<int> ppsId = H264SlicePpsId(firstSlice->data, firstSlice->size);
        // A non-IDR slice uses the sets already active; only an IDR slice activates them, and a
        // failed activation leaves slice empty.
        const bool known = ppsId && (!idr || Activate(*ppsId));
        const auto pps = known ? activePps_.find(*ppsId) : activePps_.end();
        if (pps != activePps_.end() && activeSps_)
            slice = ParseH264SliceHeader(firstSlice->data, firstSlice->size, activeSps_->parsed, pps->second.parsed);
    }
    if (slice) {
        const H264Sps& sps = activeSps_->parsed;
        unit.key = slice->idr;
        unit.width = sps.width;
        unit.height = sps.height;
        unit.poc = poc_.Next(*slice, sps);
        // A stream that does not say how far it reorders may reorder as far as it keeps reference pictures.
        unit.reorder = sps.maxReorderFrames >= 0               ? sps.maxReorderFrames
                       : sps.pocType == 2 || sps.profile == 66 ? 0
                                                               : sps.maxRefFrames;
        // Only key units carry the parameter sets.
        if (unit.key)
            unit.sets = sets_;
    }
    // Parameter sets go into the file only as the ones in effect: a stray one would derail a player.
    unit.bytes.clear();
    unit.bytes.reserve(static_cast<size_t>(size));
    for (const Nal& nal : nals) {
        const int type = nal.data[0] & 0x1F;
        // A set that is not active is dropped, such as a PPS for another SPS id.
        if ((type == 7 || type == 8) && !InEffect(nal.data, nal.size))
            continue;
        // Every unit gets a four-byte start code, whichever form it came with.
        unit.bytes.insert(unit.bytes.end(), {0, 0, 0, 1});
        unit.bytes.insert(unit.bytes.end(), nal.data, nal.data + nal.size);
    }
}
