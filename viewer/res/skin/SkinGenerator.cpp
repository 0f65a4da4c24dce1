// Draws the viewer's skin (background and the three faces of every tool button) and its
// alarm sound into <output>/Image and <output>/Sound.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "viewer/shell/gui/TileLayout.h"

namespace {

// A new value needs its own case in drawGlyph, and a place in drawFace's round test if its button
// is a circle.
enum class Glyph {
    Minimize,
    Power,
    Setup,
    Snapshot,
    Record,
    Playback,
    Layout,
    FullScreen,
    Scan,
    ZoomIn,
    ZoomOut,
    Arrow,
    Home
};

// One tool button. The rectangle is in background pixels and serves both to cut out the backdrop
// and to size the face, so it must lie inside the window image.
struct ButtonFace {
    // Number in the file name, padded to two digits: 6 gives "06".
    int image;
    int left;
    int top;
    int width;
    int height;
    Glyph glyph;
    int detail;  // tiles of a layout, or the arrow's direction in degrees
    // Read only for the four glyphs with text beside the icon (Setup, Snapshot, Record, Playback);
    // null for the others.
    const char* label;
};

// The faces, at the places the main window puts its buttons.
const std::vector<ButtonFace> kFaces{
    {45, 183, 644, 38, 36, Glyph::Minimize, 0, nullptr},
    {34, 85, 622, 73, 75, Glyph::Power, 0, nullptr},
    {39, 618, 625, 84, 31, Glyph::Setup, 0, "SETUP"},
    {50, 618, 670, 84, 32, Glyph::Snapshot, 0, "SNAPSHOT"},
    {37, 515, 625, 84, 31, Glyph::Record, 0, "RECORD"},
    {49, 515, 670, 84, 32, Glyph::Playback, 0, "PLAYBACK"},
    {6, 790, 207, 64, 54, Glyph::Layout, 1, nullptr},
    {9, 790, 262, 64, 55, Glyph::Layout, 6, nullptr},
    {11, 790, 319, 64, 58, Glyph::Layout, 9, nullptr},
    {13, 790, 375, 64, 56, Glyph::Layout, 13, nullptr},
    {16, 790, 444, 64, 55, Glyph::FullScreen, 0, nullptr},
    {7, 857, 207, 64, 54, Glyph::Layout, 4, nullptr},
    {10, 857, 262, 65, 55, Glyph::Layout, 8, nullptr},
    {12, 857, 319, 65, 58, Glyph::Layout, 10, nullptr},
    {14, 857, 375, 65, 56, Glyph::Layout, 16, nullptr},
    {17, 857, 444, 65, 55, Glyph::Scan, 0, nullptr},
    {22, 894, 517, 36, 37, Glyph::ZoomIn, 0, nullptr},
    {20, 775, 517, 36, 37, Glyph::ZoomOut, 0, nullptr},
    {26, 796, 554, 37, 38, Glyph::Arrow, 135, nullptr},
    {27, 832, 554, 41, 38, Glyph::Arrow, 90, nullptr},
    {28, 874, 554, 39, 38, Glyph::Arrow, 45, nullptr},
    {30, 796, 592, 37, 41, Glyph::Arrow, 180, nullptr},
    {31, 833, 592, 41, 41, Glyph::Home, 0, nullptr},
    {32, 874, 592, 39, 41, Glyph::Arrow, 0, nullptr},
    {41, 796, 633, 37, 38, Glyph::Arrow, 225, nullptr},
    {42, 833, 633, 41, 38, Glyph::Arrow, 270, nullptr},
    {43, 874, 633, 39, 38, Glyph::Arrow, 315, nullptr},
};

const QColor kInk(0xd5, 0xde, 0xe8);
const QColor kAccent(0x3d, 0x9b, 0xff);

// Sized in pixels, not points, so the text fits its fixed rectangles whatever the screen's
// resolution.
QFont labelFont(int pixels, bool bold = true, qreal spacing = 0.6) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

// Leaves its border pen and gradient brush set on the painter, so whatever is drawn next uses them
// unless it sets its own.
void panel(QPainter& p, const QRectF& r, qreal radius, QColor top, QColor bottom) {
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(QColor(0x3a, 0x47, 0x58), 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
}

void wordmark(QPainter& p) {
    const QRectF frame(742, 55, 223, 62);
    panel(p, frame, 8, QColor(0x22, 0x2d, 0x3b), QColor(0x17, 0x1f, 0x29));
    p.setPen(kAccent);
    p.setBrush(Qt::NoBrush);
    // Centre of the eye: 742 + 30 = 772 across and 55 + 31 = 86 down. The ring around it has
    // radius 13 and the filled dot 4.5.
    const QPointF eye(frame.left() + 30, frame.center().y());
    p.setPen(QPen(kAccent, 3));
    p.drawEllipse(eye, 13, 13);
    p.setBrush(kAccent);
    p.drawEllipse(eye, 4.5, 4.5);
    p.setPen(kInk);
    p.setFont(labelFont(19));
    p.drawText(QRectF(frame.left() + 52, frame.top() + 8, 170, 28),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("WARDENSCOPE"));
    p.setPen(QColor(0x8c, 0x9b, 0xad));
    p.setFont(labelFont(10, false));
    p.drawText(QRectF(frame.left() + 53, frame.top() + 34, 170, 16),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("network camera viewer"));
}

// Paints from back to front: window gradient, video bay, control column, bottom bar. The order
// matters, since later panels are opaque and cover what lies below. drawFace cuts its backdrops
// from the result, so a change here shows around the buttons as well.
QImage drawBackground() {
    using namespace ws::gui;
    QImage image(kWindowWidth, kWindowHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient base(0, 0, 0, kWindowHeight);
    base.setColorAt(0, QColor(0x1e, 0x27, 0x33));
    base.setColorAt(1, QColor(0x0e, 0x13, 0x19));
    p.fillRect(image.rect(), base);
    p.setPen(QPen(QColor(0x34, 0x40, 0x50), 1));
    p.setBrush(Qt::NoBrush);
    // The half-pixel offset puts the one-pixel line on pixel centres; on whole coordinates
    // antialiasing would smear it over two rows.
    p.drawRoundedRect(QRectF(6.5, 6.5, kWindowWidth - 13, kWindowHeight - 13), 14, 14);

    // The video bay around the tile area.
    const QRectF bay(kTileAreaLeft - 10, kTileAreaTop - 10, kVideoAreaWidth + 20,
                     kVideoAreaHeight + 20);
    panel(p, bay, 10, QColor(0x0b, 0x0f, 0x14), QColor(0x07, 0x0a, 0x0d));
    // Covers the bay's inside and leaves 10 pixels of the panel visible on each side as a frame.
    p.fillRect(QRect(kTileAreaLeft, kTileAreaTop, kVideoAreaWidth, kVideoAreaHeight), Qt::black);

    // The control column and its groups.
    panel(p, QRectF(735, 45, 237, 680), 12, QColor(0x19, 0x21, 0x2b), QColor(0x12, 0x18, 0x20));
    wordmark(p);
    p.setPen(QColor(0x8c, 0x9b, 0xad));
    p.setFont(labelFont(9));
    p.drawText(QRectF(752, 163, 60, 19), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("LANGUAGE"));
    p.drawText(QRectF(790, 188, 132, 16), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("VIEW"));
    panel(p, QRectF(783, 202, 146, 300), 9, QColor(0x15, 0x1c, 0x25), QColor(0x11, 0x17, 0x1e));
    p.drawText(QRectF(812, 504, 88, 12), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("PAN / TILT"));
    // Backdrop of the direction buttons, centred on the Home face: 833 + 41/2 = 853.5 and 592 +
    // 41/2 = 612.5. The gradient's radius of 80 is a little over the disc's 76, so the rim doesn't
    // quite reach the darkest colour.
    QRadialGradient pad(QPointF(854, 612), 80);
    pad.setColorAt(0, QColor(0x1d, 0x26, 0x31));
    pad.setColorAt(1, QColor(0x12, 0x18, 0x1f));
    p.setPen(QPen(QColor(0x3a, 0x47, 0x58), 1));
    p.setBrush(pad);
    p.drawEllipse(QPointF(854, 612), 76, 76);

    // The bottom bar: power, events, recording and set-up.
    panel(p, QRectF(50, 590, 660, 135), 12, QColor(0x19, 0x21, 0x2b), QColor(0x12, 0x18, 0x20));
    p.setPen(QColor(0x8c, 0x9b, 0xad));
    p.setFont(labelFont(9));
    p.drawText(QRectF(247, 713, 258, 12), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("EVENTS"));
    return image;
}

// The outline is built around the origin pointing right, with its tip at size and a notch in its
// back at a quarter of that. It is then turned and moved to centre.
QPainterPath arrowPath(QPointF centre, qreal size, int degrees) {
    QPainterPath path;
    path.moveTo(size, 0);
    path.lineTo(-size * 0.55, -size * 0.75);
    path.lineTo(-size * 0.25, 0);
    path.lineTo(-size * 0.55, size * 0.75);
    path.closeSubpath();
    QTransform t;
    // The calls act on a point in reverse order: it is rotated about the origin first and moved
    // afterwards. Swapped, the arrow would swing around the image corner.
    t.translate(centre.x(), centre.y());
    // Qt turns clockwise for positive angles because y grows downwards. The minus sign makes 90
    // point up and 180 left, as the face table expects.
    t.rotate(-degrees);
    return t.map(path);
}

// Takes its grid from the same layout functions the header offers to the viewer, so the icon
// follows their arrangement for that tile count.
void drawLayoutIcon(QPainter& p, const QRectF& area, int tiles, QColor ink) {
    using namespace ws::gui;
    const int side = LayoutGridSize(tiles);
    const qreal cellW = area.width() / side;
    const qreal cellH = area.height() / side;
    p.setPen(QPen(ink, 1.2));
    // The ink at an alpha of 40 out of 255 gives the tiles a faint fill inside their outline.
    p.setBrush(QColor(ink.red(), ink.green(), ink.blue(), 40));
    for (const GridCell& cell : LayoutCells(tiles)) {
        p.drawRoundedRect(
            QRectF(area.left() + cell.column * cellW + 1, area.top() + cell.row * cellH + 1,
                   cell.width * cellW - 2, cell.height * cellH - 2),
            1.5, 1.5);
    }
}

// Draws the icon in the middle of r, or near its left edge when a label follows. Plain line
// drawing is the default; cases with solid shapes switch to no pen and a brush.
void drawGlyph(QPainter& p, const ButtonFace& face, const QRectF& r, QColor ink) {
    const QPointF c = r.center();
    // The smaller side scales the layout, arrow and home icons, so they fit faces that aren't
    // square.
    const qreal s = std::min(r.width(), r.height());
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    auto label = [&](qreal iconWidth) {
        p.setPen(ink);
        p.setFont(labelFont(8, true, 0.2));
        // On an 84 by 31 face r is 81 wide, so with an icon width of 22 the text starts 24 from
        // the left and has 81 - 30 = 51 pixels.
        p.drawText(QRectF(r.left() + iconWidth + 2, r.top(), r.width() - iconWidth - 8, r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(face.label));
        // Puts the line pen back that the text pen replaced.
        p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    const QPointF iconCentre(r.left() + 14, c.y());
    switch (face.glyph) {
        case Glyph::Minimize:
            p.drawLine(QPointF(c.x() - 8, c.y() + 4), QPointF(c.x() + 8, c.y() + 4));
            break;
        case Glyph::Power:
            p.setPen(QPen(ink, 4, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(QRectF(c.x() - 15, c.y() - 14, 30, 30), 120 * 16, -240 * 16);
            p.drawLine(QPointF(c.x(), c.y() - 19), QPointF(c.x(), c.y() - 2));
            break;
        case Glyph::Setup:
            p.drawEllipse(iconCentre, 5, 5);
            for (int i = 0; i < 8; ++i) {
                // Eight teeth, 45 degrees apart, from radius 6.5 to 9 and so clear of the ring of
                // radius 5.
                const qreal a = i * std::numbers::pi / 4;
                p.drawLine(iconCentre + QPointF(std::cos(a) * 6.5, std::sin(a) * 6.5),
                           iconCentre + QPointF(std::cos(a) * 9, std::sin(a) * 9));
            }
            label(22);
            break;
        case Glyph::Snapshot:
            p.drawRoundedRect(QRectF(iconCentre.x() - 8, iconCentre.y() - 5, 16, 11), 2, 2);
            p.drawEllipse(iconCentre + QPointF(0, 0.5), 3, 3);
            label(22);
            break;
        case Glyph::Record:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xe5, 0x48, 0x4d));
            p.drawEllipse(iconCentre, 5.5, 5.5);
            label(22);
            break;
        case Glyph::Playback:
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPath(arrowPath(iconCentre, 7, 0));
            label(22);
            break;
        case Glyph::Layout:
            // For a 64 by 54 face r is 61 by 51, so s is 51 and the icon measures about 43 by 35.
            drawLayoutIcon(p, QRectF(c.x() - s * 0.42, c.y() - s * 0.34, s * 0.84, s * 0.68),
                           face.detail, ink);
            break;
        case Glyph::FullScreen: {
            const QRectF b(c.x() - 13, c.y() - 10, 26, 20);
            for (QPointF corner : {b.topLeft(), b.topRight(), b.bottomLeft(), b.bottomRight()}) {
                // The signs turn each stroke inwards: a corner left of the centre runs 7 to the
                // right, one on the right 7 to the left, and likewise with 6 up and down.
                const qreal dx = corner.x() < c.x() ? 7 : -7;
                const qreal dy = corner.y() < c.y() ? 6 : -6;
                p.drawLine(corner, corner + QPointF(dx, 0));
                p.drawLine(corner, corner + QPointF(0, dy));
            }
            break;
        }
        case Glyph::Scan:
            // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This
            // one runs from 30 to 310 degrees and leaves 80 open on the right.
            p.drawArc(QRectF(c.x() - 11, c.y() - 11, 22, 22), 30 * 16, 280 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            // Sits about where the arc starts: 11 * cos 30 = 9.5 to the right and 11 * sin 30 =
            // 5.5 up.
            p.drawPath(arrowPath(QPointF(c.x() + 9.5, c.y() - 6), 5, 250));
            break;
        case Glyph::ZoomIn:
        case Glyph::ZoomOut:
            p.drawEllipse(QPointF(c.x() - 2, c.y() - 2), 7, 7);
            p.drawLine(QPointF(c.x() + 3, c.y() + 3), QPointF(c.x() + 9, c.y() + 9));
            p.drawLine(QPointF(c.x() - 5.5, c.y() - 2), QPointF(c.x() + 1.5, c.y() - 2));
            // The horizontal stroke is the minus sign of both lenses; this one makes it a plus.
            if (face.glyph == Glyph::ZoomIn) {
                p.drawLine(QPointF(c.x() - 2, c.y() - 5.5), QPointF(c.x() - 2, c.y() + 1.5));
            }
            break;
        case Glyph::Arrow:
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            // A 39 by 38 face gives s = 35 and an arrow size of about 9.
            p.drawPath(arrowPath(c, s * 0.26, face.detail));
            break;
        case Glyph::Home:
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawEllipse(c, s * 0.15, s * 0.15);
            break;
    }
}

enum class Look { Normal, Hover, Pressed };

QImage drawFace(const QImage& background, const ButtonFace& face, Look look) {
    // Starting from the piece of background under the button makes corners and soft edges blend
    // in, so the bitmap needs no transparency. The background must be finished before any face is
    // drawn.
    QImage image = background.copy(face.left, face.top, face.width, face.height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const bool round = face.glyph == Glyph::Power || face.glyph == Glyph::ZoomIn ||
                       face.glyph == Glyph::ZoomOut || face.glyph == Glyph::Minimize;
    // The border is 1.2 wide and reaches 0.6 beyond r, so an inset of 1.5 keeps it from being
    // clipped.
    const QRectF r = QRectF(image.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor top(0x2c, 0x38, 0x48), bottom(0x21, 0x2a, 0x36), border(0x45, 0x54, 0x67), ink = kInk;
    if (look == Look::Hover) {
        top = QColor(0x34, 0x47, 0x5e);
        bottom = QColor(0x28, 0x37, 0x49);
        border = kAccent;
        ink = Qt::white;
    } else if (look == Look::Pressed) {
        top = QColor(0x17, 0x5c, 0xb0);
        bottom = QColor(0x1f, 0x72, 0xd6);
        border = QColor(0x7d, 0xbb, 0xff);
        ink = Qt::white;
    }
    // Only the resting power button is red; the other two looks keep their white ink.
    if (face.glyph == Glyph::Power && look == Look::Normal) {
        ink = QColor(0xe5, 0x6a, 0x5f);
    }
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(QPen(border, 1.2));
    p.setBrush(fill);
    if (round) {
        // The circle takes the smaller side: a 73 by 75 face leaves 70 by 72, so its diameter is
        // 70.
        const qreal d = std::min(r.width(), r.height());
        p.drawEllipse(QRectF(r.center().x() - d / 2, r.center().y() - d / 2, d, d));
    } else {
        p.drawRoundedRect(r, 6, 6);
    }
    // Only the glyph and label move down a pixel when pressed; the plate stays where it is.
    const QRectF content = look == Look::Pressed ? r.translated(0, 1) : r;
    drawGlyph(p, face, content, ink);
    return image;
}

// Writes the lowest byte first, as WAV wants: 22050 is 0x5622 and goes out as 22 56. bytes may be
// at most 4, since a shift by 32 or more is undefined for this type.
void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A short bell: two partials with an exponential decay, 16-bit mono PCM.
std::vector<uint8_t> ding() {
    constexpr uint32_t rate = 22050;
    // 22050 * 7 / 10 = 15435 samples, or 0.7 seconds. Multiplying first keeps the integer division
    // exact.
    constexpr uint32_t samples = rate * 7 / 10;
    std::vector<uint8_t> pcm;
    for (uint32_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The second factor rises from 0 to 1 in 2.5 ms, about 55 samples, which avoids a click at
        // the start. The decay reaches exp(-4.2), about 0.015, at the end, so the cut-off is
        // hardly heard.
        const double envelope = std::exp(-6.0 * t) * std::min(1.0, t * 400.0);
        // The second partial is an octave above the first. Together they stay within 0.8, so a
        // sample is at most 20800 in size and fits 16 bits.
        const double v = 0.55 * std::sin(2 * std::numbers::pi * 1318.5 * t) +
                         0.25 * std::sin(2 * std::numbers::pi * 2637.0 * t);
        // Going through the unsigned type keeps the bit pattern of negative samples: -1 becomes FF
        // FF.
        putLe(pcm, static_cast<uint16_t>(static_cast<int16_t>(v * envelope * 26000)), 2);
    }
    std::vector<uint8_t> wav;
    for (char c : {'R', 'I', 'F', 'F'})
        wav.push_back(static_cast<uint8_t>(c));
    // The bytes after this field: 4 for "WAVE", 24 for the format chunk, 8 for the data chunk's
    // header, then the samples. Here that is 36 + 30870 = 30906.
    putLe(wav, static_cast<uint32_t>(36 + pcm.size()), 4);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '})
        wav.push_back(static_cast<uint8_t>(c));
    // Length of the format chunk's body, the six fields up to the bits per sample.
    putLe(wav, 16, 4);
    putLe(wav, 1, 2);  // PCM
    putLe(wav, 1, 2);  // mono
    putLe(wav, rate, 4);
    putLe(wav, rate * 2, 4);  // bytes per second
    putLe(wav, 2, 2);         // block align
    putLe(wav, 16, 2);        // bits per sample
    for (char c : {'d', 'a', 't', 'a'})
        wav.push_back(static_cast<uint8_t>(c));
    putLe(wav, static_cast<uint32_t>(pcm.size()), 4);
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    return wav;
}

// Reports a failure and returns it, leaving the caller to go on with the remaining images.
bool save(const QImage& image, const QString& path) {
    if (!image.convertToFormat(QImage::Format_RGB888).save(path, "BMP")) {
        std::fprintf(stderr, "skin: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before any text is painted, as Qt's fonts depend on it. It also takes Qt's own
    // options out of argv, which is why the count is checked afterwards.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        // 2 marks wrong usage; a failure to create or write something ends in 1.
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the folder is already there, so a second run overwrites the old
    // files.
    if (!out.mkpath(QStringLiteral("Image")) || !out.mkpath(QStringLiteral("Sound"))) {
        std::fprintf(stderr, "skin: cannot create the output folders\n");
        return 1;
    }
    const QImage background = drawBackground();
    bool ok = save(background, out.filePath(QStringLiteral("Image/bg_PELMOR.bmp")));
    const struct {
        const char* prefix;
        Look look;
    } looks[] = {{"MOVE_", Look::Normal}, {"OFF_", Look::Hover}, {"ON_", Look::Pressed}};
    for (const ButtonFace& face : kFaces) {
        for (const auto& look : looks) {
            // Button 6 yields MOVE_06.bmp, OFF_06.bmp and ON_06.bmp.
            const QString name = QStringLiteral("Image/%1%2.bmp")
                                     .arg(QString::fromLatin1(look.prefix))
                                     .arg(face.image, 2, 10, QLatin1Char('0'));
            // save stands before ok, so one failed file doesn't keep the later ones from being
            // written.
            ok = save(drawFace(background, face, look.look), out.filePath(name)) && ok;
        }
    }
    QFile sound(out.filePath(QStringLiteral("Sound/ding.wav")));
    const std::vector<uint8_t> wav = ding();
    // A short write counts as a failure too, not just an error from open or write.
    if (!sound.open(QIODevice::WriteOnly) ||
        sound.write(reinterpret_cast<const char*>(wav.data()), static_cast<qint64>(wav.size())) !=
            static_cast<qint64>(wav.size())) {
        std::fprintf(stderr, "skin: cannot write ding.wav\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
