#include "viewer/shell/gui/TileOverlays.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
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

OverlayScale OverlayScale::Of(QSize picture, QSize shown) {
    if (picture.isEmpty() || shown.isEmpty()) {
        return {};
    }
    return {static_cast<double>(shown.width()) / picture.width(),
            static_cast<double>(shown.height()) / picture.height()};
}

namespace {

// A length of picture pixels on the shown picture: what is drawn at all is a pixel or more.
int Scaled(int length, double scale) {
    return length <= 0 ? 0 : std::max(1, static_cast<int>(std::lround(length * scale)));
}

QPoint Scaled(QPoint at, const OverlayScale& scale) {
    return QPoint(static_cast<int>(std::lround(at.x() * scale.x)),
                  static_cast<int>(std::lround(at.y() * scale.y)));
}

// Fills a rectangle of a 32-bit picture without a painter: frames are drawn on every picture.
void FillRect(QImage& target, QRect area, const QColor& colour) {
    area &= target.rect();
    if (area.isEmpty()) {
        return;
    }
    const QRgb pixel = colour.rgb();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(target.scanLine(y));
        std::fill(line + area.left(), line + area.left() + area.width(), pixel);
    }
}

}  // namespace

void DrawFrame(QImage& target, QSize shown, int pen, const OverlayScale& scale,
               const QColor& colour) {
    if (pen <= 0 || shown.isEmpty() || target.depth() != 32) {
        return;
    }
    const int width = shown.width();
    const int height = shown.height();
    const QRect area(0, 0, width, height);
    // The pen's far half ends one pixel short of the edge.
    const int left = Scaled(pen, scale.x);
    const int top = Scaled(pen, scale.y);
    const int right = Scaled(pen - 1, scale.x);
    const int bottom = Scaled(pen - 1, scale.y);
    FillRect(target, QRect(0, 0, width, top) & area, colour);
    FillRect(target, QRect(0, 0, left, height) & area, colour);
    FillRect(target, QRect(width - right, 0, right, height) & area, colour);
    FillRect(target, QRect(0, height - bottom, width, bottom) & area, colour);
}

const QImage& OverlayTextCache::Render(Slot slot, const QString& text, int height, int weight,
                                       const QColor& colour, const OverlayScale& scale) {
    Entry& entry = entries_[static_cast<std::size_t>(slot)];
    if (entry.image.isNull() || entry.text != text || entry.height != height ||
        entry.weight != weight || entry.colour != colour.rgb() || !(entry.scale == scale)) {
        // The stretched text: its height scaled, its width by a horizontal font stretch.
        QFont font =
            OverlayFont(std::max(1, static_cast<int>(std::lround(height * scale.y))), weight);
        if (!(scale == OverlayScale{})) {
            font.setStretch(
                std::clamp(static_cast<int>(std::lround(100 * scale.x / scale.y)), 1, 4000));
        }
        const QFontMetrics metrics(font);
        const QSize size(std::max(1, metrics.horizontalAdvance(text) + font.pixelSize() / 4),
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
        entry.scale = scale;
    }
    return entry.image;
}

void DrawOverlays(QImage& target, QSize picture, QSize shown, const OverlayFlags& flags,
                  std::time_t now, OverlayTextCache& cache) {
    if (picture.isEmpty() || shown.isEmpty() || target.isNull()) {
        return;
    }
    const OverlayLayout layout = LayoutOverlays(picture.width(), picture.height());
    const OverlayScale scale = OverlayScale::Of(picture, shown);
    if (flags.clock || flags.channelLabel || flags.recording) {
        QPainter painter(&target);
        painter.setClipRect(QRect(QPoint(0, 0), shown));
        if (flags.clock) {
            painter.drawImage(
                Scaled(layout.clockPosition, scale),
                cache.Render(OverlayTextCache::kClock, QString::fromStdString(ClockText(now)),
                             layout.clockHeight, QFont::Normal, OverlayTextColour(), scale));
        }
        if (flags.channelLabel) {
            char label[16];
            std::snprintf(label, sizeof label, "CH %02d", flags.channel + 1);
            painter.drawImage(
                Scaled(layout.labelPosition, scale),
                cache.Render(OverlayTextCache::kLabel, QString::fromLatin1(label),
                             layout.labelHeight, QFont::Normal, OverlayTextColour(), scale));
        }
        if (flags.recording) {
            painter.drawImage(Scaled(layout.markerPosition, scale),
                              cache.Render(OverlayTextCache::kMarker, QStringLiteral("Rec"),
                                           layout.markerHeight, 600, OverlayRed(), scale));
        }
    }
    if (flags.motion) {
        DrawFrame(target, shown, layout.motionPen, scale, OverlayRed());
    }
    if (flags.selected) {
        DrawFrame(target, shown, layout.selectionPen, scale, OverlayTextColour());
    }
}

}  // namespace ws
