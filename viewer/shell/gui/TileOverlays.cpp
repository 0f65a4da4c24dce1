#include "viewer/shell/gui/TileOverlays.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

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

QImage RenderOverlayText(const QString& text, int height, int weight, const QColor& colour,
                         const OverlayScale& scale) {
    // The stretched text: its height scaled, its width by a horizontal font stretch.
    QFont font = OverlayFont(std::max(1, static_cast<int>(std::lround(height * scale.y))), weight);
    if (!(scale == OverlayScale{})) {
        font.setStretch(
            std::clamp(static_cast<int>(std::lround(100 * scale.x / scale.y)), 1, 4000));
    }
    const QFontMetrics metrics(font);
    const QSize size(std::max(1, metrics.horizontalAdvance(text) + font.pixelSize() / 4),
                     std::max(1, metrics.height()));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

namespace {

// Eight pixels as one word each, and as two 16-bit halves each.
using Words = uint32_t __attribute__((vector_size(32)));
using Halves = uint16_t __attribute__((vector_size(32)));
constexpr int kBlock = sizeof(Words) / sizeof(uint32_t);

// Up to this many transparent blocks join the runs on either side: a run costs as much as
// blending a few blocks.
constexpr int kJoinedBlocks = 3;

// out = source + out x inverse / 255 on each byte (inverse: 255 - alpha in both halves of
// the word), rounded as QPainter's source-over blend of premultiplied pixels rounds it: the
// blue and red bytes in the low byte of each half, green and alpha in the high byte.
template <typename Word, typename Half>
__attribute__((always_inline)) inline void SourceOver(Word& out, const Word& source,
                                                      const Word& inverse) {
    const Half factor = reinterpret_cast<Half>(inverse);
    Half low = reinterpret_cast<Half>(out & 0x00ff00ffU) * factor;
    low = (low + (low >> 8) + 0x80) >> 8;
    Half high = reinterpret_cast<Half>((out >> 8) & 0x00ff00ffU) * factor;
    high = (high + (high >> 8) + 0x80) & 0xff00;
    out = source + (reinterpret_cast<Word>(low) | reinterpret_cast<Word>(high));
}

// Where a stamp goes: its runs' first line and column on the target, and the part of the
// target it may change.
struct Placement {
    uint8_t* bits;
    std::ptrdiff_t stride;
    QPoint at;
    QRect area;
};

// Blends the runs inside the area: their whole blocks in vectors, the rest a pixel at a time.
// Compiled into the two forms below.
__attribute__((always_inline)) inline void BlendRunsBody(const OverlayStamp::Run* runs,
                                                         std::size_t count, const uint32_t* sources,
                                                         const uint32_t* inverses,
                                                         const Placement& place) {
    const int top = place.area.top();
    const int bottom = place.area.bottom();
    const int left = place.area.left();
    const int right = place.area.right() + 1;
    for (std::size_t r = 0; r < count; ++r) {
        const OverlayStamp::Run& run = runs[r];
        const int y = place.at.y() + run.y;
        if (y < top) {
            continue;
        }
        if (y > bottom) {
            break;
        }
        const int start = place.at.x() + run.x;
        const int from = std::max(start, left);
        const int pixels = std::min(start + run.length, right) - from;
        if (pixels <= 0) {
            continue;
        }
        auto* const target = reinterpret_cast<uint32_t*>(place.bits + y * place.stride) + from;
        const std::size_t first = run.first + static_cast<std::size_t>(from - start);
        const uint32_t* const source = sources + first;
        const uint32_t* const inverse = inverses + first;
        int i = 0;
        for (; i + kBlock <= pixels; i += kBlock) {
            Words out;
            Words in;
            Words factor;
            std::memcpy(&out, target + i, sizeof out);
            std::memcpy(&in, source + i, sizeof in);
            std::memcpy(&factor, inverse + i, sizeof factor);
            SourceOver<Words, Halves>(out, in, factor);
            std::memcpy(target + i, &out, sizeof out);
        }
        for (; i < pixels; ++i) {
            using Word1 = uint32_t __attribute__((vector_size(4)));
            using Half1 = uint16_t __attribute__((vector_size(4)));
            Word1 out = {target[i]};
            const Word1 in = {source[i]};
            const Word1 factor = {inverse[i]};
            SourceOver<Word1, Half1>(out, in, factor);
            target[i] = out[0];
        }
    }
}

__attribute__((target("avx2"))) void BlendRunsAvx2(const OverlayStamp::Run* runs, std::size_t count,
                                                   const uint32_t* sources,
                                                   const uint32_t* inverses,
                                                   const Placement& place) {
    BlendRunsBody(runs, count, sources, inverses, place);
}

void BlendRunsPortable(const OverlayStamp::Run* runs, std::size_t count, const uint32_t* sources,
                       const uint32_t* inverses, const Placement& place) {
    BlendRunsBody(runs, count, sources, inverses, place);
}

// The processor's form, chosen on first use (not by an ifunc resolver, which runs before a
// sanitizer's runtime is ready and crashes an instrumented program at its start).
void BlendRuns(const OverlayStamp::Run* runs, std::size_t count, const uint32_t* sources,
               const uint32_t* inverses, const Placement& place) {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    (avx2 ? BlendRunsAvx2 : BlendRunsPortable)(runs, count, sources, inverses, place);
}

}  // namespace

OverlayStamp::OverlayStamp(const QImage& image) : size_(image.size()) {
    if (image.isNull()) {
        return;
    }
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        *this = OverlayStamp(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        return;
    }
    // Runs are whole blocks of the stamp's grid, so that blends need no pixel-wise tail.
    // Transparent premultiplied pixels are 0, and blending them leaves the target as it is.
    const int width = image.width();
    const int blocks = (width + kBlock - 1) / kBlock;
    for (int y = 0; y < image.height(); ++y) {
        const auto* const line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const auto covered = [line, width](int block) {
            const QRgb* const pixels = line + block * kBlock;
            const int count = std::min(kBlock, width - block * kBlock);
            QRgb any = 0;
            if (count == kBlock) {
                for (int i = 0; i < kBlock; ++i) {
                    any |= pixels[i];
                }
            } else {
                for (int i = 0; i < count; ++i) {
                    any |= pixels[i];
                }
            }
            return any != 0;
        };
        int block = 0;
        while (block < blocks) {
            if (!covered(block)) {
                ++block;
                continue;
            }
            // Covered blocks with at most kJoinedBlocks empty ones between them.
            const int first = block;
            int last = block;
            for (++block; block < blocks && block - last <= kJoinedBlocks; ++block) {
                if (covered(block)) {
                    last = block;
                }
            }
            const int left = first * kBlock;
            const int length = (last + 1 - first) * kBlock;
            runs_.push_back(Run{y, left, length, source_.size()});
            const int right = std::min(width, left + length);
            source_.insert(source_.end(), line + left, line + right);
            source_.resize(source_.size() + static_cast<std::size_t>(left + length - right), 0);
        }
    }
    // The runs are whole blocks.
    inverse_.resize(source_.size());
    for (std::size_t i = 0; i < source_.size(); i += kBlock) {
        Words pixels;
        std::memcpy(&pixels, source_.data() + i, sizeof pixels);
        const Words inverse = (255 - (pixels >> 24)) * 0x10001U;
        std::memcpy(inverse_.data() + i, &inverse, sizeof inverse);
    }
}

void OverlayStamp::BlendOnto(QImage& target, QPoint at, const QRect& clip) const {
    if ((target.format() != QImage::Format_RGB32 &&
         target.format() != QImage::Format_ARGB32_Premultiplied) ||
        runs_.empty()) {
        return;
    }
    const QRect area = clip & target.rect();
    if (area.isEmpty()) {
        return;
    }
    const Placement place{target.bits(), static_cast<std::ptrdiff_t>(target.bytesPerLine()), at,
                          area};
    BlendRuns(runs_.data(), runs_.size(), source_.data(), inverse_.data(), place);
}

const OverlayStamp& OverlayTextCache::Render(Slot slot, const QString& text, int height, int weight,
                                             const QColor& colour, const OverlayScale& scale) {
    Entry& entry = entries_[static_cast<std::size_t>(slot)];
    if (!entry.rendered || entry.text != text || entry.height != height || entry.weight != weight ||
        entry.colour != colour.rgb() || !(entry.scale == scale)) {
        entry.stamp = OverlayStamp(RenderOverlayText(text, height, weight, colour, scale));
        entry.text = text;
        entry.height = height;
        entry.weight = weight;
        entry.colour = colour.rgb();
        entry.scale = scale;
        entry.rendered = true;
    }
    return entry.stamp;
}

const QString& OverlayTextCache::ClockText(std::time_t now) {
    if (now != clockTime_) {
        clockText_ = QString::fromStdString(ws::ClockText(now));
        clockTime_ = now;
    }
    return clockText_;
}

void DrawOverlays(QImage& target, QSize picture, QSize shown, const OverlayFlags& flags,
                  std::time_t now, OverlayTextCache& cache) {
    if (picture.isEmpty() || shown.isEmpty() || target.isNull()) {
        return;
    }
    const OverlayLayout layout = LayoutOverlays(picture.width(), picture.height());
    const OverlayScale scale = OverlayScale::Of(picture, shown);
    // The texts are blended without a painter: setting one up costs more than the blending.
    const QRect clip = QRect(QPoint(0, 0), shown) & target.rect();
    if (flags.clock) {
        cache
            .Render(OverlayTextCache::kClock, cache.ClockText(now), layout.clockHeight,
                    QFont::Normal, OverlayTextColour(), scale)
            .BlendOnto(target, Scaled(layout.clockPosition, scale), clip);
    }
    if (flags.channelLabel) {
        char label[16];
        std::snprintf(label, sizeof label, "CH %02d", flags.channel + 1);
        cache
            .Render(OverlayTextCache::kLabel, QString::fromLatin1(label), layout.labelHeight,
                    QFont::Normal, OverlayTextColour(), scale)
            .BlendOnto(target, Scaled(layout.labelPosition, scale), clip);
    }
    if (flags.recording) {
        cache
            .Render(OverlayTextCache::kMarker, QStringLiteral("Rec"), layout.markerHeight, 600,
                    OverlayRed(), scale)
            .BlendOnto(target, Scaled(layout.markerPosition, scale), clip);
    }
    if (flags.motion) {
        DrawFrame(target, shown, layout.motionPen, scale, OverlayRed());
    }
    if (flags.selected) {
        DrawFrame(target, shown, layout.selectionPen, scale, OverlayTextColour());
    }
}

}  // namespace ws
