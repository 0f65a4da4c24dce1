#pragma once

#include <QDialog>
#include <optional>

#include "viewer/config/ChannelPageContext.h"

class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;

// The modal "One-Time Schedule" dialog: one recording of a channel between two
// date-times. Its OK checks the entry (From not before now, To after From, no overlap
// with the channel's other one-time schedules), stores it in a free slot of the working
// block and closes with Accepted; a refusal shows its message and keeps the dialog open.
// Cancel (or Esc) writes nothing.
//
// Controls, named by their ids: date pickers "1053" (From) and "1056" (To), time pickers
// "1055" (From) and "1057" (To), OK "1", Cancel "2".
class COneTimeScheduleDlg : public QDialog {
    Q_OBJECT
  public:
    // A new entry: all pickers show the current date and time.
    explicit COneTimeScheduleDlg(int channel, ws::config::ChannelPageContext context = {},
                                 QWidget* parent = nullptr);
    // An edit, preset from the entry's begin and end. The entry, still in its slot while
    // the dialog runs, is passed over by the overlap test.
    COneTimeScheduleDlg(int channel, const ScheduleDateTime& begin, const ScheduleDateTime& end,
                        ws::config::ChannelPageContext context = {}, QWidget* parent = nullptr);

    // Checks the pickers and stores the entry; false (after the message) when refused.
    bool CheckAndStore();
    // The slot the last successful CheckAndStore wrote, -1 before.
    int StoredSlot() const { return storedSlot_; }

  private:
    void BuildControls();
    void OnInitDialog();
    void OnBnClickedOk();
    void Refuse(const char* key);

    int channel_;
    ws::config::ChannelPageContext context_;
    // The begin and end shown when the dialog opened; set for an edit only.
    std::optional<CameraConfig::ScheduleRange> openingRange_;
    int storedSlot_ = -1;

    QLabel* title_ = nullptr;
    QLabel* fromLabel_ = nullptr;
    QLabel* toLabel_ = nullptr;
    QDateEdit* fromDate_ = nullptr;
    QTimeEdit* fromTime_ = nullptr;
    QDateEdit* toDate_ = nullptr;
    QTimeEdit* toTime_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
