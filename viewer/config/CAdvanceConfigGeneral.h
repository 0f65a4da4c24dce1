#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <string>

#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/config/GeneralOptionsPageHost.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

class QComboBox;
class QLineEdit;
class QLabel;
class QGroupBox;
class QPushButton;

// The general options page: the three recording folders with their usable space, the
// largest video file, cyclic recording with its age threshold and the channel-scan period.
// It works on the working block of the settings: Browse and Reset change the folders at
// once, the size box changes the file size at once, the other boxes take effect at apply,
// which prepares the folder tree and writes the settings file.
//
// For the options sheet (first page, always created):
// - PageTitle(): the tab title.
// - OnInitDialog(): loads texts and values; runs once, by itself when the page is first
//   shown, or called by the sheet.
// - Each time the page is shown it refreshes the recorded size, from its show event, so a
//   sheet need not.
// - OnApply(): stores the boxes, prepares the folders and writes the settings file; always
//   true. OnApply works also when the page was never shown.
// - IsModified(): a folder was changed by Browse since the page was built.
// PrepareDataDirectories() is also the start-up's folder preparation, on a page that is
// never shown. Controls carry their template ids as object names ("1022", "1237", ...).
class CAdvanceConfigGeneral : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    enum ControlId : int {
        kPrimaryFolderLabel = 1015,
        kSecondaryFolderLabel = 1017,
        kTertiaryFolderLabel = 1018,
        kMaxFileSizeLabel = 1019,
        kPrimaryFreeLabel = 1021,
        kPrimaryFolderEdit = 1022,
        kSecondaryFolderEdit = 1024,
        kTertiaryFolderEdit = 1025,
        kPrimaryFreeEdit = 1026,
        kPrimaryBrowse = 1027,
        kSecondaryBrowse = 1029,
        kTertiaryBrowse = 1030,
        kMaxFileSizeUnit = 1031,
        kPrimaryFreeUnit = 1032,
        kSecondaryFreeEdit = 1033,
        kSecondaryFreeUnit = 1034,
        kTertiaryFreeEdit = 1035,
        kTertiaryFreeUnit = 1036,
        kSecondaryFreeLabel = 1037,
        kTertiaryFreeLabel = 1038,
        kSecondaryReset = 1039,
        kTertiaryReset = 1040,
        kScanBox = 1224,
        kScanLabel = 1225,
        kScanUnit = 1226,
        kMaxFileSizeBox = 1237,
        kGeneralGroup = 1240,
        kDirectoryGroup = 1241,
        kCycleBox = 1242,
        kCycleLabel = 1243,
        kDeleteAfterLabel = 1244,
        kDeleteAfterBox = 1245,
    };
    static constexpr int kFolders = 3;
    // The size box's entries in MB, the scan box's in seconds, the delete-after box's in days.
    static constexpr std::array<int, 5> kFileSizesMb = {50, 100, 200, 300, 500};
    static constexpr std::array<int, 4> kScanSeconds = {1, 3, 5, 10};
    static constexpr std::array<int, 6> kDeleteAfterDays = {0, 7, 14, 30, 90, 180};

    CAdvanceConfigGeneral(
        GeneralOptionsPageHost& host, ws::MessageBoxService& messageBoxes,
        CameraConfig& config = cameraConfig(),
        const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance(),
        QWidget* parent = nullptr);

    QString PageTitle() const;
    void OnInitDialog() override;
    bool OnApply() override;
    bool IsInitialized() const { return initialized_; }
    bool IsModified() const { return modified_; }

    void PrepareDataDirectories();
    void SetAllDataDirectory_FreeDiskSpaceValue();

    void OnBnClickedBrowsePrimaryFolder() { browseFolder(0); }
    void OnBnClickedBrowseSecondaryFolder() { browseFolder(1); }
    void OnBnClickedBrowseTertiaryFolder() { browseFolder(2); }
    void OnBnClickedResetSecondaryFolder() { resetFolder(1); }
    void OnBnClickedResetTertiaryFolder() { resetFolder(2); }
    void OnCbnSelchangeMaxFileSize();
    void OnCbnSelchangeCycleRecording();

    // The page's members as last shown.
    std::string Folder(int k) const { return folders_.at(static_cast<size_t>(k)); }
    int64_t FreeSpaceMb(int k) const { return freeSpaceMb_.at(static_cast<size_t>(k)); }
    uint64_t RecordedSizeMb() const { return recordedSizeMb_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    void refreshWhenShown();
    void loadTexts();
    void fillBoxes();
    void showMembers();
    void browseFolder(int k);
    void resetFolder(int k);
    void refreshRecordedSize();
    std::string text(std::string_view section, std::string_view key) const;
    std::string pageText(std::string_view key) const;

    GeneralOptionsPageHost& host_;
    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    ws::MessageBoxService& messageBoxes_;

    std::array<std::string, kFolders> folders_;
    uint64_t recordedSizeMb_ = 0;
    std::array<int64_t, kFolders> freeSpaceMb_{};
    bool initialized_ = false;
    bool modified_ = false;

    QGroupBox* directoryGroup_ = nullptr;
    QGroupBox* generalGroup_ = nullptr;
    std::array<QLabel*, kFolders> folderLabels_{};
    std::array<QLineEdit*, kFolders> folderEdits_{};
    std::array<QPushButton*, kFolders> browseButtons_{};
    std::array<QPushButton*, kFolders> resetButtons_{};  // none for the first folder
    std::array<QLabel*, kFolders> freeLabels_{};
    std::array<QLineEdit*, kFolders> freeEdits_{};
    std::array<QLabel*, kFolders> freeUnits_{};
    QLabel* sizeLabel_ = nullptr;
    QComboBox* sizeBox_ = nullptr;
    QLabel* sizeUnit_ = nullptr;
    QLabel* cycleLabel_ = nullptr;
    QComboBox* cycleBox_ = nullptr;
    QLabel* deleteAfterLabel_ = nullptr;
    QComboBox* deleteAfterBox_ = nullptr;
    QLabel* scanLabel_ = nullptr;
    QComboBox* scanBox_ = nullptr;
    QLabel* scanUnit_ = nullptr;
};
