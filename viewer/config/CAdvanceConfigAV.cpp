/*
 * Shows one channel's two sound settings as check boxes and keeps them in the edit copy that the
 * context's configuration holds. Loading runs in two steps: LoadTextsAndValues fills in texts and
 * ticks with both boxes disabled, then LoadCamera decides from the connection kind and the sound
 * support whether they may be used. Clicks go through EditEntry into the edit copy, and the
 * working block changes only in OnApply.
 */
#include "viewer/config/CAdvanceConfigAV.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QVBoxLayout>

using namespace ws::config;

namespace {
constexpr const char* kSection = "AdvanceConfigAV";
}

// The controls must exist first, because LoadTextsAndValues uses the group and both boxes without
// a null check. LoadCamera is not called here, so the boxes stay disabled until the page is
// initialised, activated or given a channel.
CAdvanceConfigAV::CAdvanceConfigAV(ChannelPageContext context, QWidget* parent)
    : ConfigureCamerasPage(parent), context_(std::move(context)) {
    BuildControls();
    LoadTextsAndValues();
}

void CAdvanceConfigAV::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("1245"));
    auto* groupLayout = new QVBoxLayout(group_);
    mute_ = new QCheckBox(group_);
    mute_->setObjectName(QStringLiteral("1142"));
    videoOnly_ = new QCheckBox(group_);
    videoOnly_->setObjectName(QStringLiteral("1143"));
    groupLayout->addWidget(mute_);
    groupLayout->addWidget(videoOnly_);
    layout->addWidget(group_);
    layout->addStretch();
    // The clicked signal comes from the user's action and not from setChecked, so filling the
    // boxes for another channel does not write back into the edit copy.
    connect(mute_, &QCheckBox::clicked, this, [this] { OnBnClickedMuteAudio(); });
    connect(videoOnly_, &QCheckBox::clicked, this, [this] { OnBnClickedRecordVideoOnly(); });
}

// Gives write access to the shared edit copy although the method is const. The channel index is
// used unchecked and must name an existing camera; a negative one would turn into a huge index in
// the cast.
CameraEntry& CAdvanceConfigAV::EditEntry() const {
    return context_.Config().editCopy.cameras[static_cast<size_t>(channelIndex())];
}

void CAdvanceConfigAV::LoadChannel() {
    LoadTextsAndValues();
    LoadCamera();
}

void CAdvanceConfigAV::LoadTextsAndValues() {
    group_->setTitle(context_.Text(kSection, "Static_Audio"));
    mute_->setText(context_.Text(kSection, "Static_MuteAudio"));
    videoOnly_->setText(context_.Text(kSection, "Static_RecordVideoOnly"));
    mute_->setEnabled(false);
    videoOnly_->setEnabled(false);
    const CameraEntry& entry = EditEntry();
    mute_->setChecked(entry.cam_mute != 0);
    videoOnly_->setChecked(entry.cam_video_only != 0);
}

// Relay channels keep the ticks already shown and get disabled boxes. The kKindQx channels get
// their ticks reloaded but stay disabled, with or without sound support. For other kinds sound
// support decides both the reload and the enabling.
void CAdvanceConfigAV::LoadCamera() {
    const CameraConfig& config = context_.Config();
    const int kind = config.GetConnectionKind(channelIndex());
    bool enabled = false;
    if (kind != ws::kKindRelay) {
        const CameraEntry& entry = EditEntry();
        if (kind == ws::kKindQx || config.SupportsAudio(channelIndex())) {
            mute_->setChecked(entry.cam_mute != 0);
            videoOnly_->setChecked(entry.cam_video_only != 0);
        }
        enabled = kind != ws::kKindQx && config.SupportsAudio(channelIndex());
    }
    mute_->setEnabled(enabled);
    videoOnly_->setEnabled(enabled);
}

void CAdvanceConfigAV::OnBnClickedMuteAudio() {
    EditEntry().cam_mute = mute_->isChecked() ? 1 : 0;
}

void CAdvanceConfigAV::OnBnClickedRecordVideoOnly() {
    EditEntry().cam_video_only = videoOnly_->isChecked() ? 1 : 0;
}

bool CAdvanceConfigAV::OnApply() {
    CameraEntry& edited = EditEntry();
    edited.cam_mute = mute_->isChecked() ? 1 : 0;
    edited.cam_video_only = videoOnly_->isChecked() ? 1 : 0;
    CameraConfig& config = context_.Config();
    for (int channel = 0; channel < CameraConfig::kChannels; ++channel) {
        const CameraEntry& from = config.editCopy.cameras[static_cast<size_t>(channel)];
        CameraEntry& to = config.working.cameras[static_cast<size_t>(channel)];
        // Just these two fields are copied, each by its own load and store, so the rest of the
        // working entry keeps its values.
        to.cam_mute = from.cam_mute.load();
        to.cam_video_only = from.cam_video_only.load();
    }
    return true;
}
