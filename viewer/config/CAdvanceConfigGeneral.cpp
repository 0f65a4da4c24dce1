/*
 * Lets the user choose recording folders, file size, cyclic recording and scan period, and carries
 * the choices into the working settings block. OnInitDialog copies the folders from the block into
 * the page's members, measures space through the host's RecordSpace and fills the boxes;
 * showMembers then brings folders and free space to the screen. Browse and Reset change block and
 * members together, so both agree. OnApply collects the remaining boxes, lets
 * PrepareDataDirectories fill gaps and create folders, and saves last.
 */
#include "viewer/config/CAdvanceConfigGeneral.h"

#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/Paths.h"
#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordingConfig.h"
#include "viewer/shell/MessageBoxService.h"

namespace {

constexpr std::string_view kSection = "AdvanceConfigGeneral";
constexpr int kCameraFolders = 16;
// A folder text longer than the settings file reads back would name another folder.
constexpr qsizetype kMaxFolderChars = 254;

constexpr std::array<std::string_view, 3> kFolderFullKeys = {
    "Message_Primary_Folder_space_is_full", "Message_Secondary_Folder_space_is_full",
    "Message_Tertiary_Folder_space_is_full"};
// Indexed by folder number like the keys above, but looked up in the "ErrorMessage" section and
// not in the page's own.
constexpr std::array<std::string_view, 3> kCannotWriteKeys = {
    "Message_Cannot_write_into_the_Primary_Folder",
    "Message_Cannot_write_into_the_Secondary_Folder",
    "Message_Cannot_write_into_the_Tertiary_Folder"};

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}

QString controlName(int id) {
    return QString::number(id);
}

// Finds the box entry for a stored value: among the file sizes 200 gives index 2. A value that is
// not listed, such as 250, gives the fallback index, and the next apply then stores that entry's
// value.
template <size_t N>
int indexOf(const std::array<int, N>& values, int value, int otherwise) {
    const auto at = std::find(values.begin(), values.end(), value);
    return at == values.end() ? otherwise : static_cast<int>(at - values.begin());
}

// The reverse of indexOf. A combo box without a selection reports -1, so the sign is tested before
// the cast to an unsigned type, and such an index yields the fallback value.
template <size_t N>
int valueAt(const std::array<int, N>& values, int index, int otherwise) {
    return index >= 0 && static_cast<size_t>(index) < N ? values[static_cast<size_t>(index)]
                                                        : otherwise;
}

// A folder the user chose: an absolute path to an existing folder, without control
// characters, short enough for the settings file.
bool IsUsableFolderChoice(const QString& path) {
    if (path.isEmpty() || path.size() > kMaxFolderChars || !QDir::isAbsolutePath(path)) {
        return false;
    }
    for (const QChar ch : path) {
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) {
            return false;
        }
    }
    // The overload with an error code does not throw; a path that is missing or cannot be examined
    // simply counts as not usable.
    std::error_code ec;
    return std::filesystem::is_directory(path.toStdString(), ec);
}

// F/Data with Record and Snapshot and a "Camera n" folder for each channel in both. False
// when F/Data is not a folder afterwards; the deeper folders are not checked.
bool PrepareRecordFolder(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path data = folder / "Data";
    // The return value would not help here, as create_directories also returns false when the
    // folder already exists. The check that follows asks for the state that matters, so running
    // this again on a prepared folder succeeds.
    fs::create_directories(data, ec);
    if (!fs::is_directory(data, ec)) {
        return false;
    }
    for (const char* kind : {"Record", "Snapshot"}) {
        fs::create_directory(data / kind, ec);
        for (int camera = 1; camera <= kCameraFolders; ++camera) {
            // Camera numbers in folder names start at 1, so the paths run from Data/Record/Camera
            // 1 to Data/Snapshot/Camera 16. Existing folders are left as they are.
            fs::create_directory(data / kind / ("Camera " + std::to_string(camera)), ec);
        }
    }
    return true;
}

}  // namespace

