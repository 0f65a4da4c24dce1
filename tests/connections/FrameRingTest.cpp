/*
 * Drives FrameRing through scripted pushes and pops, then through a real producer and consumer
 * thread. Each scripted sequence starts on an empty ring and runs its steps in order, comparing
 * results, slot contents and the link between read index, write index and count after each step.
 * Separate tests cover the side values kept per slot, the largest frame a slot takes, and when
 * storage appears. The threaded test goes through MediaChannel instead and compares the frames it
 * accepted with the frames that came out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "viewer/connections/FrameRing.h"
#include "viewer/connections/MediaChannel.h"

namespace ws {
namespace {

// Fills every byte with the tag, so checking the first and last byte of a slot is enough to notice
// a short copy or a leftover of an earlier frame.
std::vector<uint8_t> Frame(uint8_t tag, std::size_t length = 16) {
    return std::vector<uint8_t>(length, tag);
}

// One step of a sequence: a push of a tagged frame or a pop, with its expected result.
struct Step {
    char op;       // 'u' push, 'o' pop
    int tag;       // push: frame tag; pop: expected tag of the popped slot (-1 none)
    int expected;  // push: 0 or -1; pop: slot index or -1
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// Tags run upwards from the given start and every push is expected to succeed, so the count must
// not exceed the slots free at that point.
std::vector<Step> Pushes(int from, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
        steps.push_back({'u', from + i, 0});
    }
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FrameRingSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(FrameRingSequence, FollowsTheSteps) {
    FrameRing ring;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (step.op == 'u') {
            const auto frame = Frame(static_cast<uint8_t>(step.tag));
            EXPECT_EQ(ring.Push(frame.data(), frame.size(), 0, 0), step.expected);
        } else {
            const int slot = ring.Pop();
            // A fatal check, because the slot number is used as an index below and a wrong one
            // would make the following reads meaningless.
            ASSERT_EQ(slot, step.expected);
            if (slot >= 0) {
                ASSERT_EQ(ring.SlotLength(slot), 16);
                EXPECT_EQ(ring.SlotData(slot)[0], step.tag);
                EXPECT_EQ(ring.SlotData(slot)[15], step.tag);
            }
        }
        // Holds after refused pushes and empty pops too. With 12 slots, twelve pushes, one pop and
        // one push leave read index 1 and count 12, so the write index must be (1 + 12) % 12 = 1.
        EXPECT_EQ(ring.WriteIndex(), (ring.ReadIndex() + ring.Count()) % FrameRing::kSlotCount);
    }
}

// Takes a flat list of slot and tag pairs and swaps each into the order Step wants: the pair 0, 50
// becomes {'o', 50, 0}. The pair -1, -1 stands for a pop that finds nothing.
std::vector<Step> PopsOfSlots(std::vector<int> slotsAndTags) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i + 1 < slotsAndTags.size(); i += 2) {
        steps.push_back({'o', slotsAndTags[i + 1], slotsAndTags[i]});
    }
    return steps;
}

// Each sequence ends with a pop from an empty ring, so a frame left behind by mistake would show.
// The names become part of the test names, which gtest allows to hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FrameRingSequence,
    ::testing::Values(Sequence{"PopFromEmpty", {{'o', -1, -1}}},
                      Sequence{"PushPop", {{'u', 7, 0}, {'o', 7, 0}, {'o', -1, -1}}},
                      // The thirteenth push is dropped and the first twelve stay intact.
                      Sequence{"ThirteenthPushDropped",
                               Pushes(0, 12) + std::vector<Step>{{'u', 99, -1}} +
                                   PopsOfSlots({0, 0, 1, 1, 2, 2, 3, 3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, -1, -1})},
                      // Twelve pushes, one pop, one push into slot 0: pops give 1..11 then 0.
                      Sequence{"WrapsAround",
                               Pushes(0, 12) + std::vector<Step>{{'o', 0, 0}, {'u', 50, 0}} +
                                   PopsOfSlots({1, 1, 2, 2, 3, 3,  4,  4,  5,  5, 6,  6,  7,
                                                7, 8, 8, 9, 9, 10, 10, 11, 11, 0, 50, -1, -1})}),
    [](const ::testing::TestParamInfo<Sequence>& param) { return std::string(param.param.name); });

TEST(FrameRing, SideValuesReplacedOnlyWhenBothAreGiven) {
    FrameRing ring;
    const auto frame = Frame(1);
    // Popping right after each push visits every slot once, leaves 640 and 480 in all of them and
    // brings the ring back to slot 0.
    for (int i = 0; i < FrameRing::kSlotCount; ++i) {
        ring.Push(frame.data(), frame.size(), 640, 480);
        ring.Pop();
    }
    ring.Push(frame.data(), frame.size(), 0, 0);        // slot 0 again
    // One zero is enough to keep the old pair: the 320 must not be taken on its own.
    ring.Push(frame.data(), frame.size(), 320, 0);      // slot 1
    ring.Push(frame.data(), frame.size(), 1280, 1024);  // slot 2
    EXPECT_EQ(ring.FirstSideValue(0), 640);
    EXPECT_EQ(ring.SecondSideValue(0), 480);
    EXPECT_EQ(ring.FirstSideValue(1), 640);
    EXPECT_EQ(ring.SecondSideValue(1), 480);
    EXPECT_EQ(ring.FirstSideValue(2), 1280);
    EXPECT_EQ(ring.SecondSideValue(2), 1024);
}

TEST(FrameRing, FrameOfExactlyOneSlotFitsAndOneByteMoreIsDropped) {
    FrameRing ring;
    std::vector<uint8_t> big(FrameRing::kSlotBytes + 1, 0xAB);
    EXPECT_EQ(ring.Push(big.data(), big.size(), 1, 1), -1);
    EXPECT_EQ(ring.Count(), 0);
    // Landing in slot 0 shows that the refused push moved neither the count nor the write index.
    EXPECT_EQ(ring.Push(big.data(), FrameRing::kSlotBytes, 1, 1), 0);
    const int slot = ring.Pop();
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(ring.SlotLength(slot), static_cast<int32_t>(FrameRing::kSlotBytes));
    EXPECT_EQ(ring.SlotData(slot)[FrameRing::kSlotBytes - 1], 0xAB);
}

TEST(FrameRing, StorageIsReservedOnlyByTheFirstPushAndClearKeepsIt) {
    FrameRing ring;
    EXPECT_FALSE(ring.HasStorage());
    EXPECT_EQ(ring.Pop(), -1);
    EXPECT_FALSE(ring.HasStorage());
    const auto frame = Frame(3);
    ring.Push(frame.data(), frame.size(), 0, 0);
    EXPECT_TRUE(ring.HasStorage());
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
    // Capacity still reports all slots after Clear, so the storage was emptied but not released.
    EXPECT_EQ(ring.Capacity(), FrameRing::kSlotCount);
    EXPECT_EQ(ring.Pop(), -1);
}

// One producer and one consumer on different threads; every frame that was not
// dropped arrives whole and in order.
TEST(FrameRing, ProducerAndConsumerThreadsKeepOrderAndContent) {
    MediaChannel channel;
    constexpr int kFrames = 3000;
    std::atomic<bool> done{false};
    // Written only by the producer and read only after the join, so it needs no lock.
    std::vector<int> accepted;
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            // Lengths vary from 64 to 263 bytes, so a length left over from another frame is
            // noticed. Frame 205 has 64 + 5 = 69 bytes, its number in front and the number's low
            // byte at the end.
            std::vector<uint8_t> frame(64 + (i % 200));
            std::memcpy(frame.data(), &i, sizeof i);
            frame.back() = static_cast<uint8_t>(i);
            if (channel.PushVideo(frame.data(), frame.size(), 640, 480) == 0) {
                accepted.push_back(i);
            }
            if (i % 7 == 0) {
                std::this_thread::yield();
            }
        }
        done = true;
    });
    std::vector<int> received;
    std::vector<uint8_t> frame;
    int32_t width = 0;
    int32_t height = 0;
    bool intact = true;
    while (true) {
        // Must be read before the pop. Read after a failed pop, it could already be true for
        // frames pushed in between, and the loop would end without them.
        const bool finished = done.load();
        if (channel.PopVideo(frame, width, height)) {
            int value = 0;
            std::memcpy(&value, frame.data(), sizeof value);
            intact = intact && frame.size() == static_cast<std::size_t>(64 + (value % 200)) &&
                     frame.back() == static_cast<uint8_t>(value) && width == 640 && height == 480;
            received.push_back(value);
        } else if (finished) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(received, accepted);
}

}  // namespace
}  // namespace ws
