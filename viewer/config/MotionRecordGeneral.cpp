/*
 * Edits the mail alert values of the working settings block through line edits, a recipient list
 * and a pair of login buttons. Construction makes bare controls; OnInitDialog later adds texts and
 * stored values, and until it has run the checks pass and OnApply stores nothing. The plain fields
 * go through readControls and checkValues into a Values record, which OnApply copies to the block
 * once the checks hold. Recipients take another route: the list mirrors the block's slots, the
 * buttons turn the selected address back into a slot, and FillRecipientList redraws the list after
 * a change.
 */
#include "viewer/config/MotionRecordGeneral.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "viewer/config/CAddMailDlg.h"
#include "viewer/config/OptionsPageTypingLimit.h"
#include "viewer/shell/MessageBoxService.h"

namespace {

constexpr std::string_view kSection = "AdvanceConfigEmailSetting";
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
// The framework's texts for a number field that does not hold a number in its range.
constexpr std::string_view kNotANumberMessage = "Please enter an integer.";
// The limits are spelled out in this text, so it has to change together with kMinPort and
// kMaxPort.
constexpr std::string_view kPortRangeMessage = "Please enter an integer between 1 and 65535.";

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

QString controlName(int id) {
    return QString::number(id);
}

}  // namespace

// Settings, texts and message service are held by reference and must outlive the page. The
// controls get neither captions nor values here; OnInitDialog supplies both.
MotionRecordGeneral::MotionRecordGeneral(ws::MessageBoxService& messageBoxes, CameraConfig& config,
                                         const ws::shell::LanguageTextStore& texts, QWidget* parent)
    : ConfigureCamerasPage(parent),
      config_(config),
      texts_(texts),
      messageBoxes_(messageBoxes),
      runDialog_([](QDialog& dialog) { return dialog.exec(); }) {
    buildControls();
}

// Tests each UTF-16 unit: a tab (9) or an e with an acute accent (233) fails, a space (32) passes.
// An empty subject is legal, as there is no character to refuse.
bool MotionRecordGeneral::IsLegalSubject(const QString& subject) {
    return std::all_of(subject.begin(), subject.end(),
                       [](QChar ch) { return ch.unicode() >= 32 && ch.unicode() <= 127; });
}

std::string MotionRecordGeneral::text(std::string_view key) const {
    return texts_.GetText(kSection, key);
}

QString MotionRecordGeneral::PageTitle() const {
    return toQString(texts_.GetText("AdvanceConfig", "PropertyPage_EMailSetting"));
}

