#pragma once

#include "camera/receivers/FrameSink.h"
#include "camera/receivers/LostFrames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Family 6: a JPEG frame arrives as a run of datagrams with an RTP-like header (byte 1 bit 7 marker,
// bytes 2-3 sequence number and 4-7 frame number, both big-endian) and payload from byte 20. Datagrams
// are kept in three PacketLists, one per frame number; when a stored datagram makes its list hold a whole
// frame (a marker, a start-of-image payload and an unbroken run of sequence numbers from there on), the
// frame is joined and handed off once, unless it is a late frame just behind the last one shown.
class PacketListAssembler {
  public:
    static constexpr int kHeaderBytes = 20;
    static constexpr int kDatagramBytes = 1450; // longer datagrams are cut here
    static constexpr int kMaxJoinedBytes = 0x200000;
    static constexpr int kListCount = 3;
    // A frame joined below 2 MiB from payloads of 1400 bytes takes 1498 datagrams; a list holds a little
    // more and drops the rest, so a sender cannot make one list cost more than about a real frame.
    static constexpr size_t kMaxListRecords = 1536;
    // A frame at most this many numbers behind the last one shown is late (the lists hold three frames)
    // and is not shown, so the picture never steps back; one further behind is a camera that restarted its
    // numbering, and is shown and counted from.
    static constexpr int32_t kLateFrames = 3;

    // One stored datagram, header included.
    struct PacketRecord {
        std::vector<uint8_t> data; // exactly length bytes as received
        uint16_t sequence = 0;
        int32_t length = 0;
        uint32_t frameNumber = 0;
    };
    struct PacketList {
        std::vector<PacketRecord> records; // in arrival order; all of one frame number
        // The records in sequence order, each as key << 16 | index into records. The key is the sequence
        // number counted from half the number space before the list's first record, so the frame's
        // datagrams sort in serial order even when their numbers wrap past 65535.
        std::vector<uint32_t> order;
        uint16_t base = 0;
        int32_t imageKey = -1; // the lowest key whose payload starts an image, -1 while there is none
        bool marker = false;
        bool done = false; // handed off, or too large to join: never examined again
    };

    explicit PacketListAssembler(FrameSink sink);
    void Push(const uint8_t* datagram, int n); // n = receive result (may be negative); reads at most 1450
    void Clear();                              // all three lists, and the last frame number handed off

    static void ClearPacketList(PacketList& list);

    const PacketList& list(int index) const { return lists_[index]; }
    static int JoinCapacity();

    // Frames missing between those handed off.
    uint64_t framesLost() const { return lost_.count(); }

  private:
    PacketList& ChooseList(uint32_t frameNumber, uint16_t sequence);
    static bool Store(PacketList& list, const uint8_t* datagram, int n, uint16_t sequence, uint32_t frameNumber);
    void HandOffIfWhole(PacketList& list);
    bool IsShown(uint32_t frameNumber) const;

    FrameSink sink_;
    std::array<PacketList, kListCount> lists_;
    std::unique_ptr<uint8_t[]> joined_; // the frame buffer, with room for the decoder's padding
    std::optional<uint32_t> lastHandedOff_;
    LostFrames lost_;
};
