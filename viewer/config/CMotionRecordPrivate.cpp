/*
 * Edits the motion recording settings of one channel at a time in the configuration's edit copy,
 * and hands them to the working block in OnApply. User actions write to the entry of the current
 * channel, and LoadEntry reads that entry back into the controls. The member enable_ mirrors the
 * shown channel's on/off flag and decides the radio button and the state of the detail controls,
 * so it must be loaded before those are updated.
 */
#include "viewer/config/CMotionRecordPrivate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <array>

using namespace ws::config;

namespace {

constexpr const char* kSection = "AdvanceConfigMotionRecord";
// The order here is also the order of the combo box items: LoadEntry adds them in sequence, and
// the selection handler uses the item index to read this array. Index 2, for instance, is 30
// seconds.
constexpr std::array<int, 4> kRecordingSeconds = {10, 20, 30, 60};

// Finds the item for a length: 30 gives 2, while 45 is not offered and gives -1, which QComboBox
// takes as no selection.
int secondsIndex(int seconds) {
    for (size_t i = 0; i < kRecordingSeconds.size(); ++i) {
        if (kRecordingSeconds[i] == seconds) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

CMotionRecordPrivate::CMotionRecordPrivate(ChannelPageContext context, QWidget* parent)
    : ConfigureCamerasPage(parent), context_(std::move(context)) {
    BuildControls();
    LoadTextsAndValues();
}

void CMotionRecordPrivate::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("1239"));
    auto* groupLayout = new QVBoxLayout(group_);

    auto* radios = new QHBoxLayout;
    enableRadio_ = new QRadioButton(group_);
    enableRadio_->setObjectName(QStringLiteral("1191"));
    disableRadio_ = new QRadioButton(group_);
    disableRadio_->setObjectName(QStringLiteral("1192"));
    auto* radioGroup = new QButtonGroup(this);
    radioGroup->addButton(enableRadio_);
    radioGroup->addButton(disableRadio_);
    radios->addWidget(enableRadio_);
    radios->addWidget(disableRadio_);
    radios->addStretch();
    groupLayout->addLayout(radios);

    auto* timeRow = new QHBoxLayout;
    timeLabel_ = new QLabel(group_);
    timeLabel_->setObjectName(QStringLiteral("1193"));
    seconds_ = new QComboBox(group_);
    seconds_->setObjectName(QStringLiteral("1198"));
    secondsLabel_ = new QLabel(group_);
    secondsLabel_->setObjectName(QStringLiteral("1238"));
    for (QLabel* label : {timeLabel_, secondsLabel_}) {
        label->setTextFormat(Qt::PlainText);
    }
    timeRow->addWidget(timeLabel_);
    timeRow->addWidget(seconds_);
    timeRow->addWidget(secondsLabel_);
    timeRow->addStretch();
    groupLayout->addLayout(timeRow);

    alarm_ = new QCheckBox(group_);
    alarm_->setObjectName(QStringLiteral("1196"));
    mail_ = new QCheckBox(group_);
    mail_->setObjectName(QStringLiteral("1197"));
    groupLayout->addWidget(alarm_);
    groupLayout->addWidget(mail_);

    // Kept from the page's layout; nothing uses them.
    hiddenNumber_ = new QLineEdit(QStringLiteral("1"), group_);
    hiddenNumber_->setObjectName(QStringLiteral("1194"));
    hiddenNumber_->setValidator(new QIntValidator(1, 59, hiddenNumber_));
    hiddenText_ = new QComboBox(group_);
    hiddenText_->setObjectName(QStringLiteral("1195"));
    for (QWidget* hidden : std::initializer_list<QWidget*>{hiddenNumber_, hiddenText_}) {
        hidden->setEnabled(false);
        hidden->setVisible(false);
    }
    layout->addWidget(group_);
    layout->addStretch();

    connect(enableRadio_, &QRadioButton::clicked, this, [this] { OnBnClickedEnable(); });
    connect(disableRadio_, &QRadioButton::clicked, this, [this] { OnBnClickedDisable(); });
    connect(alarm_, &QCheckBox::clicked, this, [this] { OnBnClickedInvokeAlarm(); });
    connect(mail_, &QCheckBox::clicked, this, [this] { OnBnClickedSendMail(); });
    // activated fires for a user's choice alone. With currentIndexChanged, refilling the list
    // would write back by itself: the first item added to an empty combo box becomes current, so
    // 10 seconds would replace the stored length.
    connect(seconds_, &QComboBox::activated, this, [this] { OnCbnSelchangeRecordingTime(); });
}

// Gives a writable reference into the edit copy, looked up anew on each call so that it follows
// the current channel. channelIndex() must be a valid index into the motion entries.
MotionRecordEntry& CMotionRecordPrivate::EditEntry() const {
    return context_.Config().editCopy.motion[static_cast<size_t>(channelIndex())];
}

// Does not look at the connection kind; the lock for remote cameras is first applied by
// LoadCamera.
void CMotionRecordPrivate::LoadTextsAndValues() {
    group_->setTitle(context_.Text(kSection, "Static_MotionRecord"));
    timeLabel_->setText(context_.Text(kSection, "Static_RecordingTime"));
    alarm_->setText(context_.Text(kSection, "Static_InvokeAlerm"));
    mail_->setText(context_.Text(kSection, "Static_SendMail"));
    enableRadio_->setText(context_.Text(kSection, "Static_Enable"));
    disableRadio_->setText(context_.Text(kSection, "Static_Disable"));
    secondsLabel_->setText(context_.Text(kSection, "Static_Seconds"));
    LoadEntry();
    CheckRadioByEnableFlag();
    EnableDetails(enable_ == 1);
}

void CMotionRecordPrivate::LoadEntry() {
    const MotionRecordEntry& entry = EditEntry();
    enable_ = entry.EnableMotionRecord;
    // This runs again on each channel change, so without clearing the four lengths would pile up
    // in the list.
    seconds_->clear();
    for (int seconds : kRecordingSeconds) {
        seconds_->addItem(QString::number(seconds));
    }
    // A length the list does not offer (edited by hand in the file) selects nothing; the
    // stored length then stays as it is unless the user picks one.
    seconds_->setCurrentIndex(secondsIndex(entry.MotionRecordSecond));
    alarm_->setChecked(entry.InvokeAlarm != 0);
    mail_->setChecked(entry.InvokeMail != 0);
}

// Exactly 1 counts as on. Another value, such as 2, selects Disable, and OnApply then stores it as
// 0.
void CMotionRecordPrivate::CheckRadioByEnableFlag() {
    (enable_ == 1 ? enableRadio_ : disableRadio_)->setChecked(true);
}

void CMotionRecordPrivate::EnableDetails(bool enabled) {
    seconds_->setEnabled(enabled);
    alarm_->setEnabled(enabled);
    mail_->setEnabled(enabled);
}

// LoadEntry has to come first, because both the radio button and the last line depend on the
// enable_ it sets.
void CMotionRecordPrivate::LoadCamera() {
    LoadEntry();
    CheckRadioByEnableFlag();
    const int kind = context_.Config().GetConnectionKind(channelIndex());
    const bool remote = kind == ws::kKindRelay || kind == ws::kKindQx;
    // Set in both directions, since the same controls serve all channels: going from a remote
    // camera to another kind must unlock them again. For a remote camera the details stay locked
    // even if recording is on.
    enableRadio_->setEnabled(!remote);
    disableRadio_->setEnabled(!remote);
    EnableDetails(!remote && enable_ == 1);
}

void CMotionRecordPrivate::OnBnClickedEnable() {
    enable_ = 1;
    EditEntry().EnableMotionRecord = 1;
    enableRadio_->setChecked(true);
    EnableDetails(true);
}

// Only the flag changes. The length, alarm and mail values stay in the entry and are there again
// when recording is switched back on.
void CMotionRecordPrivate::OnBnClickedDisable() {
    enable_ = 0;
    EditEntry().EnableMotionRecord = 0;
    disableRadio_->setChecked(true);
    EnableDetails(false);
}

void CMotionRecordPrivate::OnCbnSelchangeRecordingTime() {
    const int index = seconds_->currentIndex();
    // The index is -1 while nothing is selected; the entry then keeps its length.
    if (index >= 0 && index < static_cast<int>(kRecordingSeconds.size())) {
        EditEntry().MotionRecordSecond = kRecordingSeconds[static_cast<size_t>(index)];
    }
}

void CMotionRecordPrivate::OnBnClickedInvokeAlarm() {
    EditEntry().InvokeAlarm = alarm_->isChecked() ? 1 : 0;
}

void CMotionRecordPrivate::OnBnClickedSendMail() {
    EditEntry().InvokeMail = mail_->isChecked() ? 1 : 0;
}

// Writes the controls into the current channel's entry before the loop copies the entries, so the
// copy includes what is on show. The other channels need no such step, as their changes went into
// the edit copy when they were made.
bool CMotionRecordPrivate::OnApply() {
    MotionRecordEntry& edited = EditEntry();
    edited.EnableMotionRecord = enable_ == 1 ? 1 : 0;
    // The length the list shows; while it shows none the stored length stays.
    bool isNumber = false;
    // Reads the shown text, not the index: "30" gives 30, while the empty text of an unselected
    // list fails to convert and leaves isNumber false.
    const int shown = seconds_->currentText().toInt(&isNumber);
    if (isNumber && shown > 0) {
        edited.MotionRecordSecond = shown;
    }
    // Any nonzero value loaded earlier showed as checked, so it is stored back as plain 1.
    edited.InvokeAlarm = alarm_->isChecked() ? 1 : 0;
    edited.InvokeMail = mail_->isChecked() ? 1 : 0;
    CameraConfig& config = context_.Config();
    for (size_t channel = 0; channel < CameraConfig::kChannels; ++channel) {
        config.working.motion[channel] = config.editCopy.motion[channel];
    }
    return true;
}
