#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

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

// An overlay text in a font `height` picture pixels high, stretched by the scale, on a
// transparent Format_ARGB32_Premultiplied image of its size.
QImage RenderOverlayText(const QString& text, int height, int weight, const QColor& colour,
                         const OverlayScale& scale = {});

// A rendered overlay text kept as the runs of pixels that it covers, so that drawing it on a
// picture touches little more than those: a text covers about a fifth of its box.
class OverlayStamp {
  public:
    // `length` pixels of line y from column x: whole blocks of eight, which span only short
    // transparent gaps between covered pixels.
    struct Run {
        int y;
        int x;
        int length;
        std::size_t first;  // index of its first pixel in the stamp's pixels
    };

    OverlayStamp() = default;
    // From a Format_ARGB32_Premultiplied image (another format is converted first).
    explicit OverlayStamp(const QImage& image);

    QSize Size() const { return size_; }
    // Blends the stamp with its top-left corner at `at` over a Format_RGB32 or
    // Format_ARGB32_Premultiplied target, source over as QPainter::drawImage blends it; only
    // inside `clip`. Other targets are left as they are.
    void BlendOnto(QImage& target, QPoint at, const QRect& clip) const;

  private:
    QSize size_;
    std::vector<Run> runs_;          // by line, then by column
    std::vector<uint32_t> source_;   // the premultiplied pixels of the runs
    std::vector<uint32_t> inverse_;  // 255 - their alpha, in both 16-bit halves
};

// The overlay texts rendered once and kept until their text, size or scale changes, so that a
// picture only blends them (the clock changes once a second).
class OverlayTextCache {
  public:
    enum Slot { kClock, kLabel, kMarker, kSlots };
    // The text in a font `height` picture pixels high, stretched by the scale.
    const OverlayStamp& Render(Slot slot, const QString& text, int height, int weight,
                               const QColor& colour, const OverlayScale& scale = {});
    // The clock's text for a time, formatted once per second.
    const QString& ClockText(std::time_t now);

  private:
    struct Entry {
        QString text;
        int height = 0;
        int weight = 0;
        QRgb colour = 0;
        OverlayScale scale;
        bool rendered = false;
        OverlayStamp stamp;
    };
    std::array<Entry, kSlots> entries_;
    std::time_t clockTime_ = -1;
    QString clockText_;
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
