/*
 * Shows one camera channel at a time and edits it in the configuration's edit copy, either as a
 * Nyx or QX remote camera or by manual address and login. OnInitDialog fills the texts, loads the
 * channel and starts a network search; SetCamera and OnApply first pass the shown fields through
 * ValidateAndStore. The mode radios, Select and Reset write to the edit copy at once, while typed
 * text gets there only through ValidateAndStore. Found devices are listed after a fixed wait, and
 * Select copies one into the channel. OnApply hands the whole configuration to
 * ApplyCameraSettings.
 */
#include "viewer/config/CameraSettingsPage.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "viewer/config/CameraSettingsPageRules.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/ModelNameTable.h"

namespace {

using Id = CAdvanceConfigSetting::ControlId;

// These three lists are what updateModeControls switches on and off, one list per mode radio. A
// control added to a mode must be listed here, or it stays enabled in the other modes.
constexpr std::initializer_list<int> kNyxControls = {Id::kNyxIdLabel, Id::kNyxPasswordLabel,
                                                     Id::kNyxIdEdit, Id::kNyxPasswordEdit};
constexpr std::initializer_list<int> kQxControls = {Id::kQxIdLabel, Id::kQxPasswordLabel,
                                                    Id::kQxIdEdit, Id::kQxPasswordEdit};
// Includes the search list and its buttons, since a found device fills the manual fields.
constexpr std::initializer_list<int> kManualControls = {
    Id::kNameLabel,     Id::kAddressLabel,  Id::kWebPortLabel, Id::kModelLabel,  Id::kUsernameLabel,
    Id::kPasswordLabel, Id::kFormatLabel,   Id::kNameEdit,     Id::kAddressEdit, Id::kWebPortEdit,
    Id::kModelEdit,     Id::kLoginEdit,     Id::kPasswordEdit, Id::kFormatBox,   Id::kResetButton,
    Id::kSelectButton,  Id::kRefreshButton, Id::kSearchList};

// The position is the value stored in KX7752_DualMode, so the order must not change. LoadCamera
// takes the first names up to VideoFormatEntryCount, which must not exceed the length of this
// array.
constexpr const char* kFormatNames[] = {"MJPEG", "MPEG4", "H.264"};

QString idName(int id) {
    return QString::number(id);
}

// Returns the widget, so that creating, naming and storing it fit in one expression. The object
// name is the control id in decimal, and it is the key by which setTexts and updateModeControls
// find widgets.
template <class Widget>
Widget* named(Widget* widget, int id) {
    widget->setObjectName(idName(id));
    return widget;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

std::string str(const QString& text) {
    return text.toStdString();
}

}  // namespace

CAdvanceConfigSetting::CAdvanceConfigSetting(CameraConfig& config,
                                             const ws::shell::LanguageTextStore& texts,
                                             ws::MessageBoxService& messageBoxes,
                                             ws::LanDiscovery& discovery, QWidget* parent)
    : ConfigureCamerasPage(parent),
      config_(config),
      texts_(texts),
      messageBoxes_(messageBoxes),
      discovery_(discovery) {
    // Only the widgets are made here; texts and channel values follow in OnInitDialog.
    buildControls();
}

CAdvanceConfigSetting::~CAdvanceConfigSetting() {
    // The search runs while the page is open.
    discovery_.Stop();
}

void CAdvanceConfigSetting::buildControls() {
    auto* layout = new QVBoxLayout(this);

    auto* modes = new QHBoxLayout;
    nyxRadio_ = named(new QRadioButton(QStringLiteral("Pelmor Nyx"), this), kNyxRadio);
    qxRadio_ = named(new QRadioButton(QStringLiteral("DIZE Roru"), this), kQxRadio);
    manualRadio_ = named(new QRadioButton(QStringLiteral("Manual"), this), kManualRadio);
    modeGroup_ = new QButtonGroup(this);
    for (QRadioButton* radio : {nyxRadio_, qxRadio_, manualRadio_}) {
        modeGroup_->addButton(radio);
        modes->addWidget(radio);
        // The signal is clicked and not toggled because setChecked does not emit clicked.
        // LoadRemoteAccess can thus select a radio without writing the enables back to the entry.
        connect(radio, &QRadioButton::clicked, this, [this] { OnBnClickedRemoteMode(); });
    }
    modes->addStretch();
    layout->addLayout(modes);

    // Builds the same four controls for either remote mode and hands the two edits back through
    // the reference parameters, which are bound to the page's members.
    auto remoteGroup = [this](int groupId, const char* title, int idLabel, int passwordLabel,
                              int idEdit, int passwordEdit, QLineEdit*& id, QLineEdit*& password) {
        auto* group = named(new QGroupBox(QString::fromUtf8(title), this), groupId);
        auto* grid = new QGridLayout(group);
        grid->addWidget(named(new QLabel(QStringLiteral("Camera ID"), group), idLabel), 0, 0);
        grid->addWidget(named(new QLabel(QStringLiteral("Password"), group), passwordLabel), 0, 2);
        id = named(new QLineEdit(group), idEdit);
        password = named(new QLineEdit(group), passwordEdit);
        password->setEchoMode(QLineEdit::Password);
        grid->addWidget(id, 0, 1);
        grid->addWidget(password, 0, 3);
        return group;
    };
    auto* remotes = new QHBoxLayout;
    remotes->addWidget(remoteGroup(kNyxGroup, "Pelmor Nyx", kNyxIdLabel, kNyxPasswordLabel,
                                   kNyxIdEdit, kNyxPasswordEdit, nyxId_, nyxPassword_));
    remotes->addWidget(remoteGroup(kQxGroup, "DIZE Roru", kQxIdLabel, kQxPasswordLabel, kQxIdEdit,
                                   kQxPasswordEdit, qxId_, qxPassword_));
    layout->addLayout(remotes);

    configurationGroup_ =
        named(new QGroupBox(QStringLiteral("Camera Configuration"), this), kConfigurationGroup);
    auto* grid = new QGridLayout(configurationGroup_);
    // The captions given here are placeholders that setTexts replaces, finding the labels by id.
    // Only the format label is kept in a member, because LoadCamera hides and shows it.
    auto label = [this](const char* textInTemplate, int id) {
        return named(new QLabel(QString::fromUtf8(textInTemplate), configurationGroup_), id);
    };
    name_ = named(new QLineEdit(configurationGroup_), kNameEdit);
    address_ = named(new QLineEdit(configurationGroup_), kAddressEdit);
    address_->setMaxLength(kAddressMaxChars);
    webPort_ = named(new QLineEdit(configurationGroup_), kWebPortEdit);
    formatLabel_ = label("Video Format", kFormatLabel);
    format_ = named(new QComboBox(configurationGroup_), kFormatBox);
    model_ = named(new QLineEdit(configurationGroup_), kModelEdit);
    // The model is not typed: LoadCamera derives the text from the entry's cam_type and cam_model.
    model_->setReadOnly(true);
    login_ = named(new QLineEdit(configurationGroup_), kLoginEdit);
    password_ = named(new QLineEdit(configurationGroup_), kPasswordEdit);
    password_->setEchoMode(QLineEdit::Password);
    reset_ = named(new QPushButton(QStringLiteral("Reset"), configurationGroup_), kResetButton);
    grid->addWidget(label("Name", kNameLabel), 0, 0);
    grid->addWidget(name_, 0, 1);
    grid->addWidget(label("IP Address", kAddressLabel), 1, 0);
    grid->addWidget(address_, 1, 1);
    grid->addWidget(label("Web Port", kWebPortLabel), 2, 0);
    grid->addWidget(webPort_, 2, 1);
    grid->addWidget(formatLabel_, 3, 0);
    grid->addWidget(format_, 3, 1);
    grid->addWidget(label("Model", kModelLabel), 0, 2);
    grid->addWidget(model_, 0, 3);
    grid->addWidget(label("Username", kUsernameLabel), 1, 2);
    grid->addWidget(login_, 1, 3);
    grid->addWidget(label("Password", kPasswordLabel), 2, 2);
    grid->addWidget(password_, 2, 3);
    grid->addWidget(reset_, 3, 3, Qt::AlignRight);
    layout->addWidget(configurationGroup_);

    searchGroup_ = named(new QGroupBox(QStringLiteral("Camera Search"), this), kSearchGroup);
    auto* search = new QVBoxLayout(searchGroup_);
    searchList_ = named(new QTreeWidget(searchGroup_), kSearchList);
    searchList_->setColumnCount(3);
    searchList_->setRootIsDecorated(false);
    // OnBnClickedSelect takes the first selected row only, which relies on single selection.
    searchList_->setSelectionMode(QAbstractItemView::SingleSelection);
    searchList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    search->addWidget(searchList_);
    auto* searchButtons = new QHBoxLayout;
    searchButtons->addStretch();
    select_ = named(new QPushButton(QStringLiteral("Select"), searchGroup_), kSelectButton);
    refresh_ = named(new QPushButton(QStringLiteral("Refresh"), searchGroup_), kRefreshButton);
    searchButtons->addWidget(select_);
    searchButtons->addWidget(refresh_);
    search->addLayout(searchButtons);
    layout->addWidget(searchGroup_, 1);

    // Buttons of a page never act as the dialog's default button.
    for (QPushButton* button : {reset_, select_, refresh_}) {
        button->setAutoDefault(false);
    }
    connect(reset_, &QPushButton::clicked, this, [this] { OnBnClickedReset(); });
    connect(select_, &QPushButton::clicked, this, [this] { OnBnClickedSelect(); });
    connect(refresh_, &QPushButton::clicked, this, [this] { OnBnClickedRefresh(); });
    // Activating a row does the same as selecting it and pressing Select.
    connect(searchList_, &QTreeWidget::itemActivated, this, [this] { OnBnClickedSelect(); });

    searchWait_ = new QTimer(this);
    // One fill per search: FillSearchList runs once when the wait ends, and the list then stays as
    // it is until the next Refresh.
    searchWait_->setSingleShot(true);
    searchWait_->setInterval(kSearchWaitMs);
    connect(searchWait_, &QTimer::timeout, this, [this] { FillSearchList(); });
}

std::string CAdvanceConfigSetting::text(std::string_view key) const {
    return texts_.GetText(kTextSection, key);
}

QString CAdvanceConfigSetting::qtext(std::string_view key) const {
    return qs(text(key));
}

// Replaces the built-in captions with those of the language store. An id without a matching label
// is skipped. The radio captions and the labels of the two remote groups are not in the table and
// keep the text from buildControls.
void CAdvanceConfigSetting::setTexts() {
    const std::pair<int, const char*> labels[] = {
        {kNameLabel, "Static_Name"},         {kAddressLabel, "Static_IPAddress"},
        {kWebPortLabel, "Static_WebPort"},   {kModelLabel, "Static_Model"},
        {kUsernameLabel, "Static_Username"}, {kPasswordLabel, "Static_Password"},
        {kFormatLabel, "Static_VideoFormat"}};
    for (const auto& [id, key] : labels) {
        if (auto* label = findChild<QLabel*>(idName(id))) {
            label->setText(qtext(key));
        }
    }
    setConfigurationTitle();
    searchGroup_->setTitle(qtext("Static_Search"));
    reset_->setText(qtext("Button_Reset"));
    select_->setText(qtext("Button_Select"));
    refresh_->setText(qtext("Button_Refresh"));
}

void CAdvanceConfigSetting::setConfigurationTitle() {
    // Channels count from 0 inside and from 1 on screen, so channel 0 is titled with 1. SetCamera
    // must therefore set the new index before it calls this.
    configurationGroup_->setTitle(qtext("Static_Configuration") +
                                  QStringLiteral(" %1").arg(channelIndex() + 1));
}

void CAdvanceConfigSetting::OnInitDialog() {
    setTexts();
    searchList_->setHeaderLabels({qtext("Static_SearchCameraName"), qtext("Static_SearchCameraIP"),
                                  qtext("Static_SearchCameraModel")});
    searchList_->setColumnWidth(0, 200);
    searchList_->setColumnWidth(1, 120);
    searchList_->setColumnWidth(2, 200);
    LoadChannel();
    // The search starts in every mode, even while the list is disabled, so that results can be
    // there when the user turns to Manual.
    OnBnClickedRefresh();
}

void CAdvanceConfigSetting::LoadChannel() {
    LoadRemoteAccess(channelIndex());
    LoadCamera(channelIndex());
}

// Shows the channel's mode and remote logins from the edit copy without changing the entry. The
// connection kind decides first and the enables only where it leaves the mode open: a QX kind
// selects QX even with Nyx_Enable set, while a kind that is neither relay nor QX selects Nyx if
// that is enabled, then QX, then Manual.
void CAdvanceConfigSetting::LoadRemoteAccess(int channel) {
    const CameraEntry& camera = config_.editCopy.cameras.at(static_cast<size_t>(channel));
    // One radio only: the mode the entry is reached by, Nyx before QX when both are on.
    const int kind = CameraConfig::CameraEntryConnectionKind(config_.editCopy.cameras, channel);
    QRadioButton* checked = manualRadio_;
    if (kind == ws::kKindRelay || (kind != ws::kKindQx && camera.Nyx_Enable != 0)) {
        checked = nyxRadio_;
    } else if (kind == ws::kKindQx || camera.QX_Enable != 0) {
        checked = qxRadio_;
    }
    checked->setChecked(true);
    nyxId_->setText(qs(camera.Nyx_CameraID.get()));
    nyxPassword_->setText(qs(camera.Nyx_Password.get()));
    qxId_->setText(qs(camera.QX_CameraID.get()));
    qxPassword_->setText(qs(camera.QX_Password.get()));
    // Must be called explicitly, since setChecked does not run the click handler.
    updateModeControls();
}

// Writes the enables at the click, so that ValidateAndStore derives the connection kind from the
// mode on screen. The radios exclude each other, so a click leaves at most one enable set, and
// Manual clears both.
void CAdvanceConfigSetting::OnBnClickedRemoteMode() {
    CameraEntry& camera = config_.editCopy.cameras.at(static_cast<size_t>(channelIndex()));
    camera.Nyx_Enable = nyxRadio_->isChecked() ? 1 : 0;
    camera.QX_Enable = qxRadio_->isChecked() ? 1 : 0;
    updateModeControls();
}

// Takes the radios as the only source of the mode, so they must be set before the call. Widgets
// are looked up by id and a missing one is skipped.
void CAdvanceConfigSetting::updateModeControls() {
    auto enable = [this](std::initializer_list<int> ids, bool on) {
        for (const int id : ids) {
            if (auto* widget = findChild<QWidget*>(idName(id))) {
                widget->setEnabled(on);
            }
        }
    };
    enable(kNyxControls, nyxRadio_->isChecked());
    enable(kQxControls, qxRadio_->isChecked());
    enable(kManualControls, manualRadio_->isChecked());
}

// Fills the manual fields from the edit copy and replaces whatever was typed in them, so text
// worth keeping must be stored first, as SetCamera does. The remote fields are left alone;
// LoadRemoteAccess fills those.
void CAdvanceConfigSetting::LoadCamera(int channel) {
    const CameraEntry& camera = config_.editCopy.cameras.at(static_cast<size_t>(channel));
    const int kind = camera.cam_type;
    const int brand = camera.cam_model;
    name_->setText(qs(camera.cam_name.get()));
    // An entry with an address but no host name (a file written by hand) shows its address,
    // so that OK does not empty it.
    const std::string hostName = camera.cam_hostname.get();
    address_->setText(qs(hostName.empty() ? camera.cam_ip.get() : hostName));
    webPort_->setText(QString::number(camera.cam_webport.load()));
    model_->setText(qs(ModelDisplayName(kind, brand)));
    login_->setText(qs(camera.cam_login.get()));
    password_->setText(qs(camera.cam_passwd.get()));
    formatChoice_ = camera.KX7752_DualMode;

    const int entries = ws::config::VideoFormatEntryCount(kind, brand);
    // Kept as a flag because isVisible() would also be false while the page itself is hidden, and
    // ValidateAndStore would then take the format box for absent.
    formatBoxShown_ = entries > 0;
    formatLabel_->setVisible(formatBoxShown_);
    format_->setVisible(formatBoxShown_);
    if (formatBoxShown_) {
        // Emptied first, since the box still holds the entries of the camera shown before.
        format_->clear();
        for (int i = 0; i < entries; ++i) {
            format_->addItem(QString::fromUtf8(kFormatNames[i]));
        }
        // A choice the box does not offer (none made yet) shows its first entry, MJPEG.
        format_->setCurrentIndex(formatChoice_ >= 0 && formatChoice_ < entries ? formatChoice_ : 0);
    }
}

void CAdvanceConfigSetting::storeRemoteAccess(int channel) {
    // The enables follow the radios as they are clicked (OnBnClickedRemoteMode); an entry
    // with both modes on keeps them until the user picks one.
    CameraEntry& camera = config_.editCopy.cameras.at(static_cast<size_t>(channel));
    // Both pairs are stored whichever mode is chosen, so changing the mode does not lose the other
    // login.
    camera.Nyx_CameraID = str(nyxId_->text());
    camera.Nyx_Password = str(nyxPassword_->text());
    camera.QX_CameraID = str(qxId_->text());
    camera.QX_Password = str(qxPassword_->text());
}

// Moves the shown fields into the channel's entry and returns false, after a message, when the
// manual fields are refused. The channel must be the one on screen, because the values come from
// the widgets. On a refusal the remote logins are already in the edit copy, while the manual part
// of the entry is unchanged.
bool CAdvanceConfigSetting::ValidateAndStore(int channel) {
    storeRemoteAccess(channel);
    ws::config::ManualCameraFields fields;
    fields.name = str(name_->text());
    fields.address = str(address_->text());
    fields.webPort = str(webPort_->text());
    fields.login = str(login_->text());
    fields.password = str(password_->text());

    // Computed after storeRemoteAccess, so that it reflects the entry with the remote values now
    // on screen. The manual fields are judged according to this kind.
    const int kind = CameraConfig::CameraEntryConnectionKind(config_.editCopy.cameras, channel);
    const std::string_view error = ws::config::ManualEntryError(fields, kind);
    // The error is the key of the message text; an empty key means the fields are accepted.
    if (!error.empty()) {
        messageBoxes_.show(text(error), {}, ws::MessageBoxButtons::Ok);
        return false;
    }

    CameraEntry& camera = config_.editCopy.cameras.at(static_cast<size_t>(channel));
    const std::string address = ws::config::StoredAddress(fields.address);
    camera.cam_name = fields.name;
    // Name and address fields get the same text, so the fallback in LoadCamera is not needed for
    // an entry stored here.
    camera.cam_hostname = address;
    camera.cam_ip = address;
    const int port = ws::config::ParseWebPort(fields.webPort);
    // The range is tested before the cast because uint16_t would wrap: a parsed 70000 would become
    // 4464. Anything outside 0 to 65535 is stored as 80.
    camera.cam_webport = static_cast<uint16_t>(port >= 0 && port <= 65535 ? port : 80);
    camera.cam_login = fields.login;
    camera.cam_passwd = fields.password;

    // A box without a current entry reports -1, which is raised to 0. A model without a format box
    // also stores 0, whatever the entry held before.
    formatChoice_ = formatBoxShown_ ? std::max(format_->currentIndex(), 0) : 0;
    camera.KX7752_DualMode = formatChoice_;
    return true;
}

// Moves the page to another channel and returns 1, or returns 0 and stays where it is when the
// present entry is refused. The old channel has to be stored before setChannelIndex, while index
// and widgets still belong together. The search list is not touched, so a device found earlier can
// be selected for the new channel.
int CAdvanceConfigSetting::SetCamera(int channel) {
    if (!ValidateAndStore(channelIndex())) {
        return 0;
    }
    setChannelIndex(channel);
    setConfigurationTitle();
    LoadRemoteAccess(channel);
    LoadCamera(channel);
    return 1;
}

// Only the channel on screen needs checking here, as SetCamera checks each channel when the page
// leaves it. Nothing is applied on a refusal; otherwise the result of applying is kept in
// channelActions_.
bool CAdvanceConfigSetting::OnApply() {
    if (!ValidateAndStore(channelIndex())) {
        return false;
    }
    channelActions_ = ws::config::ApplyCameraSettings(config_);
    return true;
}

void CAdvanceConfigSetting::OnBnClickedRefresh() {
    discovery_.Start();
    searchList_->clear();
    // Cleared together with the rows, because a row number is used as an index into listed_.
    listed_.clear();
    // Starting a running timer restarts it, so pressing Refresh again during the wait puts off the
    // fill and does not cause a second one.
    searchWait_->start();
}

void CAdvanceConfigSetting::FillSearchList() {
    searchList_->clear();
    // Keeps its own list of the devices shown, so that Select takes exactly what the row displays
    // even if the search has found more since.
    listed_ = discovery_.Devices();
    for (const ws::DiscoveredDevice& device : listed_) {
        // Given the tree as parent, the item appends itself and belongs to the tree, which deletes
        // it on clear(). Rows must stay in this order: sorting the tree would break the match
        // between row and listed_ index.
        auto* line = new QTreeWidgetItem(searchList_);
        line->setText(0, qs(ws::config::DiscoveredNameText(device.name)));
        line->setText(1, qs(device.AddressText()));
        line->setText(2, qs(ModelDisplayName(device.modelKind, device.brand)));
    }
}

void CAdvanceConfigSetting::OnBnClickedSelect() {
    const QList<QTreeWidgetItem*> chosen = searchList_->selectedItems();
    if (chosen.isEmpty()) {
        return;
    }
    const int line = searchList_->indexOfTopLevelItem(chosen.front());
    // Covers a row that is not in the tree, reported as -1, and one beyond the devices listed.
    if (line < 0 || line >= static_cast<int>(listed_.size())) {
        return;
    }
    CameraEntry& camera = config_.editCopy.cameras.at(static_cast<size_t>(channelIndex()));
    // The device goes into the edit copy only, while the default login and password come from the
    // working configuration. LoadCamera then shows the entry as it has become.
    ws::config::TakeDiscoveredDevice(camera, listed_[static_cast<size_t>(line)],
                                     config_.working.defaultCameraLogin.get(),
                                     config_.working.defaultCameraPassword.get());
    LoadCamera(channelIndex());
}

void CAdvanceConfigSetting::OnBnClickedReset() {
    ws::config::ClearManualSettings(
        config_.editCopy.cameras.at(static_cast<size_t>(channelIndex())));
    // Shows the cleared entry. LoadRemoteAccess is not called, so the radios and the remote fields
    // keep what they show.
    LoadCamera(channelIndex());
}
