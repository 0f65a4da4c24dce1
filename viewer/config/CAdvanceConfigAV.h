#pragma once

#include <QWidget>

#include "viewer/config/ChannelPageContext.h"

class QCheckBox;
class QGroupBox;

// The audio page (tab 2 of the Configure Cameras dialog): whether a channel's sound is
// muted (cam_mute) and whether its recordings hold video only (cam_video_only). A click
// writes the edit copy at once, so values survive channel switches; OnApply copies the
// values of all sixteen channels into the working block. The boxes are enabled only for
// a directly connected camera whose model in force has sound.
//
// For the hosting dialog:
// - Constructing the page builds its controls and runs OnInitDialog for channel 0.
// - At a channel change: SetChannelIndex, OnInitDialog (texts and the edit copy's
//   values, both boxes disabled), then LoadCamera (enables the boxes the camera allows).
//   Showing the tab runs LoadCamera.
// - OnApply at the dialog's OK, before the file is written; it never refuses.
//
// Controls, named by their ids: group "1245", check boxes "1142" (mute) and "1143"
// (video only).
class CAdvanceConfigAV : public QWidget {
    Q_OBJECT
  public:
    explicit CAdvanceConfigAV(ws::config::ChannelPageContext context = {},
                              QWidget* parent = nullptr);

    int ChannelIndex() const { return channel_; }
    // A channel outside 0 to 15 is ignored.
    void SetChannelIndex(int channel) {
        if (channel >= 0 && channel < CameraConfig::kChannels) {
            channel_ = channel;
        }
    }

    void OnInitDialog();
    void LoadCamera();
    bool OnApply();

    void OnBnClickedMuteAudio();
    void OnBnClickedRecordVideoOnly();

  private:
    void BuildControls();
    CameraEntry& EditEntry() const;

    ws::config::ChannelPageContext context_;
    int channel_ = 0;
    QGroupBox* group_ = nullptr;
    QCheckBox* mute_ = nullptr;
    QCheckBox* videoOnly_ = nullptr;
};
