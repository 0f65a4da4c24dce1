/*
 * Builds the viewer's main window on a skinned surface, starts Ovrac and its link, and ties a
 * tile, a session and a camera link together for each channel. OnInitDialog does this in a fixed
 * order: tiles and controls, Ovrac, channel objects, settings, password prompt, then the channel
 * starts. After that, button clicks and window messages drive the layout, recording, the scan and
 * the dialogs, and changes of state ask for a state report. Work that comes from other threads is
 * handed over by window messages or queued calls. OnClose stops the threads once, and the
 * destructor then takes the objects apart in the order of their dependencies.
 */
#include "viewer/shell/gui/WardenscopeDlg.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QSaveFile>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <ctime>
#include <optional>

#include "viewer/config/ConfigureCamerasDialog.h"
#include "viewer/config/GeneralOptionsPageHost.h"
#include "viewer/config/OptionsSheet.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/LanDiscovery.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/core/ViewerRecording.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/core/WindowMessages.h"
#include "viewer/recording/MotionMailConfig.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/DebugTrace.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/gui/CAuthenticationDialog.h"
#include "viewer/shell/gui/CPlayBackDialog.h"
#include "viewer/shell/gui/CStatusStatic.h"
#include "viewer/shell/gui/CViewerElement.h"
#include "viewer/shell/gui/ImageButton.h"
#include "viewer/shell/gui/LanguageComboTable.h"

using namespace ws::gui;

// Set at the start of OnInitDialog; the destructor clears it only if it still points at the window
// being destroyed. It is null outside that span, so a user of it has to test it.
WardenscopeDlg* g_MainWindow = nullptr;

