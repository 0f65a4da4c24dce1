/*
 * Shows one camera channel as a tile and carries out the user's commands on it. The Draw functions
 * convert a picture, have the renderer present it, publish it in frame_ and post an event; event()
 * turns that into a paint on the GUI thread, and paintEvent shows the published picture or the
 * caption on black. What the drawing and GUI threads share is atomic or behind a small lock of its
 * own. Mouse and menu actions go to control_, and while that is null the channel operations do
 * nothing.
 */
#include "viewer/shell/gui/CViewerElement.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "viewer/shell/TileMenu.h"
#include "viewer/shell/gui/Snapshot.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Used until the main window hands the tile its services: no texts, no folders.
class DefaultTileServices : public ws::TileServices {
  public:
    std::string Text(const std::string&, const std::string&) const override {
        return "No Value Found";
    }
    void ShowMessage(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    std::optional<std::string> RecordPath() const override { return std::nullopt; }
    bool ChannelScanRunning() const override { return false; }
    void Trace(const std::string&) override {}
};

// Made on first use and shared by the tiles that have no services yet, so callers need no null
// check.
ws::TileServices& Fallback() {
    static DefaultTileServices services;
    return services;
}

// A tile's picture was published (posted by its drawing thread).
const QEvent::Type kPicturePublishedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

CViewerElement::CViewerElement(int channel, QWidget* parent)
    : QWidget(parent), m_CameraID(channel), renderer_(channel) {
    // Qt no longer clears the tile before a paint, which avoids flicker but obliges paintEvent to
    // cover the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

CViewerElement::~CViewerElement() = default;

int CViewerElement::InitRenderer(int windowsMajorVersion) {
    const int result = renderer_.Init(this, windowsMajorVersion);
    // Done whatever Init returned, so that DrawSurface has a screen position before the first move
    // or resize event.
    UpdateScreenRect();
    return result;
}

std::string CViewerElement::Text(const char* section, const char* key) const {
    const ws::TileServices& services = services_ != nullptr ? *services_ : Fallback();
    return services.Text(section, key);
}

void CViewerElement::Trace(const std::string& text) {
    (services_ != nullptr ? *services_ : Fallback()).Trace(text);
}

// ---------------------------------------------------------------- geometry and caption

void CViewerElement::SetCameraIndex(int channel) {
    m_CameraID = channel;
}

// Right and bottom are exclusive: the width is right - left, with no one added. Swapped edges are
// put in order first, so 300 to 100 becomes left 100, right 300, width 200, and the size is never
// negative.
void CViewerElement::SetRect(int left, int top, int right, int bottom) {
    if (right < left) {
        std::swap(left, right);
    }
    if (bottom < top) {
        std::swap(top, bottom);
    }
    m_Left = left;
    m_Top = top;
    m_Right = right;
    m_Bottom = bottom;
    m_Width = right - left;
    m_Height = bottom - top;
}

void CViewerElement::MoveTile(int left, int top, int right, int bottom) {
    SetRect(left, top, right, bottom);
    // Stored before setGeometry, so that the drawing thread can already make its next picture at
    // the new size without waiting for the resize event.
    UpdateShownSize(QSize(m_Width, m_Height));
    setGeometry(m_Left, m_Top, m_Width, m_Height);
    show();
    update();
}

// For the GUI thread, as update() must not be called from another one; SetCaptionFromWorker is the
// counterpart.
void CViewerElement::SetCaption(const QString& text) {
    {
        std::lock_guard<std::mutex> guard(captionLock_);
        caption_ = text;
    }
    // paintEvent leaves the caption out while a picture covers the whole tile, so the last picture
    // has to go for the text to be seen.
    frame_.Hide();
    update();
}

QString CViewerElement::Caption() const {
    std::lock_guard<std::mutex> guard(captionLock_);
    return caption_;
}

void CViewerElement::SetCaptionFromWorker(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(captionLock_);
        caption_ = QString::fromStdString(text);
    }
    frame_.Hide();
    // Another thread may post an event but not call update(), so the repaint takes this way round.
    PostTileEvent(kRepaintTileEvent);
}

// Callable from either kind of thread: it compares the current thread with the tile's own and
// picks the matching setter. Channels count from 0 but are shown from 1, so channel 3 gives a
// caption starting with "4 ".
void CViewerElement::SetStatusCaption(const char* key) {
    const std::string text = std::to_string(m_CameraID + 1) + " " + Text("ViewerElement", key);
    if (QThread::currentThread() == thread()) {
        SetCaption(QString::fromStdString(text));
    } else {
        SetCaptionFromWorker(text);
    }
}

void CViewerElement::PostRepaint() {
    PostTileEvent(kRepaintWindowEvent);
}

// exchange() returns the former value, so only the request that turns the flag from false to true
// posts an event. A request dropped here may be of another type than the pending one; that does no
// harm, as event() asks for a paint for each of them. postEvent takes ownership of the event.
void CViewerElement::PostTileEvent(QEvent::Type type) {
    // Repaint requests coalesce: one pending event stands for all.
    if (!repaintPending_.exchange(true)) {
        QCoreApplication::postEvent(this, new QEvent(type));
    }
}

bool CViewerElement::event(QEvent* e) {
    if (e->type() == kRepaintWindowEvent || e->type() == kRepaintTileEvent) {
        // Cleared before the repaint is asked for, so that a request arriving from now on posts an
        // event of its own.
        repaintPending_ = false;
        update();
        return true;
    }
    if (e->type() == kPicturePublishedEvent) {
        repaintPending_ = false;
        // The beat belongs to the parent, so it is looked up again when it is gone or when the
        // tile has moved to another parent.
        if (paintBeat_.isNull() || paintBeat_->parent() != parentWidget()) {
            paintBeat_ = ws::gui::TilePaintBeat::Of(parentWidget());
        }
        if (!paintBeat_.isNull()) {
            paintBeat_->Add(this);
        } else {
            // Without a beat the tile schedules its own paint, so the picture still appears.
            update();
        }
        return true;
    }
    return QWidget::event(e);
}

void CViewerElement::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A picture over the whole tile hides the black tile and its caption.
    if (!frame_.PaintTo(painter, rect(), ws::TileFrameBuffer::Cover::Whole)) {
        painter.fillRect(rect(), Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(QRect(10, 10, width() - 10, height() - 10), Qt::AlignLeft | Qt::AlignTop,
                         Caption());
        // Drawn last, so that a picture over part of the tile lies on top of the black and the
        // caption. The result can be ignored because the tile is already filled.
        frame_.PaintTo(painter, rect(), ws::TileFrameBuffer::Cover::Part);
    }
}

void CViewerElement::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    UpdateScreenRect();
}