// Builds the controls only; texts and values wait for OnInitDialog. Host, settings, language texts
// and message boxes are held by reference and must outlive the page.
CAdvanceConfigGeneral::CAdvanceConfigGeneral(GeneralOptionsPageHost& host,
                                             ws::MessageBoxService& messageBoxes,
                                             CameraConfig& config,
                                             const ws::shell::LanguageTextStore& texts,
                                             QWidget* parent)
    : ConfigureCamerasPage(parent),
      host_(host),
      config_(config),
      texts_(texts),
      messageBoxes_(messageBoxes) {
    buildControls();
}

std::string CAdvanceConfigGeneral::text(std::string_view section, std::string_view key) const {
    return texts_.GetText(section, key);
}

std::string CAdvanceConfigGeneral::pageText(std::string_view key) const {
    return text(kSection, key);
}

QString CAdvanceConfigGeneral::PageTitle() const {
    return toQString(text("AdvanceConfig", "PropertyPage_General"));
}

void CAdvanceConfigGeneral::buildControls() {
    auto label = [](int id, QWidget* parent) {
        auto* l = new QLabel(parent);
        l->setObjectName(controlName(id));
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    auto readOnlyEdit = [](int id, QWidget* parent) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(controlName(id));
        e->setReadOnly(true);
        return e;
    };
    auto button = [](int id, QWidget* parent) {
        auto* b = new QPushButton(parent);
        b->setObjectName(controlName(id));
        // Inside a dialog a push button is otherwise an automatic default button, and Enter could
        // then press Browse or Reset.
        b->setAutoDefault(false);
        return b;
    };
    auto box = [](int id, QWidget* parent) {
        auto* b = new QComboBox(parent);
        b->setObjectName(controlName(id));
        b->setEditable(false);
        return b;
    };

    directoryGroup_ = new QGroupBox(this);
    directoryGroup_->setObjectName(controlName(kDirectoryGroup));
    auto* grid = new QGridLayout(directoryGroup_);
    constexpr std::array<int, kFolders> folderLabelIds = {
        kPrimaryFolderLabel, kSecondaryFolderLabel, kTertiaryFolderLabel};
    constexpr std::array<int, kFolders> folderEditIds = {kPrimaryFolderEdit, kSecondaryFolderEdit,
                                                         kTertiaryFolderEdit};
    constexpr std::array<int, kFolders> browseIds = {kPrimaryBrowse, kSecondaryBrowse,
                                                     kTertiaryBrowse};
    constexpr std::array<int, kFolders> freeLabelIds = {kPrimaryFreeLabel, kSecondaryFreeLabel,
                                                        kTertiaryFreeLabel};
    constexpr std::array<int, kFolders> freeEditIds = {kPrimaryFreeEdit, kSecondaryFreeEdit,
                                                       kTertiaryFreeEdit};
    constexpr std::array<int, kFolders> freeUnitIds = {kPrimaryFreeUnit, kSecondaryFreeUnit,
                                                       kTertiaryFreeUnit};
    int row = 0;
    // Each folder takes two grid rows, the path above and the free space below: folder k uses rows
    // 2k and 2k + 1. With three folders the loop leaves row at 6, where the size box goes.
    for (size_t k = 0; k < kFolders; ++k, row += 2) {
        folderLabels_[k] = label(folderLabelIds[k], directoryGroup_);
        folderEdits_[k] = readOnlyEdit(folderEditIds[k], directoryGroup_);
        browseButtons_[k] = button(browseIds[k], directoryGroup_);
        grid->addWidget(folderLabels_[k], row, 0);
        grid->addWidget(folderEdits_[k], row, 1, 1, 2);
        grid->addWidget(browseButtons_[k], row, 3);
        // The first folder gets no Reset button, so resetButtons_[0] stays null and must not be
        // used.
        if (k > 0) {
            resetButtons_[k] = button(k == 1 ? kSecondaryReset : kTertiaryReset, directoryGroup_);
            resetButtons_[k]->setText(QStringLiteral("Reset"));  // the template's text
            grid->addWidget(resetButtons_[k], row, 4);
        }
        freeLabels_[k] = label(freeLabelIds[k], directoryGroup_);
        freeEdits_[k] = readOnlyEdit(freeEditIds[k], directoryGroup_);
        freeUnits_[k] = label(freeUnitIds[k], directoryGroup_);
        grid->addWidget(freeLabels_[k], row + 1, 0);
        grid->addWidget(freeEdits_[k], row + 1, 1);
        grid->addWidget(freeUnits_[k], row + 1, 2);
    }
    sizeLabel_ = label(kMaxFileSizeLabel, directoryGroup_);
    sizeBox_ = box(kMaxFileSizeBox, directoryGroup_);
    sizeUnit_ = label(kMaxFileSizeUnit, directoryGroup_);
    grid->addWidget(sizeLabel_, row, 0);
    grid->addWidget(sizeBox_, row, 1);
    grid->addWidget(sizeUnit_, row, 2);
    ++row;
    cycleLabel_ = label(kCycleLabel, directoryGroup_);
    cycleBox_ = box(kCycleBox, directoryGroup_);
    grid->addWidget(cycleLabel_, row, 0);
    grid->addWidget(cycleBox_, row, 1);
    ++row;
    deleteAfterLabel_ = label(kDeleteAfterLabel, directoryGroup_);
    deleteAfterBox_ = box(kDeleteAfterBox, directoryGroup_);
    grid->addWidget(deleteAfterLabel_, row, 0);
    grid->addWidget(deleteAfterBox_, row, 1);

    generalGroup_ = new QGroupBox(this);
    generalGroup_->setObjectName(controlName(kGeneralGroup));
    auto* general = new QGridLayout(generalGroup_);
    scanLabel_ = label(kScanLabel, generalGroup_);
    scanBox_ = box(kScanBox, generalGroup_);
    scanUnit_ = label(kScanUnit, generalGroup_);
    general->addWidget(scanLabel_, 0, 0);
    general->addWidget(scanBox_, 0, 1);
    general->addWidget(scanUnit_, 0, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(directoryGroup_);
    layout->addWidget(generalGroup_);
    layout->addStretch();

    // The fixed numbers of the size and scan boxes.
    for (int size : kFileSizesMb) {
        sizeBox_->addItem(QString::number(size));
    }
    for (int seconds : kScanSeconds) {
        scanBox_->addItem(QString::number(seconds));
    }

    connect(browseButtons_[0], &QPushButton::clicked, this,
            [this] { OnBnClickedBrowsePrimaryFolder(); });
    connect(browseButtons_[1], &QPushButton::clicked, this,
            [this] { OnBnClickedBrowseSecondaryFolder(); });
    connect(browseButtons_[2], &QPushButton::clicked, this,
            [this] { OnBnClickedBrowseTertiaryFolder(); });
    connect(resetButtons_[1], &QPushButton::clicked, this,
            [this] { OnBnClickedResetSecondaryFolder(); });
    connect(resetButtons_[2], &QPushButton::clicked, this,
            [this] { OnBnClickedResetTertiaryFolder(); });
    // The activated signal is sent for a choice by the user, not when code sets the index. Filling
    // the boxes therefore neither stores a file size nor raises the space warning.
    connect(sizeBox_, &QComboBox::activated, this, [this] { OnCbnSelchangeMaxFileSize(); });
    connect(cycleBox_, &QComboBox::activated, this, [this] { OnCbnSelchangeCycleRecording(); });
}

void CAdvanceConfigGeneral::loadTexts() {
    setWindowTitle(PageTitle());
    directoryGroup_->setTitle(toQString(pageText("Static_DirectoryInformation")));
    generalGroup_->setTitle(toQString(pageText("Static_GeneralSettings")));
    folderLabels_[0]->setText(toQString(pageText("Static_PrimaryFolder")));
    folderLabels_[1]->setText(toQString(pageText("Static_SecondaryFolder")));
    folderLabels_[2]->setText(toQString(pageText("Static_TertiaryFolder")));
    for (size_t k = 0; k < kFolders; ++k) {
        freeLabels_[k]->setText(toQString(pageText("Staitc_FreeDiskSpace")));
        browseButtons_[k]->setText(toQString(pageText("Button_SnapShotDirectory")));
        freeUnits_[k]->setText(toQString(pageText("Static_MB")));
    }
    sizeLabel_->setText(toQString(pageText("Static_MaxVideoFileSize")));
    sizeUnit_->setText(toQString(pageText("Static_MB")));
    scanLabel_->setText(toQString(pageText("Static_ScanTime")));
    scanUnit_->setText(toQString(pageText("Static_Seconds")));
    cycleLabel_->setText(toQString(pageText("Static_CycleRecording")));
    deleteAfterLabel_->setText(toQString(pageText("Static_Delete_files_recorded_more_than")));
}

// Selects the entries that match the working block. The fallbacks are index 0 for the size, which
// is 50 MB, and index 1 for the scan period, which is 3 seconds. The size and scan boxes keep the
// numbers added in buildControls, while the other two are emptied and refilled with language
// texts.
void CAdvanceConfigGeneral::fillBoxes() {
    const ConfigBlock& block = config_.working;
    sizeBox_->setCurrentIndex(indexOf(kFileSizesMb, block.perfileSize.load(), 0));
    scanBox_->setCurrentIndex(indexOf(kScanSeconds, block.scan_time.load(), 1));

    cycleBox_->clear();
    cycleBox_->addItem(toQString(pageText("Option_Disable")));
    cycleBox_->addItem(toQString(pageText("Option_Enable")));
    cycleBox_->setCurrentIndex(block.rec_cycle.load() != 0 ? 1 : 0);

    deleteAfterBox_->clear();
    // The order must match kDeleteAfterDays, because the two are tied by index alone:
    // "Option_2_weeks" is entry 2, and kDeleteAfterDays[2] is 14.
    for (std::string_view key : {"Option_AnyTime", "Option_7_days", "Option_2_weeks",
                                 "Option_30_days", "Option_90_days", "Option_180_days"}) {
        deleteAfterBox_->addItem(toQString(pageText(key)));
    }
    deleteAfterBox_->setCurrentIndex(
        indexOf(kDeleteAfterDays, block.cycle_recording_time_threshold.load(), 0));
    // Called directly since setting the index above does not send activated; without it the age
    // box could be enabled while cyclic recording is off.
    OnCbnSelchangeCycleRecording();
}

void CAdvanceConfigGeneral::OnInitDialog() {
    if (initialized_) {
        return;  // runs once
    }
    loadTexts();
    const ConfigBlock& block = config_.working;
    for (size_t k = 0; k < kFolders; ++k) {
        folders_[k] = block.rec_path[k].get();
    }
    // Both measurements come before showMembers, which only displays what the members hold.
    SetAllDataDirectory_FreeDiskSpaceValue();
    refreshRecordedSize();
    fillBoxes();
    showMembers();
    initialized_ = true;
}

// A later showing renews the recorded size but does not measure free space again or refill the
// boxes. Choices the user has not applied yet therefore survive switching between pages.
void CAdvanceConfigGeneral::refreshWhenShown() {
    if (!initialized_) {
        OnInitDialog();
        return;
    }
    refreshRecordedSize();
    showMembers();
}

void CAdvanceConfigGeneral::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshWhenShown();
}