namespace {

using ws::kKindRelay;
using ws::kStatusConnected;
using ws::kStatusConnecting;
using ws::kStatusDisconnected;
using ws::kStatusNoSignal;
using ws::kStatusRecording;

// Above this number appendEventLine deletes rows from the bottom of the list, which are the oldest
// ones.
constexpr int kMaxEventRows = 1000;
constexpr const char* kErrorCaption = "Error";

// Colours go through the palette, never a style sheet: a style sheet gives the style a new
// palette at every paint, and the style's pixmap cache then took a new entry at every repaint
// of the window (memory that grew with every reconnect of a camera).
void SetColours(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    // The current palette is copied, changed in one role and set back, so calls for different
    // roles add up: the language box gets its Button colour first and keeps it when ButtonText
    // follows.
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A time limit that tests running the real program may shorten through the environment
// variable (a positive number of milliseconds); the program keeps its own otherwise.
std::optional<int> ShortenedLimitMs(const char* variable) {
    // An unset variable or one that is no number leaves ok false, and zero or a negative number is
    // refused as well. WS_RETRY_PAUSE_MS=0 therefore keeps the program's own pause instead of
    // removing it.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue(variable, &ok);
    return ok && ms > 0 ? std::optional<int>(ms) : std::nullopt;
}

// The camera receive limits (WS_RECEIVE_LIMIT_MS, for cameras that drip their bytes), the
// pause between connect attempts (WS_RETRY_PAUSE_MS, for the reconnect soak) and the wait
// for Ovrac's PLAY reply (WS_QX_PLAY_WAIT_MS).
void ShortenTimeLimits(ws::CameraLink& link, ws::AvsObject& session) {
    if (const auto limit = ShortenedLimitMs("WS_RECEIVE_LIMIT_MS")) {
        const std::chrono::milliseconds receive(*limit);
        ws::CameraLinkTimeouts timeouts = link.Timeouts();
        // The smaller value wins here and below, so a variable can shorten a limit but not
        // lengthen it: 60000 leaves a limit of 10000 as it is. The limits are changed in a copy
        // and take effect with SetTimeouts.
        timeouts.commandReceive = std::min(timeouts.commandReceive, receive);
        timeouts.avReceive = std::min(timeouts.avReceive, receive);
        link.SetTimeouts(timeouts);
        session.timings.httpStreams.receive =
            std::min(session.timings.httpStreams.receive, receive);
    }
    if (const auto pause = ShortenedLimitMs("WS_RETRY_PAUSE_MS")) {
        session.timings.retryPauseMs = std::min(session.timings.retryPauseMs, *pause);
    }
    if (const auto wait = ShortenedLimitMs("WS_QX_PLAY_WAIT_MS")) {
        session.timings.qxPlayWaitMs = std::min(session.timings.qxPlayWaitMs, *wait);
    }
}

// An event-list line of the program itself: "MM/DD hh:mm:ss, " and the text.
QString SystemEventLine(const std::string& what) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own structure, so another thread that converts a time cannot
    // change it between here and the formatting.
    localtime_r(&now, &local);
    char stamp[32];
    // tm_mon counts from 0, hence the + 1: March is 2 and prints as 03. A stamp such as "03/07
    // 14:05:09, " takes 16 characters and its end mark, which fits the 32 bytes.
    std::snprintf(stamp, sizeof stamp, "%02d/%02d %02d:%02d:%02d, ", local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromStdString(stamp + what);
}

// Recording takes the place of connected in the channel's single status value, so both stand for a
// live link. A test for kStatusConnected alone would miss the channels that are being recorded.
bool isConnected(int status) {
    return status == kStatusConnected || status == kStatusRecording;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The skinned surface that carries every control; it paints the background and lets the
// window be dragged.
class SkinSurface : public QWidget {
  public:
    SkinSurface(const QPixmap& background, QWidget* parent)
        : QWidget(parent), background_(background) {
        // Without tracking, Qt sends move events only while a button is held. The window's event
        // filter needs the plain moves too, to take the hover face off buttons that the pointer
        // has left.
        setMouseTracking(true);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Black goes down first because the bitmap need not cover the surface: in full screen the
        // surface has another size, and before the bitmap is loaded there is nothing else to
        // paint.
        painter.fillRect(rect(), Qt::black);
        if (!background_.isNull()) {
            painter.drawPixmap(0, 0, background_);
        }
    }

  private:
    // Refers to the window's own pixmap, which is loaded after the surface was built, so the
    // loaded bitmap appears without being passed on. The pixmap has to outlive the surface, which
    // the window's destructor ensures by deleting the surface itself.
    const QPixmap& background_;
};

}  // namespace

// One row describes a skin button: the id that onButtonClicked switches on, the number in its
// bitmap file names, its place on the surface in pixels and the key of its tool tip text.
struct WardenscopeDlg::ButtonSpec {
    int id;
    int image;
    int left;
    int top;
    int width;
    int height;
    const char* toolTipKey;
};

// createControls, loadButtonImages and refreshToolTips all loop over this table, so a new row gets
// its widget, pictures and tool tip from them. The start and stop record buttons share one
// rectangle, and just one of them may be shown at a time. The zoom and pan-tilt buttons are also
// recognised by the id range kZoomIn to kPanTiltLast, so the id of another kind of button must not
// fall inside it.
const WardenscopeDlg::ButtonSpec WardenscopeDlg::kButtons[] = {
    {kMinimize, 45, 183, 644, 38, 36, "Button_Minimize"},
    {kPower, 34, 85, 622, 73, 75, "Button_Power"},
    {kSetup, 39, 618, 625, 84, 31, "Button_Setup"},
    {kSnapshot, 50, 618, 670, 84, 32, "Button_SnapShot"},
    {kStartRecord, 37, 515, 625, 84, 31, "Button_StartRecord"},
    {kStopRecord, 37, 515, 625, 84, 31, "Button_StopRecord"},
    {kPlayback, 49, 515, 670, 84, 32, "Button_Playback"},
    {kOneDivision, 6, 790, 207, 64, 54, "Button_OneDivision"},
    {kSixDivision, 9, 790, 262, 64, 55, "Button_SixDivision"},
    {kNineDivision, 11, 790, 319, 64, 58, "Button_NineDivision"},
    {kThirteenDivision, 13, 790, 375, 64, 56, "Button_ThirteenDivision"},
    {kFullScreen, 16, 790, 444, 64, 55, "Button_FullScreen"},
    {kFourDivision, 7, 857, 207, 64, 54, "Button_FourDivision"},
    {kEightDivision, 10, 857, 262, 65, 55, "Button_EightDivision"},
    {kTenDivision, 12, 857, 319, 65, 58, "Button_TenDivision"},
    {kSixteenDivision, 14, 857, 375, 65, 56, "Button_SixteenDivision"},
    {kScan, 17, 857, 444, 65, 55, "Button_Scan"},
    {kZoomIn, 22, 894, 517, 36, 37, "Button_ZoomIn"},
    {kZoomOut, 20, 775, 517, 36, 37, "Button_ZoomOut"},
    {1182, 26, 796, 554, 37, 38, "Button_PT_LeftUp"},
    {1183, 27, 832, 554, 41, 38, "Button_PT_UP"},
    {1184, 28, 874, 554, 39, 38, "Button_PT_RightUp"},
    {1185, 30, 796, 592, 37, 41, "Button_PT_Left"},
    {1186, 31, 833, 592, 41, 41, "Button_PT_Home"},
    {1187, 32, 874, 592, 39, 41, "Button_PT_Right"},
    {1188, 41, 796, 633, 37, 38, "Button_PT_LeftDown"},
    {1189, 42, 833, 633, 41, 38, "Button_PT_Down"},
    {1190, 43, 874, 633, 39, 38, "Button_PT_RightDown"},
};

// Makes the surface, the report timer and the message handler; the tiles and controls follow in
// OnInitDialog after the bitmap has loaded. Code that can run in between has to expect null
// pointers for them.
WardenscopeDlg::WardenscopeDlg(WindowMessageHub& hub, ws::MessageBoxService& messageBoxes,
                               QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      hub_(hub),
      messageBoxes_(messageBoxes),
      tileServices_(messageBoxes) {
    setWindowTitle(QStringLiteral("Wardenscope"));
    surface_ = new SkinSurface(background_, this);
    surface_->installEventFilter(this);
    stateReportPath_ = qEnvironmentVariable("WS_WINDOW_STATE_FILE");
    bool ok = false;
    // Tests shorten the startup with this variable: 10 turns pause(2000) into 200 ms and 0 leaves
    // the pauses out. A value outside 0 to 100 is ignored, so it cannot make the startup longer.
    const int percent = qEnvironmentVariableIntValue("WS_STARTUP_PAUSE_PERCENT", &ok);
    if (ok && percent >= 0 && percent <= 100) {
        pausePercent_ = percent;
    }
    stateReportTimer_ = new QTimer(this);
    stateReportTimer_->setSingleShot(true);
    // With an interval of zero the report is written when control is back in the event loop.
    // Several changes made by one handler restart the same single-shot timer and give one report.
    stateReportTimer_->setInterval(0);
    connect(stateReportTimer_, &QTimer::timeout, this, [this] { writeStateReport(); });
    if (!stateReportPath_.isEmpty()) {
        // The worker-side figures (space watcher, recording) change without a window event.
        auto* refresh = new QTimer(this);
        refresh->setInterval(500);
        connect(refresh, &QTimer::timeout, this, [this] {
            if (startupDone_) {
                scheduleStateReport();
            }
        });
        refresh->start();
    }
    // The handler captures this window and is in place before the tiles and the event list exist,
    // so handleWindowMessage tests for both. The destructor has to clear it again.
    hub_.setHandler([this](int message, int target, int wParam, const std::string& text) {
        handleWindowMessage(message, target, wParam, text);
    });
}

WardenscopeDlg::~WardenscopeDlg() {
    // The two callbacks that capture this window are taken away before anything that they use is
    // freed.
    hub_.clearHandler();
    ws::core::OvraLinkOnChannelClosed(nullptr);
    // Tiles hold plain pointers to their channel's control, and tileServices_ holds one to the
    // recorder's space. Both are cleared while the objects on either side still exist. A startup
    // that ended early has no tiles yet, hence the null test.
    for (CViewerElement* channelTile : tiles_) {
        if (channelTile != nullptr) {
            channelTile->SetChannelControl(nullptr);
        }
    }
    tileServices_.setRecordSpace(nullptr);
    channels_.StopRelayThreads();  // a relay thread uses the session and the recorders
    recording_.reset();   // its threads and sound outputs use the sessions and media channels
    channels_.Release();  // the media channels draw into the tiles
    // Left to QWidget's destructor, the surface and its tiles would be deleted only after this
    // class's members, and so after the pixmap and the tile services that they refer to.
    delete surface_;      // the tiles go before the services they use
    surface_ = nullptr;
    if (g_MainWindow == this) {
        g_MainWindow = nullptr;
    }
}

QString WardenscopeDlg::imagePath(const QString& file) const {
    return QString::fromStdString((ws::core::ProgramFolder() / "Image").string()) + '/' + file;
}

void WardenscopeDlg::pause(int ms) const {
    // Integer arithmetic: pause(400) at 25 percent sleeps 100 ms. The sleep blocks the calling
    // thread, so during a startup pause the window handles no events.
    const int scaled = ms * pausePercent_ / 100;
    if (scaled > 0) {
        QThread::msleep(static_cast<unsigned long>(scaled));
    }
}

// Running means that the channels were started. Stopped leaves the window usable but with no
// channel started. Ended is returned after OnClose has already run. ExitProcess sets the exit code
// to 1 and leaves out OnClose, because the caller ends the process at once. Each early return has
// to keep to these meanings.
WardenscopeDlg::Startup WardenscopeDlg::OnInitDialog() {
    g_MainWindow = this;
    setWindowTitle(QStringLiteral("Wardenscope"));

    // The layout is in fixed pixels and cannot shrink to a smaller primary screen. OnClose runs
    // here before there are tiles or recorders, which is why it tests for both.
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    if (screen.width() < kWindowWidth || screen.height() < kWindowHeight) {
        showMessageBox(
            "Please adjust the monitor resolution to 1024x768 above then restart the viewer.",
            kErrorCaption);
        OnClose();
        return Startup::Ended;
    }

    if (!background_.load(imagePath(QStringLiteral("bg_PELMOR.bmp")), "BMP")) {
        showMessageBox("Loading ./Image/bg.bmp error, please check", kErrorCaption);
        OnClose();
        return Startup::Ended;
    }
    // The window and the surface first take the bitmap's own size; once the channel objects are
    // ready, the window is put at its fixed size in the screen corner.
    resize(background_.size());
    surface_->setGeometry(0, 0, background_.width(), background_.height());

    // The order matters: createControls fills buttons_, which loadButtonImages and refreshToolTips
    // then index without a test. Siblings made later also lie above earlier ones, so the controls
    // come on top of the tiles.
    createTiles();
    createControls();
    loadButtonImages();

    systemLanguage_ = ws::core::SystemLanguageId();
    fillLanguageBox();
    // The box has to be filled before an entry can be selected. Setting the index from code does
    // not emit activated, so OnLanguageSelChange does not run and the language is switched
    // explicitly on the next line.
    SelectLanguageComboEntry();
    ws::core::SwitchLanguage(systemLanguage_);
    refreshToolTips();

    // An Ovrac that still runs is closed before a new one is started, so that the link below is
    // made to the process started here.
    ws::core::CloseRunningOvrac();
    DebugTrace("not found Ovrac_1.exe\r\n");
    if (const int error = ws::core::StartOvrac(); error != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "CreateProcess Ovrac.exe  failed, Error Code is %d\n",
                      error);
        showMessageBox(text, kErrorCaption);
        exitCode_ = 1;
        return Startup::ExitProcess;
    }
    pause(2000);
    if (!ws::core::OvraLinkInit()) {
        showMessageBox("OVRA Init failed", kErrorCaption);
        exitCode_ = 1;
        return Startup::ExitProcess;
    }
    pause(1000);
    // The flag is set only for a made link, and OnClose sends its close request only when it is
    // set. Without a peer the startup goes on, with a line in the event list; a failed connect
    // ends the process with exit code 1.
    switch (ws::core::OvraLinkConnect("127.0.0.1")) {
        case ws::core::OvraLinkResult::Linked:
            ovraLinkUp_ = true;
            break;
        case ws::core::OvraLinkResult::NoPeer:
            // Nothing is sent to a port that the Ovrac started here did not name.
            appendEventLine(SystemEventLine("Ovrac link could not be made"));
            break;
        case ws::core::OvraLinkResult::Failed:
            showMessageBox("OVRA Connect Ovrac failed", kErrorCaption);
            exitCode_ = 1;
            return Startup::ExitProcess;
    }
    pause(2000);

    // Has to come before the loop, which uses each channel's camera link without a null test, and
    // before the uses of recording_ below.
    createChannelObjects();
    soundAvailable_ = true;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // A tile whose renderer fails is reported and the startup goes on. A camera link that
        // fails ends it with Stopped: the later channels are not prepared, the settings are not
        // loaded and startupDone_ is not set.
        if (tile(channel)->InitRenderer() != 1) {
            showMessageBox("Can't initialize DirectX.", kErrorCaption);
        }
        ws::CameraLink& link = *channels_.cameraLink(channel);
        link.SetMessageBoxes(&messageBoxes_);
        if (link.Init(channel) != 1) {
            showMessageBox("Can't initialize network connection.", kErrorCaption);
            return Startup::Stopped;
        }
    }
    // Missing sound does not stop the startup. The flag set here is given out again in the state
    // report.
    if (!recording_->CreateAudioOutputs()) {
        soundAvailable_ = false;
        showMessageBox(
            "No sound card found. Audio functions will be disabled. Press OK to continue.");
    }
    setGeometry(0, 0, kWindowWidth, kWindowHeight);

    recording_->InstallSpaceSetup();
    ws::core::InitDataFolder();
    ws::core::LoadSettings();
    // An empty name means that no settings file was refused. Otherwise the name goes into the
    // event list, so the user can see why the settings are not the expected ones.
    if (const std::string unreadable = ws::core::UnreadableSettingsFile(); !unreadable.empty()) {
        appendEventLine(SystemEventLine("Settings not read, file kept unchanged: " + unreadable));
    }
    ws::core::PrepareDataDirectories(messageBoxes_);

    // The prompt comes before any channel is started, so no camera is connected for a user who
    // cancels. Ovrac and the channel objects exist by now, so leaving has to go through OnClose to
    // end them.
    if (ws::core::EnableSecurity() != 0) {
        CAuthenticationDialog prompt(ws::core::SurveillancePassword(), messageBoxes_, this);
        if (prompt.exec() != QDialog::Accepted) {
            OnClose();
            return Startup::Ended;
        }
    }

    // The sessions get the camera configuration here, after the settings were loaded and before
    // startChannels sets their connect threads going.
    channels_.BindSessions(m_CameraConfig);
    recording_->StartSpaceWatcher();
    pause(3000);
    threadRecords_.clearRole(ThreadRole::QxConnect);
    threadRecords_.clearRole(ThreadRole::QxData);
    startChannels();
    // From here on the 500 ms refresh writes reports too, and the report's "started" line turns to
    // 1, which tells a waiting test that each channel has been handled.
    startupDone_ = true;
    scheduleStateReport();
    return Startup::Running;
}

void WardenscopeDlg::createTiles() {
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // The surface is the parent and owner, so tiles_ holds plain pointers that become invalid
        // when the destructor deletes the surface.
        auto* tile = new CViewerElement(channel, surface_);
        tile->setObjectName(QStringLiteral("tile%1").arg(channel));
        tiles_[static_cast<size_t>(channel)] = tile;
        tileRects_[static_cast<size_t>(channel)] = InitialTileRect(channel);
        const TileRect& rect = tileRects_[static_cast<size_t>(channel)];
        // The tile keeps four edges while Qt wants a width and a height. The right and bottom
        // edges lie just outside the tile: an edge is built as left plus width, so left 100 and
        // width 320 give 420.
        tile->SetRect(rect.left, rect.top, rect.right, rect.bottom);
        tile->setGeometry(rect.left, rect.top, rect.width(), rect.height());
        tile->SetCameraIndex(channel);
        tile->SetServices(&tileServices_);
        tile->SetCaption(QStringLiteral("Camera %1").arg(channel));
        connect(tile, &CViewerElement::TileSelected, this,
                [this](int selected) { EnablePanTiltButtons(selected); });
        // The zoom buttons are looked up when the signal arrives, not now. button() gives null
        // until createControls has run, so a tile must not emit this signal earlier.
        connect(tile, &CViewerElement::ZoomButtonsEnabled, this, [this](bool enabled) {
            button(kZoomIn)->setEnabled(enabled);
            button(kZoomOut)->setEnabled(enabled);
        });
        // The tile's number is not used: ShowSingleChannel picks the channel itself from the
        // selection and the link states. EnterFullScreen then lays out that single view again at
        // the size of the screen.
        connect(tile, &CViewerElement::SingleViewRequested, this, [this](int) {
            ShowSingleChannel();
            EnterFullScreen();
        });
        // Queued, because the dialog runs an event loop of its own, which would otherwise start
        // inside the tile's handler for the menu or click that asked for it.
        connect(
            tile, &CViewerElement::ConfigureCameraRequested, this,
            [this](int) { OnConfigureCameras(); }, Qt::QueuedConnection);
        connect(tile, &CViewerElement::MainWindowRepaintRequested, this, [this] { update(); });
        // A channel's recording is started again only while manual recording is on for the window,
        // so a late signal cannot bring it back after the user has stopped it.
        connect(tile, &CViewerElement::ManualRecordRestartRequested, this, [this](int restarted) {
            if (recording_ && manualRecording_) {
                recording_->Hub().startManualRecording(restarted);
            }
        });
        tile->show();
    }
}

