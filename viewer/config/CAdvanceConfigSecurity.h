#pragma once

#include <QWidget>
#include <string>
#include <string_view>

#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The security page: switches the access password prompt of start-up on or off and sets the
// password, of which only the MD5 digest (32 lower-case hexadecimal digits of its UTF-8
// bytes, as the prompt computes it) is kept. Both password edits start out holding the
// stored digest itself, so a page left untouched keeps the stored password; the values
// reach the working block only with OnApply.
//
// For the options sheet (third page):
// - PageTitle(): the tab title.
// - OnInitDialog(): loads texts and values; runs once, by itself when the page is first
//   shown, or called by the sheet. IsInitialized() tells whether it ran.
// - CheckValues(): the checks of OnApply without storing (for a sheet that checks every page
//   before it applies any). False: a message was shown.
// - OnApply(): checks and stores. False: a message was shown, nothing was stored and the
//   sheet stays open on this page. Only a page that was initialised is applied.
// Controls carry their template ids as object names ("1191", "1230", ...).
class CAdvanceConfigSecurity : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    enum ControlId : int {
        kEnable = 1191,
        kDisable = 1192,
        kPasswordEdit = 1230,
        kConfirmEdit = 1231,
        kPasswordLabel = 1233,
        kConfirmLabel = 1234,
        kSecurityGroup = 1246,
    };
    static constexpr int kTypedChars = 9;  // what the user can type into each edit
    static constexpr int kMaxPasswordChars = 16;

    explicit CAdvanceConfigSecurity(
        ws::MessageBoxService& messageBoxes, CameraConfig& config = cameraConfig(),
        const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance(),
        QWidget* parent = nullptr);

    // The stored form of a password: MD5 of its UTF-8 bytes in lower-case hexadecimal.
    static std::string Md5HexDigest(const QString& password);

    QString PageTitle() const;
    void OnInitDialog() override;
    bool CheckValues() const;
    bool Validate() override { return CheckValues(); }
    bool OnApply() override;
    bool IsInitialized() const { return initialized_; }

    void OnBnClickedEnableSecurity();
    void OnBnClickedDisableSecurity();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void enableControls(bool enabled);
    QString storedDigest() const;
    std::string text(std::string_view key) const;

    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    ws::MessageBoxService& messageBoxes_;
    int enabled_ = 0;
    bool initialized_ = false;

    QGroupBox* group_ = nullptr;
    QRadioButton* enable_ = nullptr;
    QRadioButton* disable_ = nullptr;
    QButtonGroup* radios_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* confirmLabel_ = nullptr;
    QLineEdit* confirm_ = nullptr;
};