void CAdvanceConfigGeneral::showMembers() {
    for (size_t k = 0; k < kFolders; ++k) {
        folderEdits_[k]->setText(toQString(folders_[k]));
        freeEdits_[k]->setText(QString::number(freeSpaceMb_[k]));
    }
}

void CAdvanceConfigGeneral::refreshRecordedSize() {
    ws::recording::RecordSpace& space = host_.recordSpace();
    // The figure is signed, so a negative result is raised to 0 before the cast; -1 would
    // otherwise become an enormous unsigned size.
    recordedSizeMb_ = static_cast<uint64_t>(std::max<int64_t>(0, space.GetRecordFilesSize()));
    ws::recording::PublishRecordSpaceFigures(config_.working, space);
}

// Measures the folders again and publishes the figures to the working block. When RecordSpace
// reports that there is not enough room for recording, all three folders show 0, even one whose
// own figure is positive; otherwise negative figures are raised to 0.
void CAdvanceConfigGeneral::SetAllDataDirectory_FreeDiskSpaceValue() {
    ws::recording::RecordSpace& space = host_.recordSpace();
    const bool enough = space.HasRecordingSpace();  // refreshes the usable space first
    const ws::recording::UsableSpace usable = space.lastUsableSpace();
    for (size_t k = 0; k < kFolders; ++k) {
        freeSpaceMb_[k] = enough ? std::max<int64_t>(0, usable.perFolderMb[k]) : 0;
    }
    ws::recording::PublishRecordSpaceFigures(config_.working, space);
}