// The per-channel objects; the camera links, audio outputs and recorders join them with the
// channel sessions.
void WardenscopeDlg::createChannelObjects() {
    for (int channel = 0; channel < kChannelCount; ++channel) {
        ws::MediaChannelServices services;
        services.messageBoxes = &messageBoxes_;
        services.trace = [](const std::string& text) { DebugTrace(text); };
        channels_.Create(channel, std::move(services), tile(channel));
        // The limits are shortened before OnInitDialog calls the link's Init and before a connect
        // thread runs, so they hold from the first attempt on.
        ShortenTimeLimits(*channels_.cameraLink(channel), *channels_.session(channel));
        if (CViewerElement* channelTile = tile(channel)) {
            channelTile->SetChannelControl(channels_.control(channel));
        }
    }
    // Made after all sessions and tiles, which the recorders reach through this window. The tiles
    // learn of the record space only now, and the destructor takes that pointer back before
    // recording_ is reset.
    recording_ = std::make_unique<ws::core::ViewerRecording>(*this, messageBoxes_);
    tileServices_.setRecordSpace(&recording_->Space());
    // Ovrac closed a camera channel: the tile that plays it resets itself on its own thread.
    ws::core::OvraLinkOnChannelClosed([this](int ovracChannel) {
        // Ovrac's channel numbers are not the tile numbers, so the session that holds the number
        // is searched for. A queued call is dropped by Qt when its tile is destroyed before it
        // runs.
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const ws::AvsObject* s = session(channel);
            CViewerElement* t = tile(channel);
            if (s != nullptr && t != nullptr && s->ovracChannel == ovracChannel) {
                QMetaObject::invokeMethod(
                    t, [t] { t->ResetConnectInfo(); }, Qt::QueuedConnection);
            }
        }
    });
}

int WardenscopeDlg::SendMotionMail(const std::string& filePath) {
    return ws::recording::SendMotionMail(motionMailSender_, m_CameraConfig.working, filePath);
}

// Also true while the scan runs in the single view, for the channel that the scan shows at that
// moment, because ShowInSingleView sets both values.
bool WardenscopeDlg::ShowsChannelAlone(int channel) const {
    return layoutMode() == 1 && selectedChannel() == channel;
}

void WardenscopeDlg::PostRecordingEvent(std::string line) {
    ws::core::PostEventLine(std::move(line));
}

void WardenscopeDlg::RepaintTile(int channel) {
    // Posted as a window message, so a recorder may ask for it on its own thread;
    // handleWindowMessage then updates the tile.
    ws::core::PostWindowMessage(ws::core::kMessageTileRepaint, channel);
}

void WardenscopeDlg::PostManualRecordingsStopped() {
    // The queued call runs on the window's thread whichever thread reports the stop, since
    // ManualRecordingsStopped changes buttons.
    QMetaObject::invokeMethod(
        this, [this] { ManualRecordingsStopped(); }, Qt::QueuedConnection);
}

// Collects the values into an object of its own, so a request can later run without reading the
// configuration or the session. A channel out of range gives an empty target, and without a
// session the user name and password stay unset.
ws::CameraHttpTarget WardenscopeDlg::cameraHttpTarget(int channel) const {
    ws::CameraHttpTarget target;
    if (channel < 0 || channel >= kChannelCount) {
        return target;
    }
    const CameraEntry& entry = m_CameraConfig.working.cameras[static_cast<size_t>(channel)];
    target.host = entry.cam_ip.get();
    target.webPort = entry.cam_webport.load();
    if (const ws::AvsObject* s = session(channel)) {
        target.user = s->UserName();
        target.password = s->Password();
    }
    return target;
}

