// The tile converts each picture once, at the size the tile shows, and keeps that size
// through layouts, single view and full screen.
#include <gtest/gtest.h>

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "tests/connections/DecoderFixtures.h"
#include "tests/gui/TileFakes.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/gui/CViewerElement.h"
#include "viewer/shell/gui/TileLayout.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ws {
namespace {

using gui::TileRect;
using test::TempDir;

struct DrawnTile {
    DrawnTile() : tile((test::App(), 0), nullptr) {
        tile.SetServices(&services);
        tile.SetChannelControl(&control);
        tile.InitRenderer();
        MediaChannelServices s;
        s.exitProgram = [](int) {};
        s.sleepMs = [](int) {};
        channel = std::make_unique<MediaChannel>(s);
        channel->SetPictureOutput(&tile);
        channel->OpenMjpegDecoder();
    }
    void Place(const TileRect& r) { tile.MoveTile(r.left, r.top, r.right, r.bottom); }
    test::FakeServices services;
    test::FakeControl control;
    CViewerElement tile;
    std::unique_ptr<MediaChannel> channel;
};

// ffmpeg's own decoding of the stream, scaled to width x height by its area filter: what
// the picture looks like at that size, from a conversion that is not ours.
std::vector<std::vector<uint8_t>> ScaledReference(const std::string& stream, int width, int height,
                                                  const TempDir& dir) {
    const std::string raw = dir.file("scaled-" + std::to_string(width) + ".raw");
    std::vector<std::vector<uint8_t>> frames;
    if (!test::Run("ffmpeg -nostdin -y -v error -i " + stream +
                   " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                   ":flags=area -pix_fmt bgra -f rawvideo " + raw)) {
        return frames;
    }
    const auto bytes = test::ReadFile(raw);
    const auto frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    return frames;
}

struct ShownCase {
    const char* name;
    const char* codec;  // "mjpeg" or "h264"
    int width;
    int height;
    int layout;      // tiles of the layout; 1 the single view
    int videoWidth;  // 640 x 480, or the screen in full screen
    int videoHeight;
    double tolerance;  // mean difference from the area-scaled reference
};

class ShownSizes : public ::testing::TestWithParam<ShownCase> {};

// The tile's picture has the size of the tile that the layout gives it, and shows the
// whole camera picture stretched over it.
TEST_P(ShownSizes, PictureIsConvertedToTheTilesSize) {
    const ShownCase c = GetParam();
    TempDir dir;
    const bool h264 = std::string(c.codec) == "h264";
    const std::string stream = dir.file(h264 ? "in.h264" : "in.mjpeg");
    ASSERT_TRUE(test::MakeStream(stream, c.width, c.height, 3,
                                 h264 ? test::H264Options(false) : test::MjpegOptions()));
    const auto packets = test::ReadPackets(stream);
    ASSERT_EQ(packets.size(), 3U);
    const TileRect rect = gui::LayoutRects(c.layout, c.videoWidth, c.videoHeight).at(0);
    const auto reference = ScaledReference(stream, rect.width(), rect.height(), dir);
    ASSERT_EQ(reference.size(), 3U);

    DrawnTile t;
    t.Place(rect);
    if (h264) {
        ASSERT_EQ(t.channel->OpenH264Decoder(c.width, c.height), 0);
    }
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (h264) {
            t.channel->DecodeH264(packets[i].data(), packets[i].size(), c.width, c.height, 0, 0);
        } else {
            ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(packets[i].data(), packets[i].size(), 0));
        }
        const QImage shown = t.tile.ShownPicture();
        if (h264 && i == 0) {
            continue;  // the key picture itself is not drawn
        }
        ASSERT_EQ(shown.size(), QSize(rect.width(), rect.height())) << i;
        EXPECT_LT(test::MeanDifferenceBgr(shown, reference[i]), c.tolerance) << i;
    }
    EXPECT_EQ(t.tile.ConversionsSetUp(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ShownSizes,
    ::testing::Values(
        // Pictures at the tile's own size are converted without scaling.
        ShownCase{"SingleViewVga", "mjpeg", 640, 480, 1, 640, 480, 3.0},
        ShownCase{"FullScreenSxga", "mjpeg", 1280, 1024, 1, 1280, 1024, 3.0},
        // Scaled down; at most half the height, only the lines the tile has room for are read.
        ShownCase{"SingleViewHd", "h264", 1280, 720, 1, 640, 480, 3.0},
        ShownCase{"SingleViewFullHd", "h264", 1920, 1080, 1, 640, 480, 3.0},
        ShownCase{"NineTilesVga", "mjpeg", 640, 480, 9, 640, 480, 5.0},
        ShownCase{"SixteenTilesVga", "mjpeg", 640, 480, 16, 640, 480, 7.0},
        ShownCase{"SixteenTilesHd", "h264", 1280, 720, 16, 640, 480, 8.0},
        ShownCase{"SixteenTilesFullHd", "h264", 1920, 1080, 16, 640, 480, 6.0},
        ShownCase{"SixTilesLargeTile", "h264", 1280, 720, 6, 640, 480, 3.0},
        // Scaled up: a small picture fills a full-screen tile.
        ShownCase{"FullScreenQvga", "mjpeg", 320, 240, 1, 1280, 1024, 5.0}),
    [](const ::testing::TestParamInfo<ShownCase>& param) { return std::string(param.param.name); });

// A picture whose left half is white and right half black, with a white bottom band.
struct HalvesPicture : test::FlatPicture {
    HalvesPicture(int w, int h) : FlatPicture(w, h, 16) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (x < w / 2 || y >= h - h / 8) {
                    luma[static_cast<std::size_t>(y) * w + x] = 235;
                }
            }
        }
    }
};