void MotionRecordGeneral::buildControls() {
    auto label = [this](int id) {
        auto* l = new QLabel(this);
        l->setObjectName(controlName(id));
        // Without this QLabel guesses the format, and a language text that looks like markup would
        // be rendered as rich text.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(controlName(id));
        return e;
    };
    auto button = [this](int id) {
        auto* b = new QPushButton(this);
        b->setObjectName(controlName(id));
        // Push buttons in a dialog are auto-default by default; switched off, Enter does not press
        // a recipient button that happens to have the focus.
        b->setAutoDefault(false);
        return b;
    };

    subjectLabel_ = label(kSubjectLabel);
    subject_ = edit(kSubjectEdit);
    recipientLabel_ = label(kRecipientLabel);
    recipients_ = new QListWidget(this);
    recipients_->setObjectName(controlName(kRecipientList));
    recipients_->setSelectionMode(QAbstractItemView::SingleSelection);
    newButton_ = button(kNewRecipient);
    editButton_ = button(kEditRecipient);
    deleteButton_ = button(kDeleteRecipient);
    senderLabel_ = label(kSenderLabel);
    sender_ = edit(kSenderEdit);
    serverLabel_ = label(kServerLabel);
    server_ = edit(kServerEdit);
    portLabel_ = label(kPortLabel);
    port_ = edit(kPortEdit);
    authLabel_ = label(kAuthLabel);
    authEnable_ = new QRadioButton(this);
    authEnable_->setObjectName(controlName(kAuthEnable));
    authDisable_ = new QRadioButton(this);
    authDisable_->setObjectName(controlName(kAuthDisable));
    // The group is exclusive, so checking one button clears the other; EnableSmtpAuthControls
    // relies on this and never unchecks a button itself.
    authGroup_ = new QButtonGroup(this);
    authGroup_->addButton(authEnable_);
    authGroup_->addButton(authDisable_);
    accountLabel_ = label(kAccountLabel);
    account_ = edit(kAccountEdit);
    passwordLabel_ = label(kPasswordLabel);
    password_ = edit(kPasswordEdit);
    // Masks the display only; text() still returns the real password for OnApply.
    password_->setEchoMode(QLineEdit::Password);

    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(subjectLabel_, row, 0);
    grid->addWidget(subject_, row++, 1);
    grid->addWidget(recipientLabel_, row, 0, Qt::AlignTop);
    auto* recipientRow = new QHBoxLayout;
    recipientRow->addWidget(recipients_);
    auto* recipientButtons = new QVBoxLayout;
    recipientButtons->addWidget(newButton_);
    recipientButtons->addWidget(editButton_);
    recipientButtons->addWidget(deleteButton_);
    recipientButtons->addStretch();
    recipientRow->addLayout(recipientButtons);
    grid->addLayout(recipientRow, row++, 1);
    grid->addWidget(senderLabel_, row, 0);
    grid->addWidget(sender_, row++, 1);
    grid->addWidget(serverLabel_, row, 0);
    grid->addWidget(server_, row++, 1);
    grid->addWidget(portLabel_, row, 0);
    grid->addWidget(port_, row++, 1);
    grid->addWidget(authLabel_, row, 0);
    auto* authRow = new QHBoxLayout;
    authRow->addWidget(authEnable_);
    authRow->addWidget(authDisable_);
    authRow->addStretch();
    grid->addLayout(authRow, row++, 1);
    grid->addWidget(accountLabel_, row, 0);
    grid->addWidget(account_, row++, 1);
    grid->addWidget(passwordLabel_, row, 0);
    grid->addWidget(password_, row++, 1);
    grid->setRowStretch(row, 1);

    OptionsPageTypingLimit::Install(subject_, kSubjectChars);
    // The port edit has no typing limit; its content is judged in readControls.
    for (QLineEdit* field : {sender_, server_, account_, password_}) {
        OptionsPageTypingLimit::Install(field, kFieldChars);
    }

    connect(newButton_, &QPushButton::clicked, this, [this] { OnBnClickedNewRecipient(); });
    connect(editButton_, &QPushButton::clicked, this, [this] { OnBnClickedEditRecipient(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { OnBnClickedDeleteRecipient(); });
    connect(recipients_, &QListWidget::itemSelectionChanged, this,
            [this] { OnLbnSelchangeRecipientList(); });
    // The signal is clicked and not toggled because setChecked does not emit clicked:
    // EnableSmtpAuthControls can set a button without running these handlers again.
    connect(authEnable_, &QRadioButton::clicked, this, [this] { OnBnClickedSmtpAuthEnable(); });
    connect(authDisable_, &QRadioButton::clicked, this, [this] { OnBnClickedSmtpAuthDisable(); });
}

void MotionRecordGeneral::loadTexts() {
    setWindowTitle(PageTitle());
    subjectLabel_->setText(toQString(text("Static_EmailSubject")));
    recipientLabel_->setText(toQString(text("Static_RecipientAddress")));
    senderLabel_->setText(toQString(text("Static_SenderAddress")));
    serverLabel_->setText(toQString(text("Static_SMTPServer")));
    portLabel_->setText(toQString(text("Static_SMTPPort")));
    authLabel_->setText(toQString(text("Static_SMTPAuth")));
    accountLabel_->setText(toQString(text("Static_SMTPAccount")));
    passwordLabel_->setText(toQString(text("Static_SMTPPassword")));
    authEnable_->setText(toQString(text("Static_Enable")));
    authDisable_->setText(toQString(text("Static_Disable")));
    newButton_->setText(toQString(text("Button_New")));
    editButton_->setText(toQString(text("Button_Edit")));
    deleteButton_->setText(toQString(text("Button_Delete")));
}

// Both the host and showEvent may call this, in either order. The flag makes the second call do
// nothing, so stored values cannot overwrite what the user has typed since.
void MotionRecordGeneral::OnInitDialog() {
    if (initialized_) {
        return;  // runs once
    }
    loadTexts();
    const ConfigBlock& block = config_.working;
    // SetText raises the limit's allowance before filling the edit, so a stored text longer than
    // the limit, say 60 characters against 47, is shown whole and goes back whole if left alone.
    OptionsPageTypingLimit::SetText(subject_, toQString(block.MailSubject.get()));
    FillRecipientList();
    OptionsPageTypingLimit::SetText(sender_, toQString(block.SenderMailAddress.get()));
    OptionsPageTypingLimit::SetText(server_, toQString(block.SMTPServer.get()));
    port_->setText(QString::number(block.SMTPServerPort.load()));
    smtpAuth_ = block.SMTPAuth.load();
    OptionsPageTypingLimit::SetText(account_, toQString(block.SMTPAccount.get()));
    OptionsPageTypingLimit::SetText(password_, toQString(block.SMTPPassword.get()));
    EnableSmtpAuthControls(smtpAuth_);
    // From here on the checks read the controls and OnApply stores them.
    initialized_ = true;
}

void MotionRecordGeneral::showEvent(QShowEvent* event) {
    if (!initialized_) {
        OnInitDialog();
    }
    QWidget::showEvent(event);
}

// Only 1 counts as enabled. A stored 2, for example, checks the Disable button and greys the login
// fields, while smtpAuth_ keeps the 2, which OnApply writes back unless a button is clicked.
// Greyed fields keep their text, and it is stored too.
void MotionRecordGeneral::EnableSmtpAuthControls(int auth) {
    const bool enabled = auth == 1;
    (enabled ? authEnable_ : authDisable_)->setChecked(true);
    for (QWidget* control :
         std::initializer_list<QWidget*>{accountLabel_, account_, passwordLabel_, password_}) {
        control->setEnabled(enabled);
    }
}

void MotionRecordGeneral::OnBnClickedSmtpAuthEnable() {
    smtpAuth_ = 1;
    EnableSmtpAuthControls(smtpAuth_);
}

void MotionRecordGeneral::OnBnClickedSmtpAuthDisable() {
    smtpAuth_ = 0;
    EnableSmtpAuthControls(smtpAuth_);
}

void MotionRecordGeneral::FillRecipientList() {
    QStringList lines;
    for (const SharedText& recipient : config_.working.RecipientMailAddress) {
        if (!recipient.empty()) {
            lines << toQString(recipient.get());
        }
    }
    // The list shows the addresses sorted, whatever their slots.
    std::stable_sort(lines.begin(), lines.end(), [](const QString& a, const QString& b) {
        // Compares without case first and uses case only to break ties, which gives equal-looking
        // addresses a fixed order: "bob@x", "ann@x", "Ann@x" become "Ann@x", "ann@x", "bob@x",
        // since 'A' (65) sorts before 'a' (97).
        const int folded = a.compare(b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a < b;
    });
    recipients_->clear();
    recipients_->addItems(lines);
    // The new lines start unselected, so the remembered address must go as well; otherwise Edit or
    // Delete would act on a line that no longer looks selected.
    selectedRecipient_.clear();
}

// Remembers the address and not the row, because sorting breaks the link between row and slot.
// With "zoe@x" in slot 0 and "amy@x" in slot 1, row 0 shows "amy@x" but an edit has to go to slot
// 1.
void MotionRecordGeneral::OnLbnSelchangeRecipientList() {
    const QList<QListWidgetItem*> selected = recipients_->selectedItems();
    selectedRecipient_ =
        selected.isEmpty() ? std::string() : selected.front()->text().toStdString();
}

// The slot of the selected line, or -1 when no line is selected or none holds it.
int MotionRecordGeneral::selectedRecipientSlot() const {
    // An empty text means no selection here but an unused slot in the block, so it is never looked
    // up.
    return selectedRecipient_.empty() ? -1 : config_.FindRecipient(selectedRecipient_);
}

void MotionRecordGeneral::OnBnClickedNewRecipient() {
    CAddMailDlg dialog(CAddMailDlg::kAdd, 0, this, messageBoxes_, config_, texts_);
    // The dialog lives on the stack, so the runner must be finished with it when it returns. A
    // cancelled dialog leaves the list and its selection as they were.
    if (runDialog_(dialog) == QDialog::Accepted) {
        FillRecipientList();
    }
}

void MotionRecordGeneral::OnBnClickedEditRecipient() {
    const int slot = selectedRecipientSlot();
    if (slot < 0) {
        messageBoxes_.show(text("Message_SelectAddressToEdit"), {}, ws::MessageBoxButtons::Ok);
        return;
    }
    CAddMailDlg dialog(CAddMailDlg::kEdit, slot, this, messageBoxes_, config_, texts_);
    if (runDialog_(dialog) == QDialog::Accepted) {
        FillRecipientList();
    }
}

void MotionRecordGeneral::OnBnClickedDeleteRecipient() {
    const int slot = selectedRecipientSlot();
    if (slot < 0) {
        messageBoxes_.show(text("Message_SelectAddressToRemove"), {}, ws::MessageBoxButtons::Ok);
        return;
    }
    // Empties the slot without moving the others: after deleting slot 1 of 0, 1 and 2, the
    // addresses in 0 and 2 stay put and the refill skips the gap.
    config_.working.RecipientMailAddress[static_cast<size_t>(slot)] = std::string();
    FillRecipientList();
}

// Reads the edits; false after the framework's message when the port is not a number of
// 1 to 65535.
bool MotionRecordGeneral::readControls(Values& values) const {
    bool isNumber = false;
    // Surrounding blanks are dropped, so " 25 " reads as 25. An empty field, "25a" or a number too
    // large for int clears isNumber and gets the first message; 0 and 65536 parse and fail the
    // range test below.
    const int port = port_->text().trimmed().toInt(&isNumber);
    if (!isNumber) {
        messageBoxes_.show(kNotANumberMessage, {}, ws::MessageBoxButtons::Ok);
        return false;
    }
    if (port < kMinPort || port > kMaxPort) {
        messageBoxes_.show(kPortRangeMessage, {}, ws::MessageBoxButtons::Ok);
        return false;
    }
    // Reached only with a good port, so a failed read leaves values untouched.
    values.subject = subject_->text();
    values.sender = sender_->text();
    values.server = server_->text();
    values.port = port;
    values.account = account_->text();
    values.password = password_->text();
    return true;
}

// Runs the read just for its port check and message; the values are dropped, and the subject is
// not tested until Validate or OnApply.
bool MotionRecordGeneral::OnKillActive() {
    Values values;
    return !initialized_ || readControls(values);
}

// The port is checked before the subject, so when both are wrong the user sees the port message
// first.
bool MotionRecordGeneral::checkValues(Values& values) const {
    if (!readControls(values)) {
        return false;
    }
    if (!IsLegalSubject(values.subject)) {
        messageBoxes_.show(kIllegalSubjectMessage, {}, ws::MessageBoxButtons::Ok);
        return false;
    }
    return true;
}

bool MotionRecordGeneral::CheckValues() const {
    Values values;
    return !initialized_ || checkValues(values);
}

bool MotionRecordGeneral::OnApply() {
    if (!initialized_) {
        return true;  // never shown: nothing of the page to take
    }
    // The checks run again even after Validate, because this call also collects the values.
    // Nothing in the block is written before they pass, so a refusal leaves no half-stored page.
    Values values;
    if (!checkValues(values)) {
        return false;
    }
    ConfigBlock& block = config_.working;
    block.MailSubject = values.subject.toStdString();
    block.SenderMailAddress = values.sender.toStdString();
    block.SMTPServer = values.server.toStdString();
    block.SMTPServerPort = values.port;
    // Comes from the member the button handlers keep, not from the buttons. The recipients are
    // absent here because their slots were already changed by the buttons and the dialog.
    block.SMTPAuth = smtpAuth_;
    block.SMTPAccount = values.account.toStdString();
    block.SMTPPassword = values.password.toStdString();
    return true;
}