void WardenscopeDlg::OnPtzControl(int control) {
    std::vector<bool> selected(kChannelCount, false);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const CViewerElement* t = tiles_[static_cast<size_t>(channel)];
        selected[static_cast<size_t>(channel)] = t != nullptr && t->IsSelected();
    }
    // The selection is handed over as one flag per channel, and the answer is one target channel
    // or none. With nothing selected the click has no effect.
    const std::optional<int> channel = ws::PanTiltTargetChannel(selected);
    if (!channel) {
        return;
    }
    const ws::AvsObject* s = session(*channel);
    ws::PanTiltChannel target;
    target.channel = *channel;
    target.connectionKind = ws::core::ConnectionKind(*channel);
    target.status = ChannelStatus(*channel);
    target.supportsPanTilt = ws::core::SupportsPanTilt(*channel);
    // Without a session a width of 0 and an Ovrac channel of -1 take the place of real values, so
    // the controller gets a fully filled target in either case.
    target.pictureWidth = s != nullptr ? s->VideoParameters().width : 0;
    target.ovracChannel = s != nullptr ? s->ovracChannel.load() : -1;
    // The three sinks are the ways a command can leave: the relay tile's queue, Ovrac's motor
    // command or an HTTP request straight to the camera. panTilt_ picks among them by the target
    // filled in above.
    ws::PanTiltSinks sinks;
    CViewerElement* t = tile(*channel);
    sinks.queueRelayCommand = [t](const std::string& direction) {
        if (t != nullptr) {
            t->QueueRelayCommand(direction);
        }
    };
    sinks.sendMotor = [](int ovracChannel, uint8_t code) {
        ws::core::OvraLinkSendMotor(ovracChannel, code);
    };
    // The camera's address and login are copied into the closure when the button is clicked. The
    // posted job may run after this method has returned, and then needs neither the configuration
    // nor the session.
    sinks.postDirect = [this, camera = cameraHttpTarget(*channel)](const std::string& body) {
        cameraRequests_.Post([camera, body] { ws::PostPanTiltCommand(camera, body); });
    };
    panTilt_.OnPtzControl(control, target, sinks);
}

ws::AvsObject* WardenscopeDlg::session(int channel) const {
    return channels_.session(channel);
}

int WardenscopeDlg::ChannelStatus(int channel) const {
    // A channel without a session reads as status 0, and SetChannelStatus drops the value for it,
    // so both may be called before createChannelObjects.
    const ws::AvsObject* s = session(channel);
    return s ? s->status.load() : 0;
}

void WardenscopeDlg::SetChannelStatus(int channel, int status) {
    if (ws::AvsObject* s = session(channel)) {
        s->status.store(status);
    }
}

ws::MediaChannel* WardenscopeDlg::mediaChannel(int channel) const {
    return channels_.mediaChannel(channel);
}

void WardenscopeDlg::createControls() {
    frame_ = new CStatusStatic(surface_);
    frame_->setGeometry(0, 0, kWindowWidth, kWindowHeight);
    frame_->hide();
    // The frame covers the whole surface, so it is put below its siblings; higher up it would hide
    // them. It is shown only in full screen, as the white ground behind the tiles.
    frame_->lower();

    versionText_ = new QLabel(QStringLiteral("v3.0.4.4"), surface_);
    versionText_->setGeometry(910, 120, 80, 20);
    versionText_->setTextFormat(Qt::PlainText);
    SetColours(versionText_, QPalette::WindowText, QColor(0xcf, 0xd8, 0xe3));

    languageBox_ = new QComboBox(surface_);
    languageBox_->setGeometry(815, 165, 80, 15);
    QFont boxFont = languageBox_->font();
    boxFont.setPixelSize(10);
    languageBox_->setFont(boxFont);
    SetColours(languageBox_, QPalette::Button, QColor(0x1b, 0x24, 0x30));
    SetColours(languageBox_, QPalette::ButtonText, QColor(0xe6, 0xed, 0xf5));
    connect(languageBox_, &QComboBox::activated, this,
            [this](int entry) { OnLanguageSelChange(entry); });

    eventList_ = new QTreeWidget(surface_);
    eventList_->setGeometry(247, 603, 258, 110);
    eventList_->setColumnCount(1);
    eventList_->setHeaderLabels({QStringLiteral("Info")});
    eventList_->setColumnWidth(0, 240);
    eventList_->setRootIsDecorated(false);
    eventList_->setUniformRowHeights(true);
    SetColours(eventList_, QPalette::Base, Qt::black);
    SetColours(eventList_, QPalette::Text, QColor(0, 255, 0));
    SetColours(eventList_->header(), QPalette::Button, QColor(0x1b, 0x24, 0x30));
    SetColours(eventList_->header(), QPalette::ButtonText, QColor(0xcf, 0xd8, 0xe3));
    appendEventLine(QStringLiteral("System Event Log"));

    // Each widget is stored under its id, which is how button() finds it later. The stop button
    // starts hidden because it lies exactly where the start button is. Zoom and pan-tilt stay
    // disabled until a tile is selected and EnablePanTiltButtons knows what its camera can do.
    for (const ButtonSpec& spec : kButtons) {
        auto* imageButton = new ImageButton(spec.id, surface_);
        imageButton->setGeometry(spec.left, spec.top, spec.width, spec.height);
        connect(imageButton, &ImageButton::clicked, this, [this](int id) { onButtonClicked(id); });
        connect(imageButton, &ImageButton::pointerMoved, this,
                [this](ImageButton* source) { resetHoverImages(source); });
        buttons_[spec.id] = imageButton;
        if (spec.id == kStopRecord) {
            imageButton->hide();
        }
        if (spec.id >= kZoomIn && spec.id <= kPanTiltLast) {
            imageButton->setEnabled(false);
        }
    }
    button(kScan)->SetToggleMode(1);
}

void WardenscopeDlg::loadButtonImages() {
    for (const ButtonSpec& spec : kButtons) {
        // The number is padded to two digits with a zero: image 6 gives MOVE_06.bmp, OFF_06.bmp
        // and ON_06.bmp, image 45 gives MOVE_45.bmp and so on.
        const QString number = QStringLiteral("%1.bmp").arg(spec.image, 2, 10, QLatin1Char('0'));
        buttons_[spec.id]->LoadBitmaps(imagePath("MOVE_" + number), imagePath("OFF_" + number),
                                       imagePath("ON_" + number), &messageBoxes_);
    }
}

void WardenscopeDlg::fillLanguageBox() {
    languageBox_->clear();
    ws::core::LoadLanguageNames();
    // The order of the keys fixes the entry numbers that OnLanguageSelChange passes on to
    // SwitchLanguageEntry. A change in the order changes which language an entry stands for.
    for (std::string_view key : kLanguageComboKeys) {
        languageBox_->addItem(qs(ws::core::LanguageName(key)));
    }
}

void WardenscopeDlg::SelectLanguageComboEntry() {
    languageBox_->setCurrentIndex(LanguageComboEntry(systemLanguage_));
}

int WardenscopeDlg::languageEntry() const {
    return languageBox_ ? languageBox_->currentIndex() : -1;
}

void WardenscopeDlg::OnLanguageSelChange(int entry) {
    ws::core::SwitchLanguageEntry(entry);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // Texts already on the screen do not follow the language by themselves. Each caption is
        // built anew from the channel's status, and a connected channel gets an empty one, because
        // StatusCaption has no text for it.
        SetTileCaption(channel, StatusCaption(channel));
    }
    refreshToolTips();
    scheduleStateReport();
}

void WardenscopeDlg::refreshToolTips() {
    for (const ButtonSpec& spec : kButtons) {
        buttons_[spec.id]->setToolTip(qs(ws::core::Text("WardenscopeDlg", spec.toolTipKey)));
    }
}

QString WardenscopeDlg::StatusCaption(int channel) const {
    const char* key = nullptr;
    switch (ChannelStatus(channel)) {
        case kStatusNoSignal:
            key = "Message_NoSignal";
            break;
        case kStatusConnecting:
            key = "Message_Connecting";
            break;
        case kStatusDisconnected:
            key = "Message_Disconnected";
            break;
        default:
            return {};
    }
    // Channels count from 0 and are shown from 1: channel 0 without a signal gives "1 " and the
    // text for Message_NoSignal. Connected and recording channels have returned an empty caption
    // above.
    return QStringLiteral("%1 ").arg(channel + 1) + qs(ws::core::Text("ViewerElement", key));
}

// Gives null for a number out of range and for a tile that is not made yet. Numbers also come from
// window messages, so callers outside the fixed channel loops test the result.
CViewerElement* WardenscopeDlg::tile(int channel) const {
    if (channel < 0 || channel >= kChannelCount) {
        return nullptr;
    }
    return tiles_[static_cast<size_t>(channel)];
}

