// The frame tap: every reader gets the same shared frames, a reader that does not keep up loses frames by
// its queue's policy (and counts them) without touching the others, and an H.264 reader starts and starts
// again only at a key unit, with the parameter sets at hand.
#include "video/FrameTap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Codec = TappedFrame::Codec;

const std::vector<uint8_t> kSps{0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
const std::vector<uint8_t> kPps{0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
const std::vector<uint8_t> kIdr{0, 0, 1, 0x65, 0x88, 0x84, 0x21};
const std::vector<uint8_t> kSlice{0, 0, 1, 0x41, 0x9A, 0x02};

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

void Publish(FrameTap& tap, Codec codec, const std::vector<uint8_t>& bytes)
{
    tap.Publish(codec, bytes.data(), bytes.size(), std::chrono::steady_clock::now());
}

} // namespace

TEST(FrameTap, ReadersShareFramesAndASlowOneLosesItsOldest)
{
    FrameTap tap;
    const std::vector<uint8_t> jpeg{0xFF, 0xD8, 1, 2, 3, 0xFF, 0xD9};
    Publish(tap, Codec::Jpeg, jpeg); // nobody turned it on: nothing is kept
    EXPECT_EQ(tap.Latest(), nullptr);
    tap.SetActive(true);
    int wakes = 0;
    FrameTap::ReaderPtr keeping = tap.Subscribe(8, [&] { ++wakes; });
    FrameTap::ReaderPtr stalled = tap.Subscribe(2);
    for (int i = 0; i < 5; ++i)
        Publish(tap, Codec::Jpeg, jpeg);
    EXPECT_EQ(wakes, 5);
    EXPECT_EQ(keeping->queued(), 5u);
    EXPECT_EQ(keeping->dropped(), 0u);
    EXPECT_EQ(stalled->queued(), 2u);
    EXPECT_EQ(stalled->dropped(), 3u);
    const TappedFramePtr first = keeping->Take();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bytes, jpeg);
    EXPECT_EQ(first->number, 1u);
    EXPECT_TRUE(first->key);
    // The stalled reader kept the newest two, the very objects the other reader gets: no copy per reader.
    EXPECT_EQ(stalled->Take()->number, 4u);
    const TappedFramePtr last = stalled->Take();
    EXPECT_EQ(last, tap.Latest());
    EXPECT_EQ(stalled->Take(), nullptr);
    tap.Unsubscribe(stalled);
    EXPECT_EQ(tap.readers(), 1u);
}

TEST(FrameTap, H264ReadersStartAtAKeyUnitWithTheParameterSets)
{
    FrameTap tap;
    tap.SetActive(true);
    FrameTap::ReaderPtr early = tap.Subscribe(3);
    Publish(tap, Codec::H264, kSlice); // before any key unit: nobody can decode it
    EXPECT_EQ(early->queued(), 0u);
    EXPECT_EQ(early->dropped(), 1u);
    Publish(tap, Codec::H264, Join({kSps, kPps, kIdr}));
    Publish(tap, Codec::H264, kSlice);
    const TappedFramePtr key = early->Take();
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(key->key);
    ASSERT_NE(key->parameterSets, nullptr);
    EXPECT_EQ(*key->parameterSets, Join({kSps, kPps}));
    EXPECT_EQ(tap.LatestKey(), key);
    const TappedFramePtr slice = early->Take();
    EXPECT_FALSE(slice->key);
    EXPECT_EQ(slice->parameterSets, key->parameterSets); // the same sets, shared

    // A late reader waits for the next key unit, which may come without its sets: they travel with it.
    FrameTap::ReaderPtr late = tap.Subscribe(3);
    Publish(tap, Codec::H264, kSlice);
    Publish(tap, Codec::H264, kIdr);
    const TappedFramePtr joined = late->Take();
    ASSERT_NE(joined, nullptr);
    EXPECT_TRUE(joined->key);
    EXPECT_EQ(*joined->parameterSets, Join({kSps, kPps}));

    // Overflow: everything held goes, and the reader waits for the next key unit.
    FrameTap::ReaderPtr slow = tap.Subscribe(2);
    for (const auto& unit : {kIdr, kSlice, kSlice, kSlice})
        Publish(tap, Codec::H264, unit);
    EXPECT_EQ(slow->queued(), 0u);
    EXPECT_EQ(slow->dropped(), 4u);
    Publish(tap, Codec::H264, kIdr);
    EXPECT_EQ(slow->queued(), 1u);
    EXPECT_TRUE(slow->Take()->key);
}

// Whoever makes frames only while they are read hears when the first reader comes and the last goes; a
// reader that asks for it starts with the units since the newest key unit, so its decoder has a picture at
// once, and a run too long to keep waits for the next key unit.
TEST(FrameTap, DemandAndTheRunSinceTheLastKeyUnit)
{
    FrameTap tap;
    tap.SetActive(true);
    std::vector<bool> told;
    tap.SetDemandListener([&told](bool wanted) { told.push_back(wanted); });
    const FrameTap::ReaderPtr a = tap.Subscribe(2);
    const FrameTap::ReaderPtr b = tap.Subscribe(2);
    tap.Unsubscribe(a);
    EXPECT_EQ(told, std::vector<bool>{true});
    tap.Unsubscribe(b);
    tap.Unsubscribe(b); // twice is harmless and tells nothing more
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    Publish(tap, Codec::H264, kSlice); // before any key unit: nothing to start from
    EXPECT_EQ(tap.Subscribe(4, {}, true)->queued(), 0u);
    Publish(tap, Codec::H264, Join({kSps, kPps, kIdr}));
    Publish(tap, Codec::H264, kSlice);
    Publish(tap, Codec::H264, kSlice);
    const FrameTap::ReaderPtr late = tap.Subscribe(1, {}, true);
    ASSERT_EQ(late->queued(), 3u) << "the whole run, beyond the reader's own capacity";
    EXPECT_TRUE(late->Take()->key);
    EXPECT_EQ(tap.Subscribe(1)->queued(), 0u) << "an ordinary reader waits for what comes";

    for (int i = 0; i < 400; ++i)
        Publish(tap, Codec::H264, kSlice);
    EXPECT_EQ(tap.Subscribe(1, {}, true)->queued(), 0u) << "a run beyond its bound is not kept";
}

TEST(FrameTap, H264ParameterSetsSentBeforeTheTapWasOnTravelWithLaterKeyUnits)
{
    FrameTap tap;
    // A camera that sends its sets once, at the start, before anyone serves the stream.
    Publish(tap, Codec::H264, Join({kSps, kPps, kIdr}));
    EXPECT_EQ(tap.Latest(), nullptr);
    EXPECT_EQ(tap.published(), 0u);
    tap.SetActive(true);
    FrameTap::ReaderPtr reader = tap.Subscribe(2);
    Publish(tap, Codec::H264, kIdr);
    const TappedFramePtr key = reader->Take();
    ASSERT_NE(key, nullptr);
    ASSERT_NE(key->parameterSets, nullptr);
    EXPECT_EQ(*key->parameterSets, Join({kSps, kPps}));
}
