#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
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

// The overlay texts rendered once and kept until their text or size changes, so that a
// picture only blends them (the clock changes once a second).
class OverlayTextCache {
  public:
    enum Slot { kClock, kLabel, kMarker, kSlots };
    const QImage& Render(Slot slot, const QString& text, int height, int weight,
                         const QColor& colour);

  private:
    struct Entry {
        QString text;
        int height = 0;
        int weight = 0;
        QRgb colour = 0;
        QImage image;
    };
    std::array<Entry, kSlots> entries_;
};

// Draws the overlays into the top-left width x height pixels of the target.
void DrawOverlays(QImage& target, int width, int height, const OverlayFlags& flags, std::time_t now,
                  OverlayTextCache& cache);

// A frame of pen width p drawn as the rectangle (p/2, p/2)-(width-p/2+1, height-p/2+1).
void DrawFrame(QImage& target, int width, int height, int pen, const QColor& colour);

}  // namespace ws
