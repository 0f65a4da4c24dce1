#pragma once

#include <functional>

#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ConfigureCamerasPage.h"

class QCheckBox;
class QDialog;
class QLabel;
class QListWidget;
class QPushButton;

// The recording schedules page (tab 1 of the Configure Cameras dialog): one channel's
// one-time and weekly schedules, with New, Edit and Delete for each kind. It edits the
// working block's schedule slots directly: every change is in force at once, whatever
// the dialog around it does with OK or Cancel, and reaches the settings file with its
// next write. The page has no apply step.
//
// As a ConfigureCamerasPage:
// - Constructing the page builds its controls and sets it up: texts, expired one-time
//   schedules of every channel freed, both lists filled for channel 0.
// - OnInitDialog, a channel change (LoadChannel) and showing the tab (OnSetActive) fill
//   both lists for the page's channel.
//
// Controls, named by their ids: one-time list "1047" with New "1049", Edit "1051",
// Delete "1053"; weekly list "1048" with New "1054", Edit "1055", Delete "1057"; the
// hidden cycle-recording box "1043". Edit and Delete are enabled while their list has a
// selected line.
class CAdvanceConfigRecording : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    // Runs a schedule dialog modally and returns its result (QDialog::Accepted when an
    // entry was stored). The default runs exec().
    using DialogRunner = std::function<int(QDialog&)>;

    explicit CAdvanceConfigRecording(ws::config::ChannelPageContext context = {},
                                     QWidget* parent = nullptr);

    void SetDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }

    void OnInitDialog() override { LoadChannel(); }
    void OnSetActive() override { LoadChannel(); }
    void LoadChannel() override {
        FillOneTimeList();
        FillWeeklyList();
    }
    void FillOneTimeList();
    void FillWeeklyList();
    void RemoveExpiredOneTimeSchedules();

    void OnBnClickedNewOneTime();
    void OnBnClickedEditOneTime();
    void OnBnClickedDeleteOneTime();
    void OnBnClickedNewWeekly();
    void OnBnClickedEditWeekly();
    void OnBnClickedDeleteWeekly();
    void OnLbnSelchangeOneTimeList();
    void OnLbnSelchangeWeeklyList();

  private:
    void BuildControls();
    void SetUpPage();
    int RunDialog(QDialog& dialog) const;
    static QString SelectedLine(const QListWidget* list);

    ws::config::ChannelPageContext context_;
    int cycleFlag_ = 1;
    DialogRunner runDialog_;

    QCheckBox* cycle_ = nullptr;
    QLabel* oneTimeLabel_ = nullptr;
    QListWidget* oneTimeList_ = nullptr;
    QPushButton* oneTimeNew_ = nullptr;
    QPushButton* oneTimeEdit_ = nullptr;
    QPushButton* oneTimeDelete_ = nullptr;
    QLabel* weeklyLabel_ = nullptr;
    QListWidget* weeklyList_ = nullptr;
    QPushButton* weeklyNew_ = nullptr;
    QPushButton* weeklyEdit_ = nullptr;
    QPushButton* weeklyDelete_ = nullptr;
};
