#pragma once

#include <QDialog>
#include <array>

#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ScheduleSlots.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTimeEdit;

// The modal "Weekly Schedule" dialog: a recording of a channel on chosen weekdays from a
// time of day for a period. To shows From + Period. Its OK checks the entry (a day
// chosen, To later than From on the same day, no overlap with the channel's weekly
// schedules on a common day), stores it in a free slot of the working block and closes
// with Accepted; a refusal shows its message and keeps the dialog open. Cancel (or Esc)
// writes nothing.
//
// Controls, named by their ids: day boxes "1059" (Sunday) to "1065" (Saturday), time
// pickers "1069" (From), "1070" (Period, "HH:mm:ss") and "1071" (To, disabled), push
// button "1076" (All Time Record), OK "1", Cancel "2".
class CWeeklyScheduleDlg : public QDialog {
    Q_OBJECT
  public:
    // A new entry: no day, From the current time of day, Period 00:00:01.
    explicit CWeeklyScheduleDlg(int channel, ws::config::ChannelPageContext context = {},
                                QWidget* parent = nullptr);
    // An edit of the weekly entry in slotUnderEdit, preset from its days and times; that
    // slot is passed over by the overlap test.
    CWeeklyScheduleDlg(int channel, int mask, ws::config::ScheduleTimeOfDay begin,
                       ws::config::ScheduleTimeOfDay end, int slotUnderEdit,
                       ws::config::ChannelPageContext context = {}, QWidget* parent = nullptr);

    // A free slot for the entry, or -1 on an overlap or when no slot is free.
    int FindFreeSlot(ws::config::ScheduleTimeOfDay from, ws::config::ScheduleTimeOfDay to,
                     int channel, int mask) const;
    // To := From + the Period picker's hours, minutes and seconds.
    void UpdateToTime();
    // All seven days, From 00:00:00, Period and To 23:59:59.
    void OnBnClickedAllTimeRecord();
    void SetDayChecks(int mask);
    void OnBnClickedOk();

    // The checked days as a weekday mask (bit 0 Sunday).
    int DayMask() const;
    // The slot the last successful OK wrote, -1 before.
    int StoredSlot() const { return storedSlot_; }

  private:
    void BuildControls();
    void OnInitDialog();
    void Refuse(const char* section, const char* key);

    int channel_;
    int slotUnderEdit_ = -1;
    ws::config::ChannelPageContext context_;
    int storedSlot_ = -1;

    QLabel* title_ = nullptr;
    std::array<QCheckBox*, 7> days_{};
    QLabel* fromLabel_ = nullptr;
    QLabel* periodLabel_ = nullptr;
    QLabel* toLabel_ = nullptr;
    QTimeEdit* from_ = nullptr;
    QTimeEdit* period_ = nullptr;
    QTimeEdit* to_ = nullptr;
    QPushButton* allTime_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
