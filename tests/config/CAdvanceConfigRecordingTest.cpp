/*
 * Tests the schedule page of one channel against the shared table of schedule slots. The fixture
 * puts entries into slots, opens the page and presses its buttons; results are read back from the
 * lists, the slots and the messages. Dialogs opened by the page go through a runner that hands
 * them to onDialog_, so a test sets that callback before the click that opens one. Several tests
 * change slots behind the page's back, because the schedule thread can free a slot while a line or
 * dialog still refers to it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateEdit>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTimeEdit>
#include <functional>

#include "RecordingPagesTestSupport.h"
#include "viewer/config/CAdvanceConfigRecording.h"

namespace {

using namespace recording_pages_test;

// A weekly schedule keeps its days as bits counted from Sunday, so kMon | kWed is 2 + 8 = 10.
constexpr int kSun = 1 << 0, kMon = 1 << 1, kWed = 1 << 3, kSat = 1 << 6;

// Opens the page with scripted dialogs and offers lookups by widget id. The ids are unique only
// within one window: 1053 is a button on the page but a date field in the one-time dialog.
class RecordSchedulePageTest : public RecordingPagesTest {
  protected:
    std::unique_ptr<CAdvanceConfigRecording> OpenPage(int channel) {
        auto page = std::make_unique<CAdvanceConfigRecording>(Context());
        page->MoveToChannel(channel);
        // Replaces the modal loop, which would block the test waiting for a user. The dialog is
        // shown, onDialog_ works on it and returns, and result() tells the page how it ended. With
        // no callback the result stays at Qt's initial value, which means rejected. onDialog_ is
        // read at each run, so it can be set after the page is open.
        page->SetDialogRunner([this](QDialog& dialog) {
            ++dialogsRun_;
            dialog.show();
            if (onDialog_) {
                onDialog_(dialog);
            }
            return dialog.result();
        });
        page->show();
        return page;
    }

    static std::vector<std::string> Lines(const CAdvanceConfigRecording& page, const char* id) {
        std::vector<std::string> lines;
        const QListWidget* list = Control<QListWidget>(page, id);
        for (int row = 0; row < list->count(); ++row) {
            lines.push_back(list->item(row)->text().toStdString());
        }
        return lines;
    }

    // Adds to the selection as a click would; row must exist, since item() returns null beyond the
    // end.
    static void Select(const CAdvanceConfigRecording& page, const char* id, int row) {
        Control<QListWidget>(page, id)->item(row)->setSelected(true);
    }

    // Qt ignores click() on a disabled button, so tests that expect no effect should know the
    // button is enabled.
    static void Click(const QWidget& parent, const char* id) {
        Control<QPushButton>(parent, id)->click();
    }

    static bool Enabled(const QWidget& parent, const char* id) {
        return Control<QPushButton>(parent, id)->isEnabled();
    }

    int dialogsRun_ = 0;
    std::function<void(QDialog&)> onDialog_;
};

TEST_F(RecordSchedulePageTest, OpeningFreesEndedOneTimeSchedulesOfEveryChannel) {
    now_ = {2027, 1, 2, 12, 0, 0};
    PutOneTime(0, 4, {2026, 12, 31, 23, 0, 0}, {2027, 1, 1, 1, 0, 0});  // ended
    PutOneTime(1, 9, {2027, 1, 1, 8, 0, 0}, {2027, 1, 1, 9, 0, 0});     // ended, channel 9
    PutOneTime(2, 4, {2027, 1, 2, 11, 0, 0}, {2027, 1, 2, 13, 0, 0});   // running
    // Opening channel 4 must also free slot 1 of channel 9. Slot 2 stays because its end, 13:00,
    // is still ahead of now_ at 12:00.
    const auto page = OpenPage(4);
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(0));
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(1));
    EXPECT_EQ(Lines(*page, "1047"),
              std::vector<std::string>{"2027/01/02 11:00:00 - 2027/01/02 13:00:00"});
}

TEST_F(RecordSchedulePageTest, ListsShowTheChannelsSchedulesInTheirOrder) {
    PutOneTime(3, 2, {2027, 1, 5, 8, 0, 0}, {2027, 1, 5, 9, 0, 0});
    PutOneTime(8, 2, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 0, 0});
    PutOneTime(1, 5, {2026, 12, 29, 8, 0, 0}, {2026, 12, 29, 9, 0, 0});
    PutWeekly(0, 2, kSun, {1, 0, 0}, {2, 0, 0});
    PutWeekly(4, 2, kMon | kWed, {8, 0, 0}, {9, 0, 0});
    PutWeekly(6, 2, kSun | kSat, {3, 0, 0}, {4, 0, 0});
    PutWeekly(7, 5, kSat, {3, 0, 0}, {4, 0, 0});
    config_->working.rec_cycle = 0;
    const auto page = OpenPage(2);
    // One-time entries are sorted by start and not by slot: slot 8 starts in December and comes
    // before slot 3 in January.
    EXPECT_EQ(Lines(*page, "1047"),
              (std::vector<std::string>{"2026/12/30 08:00:00 - 2026/12/30 09:00:00",
                                        "2027/01/05 08:00:00 - 2027/01/05 09:00:00"}));
    // The weekly order follows neither slot nor start time, as 03:00 comes before 01:00. Written
    // as day flags from Sunday to Saturday, the lines read 1000001, 1000000 and 0101000, which is
    // descending.
    EXPECT_EQ(Lines(*page, "1048"), (std::vector<std::string>{"[ Sun Sat ] 03:00:00 - 04:00:00",
                                                              "[ Sun ] 01:00:00 - 02:00:00",
                                                              "[ Mon Wed ] 08:00:00 - 09:00:00"}));
    EXPECT_FALSE(Control<QCheckBox>(*page, "1043")->isVisible());
    EXPECT_FALSE(Control<QCheckBox>(*page, "1043")->isChecked());
    EXPECT_EQ(Control<QPushButton>(*page, "1049")->text().toStdString(),
              English("AdvanceConfigRecording", "Button_OneTimeSchedule_New"));

    // Changing the channel on an open page has to refill both lists, with nothing left over from
    // channel 2.
    page->MoveToChannel(5);
    EXPECT_EQ(Lines(*page, "1047"),
              std::vector<std::string>{"2026/12/29 08:00:00 - 2026/12/29 09:00:00"});
    EXPECT_EQ(Lines(*page, "1048"), std::vector<std::string>{"[ Sat ] 03:00:00 - 04:00:00"});
}

TEST_F(RecordSchedulePageTest, EditAndDeleteFollowTheSelection) {
    PutWeekly(5, 1, kMon, {8, 0, 0}, {9, 0, 0});
    PutOneTime(2, 1, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 0, 0});
    const auto page = OpenPage(1);
    // 1051 and 1053 edit and delete in the one-time list, 1055 and 1057 in the weekly one. Each
    // pair follows the selection of its own list.
    for (const char* id : {"1051", "1053", "1055", "1057"}) {
        EXPECT_FALSE(Enabled(*page, id)) << id;
    }
    Select(*page, "1048", 0);
    EXPECT_TRUE(Enabled(*page, "1055"));
    EXPECT_TRUE(Enabled(*page, "1057"));
    EXPECT_FALSE(Enabled(*page, "1051"));

    Click(*page, "1057");  // delete the only weekly entry, without a question
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(5));
    // A freed slot also loses its channel, marked by -1.
    EXPECT_EQ(Slot(5).rec_camid, -1);
    EXPECT_TRUE(Lines(*page, "1048").empty());
    EXPECT_FALSE(Enabled(*page, "1055"));
    EXPECT_FALSE(Enabled(*page, "1057"));
    EXPECT_TRUE(MessageTexts().empty());

    Select(*page, "1047", 0);
    Click(*page, "1053");
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(2));
    EXPECT_TRUE(Lines(*page, "1047").empty());
    EXPECT_EQ(dialogsRun_, 0);
}

TEST_F(RecordSchedulePageTest, ALineWhoseSlotIsGoneDoesNothing) {
    PutOneTime(2, 1, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 0, 0});
    PutWeekly(3, 1, kMon, {8, 0, 0}, {9, 0, 0});
    const auto page = OpenPage(1);
    Select(*page, "1047", 0);
    Select(*page, "1048", 0);
    config_->ClearScheduleSlot(2);  // freed meanwhile by the schedule thread
    // The slot is in use again by the same channel, but ends at 9:30 where the line says 9:00. The
    // page must therefore compare the entry itself; trusting the slot number would edit or delete
    // a schedule the user never selected.
    PutOneTime(2, 1, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 30, 0});  // and reused
    config_->ClearScheduleSlot(3);
    // Taken after the changes above, so a difference later can only come from the four clicks.
    const std::vector<int> before = SlotFields();
    Click(*page, "1051");
    Click(*page, "1053");
    Click(*page, "1055");
    Click(*page, "1057");
    EXPECT_EQ(dialogsRun_, 0);
    EXPECT_EQ(SlotFields(), before);
}

TEST_F(RecordSchedulePageTest, NewEntriesAppearInTheirLists) {
    const auto page = OpenPage(3);
    onDialog_ = [](QDialog& dialog) {
        // Only the one-time dialog has a date field, which is how the callback tells the two
        // apart. The weekly branch sets days only, so the expected 00:00:00 - 23:59:59 are the
        // dialog's initial times.
        if (dialog.findChild<QDateEdit*>("1053")) {
            Control<QDateEdit>(dialog, "1053")->setDate(QDate(2026, 12, 25));
            Control<QTimeEdit>(dialog, "1055")->setTime(QTime(6, 0, 0));
            Control<QDateEdit>(dialog, "1056")->setDate(QDate(2026, 12, 25));
            Control<QTimeEdit>(dialog, "1057")->setTime(QTime(7, 0, 0));
        } else {
            Control<QPushButton>(dialog, "1076")->click();
        }
        Control<QPushButton>(dialog, "1")->click();
    };
    Click(*page, "1049");
    Click(*page, "1054");
    EXPECT_EQ(dialogsRun_, 2);
    EXPECT_EQ(Lines(*page, "1047"),
              std::vector<std::string>{"2026/12/25 06:00:00 - 2026/12/25 07:00:00"});
    EXPECT_EQ(Lines(*page, "1048"),
              std::vector<std::string>{"[ Sun Mon Tue Wed Thu Fri Sat ] 00:00:00 - 23:59:59"});
    // Both entries take the lowest free slots, in the order they were made.
    EXPECT_EQ(Slot(0).rec_camid, 3);
    EXPECT_EQ(Slot(1).rec_camid, 3);
}

TEST_F(RecordSchedulePageTest, CancelledDialogsChangeNothing) {
    PutWeekly(4, 3, kMon, {8, 0, 0}, {9, 0, 0});
    const auto page = OpenPage(3);
    const std::vector<int> before = SlotFields();
    onDialog_ = [](QDialog& dialog) {
        // The weekly dialog is changed before it is cancelled, so the test would notice a change
        // that leaks out. The one-time dialog has no such box and is just cancelled.
        if (QCheckBox* sunday = dialog.findChild<QCheckBox*>("1059")) {
            sunday->click();
        }
        Control<QPushButton>(dialog, "2")->click();
    };
    Click(*page, "1049");
    Click(*page, "1054");
    Select(*page, "1048", 0);
    Click(*page, "1055");
    EXPECT_EQ(dialogsRun_, 3);
    EXPECT_EQ(SlotFields(), before);
    EXPECT_EQ(Lines(*page, "1048"), std::vector<std::string>{"[ Mon ] 08:00:00 - 09:00:00"});
}

TEST_F(RecordSchedulePageTest, EditingMovesTheEntryToItsNewCopyAndFreesTheOldSlot) {
    PutOneTime(6, 2, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 0, 0});
    PutWeekly(7, 2, kMon, {8, 0, 0}, {9, 0, 0});
    const auto page = OpenPage(2);
    onDialog_ = [](QDialog& dialog) {
        if (QTimeEdit* to = dialog.findChild<QTimeEdit*>("1057")) {
            to->setTime(QTime(10, 0, 0));
        } else {
            Control<QCheckBox>(dialog, "1061")->click();  // Tuesday as well
        }
        Control<QPushButton>(dialog, "1")->click();
    };
    Select(*page, "1047", 0);
    Click(*page, "1051");
    Select(*page, "1048", 0);
    Click(*page, "1055");
    // The new 08:00 to 10:00 covers the old 08:00 to 09:00, so no message means an entry is not
    // checked against itself.
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(6));
    EXPECT_TRUE(config_->IsScheduleSlotEmpty(7));
    // The copy is stored while the old entry still holds its slot, so it lands in slot 0 and not
    // back in 6. The weekly copy then finds 0 taken and goes to 1.
    EXPECT_EQ(OneTimeScheduleText(Slot(0)), "2026/12/30 08:00:00 - 2026/12/30 10:00:00");
    EXPECT_EQ(WeeklyScheduleText(Slot(1)), "[ Mon Tue ] 08:00:00 - 09:00:00");
    EXPECT_EQ(Lines(*page, "1047"),
              std::vector<std::string>{"2026/12/30 08:00:00 - 2026/12/30 10:00:00"});
    EXPECT_EQ(Lines(*page, "1048"), std::vector<std::string>{"[ Mon Tue ] 08:00:00 - 09:00:00"});
    for (const char* id : {"1051", "1053", "1055", "1057"}) {
        EXPECT_FALSE(Enabled(*page, id)) << id;
    }
}

TEST_F(RecordSchedulePageTest, AnEditWhoseOldSlotWasFreedAndReusedMeanwhileKeepsTheNewEntry) {
    FillAllSlots();
    // Leaves the edited entry in slot 6 and every other slot full, so the slot freed during the
    // dialog is the only place for the new copy.
    config_->ClearScheduleSlot(6);
    PutOneTime(6, 2, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 0, 0});
    const auto page = OpenPage(2);
    onDialog_ = [this](QDialog& dialog) {
        config_->ClearScheduleSlot(6);  // the schedule thread frees the slot meanwhile
        Control<QTimeEdit>(dialog, "1057")->setTime(QTime(9, 30, 0));
        Control<QPushButton>(dialog, "1")->click();
    };
    Select(*page, "1047", 0);
    Click(*page, "1051");
    // Old and new entry now share slot 6. If the page freed the old slot by number after saving,
    // it would delete the entry just stored.
    EXPECT_EQ(OneTimeScheduleText(Slot(6)), "2026/12/30 08:00:00 - 2026/12/30 09:30:00");
    EXPECT_EQ(Lines(*page, "1047"),
              std::vector<std::string>{"2026/12/30 08:00:00 - 2026/12/30 09:30:00"});
}

TEST_F(RecordSchedulePageTest, EditWithEverySlotInUseKeepsTheOldEntry) {
    PutOneTime(6, 2, {2026, 12, 30, 8, 0, 0}, {2026, 12, 30, 9, 0, 0});
    FillAllSlots();
    const auto page = OpenPage(2);
    const std::vector<int> before = SlotFields();
    bool stayedOpen = false;
    onDialog_ = [&stayedOpen](QDialog& dialog) {
        Control<QPushButton>(dialog, "1")->click();
        // Read between the two clicks: a refused OK must leave the dialog open, and the cancel
        // that follows would hide it anyway.
        stayedOpen = dialog.isVisible();
        Control<QPushButton>(dialog, "2")->click();
    };
    Select(*page, "1047", 0);
    Click(*page, "1051");
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{English("OneTimeScheduleDlg", "Message_ScheduleOverlap")});
    // The copy needs a free slot before the old entry is given up, so with none left the old one
    // must remain unchanged.
    EXPECT_EQ(SlotFields(), before);
    EXPECT_EQ(Lines(*page, "1047"),
              std::vector<std::string>{"2026/12/30 08:00:00 - 2026/12/30 09:00:00"});
}

TEST_F(RecordSchedulePageTest, AnEditCannotOverlapAnotherEntryWithTheSameTimes) {
    PutWeekly(0, 2, kMon, {8, 0, 0}, {9, 0, 0});
    PutWeekly(1, 2, kWed, {8, 0, 0}, {9, 0, 0});
    const auto page = OpenPage(2);
    onDialog_ = [](QDialog& dialog) {
        // Monday plus Wednesday collides with slot 1. Both entries run from 8 to 9, so skipping
        // the edited entry by its times alone would skip the other one as well and miss the
        // overlap.
        Control<QCheckBox>(dialog, "1062")->click();  // Wednesday as well
        Control<QPushButton>(dialog, "1")->click();
        Control<QPushButton>(dialog, "2")->click();
    };
    const std::vector<std::string> lines = Lines(*page, "1048");
    // The row is found by its text, which keeps this test independent of the list order.
    const auto monday = std::find(lines.begin(), lines.end(), "[ Mon ] 08:00:00 - 09:00:00");
    ASSERT_NE(monday, lines.end());
    Select(*page, "1048", static_cast<int>(monday - lines.begin()));
    const std::vector<int> before = SlotFields();
    Click(*page, "1055");
    EXPECT_EQ(MessageTexts(),
              std::vector<std::string>{English("WeeklyScheduleDlg", "Message_ScheduleOverlap")});
    EXPECT_EQ(SlotFields(), before);
}

}  // namespace
