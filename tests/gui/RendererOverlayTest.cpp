/*
 * Checks the overlays of a camera tile on three levels. The first compares the computed positions,
 * text heights and pen widths with a table for several picture sizes. The second blends a rendered
 * text onto a noise picture and compares the result with what QPainter makes of the same text and
 * clip. The last draws a flat grey picture through a complete tile with fake services and looks
 * for red and green pixels where the layout puts the overlays, then repeats it with the flags off
 * and expects an even picture.
 */
#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/gui/TileFakes.h"
#include "viewer/shell/gui/CViewerElement.h"
#include "viewer/shell/gui/TileOverlays.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ws {
namespace {

// A picture size followed by the layout expected for it. Positions are top left corners in picture
// pixels.
struct LayoutCase {
    int width;
    int height;
    int clockHeight;
    QPoint clock;
    int labelHeight;
    QPoint label;
    int markerHeight;
    QPoint marker;
    int motionPen;
    int selectionPen;
};

class OverlayLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OverlayLayouts, FollowThePictureWidth) {
    const LayoutCase c = GetParam();
    const OverlayLayout l = LayoutOverlays(c.width, c.height);
    EXPECT_EQ(l.clockHeight, c.clockHeight);
    EXPECT_EQ(l.clockPosition, c.clock);
    EXPECT_EQ(l.labelHeight, c.labelHeight);
    EXPECT_EQ(l.labelPosition, c.label);
    EXPECT_EQ(l.markerHeight, c.markerHeight);
    EXPECT_EQ(l.markerPosition, c.marker);
    EXPECT_EQ(l.motionPen, c.motionPen);
    EXPECT_EQ(l.selectionPen, c.selectionPen);
}

// The label keeps a fixed distance from the right edge for a given size step, the marker from the
// right and bottom edges. At 640x480 the marker is at 640 - 75 = 565 and 480 - 50 = 430. The two
// 1280-wide cases differ only in the marker's row, 1024 - 125 = 899 against 720 - 125 = 595. Width
// 400 takes the text heights of 320 but the pens of 640, so texts and pens do not change at the
// same widths.
INSTANTIATE_TEST_SUITE_P(
    Widths, OverlayLayouts,
    ::testing::Values(LayoutCase{160, 120, 11, {10, 10}, 7, {137, 3}, 10, {135, 105}, 4, 2},
                      LayoutCase{176, 144, 11, {10, 10}, 7, {153, 3}, 10, {151, 129}, 4, 2},
                      LayoutCase{320, 240, 22, {10, 10}, 14, {275, 7}, 20, {245, 190}, 4, 2},
                      LayoutCase{640, 480, 44, {10, 10}, 28, {551, 14}, 40, {565, 430}, 8, 4},
                      LayoutCase{1024, 768, 66, {20, 20}, 42, {891, 21}, 60, {874, 668}, 16, 8},
                      LayoutCase{1280, 1024, 88, {25, 25}, 56, {1103, 28}, 80, {1092, 899}, 24, 12},
                      LayoutCase{1280, 720, 88, {25, 25}, 56, {1103, 28}, 80, {1092, 595}, 24, 12},
                      LayoutCase{400, 300, 22, {10, 10}, 14, {355, 7}, 20, {325, 250}, 8, 4}));

// A picture whose every pixel differs from its neighbours, so that a blend one pixel off
// shows.
QImage Noise(QSize size, QImage::Format format) {
    QImage picture(size, format);
    // The fixed start value gives the same picture on each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        // Pixels are written as whole 32-bit values, so the format must be a 32-bit one.
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525U + 1013904223U;
            // The multiplication above wraps at 32 bits on purpose. The low bits of such a
            // generator repeat quickly, so the upper 24 become the colour. Alpha is set to 255,
            // which makes plain and premultiplied formats hold the same bytes.
            line[x] = 0xff000000U | (state >> 8);
        }
    }
    return picture;
}

// The largest difference of one colour byte between two pictures of one size.
int LargestDifference(const QImage& a, const QImage& b) {
    // Both pictures must have the same size, as the bounds of a are used to read b. Alpha counts
    // as well, so 0 means that the pixels are equal in all four parts.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest =
                std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

// Counts the pixels that differ and lie outside the given rectangle. An empty QRect() contains no
// point, so passing one counts the changes in the whole picture.
int ChangedOutside(const QImage& before, const QImage& after, const QRect& inside) {
    int changed = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            changed += !inside.contains(x, y) && before.pixel(x, y) != after.pixel(x, y);
        }
    }
    return changed;
}

