/*
 * Lets the user type one mail address and writes it into the recipient list of the working
 * configuration. In add mode the configuration picks the slot; in edit mode the slot given to the
 * constructor is loaded on first use and overwritten on OK. Both modes share one validity check,
 * but they differ in what a refused address does to the dialog.
 */
#include "viewer/config/CAddMailDlg.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/recording/SmtpMailMessage.h"
#include "viewer/shell/MessageBoxService.h"

CAddMailDlg::CAddMailDlg(int mode, int slot, QWidget* parent, ws::MessageBoxService& messageBoxes,
                         CameraConfig& config, const ws::shell::LanguageTextStore& texts)
    : QDialog(parent),
      config_(config),
      texts_(texts),
      messageBoxes_(messageBoxes),
      mode_(mode),
      slot_(slot) {
    setWindowTitle(QStringLiteral("Mail Address"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    address_ = new QLineEdit(this);
    address_->setObjectName(QString::number(kAddressEdit));
    layout->addWidget(address_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QString::number(kOk));
    ok->setDefault(true);
    QPushButton* cancel =
        buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QString::number(kCancel));
    layout->addWidget(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Both conditions must hold: an at sign somewhere, and the mail code's own check of the
// characters.
bool CAddMailDlg::IsValidAddress(std::string_view address) {
    return address.find('@') != std::string_view::npos && ws::recording::IsSafeMailAddress(address);
}

std::string CAddMailDlg::text(std::string_view key) const {
    return texts_.GetText("AdvanceConfigEmailSetting", key);
}

void CAddMailDlg::OnInitDialog() {
    if (mode_ == kEdit && slot_ >= 0 && slot_ < ConfigBlock::kRecipients) {
        address_->setText(QString::fromStdString(
            config_.working.RecipientMailAddress[static_cast<size_t>(slot_)].get()));
    }
    initialized_ = true;
}

// The stored address is loaded only once, so showing the dialog again keeps what the user has
// typed.
void CAddMailDlg::showEvent(QShowEvent* event) {
    if (!initialized_) {
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CAddMailDlg::OnBnClickedOk() {
    // OK may be handled before the dialog was ever shown; the field must then be filled first, or
    // an edit would read it as empty.
    if (!initialized_) {
        OnInitDialog();
    }
    const std::string address = address_->text().toStdString();
    const bool valid = IsValidAddress(address);
    // FindFreeRecipientSlot gives -2 for an address already listed, -1 for a full list, and
    // otherwise the index to write to.
    if (mode_ == kAdd) {
        if (!valid) {
            messageBoxes_.show(text("Message_MailAddressError"), {}, ws::MessageBoxButtons::Ok);
        } else if (const int slot = config_.FindFreeRecipientSlot(address); slot == -2) {
            messageBoxes_.show(text("Message_MailAddressExisted"), {}, ws::MessageBoxButtons::Ok);
        } else if (slot == -1) {
            messageBoxes_.show(text("Message_MailListFull"), {}, ws::MessageBoxButtons::Ok);
        } else {
            config_.working.RecipientMailAddress[static_cast<size_t>(slot)] = address;
        }
        accept();  // an added address closes the dialog whatever became of it
        return;
    }
    if (!valid) {
        messageBoxes_.show(text("Message_MailAddressError"), {}, ws::MessageBoxButtons::Ok);
        // Unlike in add mode, the dialog stays open so that the address can be corrected; the
        // stored one is unchanged.
        return;
    }
    if (slot_ >= 0 && slot_ < ConfigBlock::kRecipients) {
        config_.working.RecipientMailAddress[static_cast<size_t>(slot_)] = address;
    }
    accept();
}
