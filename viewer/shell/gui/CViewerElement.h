#pragma once

#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <string>

#include "viewer/core/WindowMessages.h"
#include "viewer/shell/ChannelControl.h"
#include "viewer/shell/TilePictureOutput.h"
#include "viewer/shell/TileServices.h"
#include "viewer/shell/gui/ChannelRenderer.h"
#include "viewer/shell/gui/PictureConverter.h"
#include "viewer/shell/gui/TileFrameBuffer.h"
#include "viewer/shell/gui/TilePaintBeat.h"

// Repaint messages a tile receives (0x500, 0x520), as posted event types.
inline constexpr QEvent::Type kRepaintWindowEvent =
    static_cast<QEvent::Type>(QEvent::User + ws::core::kMessageRepaint);
inline constexpr QEvent::Type kRepaintTileEvent =
    static_cast<QEvent::Type>(QEvent::User + ws::core::kMessageTileRepaint);

// One channel's tile in the main window.
//
// Use from the main window (user-interface thread):
//   CViewerElement* tile = new CViewerElement(channel, this);
//   tile->SetServices(&services);           // texts, message boxes, recording folders
//   tile->SetChannelControl(&control);      // the channel's connection threads
//   tile->InitRenderer();                   // GDI form (DirectDraw form when asked)
//   tile->MoveTile(l, t, r, b);             // per layout
//   connect the signals below (selection, single view, configure, repaint of the window)
//   SetFullScreen(bool) whenever full-screen mode changes.
// Use from stream and decoder threads: the ws::TilePictureOutput operations
// (DrawJpegPicture[Gdi], DrawPicture[Gdi], SaveSnapshot, SetCaptionFromWorker,
// PostRepaint). OnConnect, OnDisconnect, OnReset and ResetConnectInfo may be called on
// any thread. The tile must outlive every thread that draws into it.
class CViewerElement : public QWidget, public ws::TilePictureOutput {
    Q_OBJECT
  public:
    // Largest picture edge the tile takes from a decoder.
    static constexpr int kMaxPictureEdge = 4096;

    explicit CViewerElement(int channel, QWidget* parent = nullptr);
    ~CViewerElement() override;

    int channel() const { return m_CameraID; }

