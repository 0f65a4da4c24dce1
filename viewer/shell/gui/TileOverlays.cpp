#include "viewer/shell/gui/TileOverlays.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstdio>

namespace ws {
namespace {

constexpr int kClockBase = 22;
constexpr int kLabelBase = 14;
constexpr int kMarkerBase = 20;
constexpr int kMotionPenBase = 8;
constexpr int kSelectionPenBase = 4;

QFont OverlayFont(int height, int weight) {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setPixelSize(height);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

}  // namespace

OverlayLayout LayoutOverlays(int width, int height) {
    // Text factor and pen factor as halves: 1 half, 2 base, 4 double, 6 triple, 8 four times.
    int textHalves = 2;
    int penHalves = 2;
    int clockShift = 0;
    double markerDx = 0;
    double markerDy = 0;
    switch (width) {
        case 160:
        case 176:
            textHalves = 1;
            penHalves = 1;
            markerDx = 50;
            markerDy = 35;
            break;
        case 320:
            penHalves = 1;
            break;
        case 640:
            textHalves = 4;
            break;
        case 1024:
            textHalves = 6;
            penHalves = 4;
            clockShift = 10;
            markerDx = -75;
            markerDy = -50;
            break;
        case 1280:
            textHalves = 8;
            penHalves = 6;
            clockShift = 15;
            markerDx = -112.5;
            markerDy = -75;
            break;
        default:
            break;
    }
    OverlayLayout layout{};
    layout.clockHeight = kClockBase * textHalves / 2;
    layout.clockPosition = QPoint(10 + clockShift, 10 + clockShift);
    layout.labelHeight = kLabelBase * textHalves / 2;
    layout.labelPosition = QPoint(static_cast<int>(width - 3.15 * layout.labelHeight),
                                  static_cast<int>(0.5 * layout.labelHeight));
    layout.markerHeight = kMarkerBase * textHalves / 2;
    layout.markerPosition =
        QPoint(static_cast<int>(width - 75 + markerDx), static_cast<int>(height - 50 + markerDy));
    layout.motionPen = kMotionPenBase * penHalves / 2;
    layout.selectionPen = kSelectionPenBase * penHalves / 2;
    return layout;
}

std::string ClockText(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y.%m.%d %H:%M:%S", &local);
    return text;
}

void DrawFrame(QImage& target, int width, int height, int pen, const QColor& colour) {
    if (pen <= 0 || width <= 0 || height <= 0) {
        return;
    }
    QPainter painter(&target);
    const QRect area(0, 0, width, height);
    const int far = pen - 1;  // the pen's far half ends one pixel short of the edge
    painter.fillRect(QRect(0, 0, width, pen) & area, colour);
    painter.fillRect(QRect(0, 0, pen, height) & area, colour);
    painter.fillRect(QRect(width - far, 0, far, height) & area, colour);
    painter.fillRect(QRect(0, height - far, width, far) & area, colour);
}

const QImage& OverlayTextCache::Render(Slot slot, const QString& text, int height, int weight,
                                       const QColor& colour) {
    Entry& entry = entries_[static_cast<std::size_t>(slot)];
    if (entry.image.isNull() || entry.text != text || entry.height != height ||
        entry.weight != weight || entry.colour != colour.rgb()) {
        const QFont font = OverlayFont(height, weight);
        const QFontMetrics metrics(font);
        const QSize size(std::max(1, metrics.horizontalAdvance(text) + height / 4),
                         std::max(1, metrics.height()));
        entry.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        entry.image.fill(Qt::transparent);
        QPainter painter(&entry.image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop, text);
        entry.text = text;
        entry.height = height;
        entry.weight = weight;
        entry.colour = colour.rgb();
    }
    return entry.image;
}

void DrawOverlays(QImage& target, int width, int height, const OverlayFlags& flags, std::time_t now,
                  OverlayTextCache& cache) {
    if (width <= 0 || height <= 0 || target.isNull()) {
        return;
    }
    const OverlayLayout layout = LayoutOverlays(width, height);
    {
        QPainter painter(&target);
        painter.setClipRect(QRect(0, 0, width, height));
        if (flags.clock) {
            painter.drawImage(
                layout.clockPosition,
                cache.Render(OverlayTextCache::kClock, QString::fromStdString(ClockText(now)),
                             layout.clockHeight, QFont::Normal, OverlayTextColour()));
        }
        if (flags.channelLabel) {
            char label[16];
            std::snprintf(label, sizeof label, "CH %02d", flags.channel + 1);
            painter.drawImage(layout.labelPosition,
                              cache.Render(OverlayTextCache::kLabel, QString::fromLatin1(label),
                                           layout.labelHeight, QFont::Normal, OverlayTextColour()));
        }
        if (flags.recording) {
            painter.drawImage(layout.markerPosition,
                              cache.Render(OverlayTextCache::kMarker, QStringLiteral("Rec"),
                                           layout.markerHeight, 600, OverlayRed()));
        }
    }
    if (flags.motion) {
        DrawFrame(target, width, height, layout.motionPen, OverlayRed());
    }
    if (flags.selected) {
        DrawFrame(target, width, height, layout.selectionPen, OverlayTextColour());
    }
}

}  // namespace ws