void WardenscopeDlg::SetTileCaption(int channel, const QString& caption) {
    CViewerElement* t = tile(channel);
    if (!t) {
        return;
    }
    // Widgets may be touched only on the window's thread. A worker hands its text to the tile as a
    // std::string and asks for no report; the regular refresh picks the new caption up.
    if (QThread::currentThread() == thread()) {
        t->SetCaption(caption);
        scheduleStateReport();
    } else {
        t->SetCaptionFromWorker(caption.toStdString());
    }
}

void WardenscopeDlg::SetTileCaption(int channel, const std::string& caption) {
    SetTileCaption(channel, QString::fromStdString(caption));
}

std::optional<ws::connections::RemoteViewTile> WardenscopeDlg::tileRelayCommands(int channel) {
    CViewerElement* t = tile(channel);
    if (t == nullptr) {
        return std::nullopt;
    }
    // Both closures keep the plain tile pointer and may be called from a relay thread. That is why
    // the destructor stops the relay threads before it deletes the surface with the tiles.
    return ws::connections::RemoteViewTile{
        [t] { return t->TakeRelayCommand(); },
        [t](const std::string& command) { t->QueueRelayCommand(command); }};
}

void WardenscopeDlg::PostTileConnect(int channel) {
    if (CViewerElement* t = tile(channel)) {
        // OnConnect runs later on the tile's own thread, so a worker may call this, and it returns
        // before the connect has begun.
        QMetaObject::invokeMethod(
            t, [t] { t->OnConnect(); }, Qt::QueuedConnection);
    }
}

QString WardenscopeDlg::tileCaption(int channel) const {
    CViewerElement* t = tile(channel);
    return t ? t->Caption() : QString();
}

TileRect WardenscopeDlg::tileRect(int channel) const {
    if (channel < 0 || channel >= kChannelCount) {
        return {};
    }
    return tileRects_[static_cast<size_t>(channel)];
}

void WardenscopeDlg::MoveTile(int channel, const TileRect& rect) {
    if (CViewerElement* t = tile(channel)) {
        // The window's copy of the rectangle and the tile's own are changed together here. A tile
        // moved in another way would leave tileRect() with the old place.
        tileRects_[static_cast<size_t>(channel)] = rect;
        t->MoveTile(rect.left, rect.top, rect.right, rect.bottom);
    }
}

ImageButton* WardenscopeDlg::button(int id) const {
    const auto found = buttons_.find(id);
    return found == buttons_.end() ? nullptr : found->second;
}

void WardenscopeDlg::ShowLayout(int tiles) {
    const int side = LayoutGridSize(tiles);
    // A grid size of 0 means that there is no layout for this number of tiles, and nothing is
    // changed then. A single tile is left to ShowSingleChannel, which has to choose its channel.
    if (side == 0 || tiles == 1) {
        return;
    }
    // A running scan would put its own channel over the new layout at its next step. The button is
    // set back by hand because it was not clicked.
    displayFrame_.StopScan();
    if (ImageButton* scan = button(kScan)) {
        scan->SetToggleState(ImageButton::kToggleOff);
    }
    visibleTiles_ = tiles;
    // Integer division drops the remainder: a screen 1366 pixels wide with 3 tiles to a side gives
    // a unit of 455 and leaves one pixel over.
    unitWidth_ = videoWidth_ / side;
    unitHeight_ = videoHeight_ / side;
    const std::vector<TileRect> rects = LayoutRects(tiles, videoWidth_, videoHeight_);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // The channels from 0 upwards take the rectangles in turn and the remaining ones are
        // hidden: with 4 rectangles, channels 0 to 3 are placed and channel 4 and those after it
        // disappear.
        if (static_cast<size_t>(channel) < rects.size()) {
            MoveTile(channel, rects[static_cast<size_t>(channel)]);
        } else {
            tile(channel)->hide();
        }
    }
    selectedChannel_ = 0;
    layoutMode_ = tiles;
    ws::core::SetViewerDivision(tiles);
    scheduleStateReport();
}

void WardenscopeDlg::ShowSingleChannel() {
    displayFrame_.StopScan();
    if (ImageButton* scan = button(kScan)) {
        scan->SetToggleState(ImageButton::kToggleOff);
    }
    unitWidth_ = videoWidth_;
    unitHeight_ = videoHeight_;
    visibleTiles_ = 1;
    // Channel 0 is the fallback. The first channel that is connected, recording or disconnected
    // replaces it, and a selected channel with a live link replaces that in the second loop; among
    // several the last one wins. With channel 2 disconnected and channel 5 selected, 5 is shown if
    // it is connected, but 2 if it is still connecting.
    int shown = 0;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const int status = ChannelStatus(channel);
        if (status == kStatusDisconnected || isConnected(status)) {
            shown = channel;
            break;
        }
    }
    for (int channel = 0; channel < kChannelCount; ++channel) {
        tile(channel)->hide();
        if (tile(channel)->IsSelected() && isConnected(ChannelStatus(channel))) {
            shown = channel;
        }
    }
    DebugTraceFormat("FirstCh is %d\r\n", shown);
    MoveTile(shown, {kTileAreaLeft, kTileAreaTop, kTileAreaLeft + videoWidth_,
                     kTileAreaTop + videoHeight_});
    selectedChannel_ = shown;
    layoutMode_ = 1;
    ws::core::SetViewerDivision(1);
    scheduleStateReport();
}

void WardenscopeDlg::relayout() {
    // In a scan the current channel is kept and only given the new size; ShowSingleChannel would
    // stop the scan and might choose another channel. ShowInSingleView hides nothing itself, so
    // the tiles are hidden first.
    if (layoutMode_ == 1 && displayFrame_.running()) {
        HideAllTiles();
        ShowInSingleView(selectedChannel_);  // the scan's current channel at the new size
    } else if (layoutMode_ == 1) {
        ShowSingleChannel();
    } else {
        ShowLayout(visibleTiles_);
    }
}

void WardenscopeDlg::HideToolButtons() {
    for (auto& [id, imageButton] : buttons_) {
        imageButton->hide();
    }
    languageBox_->hide();
    eventList_->hide();
    versionText_->hide();
}

void WardenscopeDlg::ShowToolButtons() {
    for (auto& [id, imageButton] : buttons_) {
        if (id == kStartRecord) {
            // Manual recording can begin or end while the buttons are hidden in full screen, so
            // the flag decides which of the two record buttons comes back. Showing both would put
            // one on top of the other.
            imageButton->setVisible(!manualRecording_);
        } else if (id == kStopRecord) {
            imageButton->setVisible(manualRecording_);
        } else {
            imageButton->show();
        }
    }
    languageBox_->show();
    eventList_->show();
    versionText_->show();
}

void WardenscopeDlg::EnterFullScreen() {
    if (fullScreen_) {
        return;
    }
    HideToolButtons();
    fullScreen_ = true;
    for (CViewerElement* t : tiles_) {
        t->SetFullScreen(true);
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The video size becomes that of the screen before relayout runs, since the tile rectangles
    // are computed from it. LeaveFullScreen sets it back in the same way.
    videoWidth_ = screen.width();
    videoHeight_ = screen.height();
    const WindowGeometry geometry = FullScreenWindowGeometry(videoWidth_, videoHeight_);
    // The window covers the screen; the surface sits at -60,-60 inside it, so that the tile
    // area starts at the screen's top left corner whatever the window manager allows.
    setGeometry(screen);
    surface_->setGeometry(geometry.x, geometry.y, geometry.width, geometry.height);
    frame_->setGeometry(0, 0, geometry.width, geometry.height);
    frame_->SetColour(Qt::white);
    frame_->show();
    frame_->lower();
    // Comes last, when the video size, the surface and the full-screen flag of the tiles all have
    // their new values.
    relayout();
}

void WardenscopeDlg::LeaveFullScreen() {
    if (!fullScreen_) {
        return;
    }
    ShowToolButtons();
    fullScreen_ = false;
    for (CViewerElement* t : tiles_) {
        t->SetFullScreen(false);
    }
    if (ImageButton* fullScreenButton = button(kFullScreen)) {
        fullScreenButton->ResetImage();
    }
    videoWidth_ = kVideoAreaWidth;
    videoHeight_ = kVideoAreaHeight;
    frame_->hide();
    frame_->setGeometry(0, 0, kWindowWidth, kWindowHeight);
    surface_->setGeometry(0, 0, kWindowWidth, kWindowHeight);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The window is centred and not returned to where it was before: a window 1024 wide on a
    // screen 1920 wide starts at (1920 - 1024) / 2 = 448 from the screen's left edge.
    setGeometry(screen.x() + (screen.width() - kWindowWidth) / 2,
                screen.y() + (screen.height() - kWindowHeight) / 2, kWindowWidth, kWindowHeight);
    relayout();
}

void WardenscopeDlg::OnSnapshot() {
    const char* message = nullptr;
    if (displayFrame_.running()) {
        message = "Message_StopScanBeforeSnapshot";
    } else {
        // The first selected tile alone decides. If it is not connected the message stays, even if
        // a later tile is selected and connected. A null message means that the snapshot can go
        // ahead, and this method then does nothing more.
        message = "Message_SelectChannelBeforeSnapshot";
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (tile(channel)->IsSelected()) {
                if (isConnected(ChannelStatus(channel))) {
                    message = nullptr;  // the stream thread saves the next picture
                }
                break;
            }
        }
    }
    if (message) {
        showMessageBox(ws::core::Text("MessageBox", message));
        if (ImageButton* snapshot = button(kSnapshot)) {
            snapshot->ResetImage();
        }
    }
}

