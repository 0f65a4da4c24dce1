/*
 * Follows pictures from encoded data to what a tile shows. Short streams are generated, split into
 * packets and also decoded by ffmpeg into BGRA reference frames; the packets go through a
 * MediaChannel whose picture output is the tile, and ShownPicture is compared with the reference
 * by mean colour difference. Other tests hand planes directly to the tile to see which formats,
 * sizes and strides it refuses. A tile built with major version 5 uses the DirectDraw form, which
 * has its own width rules and message boxes. The last tests cover the arithmetic that clips a tile
 * to the screen.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "tests/connections/DecoderFixtures.h"
#include "tests/gui/TileFakes.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/gui/CViewerElement.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ws {
namespace {

using test::TempDir;

struct Size {
    int width;
    int height;
};

// A tile wired to a channel, as the main window builds it.
struct TileUnderTest {
    // The comma expression creates the application before the tile is constructed and then passes
    // 0 as the tile's index. Version 5 selects the DirectDraw form.
    explicit TileUnderTest(int windowsMajorVersion = ChannelRenderer::kReportedWindowsMajorVersion)
        : tile((test::App(), 0), nullptr) {
        tile.SetServices(&services);
        tile.SetChannelControl(&control);
        tile.InitRenderer(windowsMajorVersion);
        MediaChannelServices s;
        s.messageBoxes = &services;
        // Doing nothing here keeps an error path from ending the test process or slowing it with
        // real waits.
        s.exitProgram = [](int) {};
        s.sleepMs = [](int) {};
        channel = std::make_unique<MediaChannel>(s);
        channel->SetPictureOutput(&tile);
        channel->OpenMjpegDecoder();
    }
    test::FakeServices services;
    test::FakeControl control;
    CViewerElement tile;
    // Declared last and so destroyed first, while the tile it draws to still exists.
    std::unique_ptr<MediaChannel> channel;
};

class JpegPictures : public ::testing::TestWithParam<Size> {};

// Every JPEG picture lands in the tile's buffer at its own size, as ffmpeg converts it.
TEST_P(JpegPictures, BackBufferMatchesFfmpegConversion) {
    const auto [width, height] = GetParam();
    TempDir dir;
    const std::string stream = dir.file("in.mjpeg");
    ASSERT_TRUE(test::MakeStream(stream, width, height, 2, test::MjpegOptions()));
    const auto packets = test::ReadPackets(stream);
    // The byte count is that of one BGRA frame, 4 bytes a pixel: 160x120 gives 76800. It must
    // match the pixel format named beside it, or the frames would be cut at the wrong places.
    const auto reference = test::ReferenceFrames(
        stream, "bgra", static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4,
        dir);
    ASSERT_EQ(packets.size(), 2U);
    ASSERT_EQ(reference.size(), 2U);
    TileUnderTest t;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // Each picture is compared right after its draw, as the next one replaces it in the tile.
        ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(packets[i].data(), packets[i].size(), 0));
        const QImage shown = t.tile.ShownPicture();
        ASSERT_EQ(shown.width(), width);
        ASSERT_EQ(shown.height(), height);
        // A small mean difference is accepted because two conversions from YUV to RGB may round
        // differently.
        EXPECT_LT(test::MeanDifferenceBgr(shown, reference[i]), 3.0) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegPictures,
                         ::testing::Values(Size{160, 120}, Size{176, 144}, Size{320, 240},
                                           Size{640, 480}, Size{1024, 768}, Size{1280, 1024},
                                           Size{1280, 720}, Size{400, 300}));

// The codec text selects both the encoder options and the decoder: "h264b" is H.264 with reordered
// B pictures, and anything other than "mpeg4" is treated as H.264.
struct StreamCase {
    const char* name;
    int width;
    int height;
    const char* codec;  // "h264", "h264b", "mpeg4"
};

class DecodedPictures : public ::testing::TestWithParam<StreamCase> {};

TEST_P(DecodedPictures, BackBufferMatchesFfmpegConversion) {
    const StreamCase c = GetParam();
    TempDir dir;
    const std::string codec = c.codec;
    const bool h264 = codec != "mpeg4";
    const std::string stream = dir.file(h264 ? "in.h264" : "in.m4v");
    ASSERT_TRUE(
        test::MakeStream(stream, c.width, c.height, 13,
                         h264 ? test::H264Options(codec == "h264b") : test::Mpeg4Options()));
    const auto units = test::ReadPackets(stream);
    const auto frameBytes =
        static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4;
    const auto reference = test::ReferenceFrames(stream, "bgra", frameBytes, dir);
    // The loop pairs unit i with reference i, which is meaningful only if the stream splits into
    // as many units as it has pictures.
    ASSERT_EQ(units.size(), 13U);
    ASSERT_EQ(reference.size(), 13U);
    TileUnderTest t;
    // Only the H.264 decoder is opened here, with the picture size; the MPEG-4 case goes straight
    // to decoding.
    if (h264) {
        ASSERT_EQ(t.channel->OpenH264Decoder(c.width, c.height), 0);
    }
    std::size_t compared = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (h264) {
            // The result is left unchecked because a unit need not produce a picture. The count
            // after the loop shows whether enough were drawn.
            t.channel->DecodeH264(units[i].data(), units[i].size(), c.width, c.height, 0, 0);
        } else {
            t.channel->DecodeMpeg4(units[i].data(), units[i].size(), c.width, c.height, 0, 0);
        }
        // Null until the first draw, so units before it are not compared.
        const QImage shown = t.tile.ShownPicture();
        // Without reordering, unit i shows picture i (H.264 does not draw its key picture).
        if (codec != "h264b" && !shown.isNull()) {
            ASSERT_EQ(shown.width(), c.width);
            ASSERT_EQ(shown.height(), c.height);
            EXPECT_LT(test::MeanDifferenceBgr(shown, reference[i]), 3.0) << i;
            ++compared;
        }
    }
    const QImage last = t.tile.ShownPicture();
    ASSERT_FALSE(last.isNull());
    EXPECT_EQ(last.size(), QSize(c.width, c.height));
    if (codec == "h264b") {
        // The last picture drawn is one of the stream's, whichever reordering held back.
        double best = 1e9;
        // With reordering the last picture drawn need not be the last in the stream, so it is
        // compared with all 13 and the closest one decides.
        for (const auto& frame : reference) {
            best = std::min(best, test::MeanDifferenceBgr(last, frame));
        }
        EXPECT_LT(best, 3.0);
    } else {
        // Of 13 units the H.264 key picture is not drawn, which leaves 12 comparisons. MPEG-4 may
        // reach 13.
        EXPECT_GE(compared, 12U);
    }
}

// H.264 codes blocks of 16 lines. 720 is 45 of them, but 360 is 22.5, so that stream is coded 368
// lines high and cropped; the size checks would notice if the extra 8 lines were shown.
INSTANTIATE_TEST_SUITE_P(Streams, DecodedPictures,
                         ::testing::Values(StreamCase{"H264Hd720", 1280, 720, "h264"},
                                           StreamCase{"H264Hd720BFrames", 1280, 720, "h264b"},
                                           StreamCase{"H264Nhd", 640, 360, "h264"},
                                           StreamCase{"H264NhdBFrames", 640, 360, "h264b"},
                                           StreamCase{"Mpeg4Vga", 640, 480, "mpeg4"}),
                         [](const ::testing::TestParamInfo<StreamCase>& param) {
                             return std::string(param.param.name);
                         });

// Uses one tile throughout, so each size has to replace the one before it, both growing and
// shrinking.
TEST(RendererPicture, SizeChangesMidStreamAndDamagedOrOversizedPicturesAreSurvived) {
    TempDir dir;
    std::vector<std::vector<uint8_t>> pictures;
    for (const Size s : {Size{320, 240}, Size{1280, 1024}, Size{160, 120}, Size{1920, 1080}}) {
        // The file is named by width alone, so the widths in the list must differ.
        const std::string stream = dir.file(std::to_string(s.width) + ".mjpeg");
        ASSERT_TRUE(test::MakeStream(stream, s.width, s.height, 1, test::MjpegOptions()));
        pictures.push_back(test::ReadPackets(stream).at(0));
    }
    TileUnderTest t;
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(pictures[0].data(), pictures[0].size(), 0));
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(320, 240));
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(pictures[1].data(), pictures[1].size(), 0));
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(1280, 1024));
    auto truncated = pictures[2];
    truncated.resize(truncated.size() / 2);
    // Half a JPEG may be rejected or drawn in part, so neither the result nor the picture is
    // checked. What counts is that the same picture, whole, is drawn by the next call.
    t.channel->DecodeMjpegAndDraw(truncated.data(), truncated.size(), 0);
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(pictures[2].data(), pictures[2].size(), 0));
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(160, 120));
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(pictures[3].data(), pictures[3].size(), 0));
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(1920, 1080));
    // Wider than any decoder is allowed to give: dropped, the last picture stays.
    std::vector<uint8_t> plane(8192, 128);
    // The three planes share one array. That is enough because the picture is a single line high
    // and the planes are only read.
    PicturePlanes wide;
    for (int i = 0; i < 3; ++i) {
        wide.data[i] = plane.data();
        wide.lineSize[i] = 8192;
    }
    EXPECT_EQ(t.tile.DrawJpegPictureGdi(8192, 1, AV_PIX_FMT_YUVJ420P, wide, 0, 0),
              DrawResult::Dropped);
    EXPECT_EQ(t.tile.ShownPicture().size(), QSize(1920, 1080));
}

// Starts from planes that are valid for 640x480 and spoils one thing at a time. The three share a
// buffer of 307200 bytes, of which a chroma plane needs 320 x 240 = 76800.
TEST(RendererPicture, UnsupportedFormatsAndMissingPlanesAreDropped) {
    TileUnderTest t;
    std::vector<uint8_t> plane(640 * 480, 128);
    PicturePlanes planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = plane.data();
        planes.lineSize[i] = i == 0 ? 640 : 320;
    }
    EXPECT_EQ(t.tile.DrawPictureGdi(0, 640, 480, AV_PIX_FMT_RGB24, planes, 0), DrawResult::Dropped);
    // The JPEG entry refuses YUV420P although its planes are laid out like those of YUVJ420P,
    // which it takes; the two differ in value range.
    EXPECT_EQ(t.tile.DrawJpegPictureGdi(640, 480, AV_PIX_FMT_YUV420P, planes, 0, 0),
              DrawResult::Dropped);
    PicturePlanes narrow = planes;
    // A line of 320 bytes cannot hold 640 pixels. This mismatch asks for the decoder to be
    // reopened instead of just dropping the picture.
    narrow.lineSize[0] = 320;
    EXPECT_EQ(t.tile.DrawJpegPictureGdi(640, 480, AV_PIX_FMT_YUVJ420P, narrow, 0, 0),
              DrawResult::ReopenDecoder);
    PicturePlanes missing = planes;
    missing.data[2] = nullptr;
    EXPECT_EQ(t.tile.DrawPictureGdi(0, 640, 480, AV_PIX_FMT_YUV420P, missing, 0),
              DrawResult::Dropped);
    // The unchanged planes are drawn, which shows that the refusals above came from the altered
    // argument and not from the planes themselves.
    EXPECT_EQ(t.tile.DrawPictureGdi(0, 640, 480, AV_PIX_FMT_YUV420P, planes, 0), DrawResult::Drawn);
    EXPECT_EQ(t.tile.DrawPictureGdi(0, 0, 480, AV_PIX_FMT_YUV420P, planes, 0), DrawResult::Dropped);
}

// ---------------------------------------------------------------- DirectDraw form

TEST(RendererSurfaces, DirectDrawFormUsesOneSurfaceOfThePictureWidth) {
    TileUnderTest t(5);
    ASSERT_TRUE(t.tile.UsesDirectDraw());
    // The tile gets its place and the pending events are handled before the first draw, so that it
    // draws with its final geometry.
    t.tile.MoveTile(0, 0, 640, 480);
    test::App().processEvents();
    TempDir dir;
    std::vector<std::vector<uint8_t>> jpegs;
    std::vector<std::vector<uint8_t>> refs;
    for (const Size s : {Size{320, 240}, Size{640, 480}, Size{176, 144}, Size{400, 300}}) {
        const std::string stream = dir.file(std::to_string(s.width) + ".mjpeg");
        ASSERT_TRUE(test::MakeStream(stream, s.width, s.height, 1, test::MjpegOptions()));
        jpegs.push_back(test::ReadPackets(stream).at(0));
        refs.push_back(test::ReferenceFrames(stream, "bgra",
                                             static_cast<std::size_t>(s.width) * s.height * 4, dir)
                           .at(0));
    }
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(jpegs[0].data(), jpegs[0].size(), 0));
    EXPECT_EQ(t.tile.Renderer().Surfaces().HeldCount(), 1);
    EXPECT_EQ(t.tile.Renderer().Surfaces().Current()->size(), QSize(320, 240));
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(jpegs[1].data(), jpegs[1].size(), 0));
    // Still one after the change from 320 to 640: the new surface takes the place of the old one
    // instead of being added.
    EXPECT_EQ(t.tile.Renderer().Surfaces().HeldCount(), 1);
    EXPECT_EQ(t.tile.Renderer().Surfaces().Current()->size(), QSize(640, 480));
    EXPECT_LT(test::MeanDifferenceBgr(t.tile.ShownPicture(), refs[1]), 3.0);
    // A 176-wide JPEG picture is drawn; a width without a surface is refused with the boxes.
    ASSERT_TRUE(t.channel->DecodeMjpegAndDraw(jpegs[2].data(), jpegs[2].size(), 0));
    EXPECT_FALSE(t.channel->DecodeMjpegAndDraw(jpegs[3].data(), jpegs[3].size(), 0));
    const auto messages = t.services.Messages();
    // Both messages come from the 400-wide picture. The count covers the whole test, so it also
    // shows that the three pictures before it raised no box.
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0], "jpg width is 400\r\n");
    EXPECT_EQ(messages[1], "jpg width is not match");
}

// The width accepted above as a JPEG is refused when it arrives as a decoded picture, with one
// box. The line size of 176 is more than the 88 that chroma needs, so it is the width and not the
// planes that causes the refusal.
TEST(RendererSurfaces, DecodedFormRefuses176Wide) {
    TileUnderTest t(5);
    std::vector<uint8_t> plane(176 * 144, 100);
    PicturePlanes planes;
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = plane.data();
        planes.lineSize[i] = 176;
    }
    EXPECT_EQ(t.tile.DrawPicture(0, 176, 144, AV_PIX_FMT_YUV420P, planes, 0), DrawResult::Dropped);
    ASSERT_EQ(t.services.Messages().size(), 1U);
    EXPECT_EQ(t.services.Messages()[0], "mp4 width is not match");
}

// The tile and the destination are in screen pixels, the source in pixels of the picture.
struct ClipCase {
    const char* name;
    QRect tile;
    QRect source;
    QRect destination;
};

class ScreenClip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ScreenClip, SourceFollowsTheVisiblePart) {
    const ClipCase c = GetParam();
    ChannelRenderer::Rectangles r;
    // ASSERT is used because the rectangles are compared only when the call reports a visible
    // part.
    ASSERT_TRUE(ChannelRenderer::ClipToScreen(640, 480, c.tile, QSize(1280, 1024), r));
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.destination, c.destination);
}

// The tile shows 640x480 at half size, so a hidden screen pixel stands for two of the source. With
// 80 columns off the left, the source starts at 160 and is 480 wide. At (1120, 904) on a 1280x1024
// screen, 160 columns and 120 rows remain, which take 320x240 of the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenClip,
    ::testing::Values(ClipCase{"Inside", QRect(100, 100, 320, 240), QRect(0, 0, 640, 480),
                               QRect(100, 100, 320, 240)},
                      // A quarter of the tile left of the screen: the source starts at column 160.
                      ClipCase{"LeftOfScreen", QRect(-80, 0, 320, 240), QRect(160, 0, 480, 480),
                               QRect(0, 0, 240, 240)},
                      ClipCase{"AboveScreen", QRect(0, -120, 320, 240), QRect(0, 240, 640, 240),
                               QRect(0, 0, 320, 120)},
                      ClipCase{"RightAndBelow", QRect(1120, 904, 320, 240), QRect(0, 0, 320, 240),
                               QRect(1120, 904, 160, 120)}),
    [](const ::testing::TestParamInfo<ClipCase>& param) { return std::string(param.param.name); });

// The tile covers -500 to -401 in both directions and so never touches the screen. The call
// reports this by returning false, and the rectangles are not looked at.
TEST(ScreenClip, TileEntirelyOffScreenShowsNothing) {
    ChannelRenderer::Rectangles r;
    EXPECT_FALSE(
        ChannelRenderer::ClipToScreen(640, 480, QRect(-500, -500, 100, 100), QSize(1280, 1024), r));
}

}  // namespace
}  // namespace ws
