/*
 * Prepares a channel's picture for its tile in one of two forms, chosen by Init. In the surface
 * form, overlays are drawn onto the current camera surface, the tile is clipped to the screen size
 * that Init stored, and the visible part is stretched into the caller's buffer; a surface must
 * have been selected first. The GDI form only draws overlays onto an image that is already
 * converted. Both take the time from Now and share one overlay text cache.
 */
#include "viewer/shell/gui/ChannelRenderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace ws {

ChannelRenderer::ChannelRenderer(int channel)
    : overlayTextColour_(OverlayTextColour()), channel_(channel) {}

int ChannelRenderer::Init(QWidget* /*window*/, int windowsMajorVersion) {
    // With no screen, screen_ keeps its invalid size of -1 x -1, and ClipToScreen then skips the
    // right and bottom clipping.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        screen_ = screen->geometry().size();
    }
    // Both forms return 1, so callers learn which one was chosen from DirectDrawReady.
    if (IsNewerWindows(windowsMajorVersion)) {
        directDrawReady_ = false;
        return 1;
    }
    directDrawReady_ = true;
    return 1;
}

bool ChannelRenderer::ClipToScreen(int width, int height, const QRect& tileOnScreen, QSize screen,
                                   Rectangles& out) {
    // The right and bottom edges are computed from the size because QRect::right() and bottom()
    // lie one pixel short of the exclusive edge used here.
    const int left = tileOnScreen.left();
    const int top = tileOnScreen.top();
    const int right = tileOnScreen.left() + tileOnScreen.width();
    const int bottom = tileOnScreen.top() + tileOnScreen.height();
    // Needs all four edges negative. A tile that is off the screen on one side only passes here
    // and is refused by the empty-rectangle test at the end.
    if (left < 0 && top < 0 && right < 0 && bottom < 0) {
        return false;
    }
    if (right <= left || bottom <= top || width <= 0 || height <= 0) {
        return false;
    }
    int sourceLeft = 0;
    int sourceTop = 0;
    int sourceRight = width;
    int sourceBottom = height;
    int destLeft = left;
    int destTop = top;
    int destRight = right;
    int destBottom = bottom;
    const double spanX = right - left;
    const double spanY = bottom - top;
    // The hidden share of the tile is cut from the picture at the same scale. A 640-wide picture
    // on a tile from -80 to 240 has 2 picture pixels per screen pixel, so the source starts at 160
    // and the destination at 0.
    if (left < 0) {
        sourceLeft = static_cast<int>(-(width / spanX * left));
        destLeft = 0;
    }
    if (top < 0) {
        sourceTop = static_cast<int>(-(height / spanY * top));
        destTop = 0;
    }
    // With a 1920-wide screen and a tile from 1800 to 2120, 200 pixels are hidden; a 640-wide
    // picture then ends at 640 - 2 * 200 = 240.
    if (screen.width() > 0 && right > screen.width()) {
        sourceRight =
            static_cast<int>(width - (width - sourceLeft) / spanX * (right - screen.width()));
        destRight = screen.width();
    }
    if (screen.height() > 0 && bottom > screen.height()) {
        sourceBottom =
            static_cast<int>(height - (height - sourceTop) / spanY * (bottom - screen.height()));
        destBottom = screen.height();
    }
    // QRect's corner points are inclusive, hence the - 1 on the exclusive right and bottom edges.
    out.source = QRect(QPoint(sourceLeft, sourceTop), QPoint(sourceRight - 1, sourceBottom - 1));
    out.destination = QRect(QPoint(destLeft, destTop), QPoint(destRight - 1, destBottom - 1));
    return !out.source.isEmpty() && !out.destination.isEmpty();
}

bool ChannelRenderer::PresentSurface(int width, int height, const OverlayFlags& flags,
                                     const QRect& tileOnScreen, QImage& primary,
                                     QRect& destination) {
    QImage* surface = surfaces_.Current();
    // A picture lower than its surface is accepted and uses the top rows: 640x360 fits the 640x480
    // surface, 640x500 does not.
    if (surface == nullptr || CameraSurfaces::IndexOfWidth(width) < 0 ||
        height > surface->height()) {
        return false;
    }
    Rectangles rectangles;
    if (!ClipToScreen(width, height, tileOnScreen, screen_, rectangles)) {
        return false;
    }
    last_ = rectangles;
    DrawOverlays(*surface, width, height, flags, Now(), textCache_);
    // Blit the source rectangle of the surface onto the destination's part of the tile,
    // stretched, so that the user-interface thread only copies it.
    destination = rectangles.destination.translated(-tileOnScreen.topLeft());
    // The buffer covers just the visible part and is reused until that size changes. For a tile at
    // x = -80, the destination starts at 80 in tile coordinates.
    if (primary.size() != destination.size() || primary.format() != QImage::Format_RGB32) {
        primary = QImage(destination.size(), QImage::Format_RGB32);
    }
    if (primary.isNull()) {
        return false;
    }
    QPainter painter(&primary);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(primary.rect(), *surface, rectangles.source);
    return true;
}

bool ChannelRenderer::Present(int width, int height, const OverlayFlags& flags,
                              const QRect& tileOnScreen, QImage& primary, QRect& destination) {
    return PresentSurface(width, height, flags, tileOnScreen, primary, destination);
}

bool ChannelRenderer::PresentDecoded(int width, int height, const OverlayFlags& flags,
                                     const QRect& tileOnScreen, QImage& primary,
                                     QRect& destination) {
    if (width == 176) {
        return false;  // the decoded form has no 176 surface
    }
    return PresentSurface(width, height, flags, tileOnScreen, primary, destination);
}

// The shown image already has the tile's size, so the picture's own size is passed separately.
void ChannelRenderer::PresentGdi(QImage& shown, int width, int height, const OverlayFlags& flags) {
    DrawOverlays(shown, QSize(width, height), shown.size(), flags, Now(), textCache_);
}

std::time_t ChannelRenderer::Now() const {
    return clock_ ? clock_() : std::time(nullptr);
}

}  // namespace ws