void CViewerElement::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    UpdateShownSize(size());
    UpdateScreenRect();
}

// Packs both edges into one atomic value, so the drawing thread cannot read a new width with an
// old height. 640 by 480 becomes 0x028001E0. The clamp keeps each edge within its 16 bits; a
// negative length becomes 0.
void CViewerElement::UpdateShownSize(QSize size) {
    const auto edge = [](int length) {
        return static_cast<uint32_t>(std::clamp(length, 0, 0xFFFF));
    };
    shownSize_.store(edge(size.width()) << 16 | edge(size.height()));
}

QSize CViewerElement::ShownSize(int pictureWidth, int pictureHeight) const {
    const uint32_t packed = shownSize_.load();
    const int width = static_cast<int>(packed >> 16);
    const int height = static_cast<int>(packed & 0xFFFF);
    // Until the tile has a real size, with either edge 0, the picture's own size is used, so that
    // a buffer can still be made.
    return width > 0 && height > 0 ? QSize(width, height) : QSize(pictureWidth, pictureHeight);
}

// Widget geometry may be read on the GUI thread only, so the position is worked out here and kept
// under a lock for DrawSurface.
void CViewerElement::UpdateScreenRect() {
    const QRect onScreen(mapToGlobal(QPoint(0, 0)), size());
    std::lock_guard<std::mutex> guard(screenRectLock_);
    screenRect_ = onScreen;
}

// ---------------------------------------------------------------- selection and mouse

void CViewerElement::SetSelected(bool selected) {
    selected_ = selected;
    update();
}