bool White(QRgb p) {
    return qGray(p) > 200;
}
bool Black(QRgb p) {
    return qGray(p) < 40;
}

// A wide picture in a 4:3 tile is stretched over the whole tile, as the picture output
// draws it: no bars, the middle of the picture in the middle of the tile.
TEST(TilePictureSize, WidePictureFillsTheWholeTile) {
    DrawnTile t;
    t.Place(gui::LayoutRects(16, 640, 480).at(5));
    HalvesPicture picture(1280, 720);
    ASSERT_EQ(t.tile.DrawPictureGdi(0, picture.width, picture.height, AV_PIX_FMT_YUV420P,
                                    picture.planes, 0),
              DrawResult::Drawn);
    const QImage shown = t.tile.ShownPicture();
    ASSERT_EQ(shown.size(), QSize(160, 120));
    for (int y : {0, 50, 100}) {
        EXPECT_TRUE(White(shown.pixel(0, y))) << y;
        EXPECT_TRUE(White(shown.pixel(78, y))) << y;
        EXPECT_TRUE(Black(shown.pixel(82, y))) << y;
        EXPECT_TRUE(Black(shown.pixel(159, y))) << y;
    }
    // The white band of the picture's last eighth ends at the tile's bottom edge.
    EXPECT_TRUE(White(shown.pixel(120, 119)));
    EXPECT_TRUE(White(shown.pixel(120, 107)));
    EXPECT_TRUE(Black(shown.pixel(120, 102)));
}

// The conversion is set up again only when the tile or the picture changes size.
TEST(TilePictureSize, ConversionIsSetUpAgainOnlyWhenALayoutOrThePictureSizeChanges) {
    DrawnTile t;
    const std::vector<TileRect> sixteen = gui::LayoutRects(16, 640, 480);
    const std::vector<TileRect> single = gui::LayoutRects(1, 640, 480);
    HalvesPicture vga(640, 480);
    HalvesPicture hd(1280, 720);
    const auto draw = [&t](const HalvesPicture& p) {
        return t.tile.DrawPictureGdi(0, p.width, p.height, AV_PIX_FMT_YUV420P, p.planes, 0);
    };
    t.Place(sixteen.at(0));
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(draw(vga), DrawResult::Drawn);
    }
    EXPECT_EQ(t.tile.ConversionsSetUp(), 1);
    // A tile moved within the layout keeps its size: nothing changes.
    t.Place(sixteen.at(7));
    ASSERT_EQ(draw(vga), DrawResult::Drawn);
    EXPECT_EQ(t.tile.ConversionsSetUp(), 1);
    // Single view: the next picture is converted to 640 x 480.
    t.Place(single.at(0));
    ASSERT_EQ(draw(vga), DrawResult::Drawn);
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(640, 480));
    EXPECT_EQ(t.tile.ConversionsSetUp(), 2);
    // The camera's picture size changes.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(draw(hd), DrawResult::Drawn);
    }
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(640, 480));
    EXPECT_EQ(t.tile.ConversionsSetUp(), 3);
    // Back to sixteen tiles.
    t.Place(sixteen.at(0));
    ASSERT_EQ(draw(hd), DrawResult::Drawn);
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(160, 120));
    EXPECT_EQ(t.tile.ConversionsSetUp(), 4);
}

using test::Count;
using test::IsGreen;
using test::IsRed;