// Handles Browse for folder k, which must be 0, 1 or 2. The checks run from the recording state
// through the chosen path to the drives, and each failure returns before anything is stored, so a
// refused choice leaves block and members untouched.
void CAdvanceConfigGeneral::browseFolder(int k) {
    const auto index = static_cast<size_t>(k);
    if (host_.anyManualOrScheduleRecording()) {
        messageBoxes_.show(pageText("Message_NoChangePath"), {}, ws::MessageBoxButtons::Ok);
        return;
    }
    const QString chosen =
        host_.chooseFolder(this, toQString(pageText("Message_ScheduledRecordingStoragePath")),
                           toQString(folders_[index]));
    // An empty result means no folder was chosen, so the page stays as it is and no message
    // appears.
    if (chosen.isEmpty()) {
        return;
    }
    if (!IsUsableFolderChoice(chosen)) {
        messageBoxes_.show(text("ErrorMessage", "Path_Error"), {}, ws::MessageBoxButtons::Ok);
        return;
    }
    // cleanPath removes redundant parts, so "/video/a/../b/" is stored as "/video/b".
    const std::string path = QDir::cleanPath(chosen).toStdString();
    ConfigBlock& block = config_.working;
    // The drive check needs the three folders as they would be after the change. For k = 1 the
    // candidates are the stored first folder, the new path and the stored third folder.
    std::array<std::string, kFolders> candidate;
    for (size_t i = 0; i < kFolders; ++i) {
        candidate[i] = i == index ? path : block.rec_path[i].get();
    }
    if (CameraConfig::CheckRecordPathDrives(candidate[0], candidate[1], candidate[2]) == 0) {
        messageBoxes_.show(pageText("Message_Some_recording_path_in_the_same_partition"), {},
                           ws::MessageBoxButtons::Ok);
        return;
    }
    // Recording and snapshot folders move together, and the member follows so that the page shows
    // what the block holds. This must come before the measurement below, which is meant to cover
    // the new folder.
    block.rec_path[index] = path;
    block.snapshotPaths[index] = path;
    folders_[index] = path;

    SetAllDataDirectory_FreeDiskSpaceValue();
    refreshRecordedSize();
    // This reads the unclamped figure that the measurement has just renewed. A full folder brings
    // a message only; the choice remains stored.
    if (host_.recordSpace().lastUsableSpace().perFolderMb[index] <= 0) {
        messageBoxes_.show(path + " , " + pageText(kFolderFullKeys[index]), {},
                           ws::MessageBoxButtons::Ok);
    }
    showMembers();
    modified_ = true;
}

