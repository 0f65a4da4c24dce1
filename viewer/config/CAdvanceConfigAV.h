#pragma once

#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ConfigureCamerasPage.h"

class QCheckBox;
class QGroupBox;

// The audio page (tab 2 of the Configure Cameras dialog): whether a channel's sound is
// muted (cam_mute) and whether its recordings hold video only (cam_video_only). A click
// writes the edit copy at once, so values survive channel switches; OnApply copies the
// values of all sixteen channels into the working block. The boxes are enabled only for
// a directly connected camera whose model in force has sound.
//
// As a ConfigureCamerasPage:
// - Constructing the page builds its controls and shows channel 0's texts and values.
// - OnInitDialog and a channel change (LoadChannel): the texts and the edit copy's values,
//   both boxes disabled, then LoadCamera (enables the boxes the camera allows). Showing
//   the tab (OnSetActive) runs LoadCamera.
// - OnApply at the dialog's OK, before the file is written; it never refuses.
//
// Controls, named by their ids: group "1245", check boxes "1142" (mute) and "1143"
// (video only).
class CAdvanceConfigAV : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    explicit CAdvanceConfigAV(ws::config::ChannelPageContext context = {},
                              QWidget* parent = nullptr);

    void OnInitDialog() override { LoadChannel(); }
    void OnSetActive() override { LoadCamera(); }
    void LoadChannel() override;
    bool OnApply() override;
    void LoadCamera();

    void OnBnClickedMuteAudio();
    void OnBnClickedRecordVideoOnly();

  private:
    void BuildControls();
    void LoadTextsAndValues();
    CameraEntry& EditEntry() const;

    ws::config::ChannelPageContext context_;
    QGroupBox* group_ = nullptr;
    QCheckBox* mute_ = nullptr;
    QCheckBox* videoOnly_ = nullptr;
};
