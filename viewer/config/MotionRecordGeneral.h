#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

class QButtonGroup;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The e-mail alert settings page: the subject, up to sixteen recipients, the sender, the
// SMTP server and port, and the SMTP login. New, Edit and Delete change the recipient slots
// of the working block at once; the other values reach it only with OnApply. The SMTP
// password stays in its password-style edit and in the settings store, which keeps it
// protected in the file; it is never traced.
//
// For the options sheet (second page):
// - PageTitle(): the tab title.
// - OnInitDialog(): loads texts and values; runs once, by itself when the page is first
//   shown, or called by the sheet. IsInitialized() tells whether it ran.
// - OnKillActive(): the page is left; reads the values and checks the port. False: the
//   framework's range message was shown and the sheet keeps the page.
// - CheckValues(): the checks of OnApply without storing (for a sheet that checks every page
//   before it applies any). False: a message was shown.
// - OnApply(): checks and stores the values. False: a message was shown, nothing was stored
//   and the sheet stays open on this page. Only a page that was initialised is applied.
// Controls carry their template ids as object names ("1217", "1198", ...).
class MotionRecordGeneral : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    enum ControlId : int {
        kNewRecipient = 1076,
        kEditRecipient = 1077,
        kDeleteRecipient = 1078,
        kRecipientList = 1198,
        kRecipientLabel = 1199,
        kServerLabel = 1210,
        kServerEdit = 1211,
        kAccountLabel = 1212,
        kAccountEdit = 1213,
        kPasswordLabel = 1214,
        kPasswordEdit = 1215,
        kSubjectLabel = 1216,
        kSubjectEdit = 1217,
        kSenderLabel = 1218,
        kSenderEdit = 1219,
        kAuthLabel = 1220,
        kPortLabel = 1221,
        kAuthEnable = 1222,
        kAuthDisable = 1223,
        kPortEdit = 1224,
    };
    static constexpr int kSubjectChars = 47;
    static constexpr int kFieldChars = 31;  // sender, server, account and password
    static constexpr std::string_view kIllegalSubjectMessage =
        "Illegal character has been found in the E-Mail subject, please correct it.";

    // Runs a modal dialog and gives its result (QDialog::exec by default).
    using DialogRunner = std::function<int(QDialog&)>;

    explicit MotionRecordGeneral(
        ws::MessageBoxService& messageBoxes, CameraConfig& config = cameraConfig(),
        const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance(),
        QWidget* parent = nullptr);

    // True when every character is printable seven-bit ASCII (32 to 127).
    static bool IsLegalSubject(const QString& subject);

    QString PageTitle() const;
    void OnInitDialog() override;
    bool OnKillActive() override;
    bool CheckValues() const;
    bool Validate() override { return CheckValues(); }
    bool OnApply() override;
    bool IsInitialized() const { return initialized_; }

    void OnBnClickedNewRecipient();
    void OnBnClickedEditRecipient();
    void OnBnClickedDeleteRecipient();
    void OnLbnSelchangeRecipientList();
    void OnBnClickedSmtpAuthEnable();
    void OnBnClickedSmtpAuthDisable();
    void FillRecipientList();
    void EnableSmtpAuthControls(int auth);

    // How the recipient dialog runs (tests drive it without a nested event loop).
    void SetDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    struct Values {
        QString subject;
        QString sender;
        QString server;
        int port = 25;
        QString account;
        QString password;
    };

    void buildControls();
    void loadTexts();
    bool readControls(Values& values) const;
    bool checkValues(Values& values) const;
    std::string text(std::string_view key) const;
    int selectedRecipientSlot() const;

    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    ws::MessageBoxService& messageBoxes_;
    DialogRunner runDialog_;
    int smtpAuth_ = 0;
    std::string selectedRecipient_;
    bool initialized_ = false;

    QLabel* subjectLabel_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QLabel* recipientLabel_ = nullptr;
    QListWidget* recipients_ = nullptr;
    QPushButton* newButton_ = nullptr;
    QPushButton* editButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QLabel* senderLabel_ = nullptr;
    QLineEdit* sender_ = nullptr;
    QLabel* serverLabel_ = nullptr;
    QLineEdit* server_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLabel* authLabel_ = nullptr;
    QRadioButton* authEnable_ = nullptr;
    QRadioButton* authDisable_ = nullptr;
    QButtonGroup* authGroup_ = nullptr;
    QLabel* accountLabel_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLabel* passwordLabel_ = nullptr;
    QLineEdit* password_ = nullptr;
};
