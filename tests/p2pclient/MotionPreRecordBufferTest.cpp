#include <gtest/gtest.h>

#include <vector>

#include "p2pclient/MotionPreRecordBuffer.h"

namespace {

using namespace ws::ovrac;

std::vector<uint8_t> frame(size_t size, uint8_t fill) {
    return std::vector<uint8_t>(size, fill);
}

// One key frame per group, each at its wall-clock second, with a fill byte of its own.
void putGroups(MotionPreRecordBuffer& b, const std::vector<int64_t>& seconds, size_t size = 100) {
    uint32_t n = 1;
    for (const int64_t s : seconds) {
        const auto f = frame(size, static_cast<uint8_t>(n));
        ASSERT_EQ(b.Put(f, 1, n, s, static_cast<uint32_t>(s * 1000)), 0);
        ++n;
    }
}

std::vector<uint32_t> timestamps(const std::vector<MotionPreRecordBuffer::GroupData>& groups) {
    std::vector<uint32_t> out;
    for (const auto& g : groups)
        out.push_back(g.timestampMs);
    return out;
}

TEST(MotionPreRecordBuffer, AnEmptyBufferStartsOnlyWithAKeyFrame) {
    MotionPreRecordBuffer b;
    const auto f = frame(10, 1);
    EXPECT_EQ(b.Put(f, 0, 1, 100, 0), -2);
    EXPECT_EQ(b.Put(f, 255, 1, 100, 0), -2);
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.ChooseFirstGroup(100), -1);
    EXPECT_EQ(b.Put(f, 1, 1, 100, 0), 0);
    EXPECT_EQ(b.Put(f, 0, 2, 100, 40), 0);
    EXPECT_EQ(b.gopCount(), 1);
    EXPECT_EQ(b.slot(0).end - b.slot(0).start, 20u);
}

TEST(MotionPreRecordBuffer, ChoosesTheFirstGroupByTheAgeOfItsKeyFrame) {
    struct Case {
        const char* name;
        std::vector<int64_t> groupSeconds;  // in the order they arrived
        int64_t now;
        std::vector<uint32_t> written;  // timestamps of the groups a recording starts with
    };
    const std::vector<Case> cases = {
        // 6 s, 4 s, 3 s, 1 s old: back from the current group until one over 2 s old.
        {"four groups", {94, 96, 97, 99}, 100, {97000, 99000}},
        {"current group 3 s old", {90, 97}, 100, {97000}},
        {"only one group", {99}, 100, {99000}},
        {"all recent", {98, 99, 99, 100}, 100, {98000, 99000, 99000, 100000}},
        // Only the last four are kept; the copy stops at the group older than the first.
        {"six groups", {90, 95, 96, 97, 98, 99}, 100, {97000, 98000, 99000}},
    };
    for (const Case& c : cases) {
        MotionPreRecordBuffer b;
        putGroups(b, c.groupSeconds);
        const int first = b.ChooseFirstGroup(c.now);
        ASSERT_GE(first, 0) << c.name;
        EXPECT_EQ(timestamps(b.GroupsFrom(first)), c.written) << c.name;
    }
}

TEST(MotionPreRecordBuffer, AGroupThatWrapsTheDataAreaComesBackInTwoPiecesUnchanged) {
    MotionPreRecordBuffer b;
    const size_t big = kMotionDataSize / 3;
    putGroups(b, {97, 98, 99}, big);  // the third group runs past the end of the data area
    std::vector<uint8_t> g3(big);
    for (size_t i = 0; i < big; ++i)
        g3[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(b.Put(g3, 1, 4, 100, 100000), 0);
    const auto groups = b.GroupsFrom(b.currentSlot());
    ASSERT_FALSE(groups.empty());
    const auto& last = groups.front();
    EXPECT_FALSE(last.pieces[1].empty());
    std::vector<uint8_t> joined(last.pieces[0].begin(), last.pieces[0].end());
    joined.insert(joined.end(), last.pieces[1].begin(), last.pieces[1].end());
    EXPECT_EQ(joined, g3);
}

TEST(MotionPreRecordBuffer, GroupsWhoseBytesWereOverwrittenAreNeverWritten) {
    MotionPreRecordBuffer b;
    const size_t big = kMotionDataSize / 2 + 1000;
    putGroups(b, {97, 98, 99}, big);  // each group overtakes the one before it
    const int first = b.ChooseFirstGroup(100);
    ASSERT_GE(first, 0);
    const auto groups = b.GroupsFrom(first);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].timestampMs, 99000u);
    EXPECT_EQ(groups[0].size(), big);

    MotionPreRecordBuffer huge;
    const auto f = frame(kMotionDataSize + 10, 9);
    EXPECT_EQ(huge.Put(f, 1, 1, 100, 0), 0);
    EXPECT_EQ(huge.ChooseFirstGroup(100), -1);  // larger than the data area: nothing kept
}

TEST(MotionPreRecordBuffer, InitEmptiesTheBuffer) {
    MotionPreRecordBuffer b;
    putGroups(b, {99, 100});
    b.Init();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.ChooseFirstGroup(100), -1);
}

}  // namespace