    // --- set-up (user-interface thread) ---
    void SetServices(ws::TileServices* services) { services_ = services; }
    void SetChannelControl(ws::ChannelControl* control) { control_ = control; }
    int InitRenderer(int windowsMajorVersion = ws::ChannelRenderer::kReportedWindowsMajorVersion);
    void SetCameraIndex(int channel);
    void SetRect(int left, int top, int right, int bottom);
    void MoveTile(int left, int top, int right, int bottom);
    void SetCaption(const QString& text);
    QString Caption() const;
    QRect TileRect() const { return QRect(m_Left, m_Top, m_Width, m_Height); }
    void SetSelected(bool selected);
    bool IsSelected() const { return selected_.load(); }
    bool selected() const { return IsSelected(); }
    void SetFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }

    // --- channel operations (menu commands; also called by other threads) ---
    void OnConnect();
    void OnDisconnect();
    void OnReset();
    void ResetConnectInfo();
    void StartRelayThread();
    void OnStartRecord();
    void OnStopRecord();
    void OnConfigureCamera();

    // Pan/tilt command for the relay thread: stored only when none is pending.
    bool QueueRelayCommand(const std::string& command);
    // Relay thread: takes the pending command (empty when none).
    std::string TakeRelayCommand();
    int RelayChannel() const { return relayChannel_.load(); }

    // --- ws::TilePictureOutput (drawing thread) ---
    bool UsesDirectDraw() const override { return renderer_.DirectDrawReady(); }
    ws::DrawResult DrawJpegPicture(int width, int height, int pixelFormat,
                                   const ws::PicturePlanes& picture, int channel,
                                   int motion) override;
    ws::DrawResult DrawJpegPictureGdi(int width, int height, int pixelFormat,
                                      const ws::PicturePlanes& picture, int channel,
                                      int motion) override;
    ws::DrawResult DrawPicture(int channel, int width, int height, int pixelFormat,
                               const ws::PicturePlanes& picture, int motion) override;
    ws::DrawResult DrawPictureGdi(int channel, int width, int height, int pixelFormat,
                                  const ws::PicturePlanes& picture, int motion) override;
    int SaveSnapshot(const uint8_t* jpeg, std::size_t length) override;
    void SetCaptionFromWorker(const std::string& text) override;
    void PostRepaint() override;

    // The picture shown now, and its size (tests).
    QImage ShownPicture() const { return frame_.Published(); }
    QSize ShownPictureSize() const { return frame_.PublishedSize(); }
    // Pictures drawn into the tile so far.
    unsigned PicturesShown() const { return frame_.PublishedCount(); }
    // Drawn pictures that reached the screen.
    unsigned PicturesPainted() const { return frame_.PaintedCount(); }
    // The size a picture is converted to: the tile's, or the picture's own before the tile
    // has one.
    QSize ShownSize(int pictureWidth, int pictureHeight) const;
    // Conversions the tile set up so far (a new picture size or tile size sets one up).
    int ConversionsSetUp() const { return converter_.ContextsMade(); }
    ws::ChannelRenderer& Renderer() { return renderer_; }
    // The last snapshot file written by this tile.
    std::string LastSnapshotPath() const;

  signals:
    // This tile was selected (pan/tilt buttons follow the channel).
    void TileSelected(int channel);
    // Zoom buttons on or off after a click.
    void ZoomButtonsEnabled(bool enabled);
    // Double-click: single view of the channel, then full screen.
    void SingleViewRequested(int channel);
    void ConfigureCameraRequested(int channel);
    // The main window should repaint (0x500 to the window).
    void MainWindowRepaintRequested();
    // A direct connect while manual recording is switched on: start recording again.
    void ManualRecordRestartRequested(int channel);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void OnLButtonDown(const QPoint& at);
    void OnLButtonUp();
    void SelectThisTile();
    void ConnectDirect();
    void ConnectQx();
    void RunCommand(int command);
    void SetStatusCaption(const char* key);
    void Trace(const std::string& text);
    std::string Text(const char* section, const char* key) const;

    bool PictureFits(int width, int height) const;
    ws::OverlayFlags Flags(int motion) const;
    ws::DrawResult DrawGdi(int width, int height, int pixelFormat, const ws::PicturePlanes& picture,
                           int motion, bool decoded);
    ws::DrawResult DrawSurface(int width, int height, int pixelFormat,
                               const ws::PicturePlanes& picture, int motion, bool decoded);
    void PostTileEvent(QEvent::Type type);
    void UpdateScreenRect();
    void UpdateShownSize(QSize size);
    void SaveSnapshotOf(const QImage& picture, int width, int height);
    void SaveSnapshotOf(const ws::PicturePlanes& picture, int width, int height, int pixelFormat);

    int m_CameraID;
    std::atomic<bool> selected_{false};
    int m_Left = 0;
    int m_Top = 0;
    int m_Right = 0;
    int m_Bottom = 0;
    int m_Width = 0;
    int m_Height = 0;
    mutable std::mutex captionLock_;
    QString caption_;

    ws::TileServices* services_ = nullptr;
    ws::ChannelControl* control_ = nullptr;
    bool fullScreen_ = false;

    // Picture output: used by the channel's one drawing thread.
    ws::ChannelRenderer renderer_;
    ws::PictureConverter converter_;
    ws::TileFrameBuffer frame_;
    std::atomic<uint32_t> shownSize_{0};  // width << 16 | height; 0 until the tile has a size
    mutable std::mutex screenRectLock_;
    QRect screenRect_;
    std::atomic<bool> repaintPending_{false};
    QPointer<ws::gui::TilePaintBeat> paintBeat_;  // of the window the tile is in
    mutable std::mutex snapshotLock_;
    std::string lastSnapshot_;

    // Relay fields.
    std::atomic<int> relayChannel_{-1};
    std::mutex relayLock_;
    std::string relayCommand_;
};
