#pragma once

#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "viewer/connections/CameraRequestQueue.h"
#include "viewer/connections/PanTiltCommands.h"
#include "viewer/core/ChannelWindow.h"
#include "viewer/core/RecordingWindow.h"
#include "viewer/core/ViewerChannels.h"
#include "viewer/recording/MotionMail.h"
#include "viewer/shell/CDisplayFrame.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/gui/QtScanTimer.h"
#include "viewer/shell/gui/ShellTileServices.h"
#include "viewer/shell/gui/ThreadRecords.h"
#include "viewer/shell/gui/TileLayout.h"
#include "viewer/shell/gui/WindowMessageHub.h"

class CViewerElement;
namespace ws {
class AvsObject;
class CameraLink;
class MediaChannel;
namespace core {
class ViewerRecording;
}  // namespace core
}  // namespace ws
class QComboBox;
class QLabel;
class QTreeWidget;
class QTimer;

namespace ws::gui {
class CStatusStatic;
class ImageButton;
}  // namespace ws::gui

// The main window: the skin, the sixteen tiles in their layouts, the tool buttons, the
// language box and the event list. It runs the start-up and the exit of the program.
class WardenscopeDlg : public QWidget,
                       public ws::core::RecordingWindow,
                       public ws::core::ChannelWindow,
                       private ws::ScanWindow {
    Q_OBJECT
  public:
    // How the start-up ended.
    enum class Startup {
        Running,     // the window is shown and runs
        Ended,       // the window was closed during start-up (screen, skin, password)
        Stopped,     // a channel set-up failed: the window stays without channels
        ExitProcess  // the process must end at once with exitCode()
    };

    // Button ids (control ids of the window).
    enum ButtonId : int {
        kMinimize = 1163,
        kPower = 1164,
        kSetup = 1165,
        kSnapshot = 1166,
        kStartRecord = 1167,
        kPlayback = 1168,
        kStopRecord = 1169,
        kFourDivision = 1170,
        kNineDivision = 1171,
        kSixteenDivision = 1172,
        kSixDivision = 1173,
        kEightDivision = 1174,
        kTenDivision = 1175,
        kThirteenDivision = 1176,
        kScan = 1177,
        kOneDivision = 1178,
        kFullScreen = 1179,
        kZoomIn = 1180,
        kZoomOut = 1181,
        kPanTiltFirst = 1182,
        kPanTiltLast = 1190,
    };
    enum MenuCommand : int { kConfigureCameras = 32786, kGeneralOptions = 32787 };

    // Every box the window and its channels show goes through messageBoxes.
    WardenscopeDlg(ws::gui::WindowMessageHub& hub, ws::MessageBoxService& messageBoxes,
                   QWidget* parent = nullptr);
    ~WardenscopeDlg() override;

    // Start-up (runs before the window is shown) and exit.
    Startup OnInitDialog();
    int exitCode() const { return exitCode_; }
    void OnClose();

    // Layouts and views.
    void OnBnClickedButtonFourdivision() { ShowLayout(4); }
    void OnBnClickedButtonSixdivision() { ShowLayout(6); }
    void OnBnClickedButtonEightdivision() { ShowLayout(8); }
    void OnBnClickedButtonNinedivision() { ShowLayout(9); }
    void OnBnClickedButtonTendivision() { ShowLayout(10); }
    void OnBnClickedButtonThirteendivision() { ShowLayout(13); }
    void OnBnClickedButtonSixteendivision() { ShowLayout(16); }
    void ShowLayout(int tiles);
    void ShowSingleChannel();
    void EnterFullScreen();
    void LeaveFullScreen();
    void HideToolButtons();
    void ShowToolButtons();

    // Commands.
    void OnSnapshot();
    void OnStartRecord();
    void OnStopRecord();
    // Every manual recording has ended (Stop Record, or the space watcher): the record
    // buttons show Start Record again.
    void ManualRecordingsStopped();
    void OnPlayback();
    // The scan button: starts or stops the channel scan.
    void OnScan();
    bool scanRunning() const { return displayFrame_.running(); }
    void OnSetupButton();
    void OnConfigureCameras();
    void OnGeneralOptions();
    void EnablePanTiltButtons(int channel);
    // A click on the zoom or pan/tilt pad: a command for the selected channel's camera.
    void OnPtzControl(int control);
    // A directly connected camera's web interface and the session's login.
    ws::CameraHttpTarget cameraHttpTarget(int channel) const override;
    // Camera requests that must not hold up the window (pan/tilt commands).
    ws::CameraRequestQueue& cameraRequests() override { return cameraRequests_; }
    void SelectLanguageComboEntry();
    void OnLanguageSelChange(int entry);

    // Tiles and their captions; any thread may set a caption and then post 0x500 or 0x520.
    CViewerElement* tile(int channel) const;
    void SetTileCaption(int channel, const QString& caption);
    void SetTileCaption(int channel, const std::string& caption) override;
    std::optional<ws::connections::RemoteViewTile> tileRelayCommands(int channel) override;
    void PostTileConnect(int channel) override;
    QString tileCaption(int channel) const;
    ws::gui::TileRect tileRect(int channel) const;
    void MoveTile(int channel, const ws::gui::TileRect& rect);
    // "%d " with channel + 1 followed by the "ViewerElement" text of the channel's status.
    QString StatusCaption(int channel) const;

    // The channel's media buffers and decoders (created at start-up).
    ws::MediaChannel* mediaChannel(int channel) const override;
    // The channel's session (status, run flags, connection threads).
    ws::AvsObject* session(int channel) const override;
    int ChannelStatus(int channel) const override;
    void SetChannelStatus(int channel, int status) override;

    // Sends the motion e-mail with the file on a thread of its own; always 0.
    int SendMotionMail(const std::string& filePath) override;
    bool ShowsChannelAlone(int channel) const override;
    void PostRecordingEvent(std::string line) override;
    void RepaintTile(int channel) override;
    void PostManualRecordingsStopped() override;

    // The recorders, the recording threads, the space watcher and the sound outputs.
    ws::core::ViewerRecording* recording() const override { return recording_.get(); }

    // Layout state.
    int visibleTiles() const { return visibleTiles_; }
    int layoutMode() const override { return layoutMode_.load(); }
    int selectedChannel() const override { return selectedChannel_.load(); }
    int videoWidth() const { return videoWidth_; }
    int videoHeight() const { return videoHeight_; }
    bool soundAvailable() const override { return soundAvailable_.load(); }
    int languageEntry() const;
    ws::gui::ImageButton* button(int id) const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct ButtonSpec;
    static const ButtonSpec kButtons[];

    // The channel scan's view of the window.
    int VisibleTileCount() const override { return visibleTiles_; }
    void SetVisibleTileCount(int tiles) override { visibleTiles_ = tiles; }
    int ChannelConnectionKind(int channel) const override;
    std::string ChannelAddress(int channel) const override;
    int ScanPeriodSeconds() const override;
    void HideAllTiles() override;
    void ShowInSingleView(int channel) override;
    void ScanRunningChanged(bool running) override;

    void showMessageBox(std::string_view text, std::string_view caption = {}) {
        messageBoxes_.show(text, caption, ws::MessageBoxButtons::Ok);
    }
    void handleWindowMessage(int message, int target, int wParam, const std::string& text);
    void onButtonClicked(int id);
    void resetHoverImages(ws::gui::ImageButton* except);
    void createTiles();
    void createChannelObjects();
    void createControls();
    void loadButtonImages();
    void fillLanguageBox();
    void refreshToolTips();
    void appendEventLine(const QString& line);
    void relayout();
    void startChannels();
    void startChannel(int channel);
    void stopChannelThreads(int channel);
    void pause(int ms) const;
    void scheduleStateReport();
    void writeStateReport() const;
    QString imagePath(const QString& file) const;

    ws::gui::WindowMessageHub& hub_;
    ws::MessageBoxService& messageBoxes_;
    QWidget* surface_ = nullptr;
    QPixmap background_;
    std::array<CViewerElement*, ws::gui::kChannelCount> tiles_{};
    std::array<ws::gui::TileRect, ws::gui::kChannelCount> tileRects_{};
    ws::gui::ShellTileServices tileServices_;
    ws::core::ViewerChannels channels_{*this, messageBoxes_};
    std::unique_ptr<ws::core::ViewerRecording> recording_;
    std::map<int, ws::gui::ImageButton*> buttons_;
    QComboBox* languageBox_ = nullptr;
    QTreeWidget* eventList_ = nullptr;
    QLabel* versionText_ = nullptr;
    ws::gui::CStatusStatic* frame_ = nullptr;  // control 1137
    QTimer* stateReportTimer_ = nullptr;
    QString stateReportPath_;

    ws::gui::ThreadRecords threadRecords_;
    ws::recording::MotionMailSender motionMailSender_;
    ws::gui::QtScanTimer scanTimer_;
    ws::CDisplayFrame displayFrame_{*this, scanTimer_};
    int visibleTiles_ = 16;
    std::atomic<int> layoutMode_{16};
    std::atomic<int> selectedChannel_{0};
    int unitWidth_ = 160;
    int unitHeight_ = 120;
    int videoWidth_ = ws::gui::kVideoAreaWidth;
    int videoHeight_ = ws::gui::kVideoAreaHeight;
    bool fullScreen_ = false;
    std::atomic<bool> soundAvailable_{true};
    bool dragEnabled_ = true;
    bool manualRecording_ = false;
    bool ovraLinkUp_ = false;
    bool exitDone_ = false;
    bool startupDone_ = false;
    int systemLanguage_ = 0x0409;
    int exitCode_ = 0;
    int pausePercent_ = 100;
    QPoint dragStart_;
    QPoint dragWindowStart_;
    ws::PanTiltCommander panTilt_;
    ws::CameraRequestQueue cameraRequests_;  // last: its requests end before the rest goes
};

// The main window, set first thing at start-up.
extern WardenscopeDlg* g_MainWindow;
