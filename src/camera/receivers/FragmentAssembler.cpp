/*
 * Reassembles family-8 JPEG frames from datagram pieces. Push reads each header and picks a slot
 * by frame id: the matching slot, else a free one, else the oldest evicted. It then copies the
 * piece into the slot's cells. Once the frame is whole, the contiguous cells go to the sink,
 * skipped ids are reported as lost, and slots left far behind are freed.
 */
#include "camera/receivers/FragmentAssembler.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstring>
#include <utility>

// The padding tail lets the decoder read past a full 50-piece frame.
const int FragmentAssembler::kCellCapacity = kMaxFrameBytes + AV_INPUT_BUFFER_PADDING_SIZE;

FragmentAssembler::AssemblySlot::AssemblySlot() : cells(std::make_unique<uint8_t[]>(kCellCapacity)) {}

void FragmentAssembler::AssemblySlot::Reset()
{
    count = 0;
    frameId = 0;
    received.fill(false);
}

FragmentAssembler::FragmentAssembler(FrameSink sink) : sink_(std::move(sink)) {}

void FragmentAssembler::Reset()
{
    for (AssemblySlot& slot : slots_)
        slot.Reset();
    lost_.Forget();
}

namespace {

// How far id is ahead of reference in serial order (negative when behind).
int Ahead(uint16_t id, uint16_t reference)
{
    // Casting the 16-bit difference to signed: Ahead(2, 65534) is 4, Ahead(65534, 2) is -4.
    return static_cast<int16_t>(static_cast<uint16_t>(id - reference));
}

} // namespace

FragmentAssembler::AssemblySlot& FragmentAssembler::EvictSlot()
{
    AssemblySlot* oldest = &slots_[0];
    for (AssemblySlot& slot : slots_) {
        // Strictly behind only, so on ties the earlier slot is evicted.
        if (Ahead(slot.frameId, oldest->frameId) < 0)
            oldest = &slot;
    }
    oldest->Reset();
    return *oldest;
}

void FragmentAssembler::FreeStaleSlots(uint16_t handedOffId)
{
    for (AssemblySlot& slot : slots_) {
        // Handing off 100 frees slots at 96 or earlier; 97 stays.
        if (Ahead(slot.frameId, handedOffId) < -kKeepBehind)
            slot.Reset();
    }
}

FragmentAssembler::AssemblySlot& FragmentAssembler::ChooseSlot(uint16_t frameId)
{
    for (AssemblySlot& slot : slots_) {
        if (slot.frameId == frameId)
            return slot;
    }
    for (AssemblySlot& slot : slots_) {
        if (slot.frameId == 0) {
            slot.Reset();
            return slot;
        }
    }
    return EvictSlot();
}

void FragmentAssembler::Push(const uint8_t* datagram, int n)
{
    if (datagram == nullptr || n < kHeaderBytes + 1)
        return;
    // Longer datagrams are cut, so the payload never overruns its 1442-byte cell.
    n = std::min(n, kDatagramBytes);
    const uint16_t frameId = static_cast<uint16_t>(datagram[0] | datagram[1] << 8);
    const int pieceCount = datagram[2];
    const int pieceIndex = datagram[3];
    if (pieceIndex >= kMaxPieces)
        return;

    AssemblySlot& slot = ChooseSlot(frameId);
    slot.frameId = frameId;
    if (!slot.received[pieceIndex]) {
        slot.received[pieceIndex] = true;
        uint8_t* cell = slot.cells.get() + pieceIndex * kPieceBytes;
        const int payload = n - kHeaderBytes;
        std::memcpy(cell, datagram + kHeaderBytes, payload);
        // A short piece must not carry over bytes of an earlier datagram, possibly of another frame.
        std::memset(cell + payload, 0, kPieceBytes - payload);
        ++slot.count;
    }
    // count may reach pieceCount with a gap, e.g. pieces 0, 1 and 4 for a 3-piece frame; the check
    // below catches piece 2 missing.
    if (slot.count >= static_cast<uint32_t>(pieceCount)) {
        // pieceCount is at most kMaxPieces here: count never exceeds the pieces that can be stored.
        const bool whole = std::all_of(slot.received.begin(), slot.received.begin() + pieceCount,
                                       [](bool received) { return received; });
        if (whole) {
            // Passes how many ids this frame is past the last one handed off.
            lost_.HandedOff(Ahead(frameId, lastHandedOff_));
            lastHandedOff_ = frameId;
            sink_(slot.cells.get(), pieceCount * kPieceBytes, kCellCapacity);
        }
        // Reset even when a piece is missing, so that frame is dropped.
        slot.Reset();
        if (whole)
            FreeStaleSlots(frameId);
    }
}