void WardenscopeDlg::OnStartRecord() {
    if (!recording_) {
        return;
    }
    // The recorder hub asks the given function which channels have a live link and returns how
    // many recordings it started. With none started the start button stays, so the user can try
    // again.
    const int started = recording_->Hub().StartRecord(
        [this](int channel) { return isConnected(ChannelStatus(channel)); });
    if (started > 0 && !manualRecording_) {
        button(kStartRecord)->hide();
        // In full screen the stop button stays hidden like the other controls; ShowToolButtons
        // brings it back from manualRecording_ when the user leaves that mode.
        button(kStopRecord)->setVisible(!fullScreen_);
        manualRecording_ = true;
    }
    scheduleStateReport();
}

void WardenscopeDlg::OnStopRecord() {
    // The buttons change first, then the threads are told to stop. When the hub reports the end
    // later, ManualRecordingsStopped may run again.
    ManualRecordingsStopped();
    if (recording_) {
        // Every channel: a manual thread of a channel that lost its link must not go on.
        recording_->Hub().stopAllManualRecordings();
    }
}

// Sets fixed states instead of toggling them, so a second call, from the stop button and then from
// the recorder's report, changes nothing.
void WardenscopeDlg::ManualRecordingsStopped() {
    button(kStopRecord)->hide();
    button(kStartRecord)->setVisible(!fullScreen_);
    manualRecording_ = false;
    scheduleStateReport();
}

void WardenscopeDlg::OnSetupButton() {
    QMenu menu(this);
    QAction* configure =
        menu.addAction(qs(ws::core::Text("SetupButtonMenu", "ContextMenu_ConfigureCameras")));
    QAction* general =
        menu.addAction(qs(ws::core::Text("SetupButtonMenu", "ContextMenu_GeneralOptions")));
    ImageButton* setup = button(kSetup);
    // Waits in the menu's own event loop until it closes. A menu closed without a choice returns
    // null, which matches neither action below.
    QAction* chosen = menu.exec(setup->mapToGlobal(QPoint(0, 1)));
    // The dialogs run once the button's click has been handled, not inside it.
    if (chosen == configure) {
        QMetaObject::invokeMethod(
            this, [this] { OnConfigureCameras(); }, Qt::QueuedConnection);
    } else if (chosen == general) {
        QMetaObject::invokeMethod(
            this, [this] { OnGeneralOptions(); }, Qt::QueuedConnection);
    }
    resetHoverImages(nullptr);
}

void WardenscopeDlg::OnPlayback() {
    CPlayBackDialog::Setup setup;
    setup.recordFolders = ws::core::RecordFolders();
    CPlayBackDialog dialog(std::move(setup), messageBoxes_, this);
    // Runs its own event loop until the dialog is closed, so timers and window messages are still
    // handled while a recording is played.
    dialog.exec();
    resetHoverImages(nullptr);
}

void WardenscopeDlg::OnScan() {
    displayFrame_.ToggleScan();
    // The button shows whether the scan runs, also when a click could not change it.
    ImageButton* scan = button(kScan);
    if (scan && displayFrame_.running() && scan->GetToggleState() != ImageButton::kToggleOn) {
        scan->SetToggleState(ImageButton::kToggleOn);
    } else if (scan && !displayFrame_.running() &&
               scan->GetToggleState() == ImageButton::kToggleOn) {
        scan->SetToggleState(ImageButton::kToggleOff);
    }
    scheduleStateReport();
}

int WardenscopeDlg::ChannelConnectionKind(int channel) const {
    return ws::core::ConnectionKind(channel);
}

std::string WardenscopeDlg::ChannelAddress(int channel) const {
    return ws::core::CameraAddress(channel);
}

int WardenscopeDlg::ScanPeriodSeconds() const {
    return ws::core::ScanPeriodSeconds();
}

void WardenscopeDlg::HideAllTiles() {
    for (CViewerElement* t : tiles_) {
        if (t) {
            t->hide();
        }
    }
}

void WardenscopeDlg::ShowInSingleView(int channel) {
    // Unlike ShowSingleChannel, this leaves the scan running, does not hide the other tiles and
    // does not hand a new division to the settings, so scanning does not replace the layout that
    // the user chose.
    MoveTile(channel, {kTileAreaLeft, kTileAreaTop, kTileAreaLeft + videoWidth_,
                       kTileAreaTop + videoHeight_});
    selectedChannel_ = channel;
    layoutMode_ = 1;
    scheduleStateReport();
}

void WardenscopeDlg::ScanRunningChanged(bool running) {
    // The flag reaches the tiles through their shared services object, so one call covers all of
    // them and the loop below only has to ask for new paints.
    tileServices_.setScanRunning(running);
    for (CViewerElement* t : tiles_) {
        if (t) {
            t->update();  // the channel label comes or goes with the next picture
        }
    }
    scheduleStateReport();
}

namespace {

// The tiles as the Configure Cameras dialog drives them after its OK.
class TileChannels : public ConfigureCamerasChannels {
  public:
    TileChannels(const WardenscopeDlg& window, CameraConfig& config)
        : window_(window), config_(config) {}
    bool TileSelected(int channel) const override {
        const CViewerElement* element = window_.tile(channel);
        return element != nullptr && element->IsSelected();
    }
    void MarkReconnect(int channel) override {
        // at() throws for a channel out of range, while the other methods of this class take no
        // action on it, so the caller must pass a valid channel here. Only the flag is set;
        // connecting is the work of the calls below.
        config_.working.cameras.at(static_cast<size_t>(channel)).reconnectFlag = 1;
    }
    void OnDisconnect(int channel) override {
        if (CViewerElement* element = window_.tile(channel)) {
            element->OnDisconnect();
        }
    }
    void OnReset(int channel) override {
        if (CViewerElement* element = window_.tile(channel)) {
            element->OnReset();
        }
    }
    void OnConnect(int channel) override {
        if (CViewerElement* element = window_.tile(channel)) {
            element->OnConnect();
        }
    }

  private:
    const WardenscopeDlg& window_;
    CameraConfig& config_;
};

// What the general options page needs of the window: the recording space, the recorders
// and the setup button. The channel scan reads its period from the settings at each step.
class OptionsPageHost : public GeneralOptionsPageHost {
  public:
    // Keeps plain references to the window and the recorder, so an instance may live only as long
    // as both. OnGeneralOptions makes one for each opening of its sheet.
    OptionsPageHost(WardenscopeDlg& window, ws::core::ViewerRecording& recording)
        : window_(window), recording_(recording) {}
    ws::recording::RecordSpace& recordSpace() override { return recording_.Space(); }
    bool anyManualOrScheduleRecording() const override {
        return ManualOrScheduleRecorderBusy(recording_.Hub());
    }
    void setScanPeriod(int) override {}
    void resetSetupButtonImage() override {
        if (ImageButton* setup = window_.button(WardenscopeDlg::kSetup)) {
            setup->ResetImage();
        }
    }

  private:
    WardenscopeDlg& window_;
    ws::core::ViewerRecording& recording_;
};

}  // namespace

void WardenscopeDlg::OnConfigureCameras() {
    TileChannels channels(*this, m_CameraConfig);
    ws::config::ChannelActions actions;
    {
        const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance();
        DialogConfigCamera dialog(
            m_CameraConfig, texts, messageBoxes_, ws::TheLanDiscovery(),
            [&channels](int channel) { return channels.TileSelected(channel); },
            ConfigureCamerasDialogPages(m_CameraConfig, texts, messageBoxes_), this);
        dialog.exec();
        // The chosen actions are copied out because the dialog ends with this block. The
        // operations on the tiles then run when it has gone from the screen.
        actions = dialog.channelActions();
    }
    DialogConfigCamera::RunChannelOperations(actions, channels);
    // The setup button shows its normal face again a second later; the window goes on.
    QTimer::singleShot(1000 * pausePercent_ / 100, this, [this] {
        // The timer has this window as its context object, so Qt does not run the function if the
        // window is destroyed within that time.
        if (ImageButton* setup = button(kSetup)) {
            setup->ResetImage();
        }
    });
    scheduleStateReport();
}