// Deselects the sibling tiles first, so that one tile at most stays selected under a parent. Only
// direct children are searched; tiles nested deeper are not touched.
void CViewerElement::SelectThisTile() {
    if (QWidget* owner = parentWidget()) {
        for (CViewerElement* tile :
             owner->findChildren<CViewerElement*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (tile != this) {
                tile->SetSelected(false);
            }
        }
    }
    SetSelected(true);
    emit TileSelected(m_CameraID);
}

void CViewerElement::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        OnLButtonDown(e->position().toPoint());
    }
}

void CViewerElement::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        OnLButtonUp();
    } else if (e->button() == Qt::RightButton) {
        // The right button selects on release, the left one already on press, in OnLButtonDown.
        SelectThisTile();
    }
}

void CViewerElement::mouseMoveEvent(QMouseEvent* e) {
    e->accept();  // consumed, no effect
}

// Qt sends this in place of the second press, so a double click runs OnLButtonDown once, for its
// first press, while OnLButtonUp runs after both.
void CViewerElement::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        return;
    }
    SelectThisTile();
    emit SingleViewRequested(m_CameraID);
}

void CViewerElement::OnLButtonDown(const QPoint& at) {
    // Comes before the selection, so a suppressed click leaves the selected tile as it was.
    if (control_ != nullptr && control_->ClickSuppressed()) {
        Trace("g_MainWindow->ConnectThread[m_CameraID]->m_hThread still running.\r\n");
        return;
    }
    SelectThisTile();
    if (control_ == nullptr) {
        return;
    }
    // Judged by where the click lies within the tile's current size. An empty direction means that
    // the click moves nothing.
    const std::string direction = ws::PanDirection(at.x(), at.y(), width(), height());
    if (control_->Kind() == ws::kKindRelay) {
        if (control_->Status() >= ws::kStatusConnected && !direction.empty()) {
            // A relay command is left for another thread to fetch with TakeRelayCommand; the other
            // kinds send theirs directly below. The relay branch returns without touching the zoom
            // buttons.
            QueueRelayCommand(direction);
        }
        return;
    }
    if (control_->Status() >= ws::kStatusConnected && control_->SupportsPanTilt() &&
        !direction.empty()) {
        control_->SendPanTilt("move=" + direction + "&ptspeed=18");
    }
    // Sent even when nothing was moved or the camera is not connected, so that the buttons follow
    // the tile just selected.
    emit ZoomButtonsEnabled(control_->SupportsZoom());
}

// Looks for the first selected sibling and, if that is another tile with a camera address
// configured, swaps the places of the two. Nothing is swapped in full screen.
void CViewerElement::OnLButtonUp() {
    if (fullScreen_ || parentWidget() == nullptr) {
        return;
    }
    for (CViewerElement* tile :
         parentWidget()->findChildren<CViewerElement*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!tile->IsSelected()) {
            continue;
        }
        if (tile != this && tile->control_ != nullptr &&
            tile->control_->CameraAddressConfigured()) {
            // Both places are read before either tile moves; otherwise the second tile would be
            // sent to where the first has just gone.
            const QRect selectedRect = tile->TileRect();
            const QRect mine = TileRect();
            // Uses left + width because QRect::right() is one less: a tile at 100 with width 200
            // has right() 299, while MoveTile expects 300.
            tile->MoveTile(mine.left(), mine.top(), mine.left() + mine.width(),
                           mine.top() + mine.height());
            MoveTile(selectedRect.left(), selectedRect.top(),
                     selectedRect.left() + selectedRect.width(),
                     selectedRect.top() + selectedRect.height());
        }
        break;  // the first selected tile only
    }
}

// Holds one command at a time. While one is waiting, a further one is refused with false and not
// queued; OnLButtonDown ignores that, so quick extra clicks are dropped.
bool CViewerElement::QueueRelayCommand(const std::string& command) {
    std::lock_guard<std::mutex> guard(relayLock_);
    if (!relayCommand_.empty()) {
        return false;
    }
    relayCommand_ = command;
    return true;
}

