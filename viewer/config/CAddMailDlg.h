#pragma once

#include <QDialog>
#include <string>
#include <string_view>

#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

class QLineEdit;
class QPushButton;

// The small modal dialog in which one recipient of the motion e-mail is added or changed.
// Its OK writes the recipient slot of the working block at once. Edit 1209, OK "1" and
// Cancel "2" carry their template ids as object names; the dialog's own texts are fixed.
class CAddMailDlg : public QDialog {
    Q_OBJECT
  public:
    enum Mode : int { kAdd = 0, kEdit = 1 };
    enum ControlId : int { kOk = 1, kCancel = 2, kAddressEdit = 1209 };

    // slot: the recipient slot to change in edit mode.
    CAddMailDlg(
        int mode, int slot, QWidget* parent, ws::MessageBoxService& messageBoxes,
        CameraConfig& config = cameraConfig(),
        const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance());

    // A recipient the mail can go to: non-empty, with an at sign, and fit for an SMTP command
    // (printable ASCII without spaces and angle brackets).
    static bool IsValidAddress(std::string_view address);

    void OnInitDialog();
    void OnBnClickedOk();

    int Mode() const { return mode_; }
    int Slot() const { return slot_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    std::string text(std::string_view key) const;

    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    ws::MessageBoxService& messageBoxes_;
    int mode_;
    int slot_;
    bool initialized_ = false;
    QLineEdit* address_ = nullptr;
};