// One text drawn at one place. The position is the text's top left corner and may be negative; the
// clip is in picture coordinates, not relative to the text. The name becomes part of the test
// name, so it must be unique and made of letters, digits or underscores.
struct StampCase {
    const char* name;
    const char* text;
    int height;
    int weight;
    QPoint at;
    QRect clip;  // on a 240x120 picture
    OverlayScale scale;
    QImage::Format format;
};

class StampBlends : public ::testing::TestWithParam<StampCase> {};

// The stamp of a text changes the picture as drawing the text's image with a painter
// clipped to the same rectangle does, byte for byte, and nothing outside that rectangle.
TEST_P(StampBlends, AsAPainterDrawsTheTextsImage) {
    // Qt needs its application object before fonts can be used, so this comes ahead of rendering
    // the text.
    test::App();
    const StampCase c = GetParam();
    const QImage text =
        RenderOverlayText(QString::fromLatin1(c.text), c.height, c.weight, OverlayRed(), c.scale);
    const OverlayStamp stamp(text);
    const QImage before = Noise(QSize(240, 120), c.format);
    QImage reference = before.copy();
    {
        // The inner block ends the painter before the reference is read, so that its drawing is
        // finished by then.
        QPainter painter(&reference);
        painter.setClipRect(c.clip);
        painter.drawImage(c.at, text);
    }
    QImage ours = before.copy();
    stamp.BlendOnto(ours, c.at, c.clip);

    EXPECT_EQ(LargestDifference(ours, reference), 0);
    EXPECT_EQ(ChangedOutside(before, ours, c.clip), 0);
    // Equality with the reference would also hold if neither side drew anything. So the picture
    // must change exactly when the clip meets the text's rectangle, and stay as it was when they
    // do not meet.
    const bool reaches = c.clip.intersects(QRect(c.at, text.size()));
    EXPECT_EQ(ChangedOutside(before, ours, QRect()) > 0, reaches);
}

// The cases put the text wholly inside, over each edge of the picture and across a smaller clip.
// With "OffTheRightAndBottom", for example, a text 40 high starts at row 97 of 120 and runs past
// the bottom, so a blend without bounds would write outside the picture.
INSTANTIATE_TEST_SUITE_P(
    Placements, StampBlends,
    ::testing::Values(
        StampCase{"Inside",
                  "2011.03.13 07:06:40",
                  22,
                  QFont::Normal,
                  {5, 20},
                  {0, 0, 240, 120},
                  {},
                  QImage::Format_RGB32},
        StampCase{
            "LargeText", "Rec", 88, 600, {20, 10}, {0, 0, 240, 120}, {}, QImage::Format_RGB32},
        StampCase{"SmallText",
                  "CH 03",
                  7,
                  QFont::Normal,
                  {200, 3},
                  {0, 0, 240, 120},
                  {},
                  QImage::Format_RGB32},
        StampCase{"OffTheLeftAndTop",
                  "2011.03.13 07:06:40",
                  44,
                  QFont::Normal,
                  {-37, -9},
                  {0, 0, 240, 120},
                  {},
                  QImage::Format_RGB32},
        StampCase{"OffTheRightAndBottom",
                  "Rec",
                  40,
                  600,
                  {211, 97},
                  {0, 0, 240, 120},
                  {},
                  QImage::Format_RGB32},
        // Clipped in the middle of the stamp's blocks, on every side.
        StampCase{"ClippedInside",
                  "2011.03.13 07:06:40",
                  44,
                  QFont::Normal,
                  {3, 4},
                  {13, 17, 151, 29},
                  {},
                  QImage::Format_RGB32},
        StampCase{
            "ClipMissesIt", "Rec", 40, 600, {10, 10}, {150, 80, 60, 30}, {}, QImage::Format_RGB32},
        StampCase{"Stretched",
                  "2011.03.13 07:06:40",
                  88,
                  QFont::Normal,
                  {3, 4},
                  {0, 0, 240, 120},
                  {0.125, 1.0 / 6},
                  QImage::Format_RGB32},
        StampCase{"PremultipliedTarget",
                  "Rec",
                  40,
                  600,
                  {100, 50},
                  {0, 0, 240, 120},
                  {},
                  QImage::Format_ARGB32_Premultiplied}),
    [](const ::testing::TestParamInfo<StampCase>& param) { return std::string(param.param.name); });