std::string CViewerElement::TakeRelayCommand() {
    std::lock_guard<std::mutex> guard(relayLock_);
    // Reads and empties the slot under one lock, so a command is handed out once. An empty string
    // means that none was waiting.
    return std::exchange(relayCommand_, std::string());
}

// ---------------------------------------------------------------- context menu

void CViewerElement::contextMenuEvent(QContextMenuEvent* e) {
    // A tile without a control still asks for a menu, with a default state; BuildTileMenu decides
    // whether there is one.
    const ws::TileMenuState state =
        control_ != nullptr ? control_->MenuState() : ws::TileMenuState{};
    if (control_ != nullptr && state.kind == ws::kKindDirect &&
        state.status != ws::kStatusConnected && state.status != ws::kStatusRecording) {
        Trace("not QX_iEnable,In CViewerElement::OnContextMenu\n");
    }
    const auto items = ws::BuildTileMenu(state);
    if (!items) {
        return;
    }
    QMenu menu(this);
    for (const ws::TileMenuItem& item : *items) {
        if (item.textKey == nullptr) {
            menu.addSeparator();
            continue;
        }
        QAction* action =
            menu.addAction(QString::fromStdString(Text("ViewerElementMenu", item.textKey)));
        // The command number travels with the action, so the choice does not depend on the item's
        // text or position.
        action->setData(item.command);
    }
    // The menu is centred on a point 65 pixels right of the click. With a click at x 500 and a
    // menu 130 wide, its left edge is at 565 - 65 = 500.
    const QPoint at = e->globalPos() + QPoint(65, 0);
    const QPoint centred(at.x() - menu.sizeHint().width() / 2, at.y());
    // exec() waits for the choice and returns null when the menu is dismissed.
    if (QAction* chosen = menu.exec(centred)) {
        RunCommand(chosen->data().toInt());
    }
}

