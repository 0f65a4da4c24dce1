#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "viewer/config/CameraSettingsPageRules.h"
#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/shell/MessageBoxService.h"

class CameraConfig;
class CAdvanceConfigSetting;
class QListWidget;
class QPushButton;
class QTabWidget;
class QLabel;

namespace ws {
class LanDiscovery;
namespace shell {
class LanguageTextStore;
}
}  // namespace ws

// What the Configure Cameras dialog asks of the main window's channel tiles.
class ConfigureCamerasChannels {
  public:
    virtual ~ConfigureCamerasChannels() = default;
    virtual bool TileSelected(int channel) const = 0;
    // Raises the channel's pending reconnect, which its stop then takes.
    virtual void MarkReconnect(int channel) = 0;
    virtual void OnDisconnect(int channel) = 0;
    virtual void OnReset(int channel) = 0;
    virtual void OnConnect(int channel) = 0;
};

// The pages of tabs 1 to 3. A slot without a page leaves its tab out.
struct ConfigureCamerasPageSlots {
    using Factory = std::function<ConfigureCamerasPage*(QWidget* parent)>;
    Factory schedulePage;  // recording schedules
    Factory audioPage;     // audio
    Factory motionPage;    // motion recording
};
// The program's pages over these settings and texts, showing their boxes through
// messageBoxes (ConfigureCamerasDialogPages.cpp).
ConfigureCamerasPageSlots ConfigureCamerasDialogPages(CameraConfig& config,
                                                      const ws::shell::LanguageTextStore& texts,
                                                      ws::MessageBoxService& messageBoxes);

// The modal "Configure Cameras" dialog: a channel list on the left, on the right a tab per
// page, every page showing the chosen channel. OK applies the pages and writes the settings
// file; the caller then runs the tile actions it returns (channelActions,
// RunChannelOperations). Cancel applies nothing and writes nothing.
class DialogConfigCamera : public QDialog {
  public:
    enum ControlId : int {
        kOk = 1,
        kCancel = 2,
        kChannelList = 1132,
        kTabControl = 1141,
        kChannelLabel = 1134,
    };
    enum Tab : int { kCameraTab = 0, kScheduleTab = 1, kAudioTab = 2, kMotionTab = 3, kTabs = 4 };
    static constexpr int kChannels = 16;
    static constexpr const char* kTextSection = "AdvanceConfig";

    DialogConfigCamera(CameraConfig& config, const ws::shell::LanguageTextStore& texts,
                       ws::MessageBoxService& messageBoxes, ws::LanDiscovery& discovery,
                       std::function<bool(int)> tileSelected, ConfigureCamerasPageSlots pages = {},
                       QWidget* parent = nullptr);
    ~DialogConfigCamera() override;

    // Handlers.
    void OnTcnSelchangeTab(int tabIndex);
    void OnLbnSelchangeChannelList(int line);
    void OnBnClickedOk();

    // The channel whose line is selected.
    int selectedChannel() const { return selectedChannel_; }
    // The page of a tab (null for a slot without a page).
    ConfigureCamerasPage* page(Tab tab) const { return pages_[static_cast<size_t>(tab)]; }
    CAdvanceConfigSetting* cameraPage() const { return cameraPage_; }

    // The tile actions of the accepted OK, in channel order.
    ws::config::ChannelActions channelActions() const;
    // For every action in order: raise the pending reconnect, then disconnect, reset and
    // connect the tile as its change flags ask.
    static void RunChannelOperations(const ws::config::ChannelActions& actions,
                                     ConfigureCamerasChannels& channels);

  protected:
    void reject() override;

  private:
    void OnInitDialog(const std::function<bool(int)>& tileSelected);
    void addPage(ConfigureCamerasPage* page, const char* titleKey);
    QString text(const char* key) const;

    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    ws::MessageBoxService& messageBoxes_;
    QListWidget* channelList_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QLabel* channelLabel_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    CAdvanceConfigSetting* cameraPage_ = nullptr;
    std::array<ConfigureCamerasPage*, kTabs> pages_{};
    int selectedChannel_ = 0;
};
