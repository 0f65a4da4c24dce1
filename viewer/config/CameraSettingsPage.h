#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/config/CameraSettingsPageRules.h"
#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/connections/LanDiscovery.h"
#include "viewer/shell/MessageBoxService.h"

class CameraConfig;
class QButtonGroup;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;

namespace ws::shell {
class LanguageTextStore;
}

// The camera settings page: how one channel reaches its camera (the Nyx relay mode, the QX
// mode through Ovrac, or a manual direct address), the camera's name, address, web port,
// login, password and video format, and the cameras found by the local network search.
// It edits the channel's entry in the edit copy; its apply step moves the edit copy of all
// sixteen channels into the working block and raises their change flags.
//
// Controls carry their template ids as object names ("1028" is the name edit).
class CAdvanceConfigSetting : public ConfigureCamerasPage {
  public:
    // Control ids.
    enum ControlId : int {
        kNyxRadio = 1294,
        kQxRadio = 1295,
        kManualRadio = 1296,
        kNyxGroup = 1272,
        kNyxIdLabel = 1274,
        kNyxPasswordLabel = 1273,
        kNyxIdEdit = 1277,
        kNyxPasswordEdit = 1276,
        kQxGroup = 1278,
        kQxIdLabel = 1279,
        kQxPasswordLabel = 1282,
        kQxIdEdit = 1280,
        kQxPasswordEdit = 1281,
        kConfigurationGroup = 1135,
        kNameLabel = 1022,
        kAddressLabel = 1023,
        kWebPortLabel = 1029,
        kFormatLabel = 1036,
        kModelLabel = 1025,
        kUsernameLabel = 1026,
        kPasswordLabel = 1027,
        kNameEdit = 1028,
        kAddressEdit = 1030,
        kWebPortEdit = 1035,
        kFormatBox = 1242,
        kModelEdit = 1032,
        kLoginEdit = 1033,
        kPasswordEdit = 1034,
        kResetButton = 1144,
        kSearchGroup = 1244,
        kSearchList = 1136,
        kSelectButton = 1110,
        kRefreshButton = 1076,
    };
    static constexpr int kAddressMaxChars = 100;
    static constexpr int kSearchWaitMs = 200;
    static constexpr const char* kTextSection = "AdvanceConfigSetting";

    CAdvanceConfigSetting(CameraConfig& config, const ws::shell::LanguageTextStore& texts,
                          ws::MessageBoxService& messageBoxes, ws::LanDiscovery& discovery,
                          QWidget* parent = nullptr);
    ~CAdvanceConfigSetting() override;

    // ConfigureCamerasPage.
    void OnInitDialog() override;
    bool MoveToChannel(int channel) override { return SetCamera(channel) == 1; }
    void LoadChannel() override;
    bool Validate() override { return ValidateAndStore(channelIndex()); }
    bool OnApply() override;
    // The tile actions of the last apply.
    const ws::config::ChannelActions& channelActions() const { return channelActions_; }

    void LoadRemoteAccess(int channel);
    void LoadCamera(int channel);
    // Reads the page into the edit copy's entry of the channel and checks it; false after
    // showing the message of the first check that failed.
    bool ValidateAndStore(int channel);
    // 1 when the page moved to the channel, 0 when the shown entry is refused.
    int SetCamera(int channel);

    // Handlers.
    void OnBnClickedRemoteMode();
    void OnBnClickedRefresh();
    void OnBnClickedSelect();
    void OnBnClickedReset();
    // Lists what the search table holds now (the refresh's listing, 200 ms after its start).
    void FillSearchList();

  private:
    void buildControls();
    void setTexts();
    void updateModeControls();
    void storeRemoteAccess(int channel);
    std::string text(std::string_view key) const;
    QString qtext(std::string_view key) const;
    void setConfigurationTitle();

    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    ws::MessageBoxService& messageBoxes_;
    ws::LanDiscovery& discovery_;

    QRadioButton* nyxRadio_ = nullptr;
    QRadioButton* qxRadio_ = nullptr;
    QRadioButton* manualRadio_ = nullptr;
    QButtonGroup* modeGroup_ = nullptr;
    QLineEdit* nyxId_ = nullptr;
    QLineEdit* nyxPassword_ = nullptr;
    QLineEdit* qxId_ = nullptr;
    QLineEdit* qxPassword_ = nullptr;
    QGroupBox* configurationGroup_ = nullptr;
    QGroupBox* searchGroup_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLineEdit* model_ = nullptr;
    QLineEdit* login_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* webPort_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QComboBox* format_ = nullptr;
    QPushButton* reset_ = nullptr;
    QTreeWidget* searchList_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QTimer* searchWait_ = nullptr;

    int formatChoice_ = -1;
    bool formatBoxShown_ = false;
    std::vector<ws::DiscoveredDevice> listed_;  // the search records behind the list lines
    ws::config::ChannelActions channelActions_;
};