void CViewerElement::RunCommand(int command) {
    switch (command) {
        case ws::kCommandConfigureCamera:
            OnConfigureCamera();
            break;
        case ws::kCommandConnect:
            OnConnect();
            break;
        case ws::kCommandDisconnect:
            OnDisconnect();
            break;
        case ws::kCommandReset:
            OnReset();
            break;
        case ws::kCommandStartRecord:
            OnStartRecord();
            break;
        case ws::kCommandStopRecord:
            OnStopRecord();
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------- channel operations

void CViewerElement::OnConfigureCamera() {
    emit ConfigureCameraRequested(m_CameraID);
}

void CViewerElement::OnConnect() {
    if (control_ == nullptr) {
        return;
    }
    // An existing connection is ended first, so that the channel is stopped and its relay state
    // cleared before the new one starts.
    OnDisconnect();
    switch (control_->Kind()) {
        case ws::kKindDirect:
            ConnectDirect();
            break;
        case ws::kKindQx:
            ConnectQx();
            break;
        case ws::kKindRelay:
            StartRelayThread();
            break;
        // An unknown kind has nothing to connect to, so the channel is left dropped and marked
        // disconnected.
        default:
            control_->DropConnection();
            control_->SetStatus(ws::kStatusDisconnected);
            break;
    }
}

void CViewerElement::ConnectDirect() {
    Trace("OnConnect first condition\n");
    control_->SetStatus(ws::kStatusDisconnected);
    // Written before the connection is started, so that it cannot replace a caption set in the
    // course of connecting.
    SetStatusCaption("Message_Connecting");
    control_->ConnectDirect();
    emit ManualRecordRestartRequested(m_CameraID);
}

void CViewerElement::ConnectQx() {
    Trace("OnConnect second condition\n");
    control_->SetStatus(ws::kStatusDisconnected);
    control_->ConnectQx();
}

void CViewerElement::StartRelayThread() {
    if (control_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(relayLock_);
        // A command left over from the previous connection must not be sent on the new one.
        relayCommand_.clear();
    }
    // Set before the thread starts, so that the thread finds its channel from the beginning.
    // OnDisconnect puts it back to -1.
    relayChannel_ = m_CameraID;
    control_->StartRelayThread();
}

// Stops the channel, resets its state and waits for its thread, in that order. The relay channel
// and command are cleared after the wait, when that thread should no longer be using them.
void CViewerElement::OnDisconnect() {
    if (control_ == nullptr) {
        return;
    }
    const bool reconnectNow = control_->StopChannel();
    ResetConnectInfo();
    control_->WaitThreadEnd();
    relayChannel_ = -1;
    {
        std::lock_guard<std::mutex> guard(relayLock_);
        relayCommand_.clear();
    }
    // TakeReconnectNeeded is not asked when StopChannel already wants a reconnection or the kind
    // is direct. OnConnect calls this method again, so the two recurse until no reconnection is
    // asked for.
    if (reconnectNow || (control_->Kind() != ws::kKindDirect && control_->TakeReconnectNeeded())) {
        OnConnect();
    }
}

// The status is disconnected while the details are reset and the caption written, and ends as no
// signal, which is what later readers find.
void CViewerElement::ResetConnectInfo() {
    if (control_ == nullptr) {
        return;
    }
    control_->SetStatus(ws::kStatusDisconnected);
    control_->ResetConnectInfo();
    SetStatusCaption("Message_Disconnected");
    emit MainWindowRepaintRequested();
    control_->SetStatus(ws::kStatusNoSignal);
}

void CViewerElement::OnReset() {
    if (control_ == nullptr) {
        return;
    }
    // The connection is ended before the settings are reset, so that the channel is not running on
    // them meanwhile.
    OnDisconnect();
    control_->ResetCameraSettings();
    control_->SetStatus(ws::kStatusNoSignal);
    SetStatusCaption("Message_NoSignal");
    PostTileEvent(kRepaintTileEvent);
}

void CViewerElement::OnStartRecord() {
    if (control_ != nullptr) {
        control_->StartManualRecord();
    }
}

void CViewerElement::OnStopRecord() {
    if (control_ != nullptr) {
        control_->StopManualRecord();
    }
}

// ---------------------------------------------------------------- picture output

bool CViewerElement::PictureFits(int width, int height) const {
    // Turns away zero, negative and oversized edges before a buffer is sized from them.
    return width > 0 && height > 0 && width <= kMaxPictureEdge && height <= kMaxPictureEdge;
}

// Gathered anew for each picture, so that a change of selection, recording or clock shows with the
// next one. Without a control or services the flags concerned keep their defaults.
ws::OverlayFlags CViewerElement::Flags(int motion) const {
    ws::OverlayFlags flags;
    flags.channel = m_CameraID;
    flags.motion = motion != 0;
    flags.selected = selected_.load();
    if (control_ != nullptr) {
        flags.recording = control_->AnyRecorderRecording();
        flags.clock = control_->ShowsClock();
    }
    if (services_ != nullptr) {
        flags.channelLabel = services_->ChannelScanRunning();
    }
    return flags;
}

void CViewerElement::SaveSnapshotOf(const QImage& picture, int width, int height) {
    ws::SnapshotTarget target;
    target.channel = m_CameraID;
    target.cameraName = control_ != nullptr ? control_->CameraName() : std::string();
    std::string saved;
    ws::SaveSnapshotPicture(picture, width, height, target,
                            services_ != nullptr ? *services_ : Fallback(), &saved);
    // An empty path means that nothing was saved; the path of the last successful snapshot then
    // stays.
    if (!saved.empty()) {
        std::lock_guard<std::mutex> guard(snapshotLock_);
        lastSnapshot_ = saved;
    }
}

// Snapshots keep the camera's full picture, whatever size the tile shows it at.
void CViewerElement::SaveSnapshotOf(const ws::PicturePlanes& picture, int width, int height,
                                    int pixelFormat) {
    QImage full(width, height, QImage::Format_RGB32);
    // A converter of its own makes this single full-size pass and leaves converter_ to the tile's
    // pictures.
    ws::PictureConverter converter;
    // QImage is null when its memory could not be had, so that is tested before bits() is used. On
    // failure no snapshot is written.
    if (full.isNull() || !converter.Convert(picture, width, height, pixelFormat, full.bits(),
                                            static_cast<int>(full.bytesPerLine()))) {
        return;
    }
    SaveSnapshotOf(full, width, height);
}

std::string CViewerElement::LastSnapshotPath() const {
    std::lock_guard<std::mutex> guard(snapshotLock_);
    return lastSnapshot_;
}

// Returns the result of SaveSnapshotBytes unchanged, and keeps the path only if there is one.
int CViewerElement::SaveSnapshot(const uint8_t* jpeg, std::size_t length) {
    ws::SnapshotTarget target;
    target.channel = m_CameraID;
    target.cameraName = control_ != nullptr ? control_->CameraName() : std::string();
    std::string saved;
    const int result = ws::SaveSnapshotBytes(
        jpeg, length, target, services_ != nullptr ? *services_ : Fallback(), &saved);
    if (!saved.empty()) {
        std::lock_guard<std::mutex> guard(snapshotLock_);
        lastSnapshot_ = saved;
    }
    return result;
}

// Converts straight to the tile's size: a 1920 by 1080 picture in a 480 by 270 tile is written at
// 480 by 270, with no full-size copy in between. A dropped picture is not published, so it posts
// no repaint.
ws::DrawResult CViewerElement::DrawGdi(int width, int height, int pixelFormat,
                                       const ws::PicturePlanes& picture, int motion, bool decoded) {
    if (!PictureFits(width, height)) {
        return ws::DrawResult::Dropped;
    }
    // One conversion from the decoder's planes to the tile's size, into the buffer shown.
    const QSize shown = ShownSize(width, height);
    QImage& back = frame_.Back(shown.width(), shown.height());
    if (back.isNull() ||
        !converter_.Convert(picture, width, height, pixelFormat, back.bits(),
                            static_cast<int>(back.bytesPerLine()), shown.width(), shown.height())) {
        return ws::DrawResult::Dropped;
    }
    // Asked last, after the conversion has succeeded, so that a request is not used up on a
    // picture that is dropped. Pictures from the JPEG path come with `decoded` false and leave the
    // request waiting.
    if (decoded && control_ != nullptr && control_->TakeSnapshotRequest()) {
        // The buffer holds the full picture only when the tile is exactly its size; otherwise the
        // planes are converted once more. Both happen before PresentGdi gets the buffer and the
        // overlay flags.
        if (shown == QSize(width, height)) {
            SaveSnapshotOf(back, width, height);
        } else {
            SaveSnapshotOf(picture, width, height, pixelFormat);
        }
    }
    renderer_.PresentGdi(back, width, height, Flags(motion));
    // Published when the picture is complete, and before the event is posted, so that the paint it
    // causes finds this picture.
    frame_.Publish(back.rect());
    PostTileEvent(kPicturePublishedEvent);
    return ws::DrawResult::Drawn;
}

ws::DrawResult CViewerElement::DrawJpegPictureGdi(int width, int height, int pixelFormat,
                                                  const ws::PicturePlanes& picture, int /*channel*/,
                                                  int motion) {
    if (!ws::PictureConverter::IsJpegFormat(pixelFormat)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "jpeg_pixfmt != PIX_FMT_YUVJ420P && PIX_FMT_YUVJ422P, JPEG image format "
                      "is %d\r\n",
                      pixelFormat);
        Trace(text);
        return ws::DrawResult::Dropped;
    }
    if (picture.lineSize[0] < width) {
        return ws::DrawResult::ReopenDecoder;  // a line size that cannot hold the picture
    }
    // Passes `decoded` as false, so a picture from here does not answer a snapshot request.
    return DrawGdi(width, height, pixelFormat, picture, motion, false);
}

ws::DrawResult CViewerElement::DrawPictureGdi(int /*channel*/, int width, int height,
                                              int pixelFormat, const ws::PicturePlanes& picture,
                                              int motion) {
    if (!ws::PictureConverter::IsDecodedFormat(pixelFormat)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "jpeg_pixfmt != PIX_FMT_YUVJ420P , JPEG image format is %d\r\n", pixelFormat);
        Trace(text);
        return ws::DrawResult::Dropped;
    }
    return DrawGdi(width, height, pixelFormat, picture, motion, true);
}

