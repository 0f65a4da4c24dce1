/*
 * Runs the camera settings dialog: it builds the pages over a fresh edit copy, keeps them on one
 * channel, and on OK checks them all, applies them and saves the settings file. The camera page
 * leads, since it can refuse a channel change and it supplies the tile actions. Those actions are
 * not run here; the caller reads them after an accepted OK and passes them to
 * RunChannelOperations.
 */
#include "viewer/config/ConfigureCamerasDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <initializer_list>

#include "viewer/config/CameraSettingsPage.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"

DialogConfigCamera::DialogConfigCamera(CameraConfig& config,
                                       const ws::shell::LanguageTextStore& texts,
                                       ws::MessageBoxService& messageBoxes,
                                       ws::LanDiscovery& discovery,
                                       std::function<bool(int)> tileSelected,
                                       ConfigureCamerasPageSlots pages, QWidget* parent)
    : QDialog(parent), config_(config), texts_(texts), messageBoxes_(messageBoxes) {
    setObjectName(QStringLiteral("DialogConfigCamera"));
    auto* grid = new QGridLayout(this);
    channelLabel_ = new QLabel(QStringLiteral("Channels :"), this);
    channelLabel_->setObjectName(QString::number(kChannelLabel));
    channelList_ = new QListWidget(this);
    channelList_->setObjectName(QString::number(kChannelList));
    channelList_->setSelectionMode(QAbstractItemView::SingleSelection);
    channelList_->setFixedWidth(120);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QString::number(kTabControl));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QString::number(kOk));
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QString::number(kCancel));
    cancel_->setAutoDefault(false);

    grid->addWidget(channelLabel_, 0, 0);
    grid->addWidget(channelList_, 1, 0, Qt::AlignTop);
    grid->addWidget(tabs_, 0, 1, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    grid->addLayout(buttons, 2, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    resize(800, 560);

    // Every change made here starts from the settings in force; the pages read the edit
    // copy as they are built.
    config_.SyncSavedCopy();
    cameraPage_ = new CAdvanceConfigSetting(config_, texts_, messageBoxes_, discovery, tabs_);
    pages_[kCameraTab] = cameraPage_;
    // A slot without a factory leaves a null entry in pages_, so code that walks the pages has to
    // test for null.
    auto build = [this](const ConfigureCamerasPageSlots::Factory& factory) {
        return factory ? factory(tabs_) : nullptr;
    };
    pages_[kScheduleTab] = build(pages.schedulePage);
    pages_[kAudioTab] = build(pages.audioPage);
    pages_[kMotionTab] = build(pages.motionPage);

    // Runs before the signals are connected, so filling the list and adding the tabs does not call
    // the handlers on a half-built dialog.
    OnInitDialog(tileSelected);

    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { OnTcnSelchangeTab(index); });
    connect(channelList_, &QListWidget::currentRowChanged, this,
            [this](int line) { OnLbnSelchangeChannelList(line); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

DialogConfigCamera::~DialogConfigCamera() = default;

QString DialogConfigCamera::text(const char* key) const {
    return QString::fromStdString(texts_.GetText(kTextSection, key));
}

void DialogConfigCamera::OnInitDialog(const std::function<bool(int)>& tileSelected) {
    selectedChannel_ = 0;
    for (int n = 1; n <= kChannels; ++n) {
        channelList_->addItem(text("Static_Channel") + QStringLiteral(" %1").arg(n));
        if (tileSelected && tileSelected(n - 1)) {
            selectedChannel_ = n - 1;  // the last selected tile wins
        }
    }
    {
        const QSignalBlocker blocker(channelList_);
        channelList_->setCurrentRow(selectedChannel_);
    }

    setWindowTitle(text("PropertyPage_CameraConfig"));
    channelLabel_->setText(text("Static_Channel"));
    ok_->setText(text("Button_OK"));
    cancel_->setText(text("Button_Cancel"));

    addPage(pages_[kCameraTab], "PropertyPage_Camera");
    addPage(pages_[kScheduleTab], "PropertyPage_ScheduleRecording");
    addPage(pages_[kAudioTab], "PropertyPage_Audio");
    addPage(pages_[kMotionTab], "PropertyPage_MotionRecording");
    tabs_->setCurrentIndex(0);
    // No tab change signal reaches the handler during setup, so the first page is activated by
    // hand.
    pages_[kCameraTab]->OnSetActive();
}

// A missing page adds no tab, so later tabs move up: without an audio page, motion sits at tab
// position 2 although kMotionTab is 3.
void DialogConfigCamera::addPage(ConfigureCamerasPage* page, const char* titleKey) {
    if (page == nullptr) {
        return;
    }
    const QSignalBlocker blocker(tabs_);
    // The channel is set before OnInitDialog so that the page already knows it while it
    // initialises.
    page->setChannelIndex(selectedChannel_);
    page->OnInitDialog();
    tabs_->addTab(page, text(titleKey));
}

void DialogConfigCamera::OnTcnSelchangeTab(int tabIndex) {
    // The page is looked up by its widget because tab positions need not match the Tab values.
    // With no current tab the index is -1, the widget is null and nothing happens.
    if (auto* shown = dynamic_cast<ConfigureCamerasPage*>(tabs_->widget(tabIndex))) {
        shown->OnSetActive();
    }
}

void DialogConfigCamera::OnLbnSelchangeChannelList(int line) {
    // The list reports row -1 when it has no current line.
    if (line < 0 || line >= kChannels) {
        return;
    }
    // The camera page first stores the entry it shows; when that entry is refused every
    // page and the list stay on its channel.
    if (cameraPage_->SetCamera(line) == 0) {
        // Without the blocker, putting the selection back would emit currentRowChanged and enter
        // this handler again.
        const QSignalBlocker blocker(channelList_);
        channelList_->setCurrentRow(cameraPage_->channelIndex());
        return;
    }
    selectedChannel_ = line;
    for (const Tab tab : {kScheduleTab, kAudioTab, kMotionTab}) {
        if (ConfigureCamerasPage* other = page(tab)) {
            other->MoveToChannel(line);
        }
    }
}

void DialogConfigCamera::OnBnClickedOk() {
    // Every page is checked before any of them moves its values into the working block,
    // so a refused OK leaves the settings in force untouched.
    for (const Tab tab : {kCameraTab, kScheduleTab, kAudioTab, kMotionTab}) {
        ConfigureCamerasPage* checked = page(tab);
        if (checked != nullptr && !checked->Validate()) {
            // Brings the page that refused to the front and leaves the dialog open, so the user
            // can correct the entry and press OK again.
            tabs_->setCurrentWidget(checked);
            return;
        }
    }
    // The apply order differs from the check order: motion and audio go before the camera page,
    // and schedules come last.
    for (const Tab tab : {kMotionTab, kAudioTab, kCameraTab, kScheduleTab}) {
        ConfigureCamerasPage* applied = page(tab);
        if (applied != nullptr && !applied->OnApply()) {
            tabs_->setCurrentWidget(applied);
            return;
        }
    }
    // Reached only after every present page has applied, so the file is written from the complete
    // set of values and before the dialog reports acceptance.
    config_.SaveINIConfig();
    accept();
}

// QDialog also calls this for the Escape key and for closing the window, so the pages hear of a
// cancel on those paths as well as from the button.
void DialogConfigCamera::reject() {
    for (ConfigureCamerasPage* cancelled : pages_) {
        if (cancelled != nullptr) {
            cancelled->OnCancel();
        }
    }
    QDialog::reject();
}

ws::config::ChannelActions DialogConfigCamera::channelActions() const {
    // The result becomes Accepted only through accept(), so a dialog that is still open or was
    // cancelled yields no actions, even if the camera page had already applied.
    if (result() != QDialog::Accepted || cameraPage_ == nullptr) {
        return {};
    }
    return cameraPage_->channelActions();
}

// A changed web port on a direct camera arrives as reconnect and disconnect: the tile is marked
// first, then stopped, and OnConnect is not called. OnConnect is for channels that had no
// connection before.
void DialogConfigCamera::RunChannelOperations(const ws::config::ChannelActions& actions,
                                              ConfigureCamerasChannels& channels) {
    for (const ws::config::ChannelAction& action : actions) {
        if (action.change.reconnect == 1) {
            channels.MarkReconnect(action.channel);
        }
        if (action.change.disconnect == 1) {
            channels.OnDisconnect(action.channel);
        }
        if (action.change.reset == 1) {
            channels.OnReset(action.channel);
        }
        if (action.change.connect == 1) {
            channels.OnConnect(action.channel);
        }
    }
}