// In a small tile the overlays sit where stretching the picture with its overlays would put
// them, and the frames stay at least a pixel wide.
TEST(TilePictureSize, OverlaysAreDrawnAtTheTilesScale) {
    DrawnTile t;
    t.control.recording = true;
    t.control.clock = true;
    t.services.scanRunning = true;
    t.tile.SetSelected(true);
    t.Place(gui::LayoutRects(16, 640, 480).at(0));
    test::FlatPicture grey(1280, 720);
    ASSERT_EQ(t.tile.DrawPictureGdi(0, 1280, 720, AV_PIX_FMT_YUV420P, grey.planes, 1),
              DrawResult::Drawn);
    const QImage shown = t.tile.ShownPicture();
    ASSERT_EQ(shown.size(), QSize(160, 120));
    // At 1280 wide the selection frame is 12 and the motion frame 24 picture pixels: at an
    // eighth of the width and a sixth of the height, 2 and 3 across, 2 and 4 down (one
    // pixel less on the far sides).
    EXPECT_TRUE(IsGreen(shown.pixel(0, 60)));
    EXPECT_TRUE(IsGreen(shown.pixel(80, 0)));
    EXPECT_TRUE(IsGreen(shown.pixel(80, 119)));
    EXPECT_TRUE(IsRed(shown.pixel(2, 60)));
    EXPECT_TRUE(IsRed(shown.pixel(158, 60)));
    EXPECT_TRUE(IsRed(shown.pixel(80, 117)));
    EXPECT_FALSE(IsRed(shown.pixel(6, 60)) || IsGreen(shown.pixel(6, 60)));
    // Clock at (25, 25) 88 high: (3, 4), about 15 pixels high.
    EXPECT_GT(Count(shown, QRect(3, 4, 60, 15), IsGreen), 20);
    EXPECT_EQ(Count(shown, QRect(3, 24, 60, 20), IsGreen), 0);
    // Label "CH 01" at (1103, 28) 56 high: (138, 5).
    EXPECT_GT(Count(shown, QRect(138, 5, 18, 9), IsGreen), 5);
    // "Rec" at (1092, 595) 80 high: (137, 99), red.
    EXPECT_GT(Count(shown, QRect(137, 99, 18, 13), IsRed), 10);
    EXPECT_EQ(Count(shown, QRect(40, 40, 80, 40), IsRed), 0);
}

// A snapshot keeps the camera's whole picture while the tile shows it small.
TEST(TilePictureSize, SnapshotOfASmallTileHasThePicturesFullSize) {
    DrawnTile t;
    TempDir dir;
    const std::string folder = dir.file("Data/Snapshot/Camera 1");
    ASSERT_TRUE(test::Run("mkdir -p '" + folder + "'"));
    t.services.recordPath = dir.path().string();
    t.control.snapshotRequest = true;
    t.Place(gui::LayoutRects(16, 640, 480).at(0));
    HalvesPicture picture(1280, 720);
    ASSERT_EQ(t.tile.DrawPictureGdi(0, picture.width, picture.height, AV_PIX_FMT_YUV420P,
                                    picture.planes, 0),
              DrawResult::Drawn);
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(160, 120));
    const std::string path = t.tile.LastSnapshotPath();
    ASSERT_FALSE(path.empty());
    const QImage saved(QString::fromStdString(path));
    ASSERT_EQ(saved.size(), QSize(1280, 720));
    EXPECT_TRUE(White(saved.pixel(638, 300)));
    EXPECT_TRUE(Black(saved.pixel(642, 300)));
}

// The DirectDraw form stretches its surface into the tile on the drawing thread too.
TEST(TilePictureSize, DirectDrawFormShowsTheSurfaceAtTheTilesSize) {
    test::AppReady app;
    test::FakeServices services;
    test::FakeControl control;
    CViewerElement tile(0, nullptr);
    tile.SetServices(&services);
    tile.SetChannelControl(&control);
    tile.InitRenderer(5);
    tile.MoveTile(0, 0, 320, 240);
    tile.show();
    test::App().processEvents();
    HalvesPicture picture(640, 480);
    ASSERT_EQ(
        tile.DrawPicture(0, picture.width, picture.height, AV_PIX_FMT_YUV420P, picture.planes, 0),
        DrawResult::Drawn);
    const QImage shown = tile.ShownPicture();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    EXPECT_TRUE(White(shown.pixel(150, 100)));
    EXPECT_TRUE(Black(shown.pixel(170, 100)));
    EXPECT_TRUE(White(shown.pixel(300, 235)));
}

}  // namespace
}  // namespace ws
