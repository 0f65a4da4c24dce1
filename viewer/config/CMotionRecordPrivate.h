#pragma once

#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ConfigureCamerasPage.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The motion recording page (tab 3 of the Configure Cameras dialog): a channel's
// MotionRecordEntry (recording on motion on or off, its length of 10, 20, 30 or 60
// seconds, the alarm sound and the e-mail). Every click and choice writes the edit copy
// at once, so values survive channel switches; OnApply copies the entries of all sixteen
// channels into the working block. A camera reached through a remote mode (Nyx or QX)
// shows its values but cannot change them.
//
// As a ConfigureCamerasPage:
// - Constructing the page builds its controls and shows channel 0's texts and values.
// - OnInitDialog and a channel change (LoadChannel) run LoadCamera.
// - OnApply at the dialog's OK, before the file is written; it never refuses.
//
// Controls, named by their ids: group "1239", radios "1191" (Enable) and "1192"
// (Disable), recording-time list "1198" with its labels "1193" and "1238", check boxes
// "1196" (alarm) and "1197" (mail); the hidden edit "1194" and combo box "1195".
class CMotionRecordPrivate : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    explicit CMotionRecordPrivate(ws::config::ChannelPageContext context = {},
                                  QWidget* parent = nullptr);

    void OnInitDialog() override { LoadChannel(); }
    void LoadChannel() override { LoadCamera(); }
    bool OnApply() override;
    void LoadCamera();

    void OnBnClickedEnable();
    void OnBnClickedDisable();
    void OnBnClickedInvokeAlarm();
    void OnBnClickedSendMail();
    void OnCbnSelchangeRecordingTime();

  private:
    void BuildControls();
    void LoadTextsAndValues();
    void LoadEntry();
    void CheckRadioByEnableFlag();
    void EnableDetails(bool enabled);
    MotionRecordEntry& EditEntry() const;

    ws::config::ChannelPageContext context_;
    int enable_ = 1;

    QGroupBox* group_ = nullptr;
    QRadioButton* enableRadio_ = nullptr;
    QRadioButton* disableRadio_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QComboBox* seconds_ = nullptr;
    QLabel* secondsLabel_ = nullptr;
    QCheckBox* alarm_ = nullptr;
    QCheckBox* mail_ = nullptr;
    QLineEdit* hiddenNumber_ = nullptr;
    QComboBox* hiddenText_ = nullptr;
};
