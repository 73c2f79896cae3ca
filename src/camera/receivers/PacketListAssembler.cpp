#include "camera/receivers/PacketListAssembler.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Keys count sequence numbers from this far before a list's first record: half the number space either side.
constexpr uint16_t kKeyOffset = 0x8000;

bool HasMarker(const uint8_t* datagram)
{
    return (datagram[1] & 0x80) != 0;
}

bool StartsImage(const uint8_t* datagram, int n)
{
    // A datagram of 21 bytes holds one payload byte: it cannot start with the two-byte marker.
    return n >= PacketListAssembler::kHeaderBytes + 2 && datagram[PacketListAssembler::kHeaderBytes] == 0xFF &&
           datagram[PacketListAssembler::kHeaderBytes + 1] == 0xD8;
}

uint32_t KeyOf(uint32_t entry)
{
    return entry >> 16;
}

size_t IndexOf(uint32_t entry)
{
    return entry & 0xFFFF;
}

uint32_t KeyIn(const PacketListAssembler::PacketList& list, uint16_t sequence)
{
    return static_cast<uint16_t>(sequence - list.base);
}

// The first entry of the list's order whose key is at least key.
std::vector<uint32_t>::const_iterator LowerBound(const PacketListAssembler::PacketList& list, uint32_t key)
{
    return std::lower_bound(list.order.begin(), list.order.end(), key << 16);
}

bool Holds(const PacketListAssembler::PacketList& list, uint32_t key)
{
    const auto at = LowerBound(list, key);
    return at != list.order.end() && KeyOf(*at) == key;
}

} // namespace

int PacketListAssembler::JoinCapacity()
{
    return kMaxJoinedBytes + AV_INPUT_BUFFER_PADDING_SIZE;
}

PacketListAssembler::PacketListAssembler(FrameSink sink)
    : sink_(std::move(sink)), joined_(std::make_unique_for_overwrite<uint8_t[]>(JoinCapacity()))
{}

void PacketListAssembler::ClearPacketList(PacketList& list)
{
    list.records.clear();
    list.order.clear();
    list.base = 0;
    list.imageKey = -1;
    list.marker = false;
    list.done = false;
}

void PacketListAssembler::Clear()
{
    for (PacketList& list : lists_)
        ClearPacketList(list);
    lastHandedOff_.reset();
    lost_.Forget();
}

PacketListAssembler::PacketList& PacketListAssembler::ChooseList(uint32_t frameNumber, uint16_t sequence)
{
    // Emptiness first: right after a clear the first three datagrams take one list each, whatever
    // their frame numbers.
    for (PacketList& list : lists_) {
        if (list.records.empty())
            return list;
    }
    for (PacketList& list : lists_) {
        if (list.records.front().frameNumber != frameNumber)
            continue;
        // A camera that restarted its frame numbers comes round to this one again: the datagram is of a new
        // frame when the list's frame was already handed off whole and does not hold it, or when it lies
        // further from the list's first datagram than a frame spans (fewer numbers than a list holds).
        const uint32_t key = KeyIn(list, sequence);
        const int32_t distance = static_cast<int32_t>(key) - int32_t{kKeyOffset};
        const bool newFrame = list.done ? !Holds(list, key) : std::abs(distance) >= int32_t{kMaxListRecords};
        if (newFrame)
            ClearPacketList(list);
        return list;
    }
    // Evict the smallest frame number, plain unsigned order; on a tie the later list goes.
    const uint32_t first = lists_[0].records.front().frameNumber;
    const uint32_t second = lists_[1].records.front().frameNumber;
    const uint32_t third = lists_[2].records.front().frameNumber;
    int victim = 0;
    if (first < second)
        victim = first < third ? 0 : 2;
    else
        victim = second < third ? 1 : 2;
    ClearPacketList(lists_[victim]);
    return lists_[victim];
}

void PacketListAssembler::Push(const uint8_t* datagram, int n)
{
    if (datagram == nullptr || n <= kHeaderBytes)
        return;
    n = std::min(n, kDatagramBytes);
    const uint16_t sequence = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    const uint32_t frameNumber = static_cast<uint32_t>(datagram[4]) << 24 | static_cast<uint32_t>(datagram[5]) << 16 |
                                 static_cast<uint32_t>(datagram[6]) << 8 | datagram[7];

    // Only the list that took a new record can hold a frame not yet examined.
    PacketList& list = ChooseList(frameNumber, sequence);
    if (Store(list, datagram, n, sequence, frameNumber))
        HandOffIfWhole(list);
}

bool PacketListAssembler::Store(PacketList& list, const uint8_t* datagram, int n, uint16_t sequence,
                                uint32_t frameNumber)
{
    if (list.records.size() >= kMaxListRecords)
        return false;
    if (list.records.empty())
        list.base = static_cast<uint16_t>(sequence - kKeyOffset);
    const uint32_t key = KeyIn(list, sequence);
    // Datagrams nearly always come in order, so the tail is tried first.
    auto at = list.order.cend();
    if (!list.order.empty() && key <= KeyOf(list.order.back())) {
        at = LowerBound(list, key);
        if (KeyOf(*at) == key)
            return false; // a duplicate
    }
    list.order.insert(at, key << 16 | static_cast<uint32_t>(list.records.size()));

    PacketRecord& record = list.records.emplace_back();
    record.data.assign(datagram, datagram + n);
    record.sequence = sequence;
    record.length = n;
    record.frameNumber = frameNumber;
    list.marker = list.marker || HasMarker(datagram);
    if (StartsImage(datagram, n) && (list.imageKey < 0 || key < static_cast<uint32_t>(list.imageKey)))
        list.imageKey = static_cast<int32_t>(key);
    return true;
}

bool PacketListAssembler::IsShown(uint32_t frameNumber) const
{
    if (!lastHandedOff_)
        return true;
    // Serial-number order, so the numbers may wrap past 2^32.
    const int32_t ahead = static_cast<int32_t>(frameNumber - *lastHandedOff_);
    return ahead > 0 || ahead < -kLateFrames;
}

void PacketListAssembler::HandOffIfWhole(PacketList& list)
{
    if (list.done || !list.marker || list.imageKey < 0)
        return;
    // Every record of a list has the same frame number.
    const uint32_t frameNumber = list.records.front().frameNumber;
    if (!IsShown(frameNumber))
        return;

    // The image runs from its start to the list's last record with no number missing; records before
    // the start are not part of it.
    const auto image = LowerBound(list, static_cast<uint32_t>(list.imageKey));
    const auto run = static_cast<uint32_t>(list.order.cend() - image);
    if (KeyOf(list.order.back()) - static_cast<uint32_t>(list.imageKey) + 1 != run)
        return;

    int joined = 0;
    for (auto entry = image; entry != list.order.cend(); ++entry) {
        const PacketRecord& record = list.records[IndexOf(*entry)];
        const int payload = record.length - kHeaderBytes;
        if (joined + payload >= kMaxJoinedBytes) {
            // More records only make the run longer: this list can never be joined.
            list.done = true;
            return;
        }
        std::memcpy(joined_.get() + joined, record.data.data() + kHeaderBytes, static_cast<size_t>(payload));
        joined += payload;
    }
    list.done = true;
    lost_.HandedOff(lastHandedOff_ ? static_cast<int32_t>(frameNumber - *lastHandedOff_) : 0);
    lastHandedOff_ = frameNumber;
    sink_(joined_.get(), joined, JoinCapacity());
}