void WardenscopeDlg::OnGeneralOptions() {
    // Declared before the sheet, and so destroyed after it: the pages hold the plain pointer from
    // host.get(). It stays null when there is no recorder, and the pages then get a null host.
    std::unique_ptr<OptionsPageHost> host;
    if (recording_) {
        host = std::make_unique<OptionsPageHost>(*this, *recording_);
    }
    const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance();
    OptionsSheet sheet(m_CameraConfig, texts,
                       OptionsSheetPages(m_CameraConfig, texts, messageBoxes_, host.get()), this);
    sheet.exec();
    resetHoverImages(nullptr);
}

void WardenscopeDlg::EnablePanTiltButtons(int channel) {
    // A relay channel gets the pan-tilt buttons without a look at the settings and gets no zoom.
    // The other kinds get both according to what the settings say about the camera.
    const bool nyx = ws::core::ConnectionKind(channel) == kKindRelay;
    const bool panTilt = nyx || ws::core::SupportsPanTilt(channel);
    const bool zoom = !nyx && ws::core::SupportsZoom(channel);
    // button(id) is used without a null test, so each id in this range needs a row in kButtons.
    for (int id = kPanTiltFirst; id <= kPanTiltLast; ++id) {
        button(id)->setEnabled(panTilt);
    }
    button(kZoomIn)->setEnabled(zoom);
    button(kZoomOut)->setEnabled(zoom);
}

void WardenscopeDlg::onButtonClicked(int id) {
    switch (id) {
        case kMinimize:
            showMinimized();
            break;
        case kPower:
            // Goes through closeEvent, so the power button, the window manager and an exit signal
            // all end in the same OnClose.
            close();
            break;
        case kSetup:
            OnSetupButton();
            break;
        case kSnapshot:
            OnSnapshot();
            break;
        case kStartRecord:
            OnStartRecord();
            break;
        case kStopRecord:
            OnStopRecord();
            break;
        case kOneDivision:
            ShowSingleChannel();
            break;
        case kFourDivision:
            OnBnClickedButtonFourdivision();
            break;
        case kSixDivision:
            OnBnClickedButtonSixdivision();
            break;
        case kEightDivision:
            OnBnClickedButtonEightdivision();
            break;
        case kNineDivision:
            OnBnClickedButtonNinedivision();
            break;
        case kTenDivision:
            OnBnClickedButtonTendivision();
            break;
        case kThirteenDivision:
            OnBnClickedButtonThirteendivision();
            break;
        case kSixteenDivision:
            OnBnClickedButtonSixteendivision();
            break;
        case kFullScreen:
            EnterFullScreen();
            break;
        case kPlayback:
            OnPlayback();
            break;
        case kScan:
            OnScan();
            break;
        default:
            // Zoom and pan-tilt buttons have no case of their own; their id is passed on as the
            // control number. Clicks with another unknown id are dropped.
            if (id >= kZoomIn && id <= kPanTiltLast) {
                OnPtzControl(id);
            }
            break;
    }
}

void WardenscopeDlg::resetHoverImages(ImageButton* except) {
    // The button under the pointer is passed as the exception, so that it keeps its hover face
    // while the others lose theirs. Null resets them all, for moves over the bare surface and
    // after a menu or dialog.
    for (auto& [id, imageButton] : buttons_) {
        if (imageButton != except) {
            imageButton->ResetImage();
        }
    }
}

void WardenscopeDlg::appendEventLine(const QString& line) {
    auto* item = new QTreeWidgetItem(QStringList{line});
    // New lines go in at the top, so the last row is the oldest. takeTopLevelItem only takes the
    // row out of the list, and the delete frees it.
    eventList_->insertTopLevelItem(0, item);
    while (eventList_->topLevelItemCount() > kMaxEventRows) {
        delete eventList_->takeTopLevelItem(eventList_->topLevelItemCount() - 1);
    }
    scheduleStateReport();
}

void WardenscopeDlg::handleWindowMessage(int message, int target, int, const std::string& text) {
    switch (message) {
        case ws::core::kMessageEventLine:
            // A worker's line can arrive before createControls has made the list, and is dropped
            // then.
            if (eventList_) {
                appendEventLine(qs(text));
            }
            break;
        case ws::core::kMessageRepaint:
        case ws::core::kMessageTileRepaint:
            // The main window has a target number of its own. Other targets are taken as channels,
            // and one out of range ends here because tile() gives null for it.
            if (target == ws::core::kMainWindowTarget) {
                update();
            } else if (CViewerElement* t = tile(target)) {
                t->update();
                scheduleStateReport();
            }
            break;
        default:
            break;  // 0x510 has no effect
    }
}

void WardenscopeDlg::startChannels() {
    // The channels are started one after another, and the pauses in startChannel space out the
    // starts of the kinds that have one.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        startChannel(channel);
    }
}

void WardenscopeDlg::startChannel(int channel) {
    // Disconnected is the starting status, which a connection kind without a case below also
    // keeps. A channel with no configured camera changes to no signal and gets no thread.
    SetChannelStatus(channel, kStatusDisconnected);
    if (!ws::core::IsCameraConfigured(channel)) {
        DebugTraceFormat("No AfxBeginThread %d is connect false\r\n", channel);
        SetChannelStatus(channel, kStatusNoSignal);
        SetTileCaption(channel, StatusCaption(channel));
        ws::core::PostWindowMessage(ws::core::kMessageTileRepaint, channel);
        return;
    }
    switch (ws::core::ConnectionKind(channel)) {
        case 0:
            DebugTraceFormat("AfxBeginThread ConnectThreadProc %d\r\n", channel);
            SetTileCaption(channel, QStringLiteral("%1 ").arg(channel + 1) +
                                        qs(ws::core::Text("ViewerElement", "Message_Connecting")));
            // The reconnect state is enabled before the thread is started, so the thread cannot
            // run without it.
            session(channel)->EnableReconnectState();
            session(channel)->StartConnectThread();
            pause(400);
            break;
        case 1:
            channels_.control(channel)->ConnectQx();
            pause(700);
            break;
        case 3:
            tile(channel)->StartRelayThread();
            break;
        default:
            break;
    }
}

void WardenscopeDlg::stopChannelThreads(int channel) {
    // The tile ends its connection first, then the session waits for its threads, and the recorded
    // threads follow. Called from OnClose for each tile that exists.
    tile(channel)->OnDisconnect();
    if (ws::AvsObject* s = session(channel)) {
        s->StopThreads();  // waits at most the stop wait per thread
    }
    threadRecords_.stop(ThreadRole::ScheduleRecording, channel);
    threadRecords_.stop(ThreadRole::ManualRecording, channel);
    threadRecords_.stop(ThreadRole::MotionRecording, channel);
    // The model and the stream mode only settle which roles are stopped first; the loop at the end
    // goes through all roles. stop() is therefore also called for roles that were stopped above or
    // were not started for this channel.
    const int kind = ws::core::ModelKind(channel);
    const int mode = ws::core::StreamMode(channel);
    if (kind >= 7 && kind <= 10) {
        threadRecords_.stop(ThreadRole::JpegPullData, channel);
    }
    if (ws::core::IsHttpMjpegOnlyModel(channel) && mode == 0) {
        threadRecords_.stop(ThreadRole::HttpMjpeg, channel);
    } else if (ws::core::IsMpeg4Model(channel)) {
        threadRecords_.stop(ThreadRole::MotionRecording, channel);
        switch (mode) {
            case 1:
                for (ThreadRole role : {ThreadRole::AudioPlayback, ThreadRole::Mpeg4Decode,
                                        ThreadRole::AvData, ThreadRole::RtspData}) {
                    threadRecords_.stop(role, channel);
                }
                break;
            case 0:
                for (ThreadRole role :
                     {ThreadRole::HttpMjpeg, ThreadRole::AudioPlayback, ThreadRole::HttpGsmAudio}) {
                    threadRecords_.stop(role, channel);
                }
                break;
            case 2:
                for (ThreadRole role : {ThreadRole::AudioPlayback, ThreadRole::H264Decode,
                                        ThreadRole::AvData, ThreadRole::RtspData}) {
                    threadRecords_.stop(role, channel);
                }
                break;
            default:
                break;
        }
    }
    // Every thread still recorded is stopped too, so that none outlives the exit unasked.
    for (int role = 0; role < kThreadRoles; ++role) {
        threadRecords_.stop(static_cast<ThreadRole>(role), channel);
    }
}

