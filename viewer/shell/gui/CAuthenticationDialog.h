#pragma once

#include <QDialog>
#include <string>

#include "viewer/shell/MessageBoxService.h"

class QLineEdit;

// The access password prompt: one attempt, compared as the MD5 digest of the typed
// password against the stored 32 lower-case hexadecimal digits.
class CAuthenticationDialog : public QDialog {
    Q_OBJECT
  public:
    // A wrong password is said through messageBoxes.
    CAuthenticationDialog(std::string storedDigest, ws::MessageBoxService& messageBoxes,
                          QWidget* parent);

    // True when the digest of the password (UTF-8 bytes) equals the stored digest exactly.
    static bool PasswordMatches(const QString& password, const std::string& storedDigest);

    QLineEdit* passwordEdit() const { return password_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnOK();

    std::string storedDigest_;
    ws::MessageBoxService& messageBoxes_;
    QLineEdit* password_ = nullptr;
};
