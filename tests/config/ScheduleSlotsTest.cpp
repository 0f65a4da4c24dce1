/*
 * Calls the schedule slot functions directly on the fixture's settings, without a dialog. The
 * tests cover the order in which a channel's entries are listed, the removal of expired entries,
 * the search for a free slot and the release of a slot whose entry was replaced by an edited copy.
 * The free-slot search answers -1 both for an overlap and for a full table, so the overlap table
 * leaves exactly one slot free to tell its cases apart.
 */
#include <gtest/gtest.h>

#include "RecordingPagesTestSupport.h"
#include "viewer/config/ScheduleSlots.h"

namespace {

using namespace recording_pages_test;
using ws::config::ScheduleTimeOfDay;

class ScheduleSlotsTest : public RecordingPagesTest {};

constexpr int kSun = 1 << 0, kMon = 1 << 1, kTue = 1 << 2, kWed = 1 << 3, kSat = 1 << 6;

// The channel's one-time entries in slots 0, 5 and 7 are listed as 7, 5, 0, by begin date and then
// time; the entries of another channel and kind drop out.
TEST_F(ScheduleSlotsTest, OneTimeLinesAreInDateOrderWhateverTheirSlots) {
    PutOneTime(0, 2, {2027, 1, 3, 8, 0, 0}, {2027, 1, 3, 9, 0, 0});
    PutOneTime(5, 2, {2026, 12, 30, 22, 0, 0}, {2026, 12, 31, 1, 5, 9});
    PutOneTime(7, 2, {2026, 12, 30, 7, 0, 0}, {2026, 12, 30, 8, 0, 0});
    PutOneTime(3, 1, {2026, 1, 1, 0, 0, 0}, {2026, 1, 1, 1, 0, 0});  // another channel
    PutWeekly(4, 2, kMon, {8, 0, 0}, {9, 0, 0});                     // another kind
    EXPECT_EQ(ws::config::OneTimeScheduleLines(*config_, 2),
              (std::vector<std::string>{"2026/12/30 07:00:00 - 2026/12/30 08:00:00",
                                        "2026/12/30 22:00:00 - 2026/12/31 01:05:09",
                                        "2027/01/03 08:00:00 - 2027/01/03 09:00:00"}));
}

TEST_F(ScheduleSlotsTest, WeeklyLinesShowTheLargestDayKeyFirstAndLaterSlotsAboveEarlier) {
    PutWeekly(0, 3, kSun, {1, 0, 0}, {2, 0, 0});           // key 128
    PutWeekly(1, 3, kMon | kWed, {8, 0, 0}, {9, 30, 0});   // key 80
    PutWeekly(2, 3, kSun | kSat, {3, 0, 0}, {4, 0, 0});    // key 130
    PutWeekly(6, 3, kMon | kWed, {10, 0, 0}, {11, 0, 0});  // key 80, later slot
    PutWeekly(4, 4, kTue, {8, 0, 0}, {9, 0, 0});           // another channel
    // Keys 130, 128 and 80 give slots 2, 0 and then the pair 6 and 1. With equal keys the later
    // slot comes first, whatever the times.
    EXPECT_EQ(ws::config::WeeklyScheduleOrder(*config_, 3), (std::vector<int>{2, 0, 6, 1}));
    EXPECT_EQ(ws::config::WeeklyScheduleLines(*config_, 3),
              (std::vector<std::string>{
                  "[ Sun Sat ] 03:00:00 - 04:00:00", "[ Sun ] 01:00:00 - 02:00:00",
                  "[ Mon Wed ] 10:00:00 - 11:00:00", "[ Mon Wed ] 08:00:00 - 09:30:00"}));
}

// Bit n moves to bit 7 - n, so Sunday weighs most: Monday gives 64 and Wednesday 16, together 80.
// Bit 0 of the key stays clear, hence 254 for the whole week.
TEST_F(ScheduleSlotsTest, DayKeyReversesTheWeekdayBits) {
    EXPECT_EQ(ws::config::WeeklyDayKey(kSun), 128);
    EXPECT_EQ(ws::config::WeeklyDayKey(kSat), 2);
    EXPECT_EQ(ws::config::WeeklyDayKey(kMon | kWed), 80);
    EXPECT_EQ(ws::config::WeeklyDayKey(0x7F), 254);
}

TEST_F(ScheduleSlotsTest, ExpiredOneTimeSchedulesOfEveryChannelAreFreed) {
    now_ = {2026, 12, 19, 10, 0, 0};
    PutOneTime(0, 0, {2026, 12, 18, 8, 0, 0}, {2026, 12, 18, 9, 0, 0});   // ended
    PutOneTime(1, 9, {2025, 12, 31, 23, 0, 0}, {2026, 1, 1, 1, 0, 0});    // ended, channel 9
    PutOneTime(2, 0, {2026, 12, 19, 9, 0, 0}, {2026, 12, 19, 11, 0, 0});  // running
    PutOneTime(3, 0, {2026, 12, 19, 9, 0, 0}, {2026, 12, 19, 10, 0, 0});  // ends now
    PutOneTime(4, 0, {2026, 12, 20, 9, 0, 0}, {2026, 12, 20, 10, 0, 0});  // to come
    PutWeekly(5, 0, kSun, {1, 0, 0}, {2, 0, 0});
    // The result is the number of slots freed. An entry whose end equals the current time is kept;
    // only an end before it counts as expired.
    EXPECT_EQ(ws::config::RemoveExpiredOneTimeSlots(*config_, now_), 2);
    for (int slot : {0, 1}) {
        EXPECT_TRUE(config_->IsScheduleSlotEmpty(slot)) << slot;
        // A freed slot carries channel -1, since 0 is a real channel.
        EXPECT_EQ(Slot(slot).rec_camid, -1) << slot;
    }
    for (int slot : {2, 3, 4, 5}) {
        EXPECT_FALSE(config_->IsScheduleSlotEmpty(slot)) << slot;
    }
}

struct WeeklyOverlapCase {
    const char* name;
    int channel;
    int mask;
    ScheduleTimeOfDay from;
    ScheduleTimeOfDay to;
    // The slot whose entry is ignored when looking for overlaps, or -1 for none. It still counts
    // as occupied: with slot 0 under edit the search returns 1, not 0.
    int slotUnderEdit;
    int expected;  // slot, or -1
};

// Stored: slot 0 Mon 08:00-09:00 of channel 1, slot 1 free, slot 2 Wed 08:00-09:00 of
// channel 1, slot 3 a one-time entry of channel 1 today 08:00-09:00, slot 4 a Mon
// 12:00-13:00 entry of channel 2.
const WeeklyOverlapCase kWeeklyOverlapCases[] = {
    {"inside", 1, kMon, {8, 15, 0}, {8, 45, 0}, -1, -1},
    {"around", 1, kMon, {7, 0, 0}, {10, 0, 0}, -1, -1},
    {"crossing the begin", 1, kMon, {7, 30, 0}, {8, 30, 0}, -1, -1},
    {"crossing the end", 1, kMon, {8, 30, 0}, {9, 30, 0}, -1, -1},
    {"ends as it begins", 1, kMon, {7, 0, 0}, {8, 0, 0}, -1, -1},
    {"begins as it ends", 1, kMon, {9, 0, 0}, {10, 0, 0}, -1, -1},
    {"a second after", 1, kMon, {9, 0, 1}, {10, 0, 0}, -1, 1},
    {"no common day", 1, kTue, {8, 30, 0}, {8, 45, 0}, -1, 1},
    {"one common day of two", 1, kTue | kWed, {8, 30, 0}, {8, 45, 0}, -1, -1},
    {"another channel's times", 2, kMon, {8, 30, 0}, {8, 45, 0}, -1, 1},
    {"over another channel's entry", 1, kMon, {12, 0, 0}, {13, 0, 0}, -1, 1},
    {"a one-time entry's times", 1, kSat, {8, 0, 0}, {9, 0, 0}, -1, 1},
    {"the entry under edit itself", 1, kMon, {8, 30, 0}, {9, 30, 0}, 0, 1},
    {"the edit's times on another entry's day", 1, kMon | kWed, {8, 0, 0}, {9, 0, 0}, 0, -1},
};

void PrintTo(const WeeklyOverlapCase& c, std::ostream* os) {
    *os << c.name;
}

class WeeklyOverlapTest : public RecordingPagesTest,
                          public ::testing::WithParamInterface<WeeklyOverlapCase> {};

TEST_P(WeeklyOverlapTest, FindsAFreeSlotOnlyWithoutOverlap) {
    const WeeklyOverlapCase& c = GetParam();
    PutWeekly(0, 1, kMon, {8, 0, 0}, {9, 0, 0});
    PutWeekly(2, 1, kWed, {8, 0, 0}, {9, 0, 0});
    // This entry falls on a Saturday. The Saturday case with the same hours still expects a slot,
    // so one-time entries do not block weekly ones.
    PutOneTime(3, 1, {2026, 12, 19, 8, 0, 0}, {2026, 12, 19, 9, 0, 0});
    PutWeekly(4, 2, kMon, {12, 0, 0}, {13, 0, 0});
    // Occupies the rest on a channel no case uses, leaving slot 1 as the only possible success.
    for (int slot = 5; slot < CameraConfig::kScheduleSlots; ++slot) {
        PutWeekly(slot, 15, kSat, {0, 0, 0}, {0, 1, 0});
    }
    EXPECT_EQ(
        ws::config::FindFreeWeeklySlot(*config_, c.from, c.to, c.channel, c.mask, c.slotUnderEdit),
        c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WeeklyOverlapTest, ::testing::ValuesIn(kWeeklyOverlapCases),
                         CaseName());

TEST_F(ScheduleSlotsTest, WeeklySearchTakesTheFirstFreeSlotAndFailsWhenNoneIsFree) {
    PutWeekly(0, 1, kMon, {8, 0, 0}, {9, 0, 0});
    PutWeekly(2, 1, kMon, {10, 0, 0}, {11, 0, 0});
    EXPECT_EQ(ws::config::FindFreeWeeklySlot(*config_, {12, 0, 0}, {13, 0, 0}, 1, kMon), 1);
    // The conflict sits in slot 2, behind the free slot 1, so the search may not settle for the
    // first free slot before it has checked the others.
    EXPECT_EQ(ws::config::FindFreeWeeklySlot(*config_, {10, 30, 0}, {13, 0, 0}, 1, kMon), -1);
    FillAllSlots();
    // These hours were accepted above, so the refusal now comes from the full table alone.
    EXPECT_EQ(ws::config::FindFreeWeeklySlot(*config_, {12, 0, 0}, {13, 0, 0}, 1, kMon), -1);
}

TEST_F(ScheduleSlotsTest, AReplacedSlotIsFreedOnlyWhileItStillHoldsTheOldEntry) {
    const ScheduleDateTime b{2026, 12, 20, 8, 0, 0}, e{2026, 12, 20, 9, 0, 0};
    PutOneTime(4, 1, b, e);
    // The text of the old entry is kept from before the edit and later serves to recognise it in
    // its slot.
    const std::string line = OneTimeScheduleText(Slot(4));
    PutOneTime(0, 1, b, {2026, 12, 20, 9, 30, 0});  // the edited copy
    // Slot 4 is the old one and slot 0 holds the copy. Slot 4 still reads as the remembered line,
    // so it is freed.
    EXPECT_TRUE(ws::config::FreeReplacedScheduleSlot(*config_, 4, 0, kScheduleOneTime, line, 1));
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(4));

    // The old slot was freed meanwhile and the unchanged copy went into it: it stays.
    PutOneTime(4, 1, b, e);
    EXPECT_FALSE(ws::config::FreeReplacedScheduleSlot(*config_, 4, 4, kScheduleOneTime, line, 1));
    EXPECT_FALSE(config_->IsScheduleSlotEmpty(4));

    // The old slot now holds another entry: it stays too.
    PutOneTime(4, 1, b, {2026, 12, 20, 9, 45, 0});
    // The end is now 09:45 instead of 09:00, so the slot's text no longer matches the remembered
    // line.
    EXPECT_FALSE(ws::config::FreeReplacedScheduleSlot(*config_, 4, 0, kScheduleOneTime, line, 1));
    EXPECT_FALSE(config_->IsScheduleSlotEmpty(4));
}

}  // namespace