void WardenscopeDlg::OnClose() {
    // Can be reached several times: from closeEvent, from a startup that ended early, and once
    // more after the event loop has returned. The flag is set before the work begins, so only the
    // first call does it.
    if (exitDone_) {
        return;
    }
    exitDone_ = true;
    displayFrame_.StopScan();
    // The request goes out first, so Ovrac can close by itself while the channels are being
    // stopped; EndOvrac further down deals with it after that.
    if (ovraLinkUp_) {
        ws::core::OvraLinkSendClose();
    }
    // Saved before the waits for the threads, so a camera that is slow to stop does not delay it.
    ws::core::SaveSettings();
    // The channels stop before the recorders, so the streams have been told to end when the open
    // recordings are finalised.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        if (tile(channel)) {
            stopChannelThreads(channel);
        }
    }
    if (recording_) {
        recording_->Stop();  // the open recordings are finalised
    }
    ws::core::EndOvrac();  // closed by the request above, or ended now
    hide();
    // Ends the application's event loop. The program does not quit when its last window closes, so
    // without this call it would go on running with a hidden window. It has no effect if the loop
    // is not running yet.
    QCoreApplication::exit(0);
}

void WardenscopeDlg::closeEvent(QCloseEvent* event) {
    OnClose();
    event->accept();
}

void WardenscopeDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            // Does nothing outside full screen, so Escape does not close the window either.
            LeaveFullScreen();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            break;  // Enter never closes the window
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    event->accept();
}

bool WardenscopeDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched != surface_) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The pointer and the window position are both remembered at the press, and each move
            // is computed from these two, so rounding cannot add up. Pressed at 500,300 with the
            // window at 100,100, a pointer at 520,310 moves the window to 120,110.
            dragStart_ = mouse->globalPosition().toPoint();
            dragWindowStart_ = pos();
        }
    } else if (event->type() == QEvent::MouseMove) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        resetHoverImages(nullptr);
        if (dragEnabled_ && !fullScreen_ && (mouse->buttons() & Qt::LeftButton)) {
            move(dragWindowStart_ + (mouse->globalPosition().toPoint() - dragStart_));
        }
    }
    // The event is only watched: the base class lets it go on to the surface.
    return QWidget::eventFilter(watched, event);
}

void WardenscopeDlg::scheduleStateReport() {
    // A QTimer may be started only on its own thread, so a call from a worker is dropped here, and
    // the refresh every 500 ms reports that change instead. Without a path there is no report at
    // all.
    if (!stateReportPath_.isEmpty() && QThread::currentThread() == thread()) {
        stateReportTimer_->start();
    }
}

// A plain-text picture of the window's state for tests that drive the real program.
void WardenscopeDlg::writeStateReport() const {
    // QSaveFile writes to a temporary file and puts it in place at commit, so a test that reads
    // the path finds the old report or the new one and not a half-written one.
    QSaveFile file(stateReportPath_);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return;
    }
    QString out;
    // Taken from the surface and not from the window, because in full screen the surface is
    // shifted inside it and the tile positions below are relative to the surface.
    const QPoint origin = surface_->mapToGlobal(QPoint(0, 0));
    out += QStringLiteral("window %1 %2 %3 %4\n")
               .arg(origin.x())
               .arg(origin.y())
               .arg(surface_->width())
               .arg(surface_->height());
    out += QStringLiteral("shown %1\n").arg(isVisible() ? 1 : 0);
    out += QStringLiteral("started %1\n").arg(startupDone_ ? 1 : 0);
    out += QStringLiteral("fullscreen %1\n").arg(fullScreen_ ? 1 : 0);
    out += QStringLiteral("layout %1\n").arg(layoutMode_);
    out += QStringLiteral("visible_tiles %1\n").arg(visibleTiles_);
    out += QStringLiteral("selected %1\n").arg(selectedChannel_);
    out += QStringLiteral("scan %1\n").arg(displayFrame_.running() ? 1 : 0);
    out += QStringLiteral("language %1\n").arg(languageEntry());
    QStringList names;
    // The pointers are tested in the conditions of this loop and of the event loop below, so a
    // report can also be written before createControls has made the widgets.
    for (int i = 0; languageBox_ && i < languageBox_->count(); ++i) {
        names << languageBox_->itemText(i);
    }
    out += QStringLiteral("languages %1 %2\n").arg(names.size()).arg(names.join('|'));
    out += QStringLiteral("threads_running %1\n").arg(threadRecords_.runningCount());
    // Connect threads are kept in two places, the thread records and the sessions' own workers,
    // and the figure is the sum of both.
    int connectThreads = threadRecords_.setCount(ThreadRole::Connect);
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const ws::AvsObject* s = session(channel);
        connectThreads += (s && s->WorkerRunning(ws::AvsObject::Role::Connect)) ? 1 : 0;
    }
    out += QStringLiteral("connect_threads %1\n").arg(connectThreads);
    out += QStringLiteral("events %1\n").arg(eventList_ ? eventList_->topLevelItemCount() : 0);
    // Only the newest 20 lines are given, which are the first rows because new lines go in at the
    // top.
    for (int row = 0; eventList_ && row < std::min(eventList_->topLevelItemCount(), 20); ++row) {
        out += QStringLiteral("event %1\n").arg(eventList_->topLevelItem(row)->text(0));
    }
    out += QStringLiteral("ovrac_link %1\n").arg(ovraLinkUp_ ? 1 : 0);
    const ImageButton* start = button(kStartRecord);
    const ImageButton* stop = button(kStopRecord);
    out += QStringLiteral("record_buttons %1 %2 %3\n")
               .arg(start && start->isVisibleTo(surface_) ? 1 : 0)
               .arg(stop && stop->isVisibleTo(surface_) ? 1 : 0)
               .arg(manualRecording_ ? 1 : 0);
    out += QStringLiteral("sound_available %1\n").arg(soundAvailable_ ? 1 : 0);
    if (recording_) {
        out += QStringLiteral("space_watcher %1 %2\n")
                   .arg(recording_->SpaceWatcherRunning() ? 1 : 0)
                   .arg(recording_->SpaceWatcherPasses());
        out += QStringLiteral("recording_allowed %1\n").arg(recording_->RecordingAllowed() ? 1 : 0);
        const std::optional<std::string> folder = recording_->Space().GetRecordPath();
        out += QStringLiteral("record_path %1\n").arg(qs(folder.value_or("-")));
        int manualThreads = 0;
        for (int channel = 0; channel < kChannelCount; ++channel) {
            manualThreads += recording_->Hub().manualThreadRunning(channel) ? 1 : 0;
        }
        out += QStringLiteral("manual_threads %1\n").arg(manualThreads);
    }
    QStringList pictures;
    QStringList painted;
    QStringList pictureSizes;
    for (const CViewerElement* t : tiles_) {
        // A missing tile still adds a 0, so the nth figure belongs to channel n in each of the
        // three lists.
        pictures << QString::number(t ? t->PicturesShown() : 0);
        painted << QString::number(t ? t->PicturesPainted() : 0);
        const QSize size = t ? t->ShownPictureSize() : QSize(0, 0);
        pictureSizes << QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    }
    out += QStringLiteral("pictures %1\n").arg(pictures.join(' '));
    out += QStringLiteral("painted %1\n").arg(painted.join(' '));
    out += QStringLiteral("picture_sizes %1\n").arg(pictureSizes.join(' '));
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const CViewerElement* t = tiles_[static_cast<size_t>(channel)];
        if (!t) {
            continue;
        }
        const QRect g = t->geometry();
        // Right and bottom are left plus width and top plus height, because QRect's own right() is
        // one less: left 60 and width 320 give 380, while right() gives 379. The caption comes
        // last since it can contain spaces.
        out += QStringLiteral("tile %1 %2 %3 %4 %5 %6 %7 %8\n")
                   .arg(channel)
                   .arg(t->isVisibleTo(surface_) ? 1 : 0)
                   .arg(g.left())
                   .arg(g.top())
                   .arg(g.left() + g.width())
                   .arg(g.top() + g.height())
                   .arg(ChannelStatus(channel))
                   .arg(tileCaption(channel));
    }
    file.write(out.toUtf8());
    // Without the commit the temporary file would be thrown away and the earlier report would
    // stay.
    file.commit();
}