// Unlike DrawGdi, converts at the camera's size into the surface chosen by width, and leaves it to
// the renderer to place the picture within the tile's screen rectangle.
ws::DrawResult CViewerElement::DrawSurface(int width, int height, int pixelFormat,
                                           const ws::PicturePlanes& picture, int motion,
                                           bool decoded) {
    QImage* surface = renderer_.Surfaces().Select(width);
    if (surface == nullptr) {
        Trace("DirectX: DDERR_OUTOFMEMORY");
        return ws::DrawResult::Dropped;
    }
    if (height <= 0 || height > surface->height()) {
        return ws::DrawResult::Dropped;  // taller than the surface of its width
    }
    if (!converter_.Convert(picture, width, height, pixelFormat, surface->bits(),
                            static_cast<int>(surface->bytesPerLine()))) {
        return ws::DrawResult::Dropped;
    }
    if (decoded && control_ != nullptr && control_->TakeSnapshotRequest()) {
        // The surface may be taller than the picture, so the picture's own size goes along to say
        // which part counts.
        SaveSnapshotOf(*surface, width, height);
    }
    // Copied under the lock, which is then released, so that the GUI thread does not wait through
    // the presentation when the tile moves.
    QRect onScreen;
    {
        std::lock_guard<std::mutex> guard(screenRectLock_);
        onScreen = screenRect_;
    }
    // Filled in by the renderer and published with the picture, to tell which part of the buffer
    // it occupies.
    QRect destination;
    QImage& primary = frame_.Back();
    const bool shown =
        decoded
            ? renderer_.PresentDecoded(width, height, Flags(motion), onScreen, primary, destination)
            : renderer_.Present(width, height, Flags(motion), onScreen, primary, destination);
    if (!shown) {
        return ws::DrawResult::Dropped;
    }
    frame_.Publish(primary.rect(), destination);
    PostTileEvent(kPicturePublishedEvent);
    return ws::DrawResult::Drawn;
}