// Empties one folder slot in the block and on the page. An empty recording path marks the slot as
// unused, and PrepareDataDirectories skips it. Its callers pass 1 or 2, as the first folder would
// be filled in again there.
void CAdvanceConfigGeneral::resetFolder(int k) {
    const auto index = static_cast<size_t>(k);
    config_.working.rec_path[index] = std::string();
    folders_[index].clear();
    freeSpaceMb_[index] = 0;
    showMembers();
}

// Stores the size before asking for space, so the check runs with the new value in the block;
// entry 3 stores 300. The warning does not undo the choice. OnApply calls this too, so the message
// can also appear at apply.
void CAdvanceConfigGeneral::OnCbnSelchangeMaxFileSize() {
    config_.working.perfileSize = valueAt(kFileSizesMb, sizeBox_->currentIndex(), 50);
    if (!host_.recordSpace().HasRecordingSpace()) {  // refreshes the usable space first
        messageBoxes_.show(pageText("Message_FreeSpaceMayNotEnough"), {},
                           ws::MessageBoxButtons::Ok);
    }
}

// Entry 1 is "enabled". Turning cyclic recording off only disables the age box; its selection
// stays, and OnApply still stores it.
void CAdvanceConfigGeneral::OnCbnSelchangeCycleRecording() {
    const bool enabled = cycleBox_->currentIndex() == 1;
    deleteAfterBox_->setEnabled(enabled);
}

