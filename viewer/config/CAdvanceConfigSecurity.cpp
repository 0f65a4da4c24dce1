/*
 * Lets the user turn the password on or off and replace it, holding clicks and typing in the page
 * until OnApply. OnInitDialog must run first, since it loads the flag and the stored digest;
 * before that, checking and applying succeed without effect. The radio handlers then keep enabled_
 * and the edits in step, and OnApply runs CheckValues before it writes. Comparing an edit with the
 * stored digest is how the code tells an untouched field from a typed password.
 */
#include "viewer/config/CAdvanceConfigSecurity.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/Md5.h"
#include "viewer/config/OptionsPageTypingLimit.h"
#include "viewer/shell/MessageBoxService.h"

namespace {

constexpr std::string_view kSection = "AdvanceConfigSecurity";

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

QString controlName(int id) {
    return QString::number(id);
}

}  // namespace

CAdvanceConfigSecurity::CAdvanceConfigSecurity(ws::MessageBoxService& messageBoxes,
                                               CameraConfig& config,
                                               const ws::shell::LanguageTextStore& texts,
                                               QWidget* parent)
    : ConfigureCamerasPage(parent), config_(config), texts_(texts), messageBoxes_(messageBoxes) {
    group_ = new QGroupBox(this);
    group_->setObjectName(controlName(kSecurityGroup));
    enable_ = new QRadioButton(group_);
    enable_->setObjectName(controlName(kEnable));
    disable_ = new QRadioButton(group_);
    disable_->setObjectName(controlName(kDisable));
    radios_ = new QButtonGroup(this);
    radios_->addButton(enable_);
    radios_->addButton(disable_);
    auto newLabel = [this](int id) {
        auto* label = new QLabel(group_);
        label->setObjectName(controlName(id));
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    auto newPasswordEdit = [this](int id) {
        auto* edit = new QLineEdit(group_);
        edit->setObjectName(controlName(id));
        edit->setEchoMode(QLineEdit::Password);
        OptionsPageTypingLimit::Install(edit, kTypedChars);
        return edit;
    };
    passwordLabel_ = newLabel(kPasswordLabel);
    password_ = newPasswordEdit(kPasswordEdit);
    confirmLabel_ = newLabel(kConfirmLabel);
    confirm_ = newPasswordEdit(kConfirmEdit);

    auto* grid = new QGridLayout(group_);
    auto* radioRow = new QHBoxLayout;
    radioRow->addWidget(enable_);
    radioRow->addWidget(disable_);
    radioRow->addStretch();
    grid->addLayout(radioRow, 0, 0, 1, 2);
    grid->addWidget(passwordLabel_, 1, 0);
    grid->addWidget(password_, 1, 1);
    grid->addWidget(confirmLabel_, 2, 0);
    grid->addWidget(confirm_, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group_);
    layout->addStretch();

    // The clicked signal comes from the user, not from setChecked. With toggled, loading a page
    // could run the Disable handler and clear the digest just put into the edits.
    connect(enable_, &QRadioButton::clicked, this, [this] { OnBnClickedEnableSecurity(); });
    connect(disable_, &QRadioButton::clicked, this, [this] { OnBnClickedDisableSecurity(); });
}

// The length is passed explicitly, so a zero character inside the password does not cut it short.
// The byte array must stay alive while the view points into it.
std::string CAdvanceConfigSecurity::Md5HexDigest(const QString& password) {
    const QByteArray bytes = password.toUtf8();
    return ws::Md5::hexDigest(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

std::string CAdvanceConfigSecurity::text(std::string_view key) const {
    return texts_.GetText(kSection, key);
}

QString CAdvanceConfigSecurity::PageTitle() const {
    return toQString(texts_.GetText("AdvanceConfig", "PropertyPage_Security"));
}

void CAdvanceConfigSecurity::OnInitDialog() {
    // A second run would overwrite unsaved typing and the chosen radio button with the stored
    // values.
    if (initialized_) {
        return;  // runs once
    }
    setWindowTitle(PageTitle());
    group_->setTitle(toQString(text("Static_Security")));
    passwordLabel_->setText(toQString(text("Static_Password")));
    confirmLabel_->setText(toQString(text("Static_ConfirmPassword")));
    enable_->setText(toQString(text("Static_Enable")));
    disable_->setText(toQString(text("Static_Disable")));

    enabled_ = config_.working.EnableSecurity.load();
    const QString stored = toQString(config_.working.SurveillancePassword.get());
    // Set through the limiter's own function because the digest's 32 characters exceed the 9 that
    // can be typed.
    OptionsPageTypingLimit::SetText(password_, stored);
    OptionsPageTypingLimit::SetText(confirm_, stored);
    (enabled_ != 0 ? enable_ : disable_)->setChecked(true);
    // Checking a radio button in code emits no clicked signal, so the edits and labels have to be
    // switched here.
    enableControls(enabled_ != 0);
    initialized_ = true;
}

// Loads before the base class handles the event, so the page already has its texts and values when
// it appears.
void CAdvanceConfigSecurity::showEvent(QShowEvent* event) {
    if (!initialized_) {
        OnInitDialog();
    }
    QWidget::showEvent(event);
}

void CAdvanceConfigSecurity::enableControls(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{passwordLabel_, password_, confirmLabel_, confirm_}) {
        control->setEnabled(enabled);
    }
}

void CAdvanceConfigSecurity::OnBnClickedEnableSecurity() {
    enableControls(true);
    enabled_ = 1;
}

// Clearing the edits means that a later click on Enable needs a password typed twice, since
// CheckValues refuses empty ones. The stored digest itself survives, because OnApply skips an
// empty password.
void CAdvanceConfigSecurity::OnBnClickedDisableSecurity() {
    enableControls(false);
    password_->clear();
    confirm_->clear();
    enabled_ = 0;
}

bool CAdvanceConfigSecurity::CheckValues() const {
    if (!initialized_ || enabled_ == 0) {
        return true;
    }
    const QString password = password_->text();
    // An empty password and two differing entries lead to the same message.
    if (password.isEmpty() || password != confirm_->text()) {
        messageBoxes_.show(text("Message_PasswordError"), {}, ws::MessageBoxButtons::Ok);
        return false;
    }
    // The untouched digest must be exempted, as its 32 characters would fail the limit of 16.
    // Other text passes with 16 characters and is refused with 17.
    if (password != storedDigest() && password.size() > kMaxPasswordChars) {
        messageBoxes_.show(text("Message_PasswordTooLong"), {}, ws::MessageBoxButtons::Ok);
        return false;
    }
    return true;
}

bool CAdvanceConfigSecurity::OnApply() {
    if (!initialized_) {
        return true;  // never shown: nothing of the page to take
    }
    if (!CheckValues()) {
        return false;
    }
    const QString password = password_->text();
    config_.working.EnableSecurity = enabled_;
    // Without the comparison an untouched page would hash the digest again and so change the
    // password. Applying twice with the same typed text is harmless, as the same digest results.
    if (!password.isEmpty() && password != storedDigest()) {
        config_.working.SurveillancePassword = Md5HexDigest(password);
    }
    return true;
}

QString CAdvanceConfigSecurity::storedDigest() const {
    return toQString(config_.working.SurveillancePassword.get());
}
