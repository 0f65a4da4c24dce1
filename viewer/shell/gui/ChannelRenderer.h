#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <ctime>
#include <string>

#include "viewer/shell/gui/CameraSurfaces.h"
#include "viewer/shell/gui/TileOverlays.h"

class QWidget;

namespace ws {

// One channel's picture presentation: the DirectDraw form on our surface layer (camera
// surfaces of six sizes, overlays, stretched blit to the tile's buffer) and the GDI form
// (overlays on the picture that the tile converted at its own size).
class ChannelRenderer {
  public:
    // The Windows major version this platform reports: newer than 5, so the GDI form is
    // the live path. Tests pass 5 to get the DirectDraw form.
    static constexpr int kReportedWindowsMajorVersion = 6;

    explicit ChannelRenderer(int channel);

    // 1 when the renderer can be used (DirectDraw form ready, or the GDI form chosen).
    int Init(QWidget* window, int windowsMajorVersion = kReportedWindowsMajorVersion);
    static bool IsNewerWindows(int windowsMajorVersion) { return windowsMajorVersion > 5; }

    bool DirectDrawReady() const { return directDrawReady_; }
    int Channel() const { return channel_; }
    CameraSurfaces& Surfaces() { return surfaces_; }

    // Source and destination of one presentation, in picture and screen pixels.
    struct Rectangles {
        QRect source;
        QRect destination;
    };
    // Clips the tile's screen rectangle to the screen; the source follows in proportion.
    static bool ClipToScreen(int width, int height, const QRect& tileOnScreen, QSize screen,
                             Rectangles& out);

    // DirectDraw forms: overlays onto the current surface, then the clipped part of it is
    // stretched into `primary` (the tile's buffer, made the destination's size);
    // `destination` comes back in tile coordinates. False when nothing is to be shown.
    bool Present(int width, int height, const OverlayFlags& flags, const QRect& tileOnScreen,
                 QImage& primary, QRect& destination);
    bool PresentDecoded(int width, int height, const OverlayFlags& flags, const QRect& tileOnScreen,
                        QImage& primary, QRect& destination);
    // GDI form: overlays for a width x height picture onto `shown`, which holds it converted
    // to the tile's size (the whole of `shown`).
    void PresentGdi(QImage& shown, int width, int height, const OverlayFlags& flags);

    // The clock the overlays show (tests fix it).
    void SetClock(std::time_t (*clock)()) { clock_ = clock; }

  private:
    std::time_t Now() const;
    bool PresentSurface(int width, int height, const OverlayFlags& flags, const QRect& tileOnScreen,
                        QImage& primary, QRect& destination);

    QColor overlayTextColour_;
    bool directDrawReady_ = false;
    QSize screen_;
    int channel_;
    CameraSurfaces surfaces_;
    Rectangles last_;
    std::time_t (*clock_)() = nullptr;
    OverlayTextCache textCache_;
};

}  // namespace ws
