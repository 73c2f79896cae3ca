#include "camera/receivers/PacketListAssembler.h"
#include "FuzzInput.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace {

using Assembler = PacketListAssembler;
using Bytes = std::vector<uint8_t>;

enum class Whole { No, Yes, TooLarge };

// What one list should hand off, worked out apart from the assembler: sequence numbers are unwrapped to
// 64 bits around the list's first datagram, the image starts at the lowest one whose payload starts FF D8,
// datagrams before it are not part of the image, and the rest must be consecutive.
Whole ModelFrame(const Assembler::PacketList& list, Bytes& frame)
{
    if (list.records.empty())
        return Whole::No;
    const int64_t first = list.records.front().sequence;
    const auto unwrap = [first](uint16_t sequence) {
        return first + static_cast<int16_t>(static_cast<uint16_t>(sequence - first));
    };
    bool marker = false;
    std::optional<int64_t> start;
    for (const auto& record : list.records) {
        marker = marker || (record.data[1] & 0x80) != 0;
        const bool soi = record.length >= 22 && record.data[20] == 0xFF && record.data[21] == 0xD8;
        if (soi && (!start || unwrap(record.sequence) < *start))
            start = unwrap(record.sequence);
    }
    if (!marker || !start)
        return Whole::No;
    std::map<int64_t, const Assembler::PacketRecord*> ordered;
    for (const auto& record : list.records) {
        if (unwrap(record.sequence) >= *start)
            ordered[unwrap(record.sequence)] = &record;
    }
    int64_t expected = *start;
    frame.clear();
    for (const auto& [unwrapped, record] : ordered) {
        if (unwrapped != expected++)
            return Whole::No;
        frame.insert(frame.end(), record->data.begin() + 20, record->data.end());
    }
    return frame.size() < static_cast<size_t>(Assembler::kMaxJoinedBytes) ? Whole::Yes : Whole::TooLarge;
}

void CheckLimits(const Assembler& assembler)
{
    for (int i = 0; i < Assembler::kListCount; ++i) {
        const auto& list = assembler.list(i);
        FUZZ_CHECK(list.records.size() <= Assembler::kMaxListRecords);
        FUZZ_CHECK(list.order.size() == list.records.size());
        std::set<uint16_t> sequences;
        for (const auto& record : list.records) {
            FUZZ_CHECK(record.length > 20 && record.length <= Assembler::kDatagramBytes);
            FUZZ_CHECK(record.data.size() == static_cast<size_t>(record.length));
            FUZZ_CHECK(record.frameNumber == list.records.front().frameNumber);
            FUZZ_CHECK(sequences.insert(record.sequence).second);
        }
        // The order lists every record once, by sequence number counted from the list's base.
        std::set<size_t> indices;
        for (size_t e = 0; e < list.order.size(); ++e) {
            const uint32_t entry = list.order[e];
            const size_t index = entry & 0xFFFF;
            FUZZ_CHECK(index < list.records.size() && indices.insert(index).second);
            FUZZ_CHECK(entry >> 16 == static_cast<uint16_t>(list.records[index].sequence - list.base));
            FUZZ_CHECK(e == 0 || list.order[e - 1] >> 16 < entry >> 16);
        }
    }
}

// The datagram is held by a list of its frame number, unless that list is full.
void CheckStored(const Assembler& assembler, const uint8_t* datagram, int n)
{
    if (n <= Assembler::kHeaderBytes)
        return;
    const uint16_t sequence = static_cast<uint16_t>(datagram[2] << 8 | datagram[3]);
    const uint32_t frameNumber = static_cast<uint32_t>(datagram[4]) << 24 | static_cast<uint32_t>(datagram[5]) << 16 |
                                 static_cast<uint32_t>(datagram[6]) << 8 | datagram[7];
    bool held = false;
    for (int i = 0; i < Assembler::kListCount; ++i) {
        const auto& list = assembler.list(i);
        if (list.records.empty() || list.records.front().frameNumber != frameNumber)
            continue;
        held = held || list.records.size() == Assembler::kMaxListRecords ||
               std::any_of(list.records.begin(), list.records.end(),
                           [&](const auto& record) { return record.sequence == sequence; });
    }
    FUZZ_CHECK(held);
}

// What the model knows of a list: its frame number and the sequence numbers it holds, and whether its
// frame was handed off or found too large. A list that no longer holds all it held was emptied.
struct ListState {
    uint32_t frameNumber = 0;
    std::set<uint16_t> sequences;
    bool done = false;
};

std::set<uint16_t> Sequences(const Assembler::PacketList& list)
{
    std::set<uint16_t> sequences;
    for (const auto& record : list.records)
        sequences.insert(record.sequence);
    return sequences;
}

// A frame at most 3 behind the last one shown (32-bit serial order) is late; further behind is a camera
// that restarted its numbering.
bool Late(const std::optional<uint32_t>& last, uint32_t frameNumber)
{
    if (!last)
        return false;
    const int64_t ahead = (static_cast<int64_t>(frameNumber) - *last) & 0xFFFFFFFF;
    const int64_t serial = ahead >= 0x80000000 ? ahead - 0x100000000 : ahead;
    return serial <= 0 && serial >= -3;
}

} // namespace

// Family 6: after every datagram the frames handed off must be exactly the model's: a list that the
// datagram changed, whose frame was not handed off before, that holds a whole frame not just behind the
// last one shown.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One assembler for all inputs, cleared to its fresh state each time: its 2 MiB join buffer would
    // otherwise be mapped and unmapped per input, which dominates the run time.
    static std::vector<Bytes> delivered;
    static Assembler assembler([](uint8_t* frame, int frameSize, int capacity) {
        FUZZ_CHECK(capacity >= frameSize + 64);
        delivered.emplace_back(frame, frame + frameSize);
        TouchPadding(frame, frameSize, capacity);
    });
    assembler.Clear();
    std::optional<uint32_t> last;
    std::array<ListState, Assembler::kListCount> states{};
    for (Piece& piece : SplitAtTag(data, size)) {
        delivered.clear();
        assembler.Push(piece.bytes.get(), piece.size);
        CheckLimits(assembler);
        CheckStored(assembler, piece.bytes.get(), piece.size);

        std::vector<Bytes> expected;
        Bytes frame;
        for (int i = 0; i < Assembler::kListCount; ++i) {
            const auto& list = assembler.list(i);
            ListState& state = states[static_cast<size_t>(i)];
            std::set<uint16_t> sequences = Sequences(list);
            const uint32_t frameNumber = list.records.empty() ? 0 : list.records.front().frameNumber;
            const bool emptied =
                frameNumber != state.frameNumber ||
                !std::includes(sequences.begin(), sequences.end(), state.sequences.begin(), state.sequences.end());
            const bool changed = emptied || sequences != state.sequences;
            if (emptied)
                state.done = false;
            state.frameNumber = frameNumber;
            state.sequences = std::move(sequences);
            if (!changed || state.done)
                continue;
            const Whole whole = ModelFrame(list, frame);
            if (whole == Whole::No || Late(last, frameNumber))
                continue;
            state.done = true;
            if (whole == Whole::Yes) {
                last = frameNumber;
                expected.push_back(frame);
            }
        }
        FUZZ_CHECK(expected.size() <= 1);
        FUZZ_CHECK(delivered == expected);
    }
    return 0;
}
