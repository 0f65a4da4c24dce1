/*
 * Operates the one-time and weekly schedule dialogs through their own controls and checks the
 * stored slots, the messages and the state of the dialog. The Set helpers fill in the fields and
 * ClickOk confirms. An accepted entry goes into the first free slot, which StoredSlot reports, and
 * the dialog closes; a refused one shows one message, changes no slot and leaves the dialog open.
 * Editing stores a copy in another slot and does not free the old one. Two tables hold the
 * boundary cases, and each case runs on a freshly set up fixture.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

#include "RecordingPagesTestSupport.h"
#include "viewer/config/COneTimeScheduleDlg.h"
#include "viewer/config/CWeeklyScheduleDlg.h"

namespace {

using namespace recording_pages_test;
using ws::config::ScheduleTimeOfDay;

// Bit n stands for weekday n counted from Sunday, matching the check box ids that start at 1059.
// Monday and Wednesday together give 2 + 8 = 10.
constexpr int kSun = 1 << 0, kMon = 1 << 1, kTue = 1 << 2, kWed = 1 << 3, kSat = 1 << 6;

// 1053 and 1055 are the date and time of the begin, 1056 and 1057 those of the end.
void SetOneTime(const QDialog& dialog, const ScheduleDateTime& from, const ScheduleDateTime& to) {
    Control<QDateEdit>(dialog, "1053")->setDate(QDate(from.year, from.month, from.day));
    Control<QTimeEdit>(dialog, "1055")->setTime(QTime(from.hour, from.minute, from.second));
    Control<QDateEdit>(dialog, "1056")->setDate(QDate(to.year, to.month, to.day));
    Control<QTimeEdit>(dialog, "1057")->setTime(QTime(to.hour, to.minute, to.second));
}

// The last argument is a length, not an end time: 08:00 with a period of 01:30 ends at 09:30.
void SetWeekly(const QDialog& dialog, int mask, QTime from, QTime period) {
    for (int day = 0; day < 7; ++day) {
        QCheckBox* box = Control<QCheckBox>(dialog, std::to_string(1059 + day).c_str());
        // A click toggles, so only boxes that differ from the mask are clicked. This also works on
        // an edit dialog that opens with days already checked.
        if (box->isChecked() != ((mask & (1 << day)) != 0)) {
            box->click();
        }
    }
    Control<QTimeEdit>(dialog, "1069")->setTime(from);
    Control<QTimeEdit>(dialog, "1070")->setTime(period);
}

void ClickOk(const QDialog& dialog) {
    Control<QPushButton>(dialog, "1")->click();
}

class ScheduleDialogsTest : public RecordingPagesTest {};

TEST_F(ScheduleDialogsTest, OneTimeOkStoresTheEntryFieldByField) {
    // Takes slot 0, so the new entry has to land in slot 1.
    PutWeekly(0, 3, kMon, {8, 0, 0}, {9, 0, 0});
    COneTimeScheduleDlg dialog(3, Context());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), English("OneTimeScheduleDlg", "Static_Title"));
    // The range crosses midnight and the year, and each begin field differs from its end field, so
    // a swapped pair would show up below.
    SetOneTime(dialog, {2026, 12, 31, 23, 30, 15}, {2027, 1, 1, 0, 45, 5});
    ClickOk(dialog);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(dialog.StoredSlot(), 1);
    const ScheduleEntry& s = Slot(1);
    EXPECT_EQ(s.rec_camid, 3);
    EXPECT_EQ(s.rec_mode, kScheduleOneTime);
    EXPECT_EQ(s.rec_beg_date_y, 2026);
    EXPECT_EQ(s.rec_beg_date_m, 12);
    EXPECT_EQ(s.rec_beg_date_d, 31);
    EXPECT_EQ(s.rec_beg_hour, 23);
    EXPECT_EQ(s.rec_beg_min, 30);
    EXPECT_EQ(s.rec_beg_sec, 15);
    EXPECT_EQ(s.rec_end_date_y, 2027);
    EXPECT_EQ(s.rec_end_date_m, 1);
    EXPECT_EQ(s.rec_end_date_d, 1);
    EXPECT_EQ(s.rec_end_hour, 0);
    EXPECT_EQ(s.rec_end_min, 45);
    EXPECT_EQ(s.rec_end_sec, 5);
    // The weekday and day-of-month fields stay zero in a one-time entry.
    EXPECT_EQ(s.rec_dow, 0);
    EXPECT_EQ(s.rec_dom, 0);
}

struct OneTimeCase {
    const char* name;
    int channel;
    ScheduleDateTime from;
    ScheduleDateTime to;
    int expectedSlot;     // -1: refused
    const char* message;  // key of section "OneTimeScheduleDlg" when refused
};

// Now is 2026-12-19 10:00:00. Stored for channel 1: slot 0 2026-12-20 08:00-09:00,
// slot 2 2026-12-31 23:00 - 2027-01-01 01:00 (across midnight and the year); slot 3 a
// weekly entry of channel 1 on every day 00:00-23:59:59; slot 1 is free.
constexpr const char* kBeforeNow = "Message_FromTimeShouldAfterCurrent";
constexpr const char* kNotAfterFrom = "Message_ToTimeShouldAfterFrom";
constexpr const char* kOverlap = "Message_ScheduleOverlap";

// Dates of 2026-12 and 2027-01 as (month, day, hour, minute, second).
constexpr ScheduleDateTime At(int month, int day, int hour, int minute, int second = 0) {
    return {month == 12 ? 2026 : 2027, month, day, hour, minute, second};
}

// A begin equal to the current time is accepted. Both ends of a stored entry belong to it: 07:00 -
// 08:00 touches 08:00 - 09:00 at 08:00:00 and is refused, while a begin at 09:00:01 passes.
// Accepted cases expect slot 1, the first free one, and the all-week entry in slot 3 blocks none
// of them.
const OneTimeCase kOneTimeCases[] = {
    {"begins now", 1, At(12, 19, 10, 0), At(12, 19, 11, 0), 1, nullptr},
    {"begins a second ago", 1, At(12, 19, 9, 59, 59), At(12, 19, 11, 0), -1, kBeforeNow},
    {"a day ago", 1, At(12, 18, 12, 0), At(12, 19, 11, 0), -1, kBeforeNow},
    {"ends as it begins", 1, At(12, 21, 8, 0), At(12, 21, 8, 0), -1, kNotAfterFrom},
    {"ends before it begins", 1, At(12, 21, 8, 0), At(12, 20, 9, 0), -1, kNotAfterFrom},
    {"inside", 1, At(12, 20, 8, 10), At(12, 20, 8, 20), -1, kOverlap},
    {"around", 1, At(12, 20, 7, 0), At(12, 20, 10, 0), -1, kOverlap},
    {"ends as the other begins", 1, At(12, 20, 7, 0), At(12, 20, 8, 0), -1, kOverlap},
    {"begins as the other ends", 1, At(12, 20, 9, 0), At(12, 20, 10, 0), -1, kOverlap},
    {"a second after the other", 1, At(12, 20, 9, 0, 1), At(12, 20, 10, 0), 1, nullptr},
    {"after midnight of an entry across it", 1, At(1, 1, 0, 30), At(1, 1, 2, 0), -1, kOverlap},
    {"before midnight of an entry across it", 1, At(12, 31, 22, 0), At(12, 31, 23, 30), -1,
     kOverlap},
    {"same times on the next day", 1, At(12, 21, 8, 0), At(12, 21, 9, 0), 1, nullptr},
    {"another channel", 4, At(12, 20, 8, 0), At(12, 20, 9, 0), 1, nullptr},
};

// The test framework finds this through the type's namespace and prints the case name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const OneTimeCase& c, std::ostream* os) {
    *os << c.name;
}

class OneTimeDialogTest : public RecordingPagesTest,
                          public ::testing::WithParamInterface<OneTimeCase> {};

TEST_P(OneTimeDialogTest, StoresOrRefusesWithTheMessage) {
    const OneTimeCase& c = GetParam();
    PutOneTime(0, 1, {2026, 12, 20, 8, 0, 0}, {2026, 12, 20, 9, 0, 0});
    PutOneTime(2, 1, {2026, 12, 31, 23, 0, 0}, {2027, 1, 1, 1, 0, 0});
    PutWeekly(3, 1, 0x7F, {0, 0, 0}, {23, 59, 59});
    // Taken after the three entries are in place, so a refused case can be checked against exactly
    // this state.
    const std::vector<int> before = SlotFields();

    COneTimeScheduleDlg dialog(c.channel, Context());
    dialog.show();
    SetOneTime(dialog, c.from, c.to);
    ClickOk(dialog);
    if (c.expectedSlot < 0) {
        // Comparing the whole list also proves that just one message was shown.
        EXPECT_EQ(MessageTexts(),
                  std::vector<std::string>{English("OneTimeScheduleDlg", c.message)});
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(SlotFields(), before);
        return;
    }
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.StoredSlot(), c.expectedSlot);
    EXPECT_EQ(Slot(c.expectedSlot).rec_camid, c.channel);
    // Begin and end are compared as whole date-times; the field-by-field check is in the test
    // above.
    EXPECT_EQ(Slot(c.expectedSlot).begin(), c.from);
    EXPECT_EQ(Slot(c.expectedSlot).end(), c.to);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneTimeDialogTest, ::testing::ValuesIn(kOneTimeCases), CaseName());

TEST_F(ScheduleDialogsTest, OneTimeNewConfirmedUnchangedIsRefusedOnceASecondHasPassed) {
    COneTimeScheduleDlg dialog(0, Context());
    dialog.show();
    // The dialog proposed 10:00:00 when it was built. OK asks the clock again, gets 10:00:01, and
    // the untouched begin now lies in the past.
    now_.second += 1;
    ClickOk(dialog);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{English(
                                  "OneTimeScheduleDlg", "Message_FromTimeShouldAfterCurrent")});
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ScheduleDialogsTest, OneTimeEditConfirmedUnchangedStoresACopyInTheFirstFreeSlot) {
    // The order matters: all slots are filled, 2 and 9 are emptied, and 9 then takes the entry
    // under edit. Slot 2 is left as the only free one.
    FillAllSlots();
    config_->ClearScheduleSlot(2);
    config_->ClearScheduleSlot(9);
    const ScheduleDateTime b{2026, 12, 24, 18, 0, 0}, e{2026, 12, 24, 20, 0, 0};
    PutOneTime(9, 5, b, e);
    // The edit form receives the old begin and end but no slot number. The identical entry in slot
    // 9 must not count as an overlap, or confirming without a change would be refused.
    COneTimeScheduleDlg dialog(5, b, e, Context());
    dialog.show();
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1055")->time(), QTime(18, 0, 0));
    EXPECT_EQ(Control<QDateEdit>(dialog, "1056")->date(), QDate(2026, 12, 24));
    ClickOk(dialog);
    EXPECT_TRUE(MessageTexts().empty());
    ASSERT_EQ(dialog.StoredSlot(), 2);
    EXPECT_EQ(Slot(2).begin(), b);
    EXPECT_EQ(Slot(2).end(), e);
    EXPECT_EQ(Slot(9).begin(), b);  // the page frees the old one
}

TEST_F(ScheduleDialogsTest, OneTimeEditWithEverySlotInUseIsRefused) {
    const ScheduleDateTime b{2026, 12, 24, 18, 0, 0}, e{2026, 12, 24, 20, 0, 0};
    // Stored before the fill, which leaves occupied slots alone, so the entry under edit survives
    // in slot 9.
    PutOneTime(9, 5, b, e);
    FillAllSlots();
    const std::vector<int> before = SlotFields();
    COneTimeScheduleDlg dialog(5, b, e, Context());
    dialog.show();
    ClickOk(dialog);
    // Having no free slot is reported with the same message as an overlap.
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{English("OneTimeScheduleDlg", "Message_ScheduleOverlap")});
    EXPECT_EQ(SlotFields(), before);
}

TEST_F(ScheduleDialogsTest, WeeklyOkStoresTheEntryFieldByField) {
    PutOneTime(0, 2, {2026, 12, 20, 8, 0, 0}, {2026, 12, 20, 9, 0, 0});
    CWeeklyScheduleDlg dialog(2, Context());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle().toStdString(), English("WeeklyScheduleDlg", "Static_Title"));
    // 1071 shows the end, which is worked out from begin and period, so it cannot be edited.
    EXPECT_FALSE(Control<QTimeEdit>(dialog, "1071")->isEnabled());
    SetWeekly(dialog, kMon | kWed, QTime(8, 0, 0), QTime(1, 30, 0));
    // The end follows the fields before OK is pressed: 08:00:00 + 01:30:00 = 09:30:00.
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1071")->time(), QTime(9, 30, 0));
    ClickOk(dialog);
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(dialog.StoredSlot(), 1);
    const ScheduleEntry& s = Slot(1);
    EXPECT_EQ(s.rec_camid, 2);
    EXPECT_EQ(s.rec_mode, kScheduleWeekly);
    EXPECT_EQ(s.rec_dow, kMon | kWed);
    EXPECT_EQ(s.rec_beg_hour, 8);
    EXPECT_EQ(s.rec_beg_min, 0);
    EXPECT_EQ(s.rec_beg_sec, 0);
    EXPECT_EQ(s.rec_end_hour, 9);
    EXPECT_EQ(s.rec_end_min, 30);
    EXPECT_EQ(s.rec_end_sec, 0);
    EXPECT_EQ(s.begin(), (ScheduleDateTime{0, 0, 0, 8, 0, 0}));  // no dates
    EXPECT_EQ(s.rec_end_date_y, 0);
    EXPECT_EQ(s.rec_dom, 0);
    EXPECT_EQ(WeeklyScheduleText(s), "[ Mon Wed ] 08:00:00 - 09:30:00");
}

TEST_F(ScheduleDialogsTest, WeeklyNewStartsAtTheCurrentTimeForOneSecond) {
    now_ = {2026, 12, 19, 14, 5, 30};
    // Never shown, so these values must already be set by the constructor. No day is checked, and
    // OK would need one.
    CWeeklyScheduleDlg dialog(0, Context());
    EXPECT_EQ(dialog.DayMask(), 0);
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1069")->time(), QTime(14, 5, 30));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1070")->time(), QTime(0, 0, 1));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1070")->displayFormat(), "HH:mm:ss");
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1071")->time(), QTime(14, 5, 31));
}

TEST_F(ScheduleDialogsTest, AllTimeRecordChecksEveryDayFromMidnightToTheLastSecond) {
    CWeeklyScheduleDlg dialog(6, Context());
    dialog.show();
    // This button fills in the whole week. The period stops at 23:59:59 because an end at midnight
    // would wrap to 00:00:00 and no longer lie after the begin.
    Control<QPushButton>(dialog, "1076")->click();
    EXPECT_EQ(dialog.DayMask(), 0x7F);
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1069")->time(), QTime(0, 0, 0));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1070")->time(), QTime(23, 59, 59));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1071")->time(), QTime(23, 59, 59));
    ClickOk(dialog);
    ASSERT_EQ(dialog.StoredSlot(), 0);
    EXPECT_EQ(WeeklyScheduleText(Slot(0)), "[ Sun Mon Tue Wed Thu Fri Sat ] 00:00:00 - 23:59:59");
}

struct WeeklyRefusalCase {
    const char* name;
    int mask;
    QTime from;
    QTime period;
    const char* section;
    const char* message;
};

// The end must lie after the begin within one day: 23:00 plus 02:00 wraps to 01:00, and a zero
// period ends at its own begin. Both are refused with a text from the one-time dialog's section,
// so each case names its section. The overlap case shares only Wednesday with the stored entry.
const WeeklyRefusalCase kWeeklyRefusals[] = {
    {"no day", 0, QTime(8, 0, 0), QTime(1, 0, 0), "WeeklyScheduleDlg", "Message_SelectDay"},
    {"overlap on a common day", kTue | kWed, QTime(8, 30, 0), QTime(0, 10, 0), "WeeklyScheduleDlg",
     "Message_ScheduleOverlap"},
    {"period across midnight", kSun, QTime(23, 0, 0), QTime(2, 0, 0), "OneTimeScheduleDlg",
     "Message_ToTimeShouldAfterFrom"},
    {"zero period", kSun, QTime(12, 0, 0), QTime(0, 0, 0), "OneTimeScheduleDlg",
     "Message_ToTimeShouldAfterFrom"},
};

void PrintTo(const WeeklyRefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class WeeklyRefusalTest : public RecordingPagesTest,
                          public ::testing::WithParamInterface<WeeklyRefusalCase> {};

TEST_P(WeeklyRefusalTest, ShowsTheMessageWritesNothingAndStaysOpen) {
    const WeeklyRefusalCase& c = GetParam();
    // Only the overlap case meets this entry; the other masks have no day in common with it.
    PutWeekly(0, 1, kWed, {8, 0, 0}, {9, 0, 0});
    const std::vector<int> before = SlotFields();
    CWeeklyScheduleDlg dialog(1, Context());
    dialog.show();
    SetWeekly(dialog, c.mask, c.from, c.period);
    ClickOk(dialog);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{English(c.section, c.message)});
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(SlotFields(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, WeeklyRefusalTest, ::testing::ValuesIn(kWeeklyRefusals),
                         CaseName());

TEST_F(ScheduleDialogsTest, PeriodAcrossMidnightShowsTheWrappedEnd) {
    CWeeklyScheduleDlg dialog(1, Context());
    SetWeekly(dialog, kSun, QTime(23, 0, 0), QTime(2, 0, 0));
    // 23:00 + 02:00 passes 24:00 and is shown as 01:00. Typing such a period is allowed; the
    // refusal comes with OK.
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1071")->time(), QTime(1, 0, 0));
}

TEST_F(ScheduleDialogsTest, WeeklyEditShowsTheEntryAndPassesOverItsOwnSlot) {
    PutWeekly(7, 1, kMon | kSat, {8, 0, 0}, {9, 15, 30});
    // The 7 names the slot under edit. The period is derived from the stored times: 09:15:30 -
    // 08:00:00 = 01:15:30.
    CWeeklyScheduleDlg dialog(1, kMon | kSat, {8, 0, 0}, {9, 15, 30}, 7, Context());
    dialog.show();
    EXPECT_EQ(dialog.DayMask(), kMon | kSat);
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1069")->time(), QTime(8, 0, 0));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1070")->time(), QTime(1, 15, 30));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1071")->time(), QTime(9, 15, 30));
    // The new range 08:00 - 10:00 overlaps the entry's own old times in slot 7, so it is accepted
    // only if that slot is passed over.
    Control<QTimeEdit>(dialog, "1070")->setTime(QTime(2, 0, 0));
    ClickOk(dialog);
    EXPECT_TRUE(MessageTexts().empty());
    // The changed entry goes to the first free slot, not back into slot 7.
    ASSERT_EQ(dialog.StoredSlot(), 0);
    EXPECT_EQ(WeeklyScheduleText(Slot(0)), "[ Mon Sat ] 08:00:00 - 10:00:00");
}

TEST_F(ScheduleDialogsTest, WeeklyEditOfAStoredWrapShowsThePeriodWithinOneDay) {
    // The end lies before the begin, so a day is added: 01:30 - 22:00 + 24:00 = 03:30. The -1
    // stands for no slot under edit.
    CWeeklyScheduleDlg dialog(1, kSun, {22, 0, 0}, {1, 30, 0}, -1, Context());
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1070")->time(), QTime(3, 30, 0));
    EXPECT_EQ(Control<QTimeEdit>(dialog, "1071")->time(), QTime(1, 30, 0));
}

TEST_F(ScheduleDialogsTest, CancelAndEscapeWriteNothing) {
    const std::vector<int> before = SlotFields();
    {
        COneTimeScheduleDlg dialog(0, Context());
        dialog.show();
        // The input is valid, so it would have been stored by OK; the unchanged slots are due to
        // the cancel.
        SetOneTime(dialog, {2026, 12, 20, 8, 0, 0}, {2026, 12, 20, 9, 0, 0});
        Control<QPushButton>(dialog, "2")->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        CWeeklyScheduleDlg dialog(0, Context());
        dialog.show();
        SetWeekly(dialog, kMon, QTime(8, 0, 0), QTime(1, 0, 0));
        PressKey(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(SlotFields(), before);
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(ScheduleDialogsTest, EnterConfirmsLikeOk) {
    CWeeklyScheduleDlg dialog(0, Context());
    dialog.show();
    SetWeekly(dialog, kSat, QTime(8, 0, 0), QTime(1, 0, 0));
    // Day and times are complete, so the outcome depends on the key alone.
    PressKey(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.StoredSlot(), 0);
}

}  // namespace