using test::Count;
using test::IsGreen;
using test::IsRed;

// The member order matters: the application comes first because the tile needs it, and the tile
// comes last so that it is destroyed before the services and control it points to. Tile index 2 is
// the one labelled "CH 03". Services and control are handed over before the renderer is started.
struct OverlayTile {
    OverlayTile() : tile(2, nullptr) {
        tile.SetServices(&services);
        tile.SetChannelControl(&control);
        tile.InitRenderer();
    }
    test::AppReady app;
    test::FakeServices services;
    test::FakeControl control;
    CViewerElement tile;
};

// A grey 640x480 picture through the tile with every overlay switched on.
TEST(RendererOverlay, OverlaysLandWhereTheLayoutPutsThem) {
    OverlayTile t;
    // The flags are set before the draw because the picture is read back after a single one. The
    // draw call differs from the one in the next test as well, which passes 0 as its first and
    // last arguments.
    t.control.recording = true;
    t.control.clock = true;
    t.services.scanRunning = true;
    t.tile.SetSelected(true);
    test::FlatPicture grey(640, 480);
    ASSERT_EQ(t.tile.DrawPictureGdi(2, 640, 480, AV_PIX_FMT_YUV420P, grey.planes, 1),
              DrawResult::Drawn);
    const QImage shown = t.tile.ShownPicture();
    ASSERT_EQ(shown.size(), QSize(640, 480));

    // Selection frame (green, 4 wide) outside the motion frame (red, 8 wide).
    EXPECT_TRUE(IsGreen(shown.pixel(1, 240)));
    EXPECT_TRUE(IsGreen(shown.pixel(320, 2)));
    EXPECT_TRUE(IsRed(shown.pixel(6, 240)));
    EXPECT_TRUE(IsRed(shown.pixel(636, 240)));
    EXPECT_TRUE(IsRed(shown.pixel(320, 476)));
    // Red at column 6 and neither colour at column 9 fits an 8-wide red band over columns 0 to 7,
    // its outer half lying under the 4-wide green one.
    EXPECT_FALSE(IsRed(shown.pixel(9, 240)) || IsGreen(shown.pixel(9, 240)));
    EXPECT_EQ(qGray(shown.pixel(320, 240)), qGray(shown.pixel(300, 300)));

    // Clock text: green inside its 44-pixel line at (10, 10), nothing below it.
    EXPECT_GT(Count(shown, QRect(10, 10, 400, 44), IsGreen), 200);
    // Rows 100 to 199 lie well below the clock, whose line covers rows 10 to 53.
    EXPECT_EQ(Count(shown, QRect(10, 100, 400, 100), IsGreen), 0);
    // Channel label "CH 03" at (551, 14).
    EXPECT_GT(Count(shown, QRect(551, 14, 80, 28), IsGreen), 50);
    // "Rec" at (565, 430), red.
    EXPECT_GT(Count(shown, QRect(565, 430, 66, 40), IsRed), 100);
    EXPECT_EQ(Count(shown, QRect(300, 200, 200, 150), IsRed), 0);
}

// A flat picture has one value throughout, so a sampled pixel that differs from the first must
// come from an overlay. The step of 7 keeps it quick with 35 rows of 46 samples, and ASSERT stops
// at the first difference instead of reporting hundreds.
TEST(RendererOverlay, NoFlagsLeaveThePictureUntouched) {
    OverlayTile t;
    test::FlatPicture grey(320, 240);
    ASSERT_EQ(t.tile.DrawPictureGdi(0, 320, 240, AV_PIX_FMT_YUV420P, grey.planes, 0),
              DrawResult::Drawn);
    const QImage shown = t.tile.ShownPicture();
    const QRgb first = shown.pixel(0, 0);
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 7) {
            ASSERT_EQ(shown.pixel(x, y), first) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace ws
