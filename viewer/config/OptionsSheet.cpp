/*
 * Runs a tabbed dialog over up to four pages and decides when each is initialised, asked to leave,
 * checked, applied or cancelled. Tab changes go through onTabChanged, which keeps currentTab_ and
 * the shown_ flags; OnOK and reject use those flags to skip pages the user never opened. Pages are
 * addressed by their fixed Page number, tabs by their position, and pageAt translates, since a
 * missing page shifts the tabs after it.
 */
#include "viewer/config/OptionsSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"

OptionsSheet::OptionsSheet(CameraConfig& config, const ws::shell::LanguageTextStore& texts,
                           OptionsSheetPageSlots pages, QWidget* parent)
    : QDialog(parent), config_(config), texts_(texts) {
    setObjectName(QStringLiteral("OptionsSheet"));
    setWindowTitle(
        QString::fromStdString(texts_.GetText(kTextSection, "PropertyPage_AdvanceConfig")));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = new QPushButton(QString::fromStdString(texts_.GetText(kTextSection, "Button_OK")), this);
    ok_->setObjectName(QStringLiteral("1"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QString::fromStdString(texts_.GetText(kTextSection, "Button_Cancel")),
                              this);
    cancel_->setObjectName(QStringLiteral("2"));
    cancel_->setAutoDefault(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    resize(640, 520);

    auto build = [this](const OptionsSheetPageSlots::Factory& factory) {
        // An empty factory must not be called, as std::function would throw. The tab widget is
        // passed as parent and so owns the page.
        return factory ? factory(tabs_) : nullptr;
    };
    pages_[kGeneralPage] = build(pages.generalPage);
    pages_[kEmailPage] = build(pages.emailPage);
    pages_[kSecurityPage] = build(pages.securityPage);
    pages_[kAboutPage] = build(pages.aboutPage);
    addPage(kGeneralPage, "PropertyPage_General");
    addPage(kEmailPage, "PropertyPage_EMailSetting");
    addPage(kSecurityPage, "PropertyPage_Security");
    addPage(kAboutPage, "PropertyPage_About");
    if (tabs_->count() > 0) {
        // The signal is connected only below, so the first tab's initialisation is started by
        // hand.
        onTabChanged(0);
    }

    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { onTabChanged(index); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

void OptionsSheet::addPage(Page which, const char* titleKey) {
    ConfigureCamerasPage* added = page(which);
    if (added == nullptr) {
        return;
    }
    const QSignalBlocker blocker(tabs_);
    tabs_->addTab(added, QString::fromStdString(texts_.GetText(kTextSection, titleKey)));
}

// Without a general page, for example, tab 0 is kEmailPage. The null test matters because widget()
// gives null for an index out of range, which would otherwise match an empty slot. kPages means no
// page.
OptionsSheet::Page OptionsSheet::pageAt(int index) const {
    for (int which = 0; which < kPages; ++which) {
        if (pages_[static_cast<size_t>(which)] != nullptr &&
            pages_[static_cast<size_t>(which)] == tabs_->widget(index)) {
            return static_cast<Page>(which);
        }
    }
    return kPages;
}

// A page is built (its OnInitDialog runs) the first time its tab is shown, as a property
// sheet creates its pages; leaving a page asks it first.
void OptionsSheet::onTabChanged(int index) {
    if (currentTab_ >= 0 && currentTab_ != index) {
        const Page leaving = pageAt(currentTab_);
        if (leaving != kPages && !page(leaving)->OnKillActive()) {
            // The tab widget has already switched when its signal arrives, so a refusal has to
            // switch back. Signals are blocked to keep that from entering this method again, and
            // currentTab_ still names the refusing page.
            const QSignalBlocker blocker(tabs_);
            tabs_->setCurrentIndex(currentTab_);
            return;
        }
    }
    currentTab_ = index;
    const Page shownPage = pageAt(index);
    if (shownPage == kPages) {
        return;
    }
    ConfigureCamerasPage* shownWidget = page(shownPage);
    if (!shown_[static_cast<size_t>(shownPage)]) {
        shown_[static_cast<size_t>(shownPage)] = true;
        shownWidget->OnInitDialog();
    }
    shownWidget->OnSetActive();
}

void OptionsSheet::OnOK() {
    const Page current = currentTab_ >= 0 ? pageAt(currentTab_) : kPages;
    // No tab change happens at OK, so the page in front is asked here.
    if (current != kPages && !page(current)->OnKillActive()) {
        return;
    }
    // Every shown page is checked before any applies; then they apply in page order and the
    // settings file is written once, after all of them.
    bool applied = false;
    for (int which = 0; which < kPages; ++which) {
        if (shown_[static_cast<size_t>(which)] && !pages_[static_cast<size_t>(which)]->Validate()) {
            // Brings the refusing page to the front, so the user sees the fields its message is
            // about.
            tabs_->setCurrentWidget(pages_[static_cast<size_t>(which)]);
            return;
        }
    }
    for (int which = 0; which < kPages; ++which) {
        if (!shown_[static_cast<size_t>(which)]) {
            continue;
        }
        if (!pages_[static_cast<size_t>(which)]->OnApply()) {
            tabs_->setCurrentWidget(pages_[static_cast<size_t>(which)]);
            return;
        }
        applied = true;
    }
    // A sheet without any shown page closes without writing the file.
    if (applied) {
        config_.SaveINIConfig();
    }
    accept();
}

// Cancel, Escape and the window's close button all end up here, so shown pages hear of each of
// them.
void OptionsSheet::reject() {
    for (int which = 0; which < kPages; ++which) {
        if (shown_[static_cast<size_t>(which)]) {
            pages_[static_cast<size_t>(which)]->OnCancel();
        }
    }
    QDialog::reject();
}