// Loading first matters when the page was never shown: the boxes would not reflect the stored
// settings, and the steps below would overwrite those with fallback values.
bool CAdvanceConfigGeneral::OnApply() {
    if (!initialized_) {
        OnInitDialog();
    }
    OnCbnSelchangeMaxFileSize();
    ConfigBlock& block = config_.working;
    const int seconds = valueAt(kScanSeconds, scanBox_->currentIndex(), 3);
    // The host receives the period as well as the block, so the new scan time reaches it without a
    // reload of the settings.
    host_.setScanPeriod(seconds);
    block.scan_time = seconds;
    block.rec_cycle = std::max(0, cycleBox_->currentIndex());
    block.cycle_recording_time_threshold =
        valueAt(kDeleteAfterDays, deleteAfterBox_->currentIndex(), 0);
    // Must come before the save, because it can set the first folder, the scan time and the file
    // size in the block, and those values belong in the settings file.
    PrepareDataDirectories();
    config_.SaveINIConfig();
    host_.resetSetupButtonImage();
    return true;
}

// Works from the block and not from the boxes, so it needs no earlier OnInitDialog. It fills in
// missing values, creates the folder trees, passes the scan period to the host and measures space
// again.
void CAdvanceConfigGeneral::PrepareDataDirectories() {
    ConfigBlock& block = config_.working;
    // Recording needs a first folder, so an empty one falls back to the block's documents path
    // and, if that is empty too, to the platform's documents folder. The other two may stay empty.
    if (block.rec_path[0].empty()) {
        std::string documents = block.documentsPath.get();
        if (documents.empty()) {
            documents = ws::platform::documentsFolder().string();
        }
        block.snapshotPaths[0] = documents;
        block.rec_path[0] = documents;
        folders_[0] = documents;
    }
    // A folder that cannot take its data folder ends the folder loop only: the scan period
    // and the file size below must never stay 0.
    for (size_t k = 0; k < kFolders; ++k) {
        const std::string folder = block.rec_path[k].get();
        if (folder.empty()) {
            continue;
        }
        if (!PrepareRecordFolder(folder)) {
            messageBoxes_.show(text("ErrorMessage", kCannotWriteKeys[k]), {},
                               ws::MessageBoxButtons::Ok);
            break;
        }
    }
    // The default of 3 seconds is set before the host is told, so the host does not receive a
    // period of 0 from here.
    if (block.scan_time.load() == 0) {
        block.scan_time = 3;
    }
    host_.setScanPeriod(block.scan_time.load());
    SetAllDataDirectory_FreeDiskSpaceValue();  // also the second copy of the usable space
    refreshRecordedSize();
    // A stored size of 0 becomes 50 MB, the smallest entry of the size box; other values are kept.
    if (block.perfileSize.load() == 0) {
        block.perfileSize = 50;
    }
    showMembers();
}