ws::DrawResult CViewerElement::DrawJpegPicture(int width, int height, int pixelFormat,
                                               const ws::PicturePlanes& picture, int /*channel*/,
                                               int motion) {
    // A negative index means that no surface has this width. It is checked first and told to the
    // user as a message, while a wrong pixel format is merely traced.
    if (ws::CameraSurfaces::IndexOfWidth(width) < 0) {
        char text[64];
        std::snprintf(text, sizeof text, "jpg width is %d\r\n", width);
        ws::TileServices& services = services_ != nullptr ? *services_ : Fallback();
        services.ShowMessage(text);
        services.ShowMessage("jpg width is not match");
        return ws::DrawResult::Dropped;
    }
    // A line shorter than the picture's width would be read past its end, so the caller is told to
    // reopen the decoder instead.
    if (picture.lineSize[0] < width) {
        return ws::DrawResult::ReopenDecoder;
    }
    if (!ws::PictureConverter::IsJpegFormat(pixelFormat)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "jpeg_pixfmt != PIX_FMT_YUVJ420P && PIX_FMT_YUVJ422P, JPEG image format "
                      "is %d\r\n",
                      pixelFormat);
        Trace(text);
        return ws::DrawResult::Dropped;
    }
    return DrawSurface(width, height, pixelFormat, picture, motion, false);
}

ws::DrawResult CViewerElement::DrawPicture(int /*channel*/, int width, int height, int pixelFormat,
                                           const ws::PicturePlanes& picture, int motion) {
    // Width 176 is refused here by name, even if there is a surface for it; DrawJpegPicture makes
    // no such exception.
    if (ws::CameraSurfaces::IndexOfWidth(width) < 0 || width == 176) {
        (services_ != nullptr ? *services_ : Fallback()).ShowMessage("mp4 width is not match");
        return ws::DrawResult::Dropped;
    }
    if (!ws::PictureConverter::IsDecodedFormat(pixelFormat)) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "jpeg_pixfmt != PIX_FMT_YUVJ420P , JPEG image format is %d\r\n", pixelFormat);
        Trace(text);
        return ws::DrawResult::Dropped;
    }
    return DrawSurface(width, height, pixelFormat, picture, motion, true);
}
