/*
 * Asks for a password and accepts the dialog only when its digest equals the stored one. The OK
 * button leads to OnOK, which hands the typed text to PasswordMatches and closes the dialog either
 * way: accepted on a match, rejected after a message otherwise. A caller therefore sees the same
 * result for a wrong password as for Cancel.
 */
#include "viewer/shell/gui/CAuthenticationDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "common/Md5.h"

CAuthenticationDialog::CAuthenticationDialog(std::string storedDigest,
                                             ws::MessageBoxService& messageBoxes, QWidget* parent)
    : QDialog(parent), storedDigest_(std::move(storedDigest)), messageBoxes_(messageBoxes) {
    setWindowTitle(QStringLiteral("Authentication required"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    auto* prompt = new QLabel(QStringLiteral("Please input password"), this);
    prompt->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt);
    auto* form = new QFormLayout;
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password:"), password_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    // OK goes through OnOK and not straight to accept, which would let any text pass.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    password_->setFocus();
}

bool CAuthenticationDialog::PasswordMatches(const QString& password,
                                            const std::string& storedDigest) {
    const QByteArray bytes = password.toUtf8();
    const std::string digest =
        ws::Md5::hexDigest(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    // Checked first because the loop indexes both strings with one counter.
    if (digest.size() != storedDigest.size()) {
        return false;
    }
    unsigned char difference = 0;  // compared in constant time
    for (size_t i = 0; i < digest.size(); ++i) {
        // XOR gives zero only for equal characters, and OR keeps any bit once set: 'a' (0x61)
        // against 'c' (0x63) gives 0x02, so the result stays non-zero whatever follows.
        difference |= static_cast<unsigned char>(digest[i] ^ storedDigest[i]);
    }
    return difference == 0;
}

void CAuthenticationDialog::OnOK() {
    if (PasswordMatches(password_->text(), storedDigest_)) {
        accept();
        return;
    }
    messageBoxes_.show("Security password is incorrect.", {}, ws::MessageBoxButtons::Ok);
    reject();
}

void CAuthenticationDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centre on the parent, or on the screen while the parent is not yet shown.
    const QRect area = parentWidget() && parentWidget()->isVisible()
                           ? parentWidget()->frameGeometry()
                           : screen()->geometry();
    // For a 1920 by 1080 area at the origin and a 300 by 120 dialog this is (959, 539) - (149,
    // 59), a top left corner at (810, 480).
    move(area.center() - rect().center());
    password_->setFocus();
}
