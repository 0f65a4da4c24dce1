#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <array>
#include <ctime>
#include <string>

namespace ws {

// Which overlays a picture gets.
struct OverlayFlags {
    bool clock = false;         // model kinds 9 and 10
    bool channelLabel = false;  // while the channel scan runs
    bool recording = false;     // any recorder of the channel records
    bool motion = false;
    bool selected = false;
    int channel = 0;
};

// Overlay sizes and places for one picture width, in picture pixels.
struct OverlayLayout {
    int clockHeight;
    QPoint clockPosition;
    int labelHeight;
    QPoint labelPosition;
    int markerHeight;
    QPoint markerPosition;
    int motionPen;
    int selectionPen;
};

OverlayLayout LayoutOverlays(int width, int height);

// Green for the clock and label, red for the marker and motion frame.
inline QColor OverlayTextColour() {
    return QColor(0, 255, 0);
}
inline QColor OverlayRed() {
    return QColor(255, 0, 0);
}

std::string ClockText(std::time_t now);

// How picture pixels map onto the pixels of the shown picture: the picture is stretched over
// the whole tile, so each axis has its own factor.
struct OverlayScale {
    double x = 1.0;
    double y = 1.0;
    // A picture of `picture` size shown at `shown` size.
    static OverlayScale Of(QSize picture, QSize shown);
    bool operator==(const OverlayScale&) const = default;
};

// The overlay texts rendered once and kept until their text, size or scale changes, so that a
// picture only blends them (the clock changes once a second).
class OverlayTextCache {
  public:
    enum Slot { kClock, kLabel, kMarker, kSlots };
    // The text in a font `height` picture pixels high, stretched by the scale.
    const QImage& Render(Slot slot, const QString& text, int height, int weight,
                         const QColor& colour, const OverlayScale& scale = {});

  private:
    struct Entry {
        QString text;
        int height = 0;
        int weight = 0;
        QRgb colour = 0;
        OverlayScale scale;
        QImage image;
    };
    std::array<Entry, kSlots> entries_;
};

// Draws the overlays of a `picture`-sized picture into the top-left `shown`-sized part of the
// target, which holds the picture stretched to that size: each overlay lands where stretching
// the picture with its overlays would put it, at least one pixel thick.
void DrawOverlays(QImage& target, QSize picture, QSize shown, const OverlayFlags& flags,
                  std::time_t now, OverlayTextCache& cache);
// The same at the picture's own size.
inline void DrawOverlays(QImage& target, int width, int height, const OverlayFlags& flags,
                         std::time_t now, OverlayTextCache& cache) {
    DrawOverlays(target, QSize(width, height), QSize(width, height), flags, now, cache);
}

// A frame of pen width p drawn as the rectangle (p/2, p/2)-(width-p/2+1, height-p/2+1) of a
// picture, shown stretched by the scale into the top-left `shown`-sized part of the target.
void DrawFrame(QImage& target, QSize shown, int pen, const OverlayScale& scale,
               const QColor& colour);
inline void DrawFrame(QImage& target, int width, int height, int pen, const QColor& colour) {
    DrawFrame(target, QSize(width, height), pen, OverlayScale{}, colour);
}

}  // namespace ws
