/*
 * Feeds MediaChannel real MJPEG, MPEG-4 and H.264 streams made by ffmpeg and compares what it
 * draws with ffmpeg's own decoding. A recording output stands in for the screen and keeps the
 * brightness plane of each picture, while message boxes, program exit and sleeping are replaced so
 * that a test can inspect or skip them. For each format the tests cover clean streams and damaged
 * data; for the two video formats they also cover joining mid-stream and a change of size.
 * Pictures are compared by mean difference, because decoders may round differently.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/connections/DecoderFixtures.h"
#include "viewer/connections/MediaChannel.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ws {
namespace {

using test::TempDir;

// Keeps a copy of the luma plane of every picture handed to it.
class RecordingOutput : public TilePictureOutput {
  public:
    // The luma is stored without row padding, so it holds exactly width times height bytes and can
    // be compared directly with the reference.
    struct Picture {
        int width;
        int height;
        int pixelFormat;
        bool jpeg;
        std::vector<uint8_t> luma;
    };

    bool UsesDirectDraw() const override { return false; }
    // The plain and the GDI calls record alike, so the tests do not depend on which drawing route
    // the channel takes; only the jpeg flag tells the picture kinds apart.
    DrawResult DrawJpegPicture(int w, int h, int f, const PicturePlanes& p, int, int) override {
        return Keep(w, h, f, p, true);
    }
    DrawResult DrawJpegPictureGdi(int w, int h, int f, const PicturePlanes& p, int, int) override {
        return Keep(w, h, f, p, true);
    }
    DrawResult DrawPicture(int, int w, int h, int f, const PicturePlanes& p, int) override {
        return Keep(w, h, f, p, false);
    }
    DrawResult DrawPictureGdi(int, int w, int h, int f, const PicturePlanes& p, int) override {
        return Keep(w, h, f, p, false);
    }
    int SaveSnapshot(const uint8_t*, std::size_t) override { return 0; }
    void SetCaptionFromWorker(const std::string&) override {}
    void PostRepaint() override {}

    std::vector<Picture> pictures;

  private:
    DrawResult Keep(int w, int h, int f, const PicturePlanes& p, bool jpeg) {
        Picture picture{w, h, f, jpeg, {}};
        // Copies row by row because lineSize may exceed the width: with width 642 and lineSize
        // 704, row 1 starts at byte 704 and only 642 bytes are taken. A copy is needed, as the
        // decoder may reuse its planes for the next picture.
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = p.data[0] + static_cast<std::ptrdiff_t>(y) * p.lineSize[0];
            picture.luma.insert(picture.luma.end(), row, row + w);
        }
        pictures.push_back(std::move(picture));
        return DrawResult::Drawn;
    }
};

// The mean absolute difference per pixel: {10, 20} against {10, 21} gives 0.5. Different sizes or
// empty input give a huge value, so a missing picture fails the comparison instead of passing as
// equal.
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 1e9;
    }
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    }
    return sum / static_cast<double>(a.size());
}

// The channel is declared last on purpose. Its services and output point at the members above it,
// which must therefore be built before it and destroyed after it. The exit handler captures this
// object's address, so the object must not be copied or moved.
struct ChannelUnderTest {
    ChannelUnderTest() : channel(Services()) { channel.SetPictureOutput(&output); }
    MediaChannelServices Services() {
        MediaChannelServices s;
        s.messageBoxes = &messages;
        // Records the code instead of ending the test process, so a test can require that no exit
        // was asked for.
        s.exitProgram = [this](int code) { exitCodes.push_back(code); };
        s.sleepMs = [](int) {};
        return s;
    }
    HeadlessMessageBoxService messages;
    std::vector<int> exitCodes;
    RecordingOutput output;
    MediaChannel channel;
};

// The packets of a stream that ffmpeg makes in the folder; none when it could not.
std::vector<std::vector<uint8_t>> MadePackets(const TempDir& dir, const std::string& name,
                                              int width, int height, int frames,
                                              const std::string& options) {
    const std::string stream = dir.file(name);
    if (!test::MakeStream(stream, width, height, frames, options)) {
        // Fatal gtest checks cannot be used in a function that returns a value, so the failure is
        // recorded and an empty list returned. Callers check the packet count before they index
        // into it.
        ADD_FAILURE() << "ffmpeg made no " << name;
        return {};
    }
    return test::ReadPackets(stream);
}

struct Size {
    int width;
    int height;
};

class MjpegSizes : public ::testing::TestWithParam<Size> {};

TEST_P(MjpegSizes, EveryPictureIsDecodedAsFfmpegDecodesIt) {
    const auto [width, height] = GetParam();
    TempDir dir;
    const std::string stream = dir.file("in.mjpeg");
    ASSERT_TRUE(test::MakeStream(stream, width, height, 3, test::MjpegOptions()));
    const auto packets = test::ReadPackets(stream);
    ASSERT_EQ(packets.size(), 3U);
    const auto reference = test::ReferenceLuma(stream, width, height, dir, true);
    ASSERT_EQ(reference.size(), 3U);

    ChannelUnderTest t;
    t.channel.OpenMjpegDecoder();
    // Fatal, since decoding without an open decoder would only pile up follow-on failures.
    ASSERT_TRUE(t.channel.Mjpeg().open);
    for (const auto& jpeg : packets) {
        EXPECT_TRUE(t.channel.DecodeMjpegAndDraw(jpeg.data(), jpeg.size(), 0));
    }
    ASSERT_EQ(t.output.pictures.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& picture = t.output.pictures[i];
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        // The J variant is the full-range form of 4:2:0 that JPEG uses; the H.264 test below
        // expects the plain one.
        EXPECT_EQ(picture.pixelFormat, AV_PIX_FMT_YUVJ420P);
        // Allows rounding differences of less than one grey level on average, while a shifted or
        // wrong picture lies well above that.
        EXPECT_LT(MeanDifference(picture.luma, reference[i]), 1.0);
    }
    EXPECT_TRUE(t.messages.records().empty());
}

// 642x362 is a multiple of neither 8 nor 16, so the last blocks of its rows and columns are only
// partly used; a decoder that took the padded size would fail here.
INSTANTIATE_TEST_SUITE_P(Sizes, MjpegSizes,
                         ::testing::Values(Size{160, 120}, Size{176, 144}, Size{320, 240},
                                           Size{640, 480}, Size{1024, 768}, Size{1280, 1024},
                                           Size{1280, 720}, Size{642, 362}));

TEST(MjpegDecoder, TruncatedCorruptAndEmptyPicturesAreDroppedAndTheNextOneDecodes) {
    TempDir dir;
    const auto packets = MadePackets(dir, "in.mjpeg", 320, 240, 2, test::MjpegOptions());
    ASSERT_EQ(packets.size(), 2U);
    ChannelUnderTest t;
    t.channel.OpenMjpegDecoder();

    // Forty bytes end long before any full picture, so the decoder sees the start of a JPEG and
    // then nothing.
    std::vector<uint8_t> truncated(packets[0].begin(), packets[0].begin() + 40);
    std::vector<uint8_t> corrupt = packets[0];
    // The first 200 bytes stay whole so the data still looks like a JPEG. Every byte touched
    // really changes: 31x + 7 differs from x by 30x + 7, which is odd and so never zero modulo
    // 256.
    for (std::size_t i = 200; i < corrupt.size(); i += 3) {
        corrupt[i] = static_cast<uint8_t>(corrupt[i] * 31 + 7);
    }
    std::vector<uint8_t> noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // Scrambled but the same on each run, so a failure can be repeated.
        noise[i] = static_cast<uint8_t>(i * 2654435761U >> 13);
    }
    // The results of the three damaged pictures are left open, as a decoder may conceal errors and
    // still deliver something. What counts is that the next good picture decodes.
    t.channel.DecodeMjpegAndDraw(truncated.data(), truncated.size(), 0);
    t.channel.DecodeMjpegAndDraw(corrupt.data(), corrupt.size(), 0);
    t.channel.DecodeMjpegAndDraw(noise.data(), noise.size(), 0);
    EXPECT_FALSE(t.channel.DecodeMjpegAndDraw(nullptr, 0, 0));
    // Taken after the damaged input, so that pictures drawn from it do not spoil the count.
    const std::size_t before = t.output.pictures.size();
    EXPECT_TRUE(t.channel.DecodeMjpegAndDraw(packets[1].data(), packets[1].size(), 0));
    ASSERT_EQ(t.output.pictures.size(), before + 1);
    EXPECT_EQ(t.output.pictures.back().width, 320);
}

TEST(MjpegDecoder, ReopenKeepsDecoding) {
    TempDir dir;
    const auto packets = MadePackets(dir, "in.mjpeg", 160, 120, 1, test::MjpegOptions());
    ASSERT_EQ(packets.size(), 1U);
    ChannelUnderTest t;
    t.channel.OpenMjpegDecoder();
    // Reopening twice in a row must leave one usable decoder and must not lead to a request to
    // exit.
    t.channel.ReopenMjpegDecoder();
    t.channel.ReopenMjpegDecoder();
    EXPECT_TRUE(t.channel.DecodeMjpeg(packets[0].data(), packets[0].size()));
    EXPECT_TRUE(t.exitCodes.empty());
}

// ---------------------------------------------------------------- MPEG-4

TEST(Mpeg4Decoder, ShowsNothingBeforeAStartCodeAndThenEveryPicture) {
    TempDir dir;
    const std::string stream = dir.file("in.m4v");
    ASSERT_TRUE(test::MakeStream(stream, 640, 480, 24, test::Mpeg4Options()));
    const auto packets = test::ReadPackets(stream);
    ASSERT_EQ(packets.size(), 24U);
    const auto reference = test::ReferenceLuma(stream, 640, 480, dir);
    ASSERT_EQ(reference.size(), 24U);

    ChannelUnderTest t;
    // Start in the middle of the first group: P-VOPs are skipped with -2.
    int skipped = 0;
    std::size_t first = 0;
    // Packet 0 opens the first group and is left out, as when a viewer joins late. Packets 1 to 11
    // must be skipped, and packet 12 opens the second group.
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const auto& p = packets[i];
        // Byte 3 follows the 00 00 01 prefix. 0xB6 there means the packet begins directly with a
        // picture; another code means headers come first, where decoding can start.
        const bool syncPoint = p.size() > 4 && p[3] != 0xB6;
        const int result = t.channel.DecodeMpeg4(p.data(), p.size(), 640, 480, 0, 0);
        // Zero serves as "not started yet", which works because the loop begins at 1.
        if (!syncPoint && first == 0) {
            EXPECT_EQ(result, -2) << i;
            ++skipped;
        } else {
            if (first == 0) {
                first = i;
            }
            EXPECT_EQ(result, 0) << i;
        }
    }
    EXPECT_EQ(skipped, 11);
    EXPECT_EQ(first, 12U);  // the second group begins with its header
    ASSERT_EQ(t.output.pictures.size(), packets.size() - first);
    for (std::size_t k = 0; k < t.output.pictures.size(); ++k) {
        // The first drawn picture belongs to packet 12, so drawn picture k is compared with
        // reference 12 + k.
        EXPECT_LT(MeanDifference(t.output.pictures[k].luma, reference[first + k]), 1.0) << k;
    }
}

TEST(Mpeg4Decoder, FrameWithoutStartCodeIsRefused) {
    ChannelUnderTest t;
    // The prefix 00 00 01 is spoiled by its first byte, and the second sample is too short to hold
    // one. Both give -1, unlike the -2 for a proper packet that arrives while waiting for a start.
    const uint8_t junk[] = {0x12, 0x00, 0x01, 0xB0, 0x01};
    EXPECT_EQ(t.channel.DecodeMpeg4(junk, sizeof junk, 320, 240, 0, 0), -1);
    const uint8_t tiny[] = {0x00, 0x00};
    EXPECT_EQ(t.channel.DecodeMpeg4(tiny, sizeof tiny, 320, 240, 0, 0), -1);
}

TEST(Mpeg4Decoder, AnnouncedSizeChangeReopensAndWaitsForTheNextStart) {
    TempDir dir;
    // Thirteen frames are one group of twelve and the packet that opens the next, so index 12 can
    // be decoded without the ones before it.
    const auto a = MadePackets(dir, "small.m4v", 320, 240, 13, test::Mpeg4Options());
    const auto b = MadePackets(dir, "large.m4v", 640, 480, 13, test::Mpeg4Options());
    ASSERT_EQ(a.size(), 13U);
    ASSERT_EQ(b.size(), 13U);
    ChannelUnderTest t;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(t.channel.DecodeMpeg4(a[i].data(), a[i].size(), 320, 240, 0, 0), 0);
    }
    EXPECT_EQ(t.channel.Mpeg4SyncState(), MediaChannel::kSyncInStep);
    // The new size arrives with a P-VOP first: reopened and out of step.
    EXPECT_EQ(t.channel.DecodeMpeg4(b[1].data(), b[1].size(), 640, 480, 0, 0), -2);
    EXPECT_EQ(t.channel.Mpeg4SyncState(), MediaChannel::kSyncWaiting);
    // Packets 2 to 11 are left out: they depend on the missed start of their group, whereas packet
    // 12 brings its own headers.
    for (std::size_t i = 12; i < 13; ++i) {
        EXPECT_EQ(t.channel.DecodeMpeg4(b[i].data(), b[i].size(), 640, 480, 0, 0), 0);
    }
    EXPECT_EQ(t.channel.Mpeg4SyncState(), MediaChannel::kSyncInStep);
    ASSERT_FALSE(t.output.pictures.empty());
    EXPECT_EQ(t.output.pictures.back().width, 640);
    EXPECT_EQ(t.output.pictures.back().height, 480);
    EXPECT_TRUE(t.exitCodes.empty());
}

TEST(Mpeg4Decoder, AbsurdAnnouncedSizeIsSkippedWithoutReopening) {
    ChannelUnderTest t;
    // The start code is valid, so the refusal must come from the announced size. It has to happen
    // quietly, without a message box or a request to exit.
    const uint8_t header[] = {0x00, 0x00, 0x01, 0xB0, 0x01, 0x00, 0x00};
    EXPECT_EQ(t.channel.DecodeMpeg4(header, sizeof header, 0, 480, 0, 0), -1);
    EXPECT_EQ(t.channel.DecodeMpeg4(header, sizeof header, 100000, 480, 0, 0), -1);
    EXPECT_TRUE(t.messages.records().empty());
    EXPECT_TRUE(t.exitCodes.empty());
}

TEST(Mpeg4Decoder, TruncatedAndCorruptFramesDoNotHarmTheNext) {
    TempDir dir;
    const auto p = MadePackets(dir, "in.m4v", 320, 240, 13, test::Mpeg4Options());
    ASSERT_EQ(p.size(), 13U);
    ChannelUnderTest t;
    EXPECT_EQ(t.channel.DecodeMpeg4(p[0].data(), p[0].size(), 320, 240, 0, 0), 0);
    for (std::size_t i = 1; i < 12; ++i) {
        auto damaged = p[i];
        if (i % 2 == 0) {
            // Cuts to a third plus four bytes, so the start code survives: 300 bytes become 104.
            damaged.resize(damaged.size() / 3 + 4);
        } else {
            // Starts behind the start code and the byte after it, so the packet is still accepted
            // as a picture and the damage reaches the decoder.
            for (std::size_t k = 5; k < damaged.size(); k += 2) {
                damaged[k] ^= 0x5A;
            }
        }
        t.channel.DecodeMpeg4(damaged.data(), damaged.size(), 320, 240, 0, 0);
    }
    const std::size_t before = t.output.pictures.size();
    // Packet 12 starts a new group and does not build on the damaged pictures, so it must decode
    // and add exactly one picture.
    EXPECT_EQ(t.channel.DecodeMpeg4(p[12].data(), p[12].size(), 320, 240, 0, 0), 0);
    EXPECT_EQ(t.output.pictures.size(), before + 1);
}

// ---------------------------------------------------------------- H.264

struct H264Case {
    const char* name;
    int width;
    int height;
    // With B-frames pictures arrive out of display order and the decoder has to hold some back,
    // which changes how many are drawn by the end.
    bool bFrames;
};

class H264Streams : public ::testing::TestWithParam<H264Case> {};

TEST_P(H264Streams, DrawsFromTheFirstIdrOnAsFfmpegDecodes) {
    const H264Case c = GetParam();
    TempDir dir;
    const std::string stream = dir.file("in.h264");
    ASSERT_TRUE(test::MakeStream(stream, c.width, c.height, 24, test::H264Options(c.bFrames)));
    const auto units = test::ReadPackets(stream);
    ASSERT_EQ(units.size(), 24U);
    const auto reference = test::ReferenceLuma(stream, c.width, c.height, dir);
    ASSERT_EQ(reference.size(), 24U);

    ChannelUnderTest t;
    ASSERT_EQ(t.channel.OpenH264Decoder(c.width, c.height), 0);
    EXPECT_EQ(t.channel.H264OpenResult(), 0);
    for (const auto& unit : units) {
        // Success is reported as the number of bytes consumed, here the whole unit, whereas
        // DecodeMpeg4 reports it as 0.
        EXPECT_EQ(t.channel.DecodeH264(unit.data(), unit.size(), c.width, c.height, 0, 0),
                  static_cast<int>(unit.size()));
    }
    EXPECT_EQ(t.channel.displaySync.load(), 1);
    // The key picture itself is not drawn; the decoder may still hold reordered ones.
    ASSERT_GE(t.output.pictures.size(), 24U - (c.bFrames ? 4U : 1U));
    ASSERT_LE(t.output.pictures.size(), 23U);
    for (std::size_t k = 0; k < t.output.pictures.size(); ++k) {
        const auto& picture = t.output.pictures[k];
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.pixelFormat, AV_PIX_FMT_YUV420P);
        // Reference 0 is the key picture that was not drawn, so drawn picture k matches reference
        // k + 1.
        EXPECT_LT(MeanDifference(picture.luma, reference[k + 1]), 1.0) << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, H264Streams,
                         ::testing::Values(H264Case{"Hd720", 1280, 720, false},
                                           H264Case{"Hd720BFrames", 1280, 720, true},
                                           H264Case{"Nhd", 640, 360, false},
                                           H264Case{"NhdBFrames", 640, 360, true}),
                         [](const ::testing::TestParamInfo<H264Case>& param) {
                             return std::string(param.param.name);
                         });

TEST(H264Decoder, NothingIsDrawnBeforeAnIdrUnit) {
    TempDir dir;
    const std::string stream = dir.file("in.h264");
    ASSERT_TRUE(test::MakeStream(stream, 320, 240, 24, test::H264Options(false)));
    const auto units = test::ReadPackets(stream);
    ASSERT_EQ(units.size(), 24U);
    ChannelUnderTest t;
    ASSERT_EQ(t.channel.OpenH264Decoder(320, 240), 0);
    // Parameter sets of the first unit, but its IDR slice removed: no display sync.
    t.channel.DecodeH264(units[0].data(), units[0].size(), 320, 240, 0, 0);
    // The first unit has given the decoder its parameter sets; setting the flag back to 0 makes
    // the channel wait again. The next units could thus be decoded, and only the missing IDR keeps
    // them from being drawn.
    t.channel.displaySync = 0;
    for (std::size_t i = 1; i < 12; ++i) {
        EXPECT_FALSE(ContainsIdrSlice(units[i].data(), units[i].size()));
        t.channel.DecodeH264(units[i].data(), units[i].size(), 320, 240, 0, 0);
    }
    EXPECT_TRUE(t.output.pictures.empty());
    EXPECT_EQ(t.channel.displaySync.load(), 0);
    EXPECT_TRUE(ContainsIdrSlice(units[12].data(), units[12].size()));
    t.channel.DecodeH264(units[12].data(), units[12].size(), 320, 240, 0, 0);
    EXPECT_EQ(t.channel.displaySync.load(), 1);
    t.channel.DecodeH264(units[13].data(), units[13].size(), 320, 240, 0, 0);
    // Unit 12 sets the flag but is not drawn itself, so unit 13 gives the only picture.
    EXPECT_EQ(t.output.pictures.size(), 1U);
}

TEST(H264Decoder, SizeChangeMidStreamAndDamagedUnitsAreSurvived) {
    TempDir dir;
    const std::string a = dir.file("a.h264");
    const std::string b = dir.file("b.h264");
    ASSERT_TRUE(test::MakeStream(a, 640, 360, 12, test::H264Options(false)));
    ASSERT_TRUE(test::MakeStream(b, 1280, 720, 12, test::H264Options(false)));
    auto units = test::ReadPackets(a);
    const auto large = test::ReadPackets(b);
    ChannelUnderTest t;
    ASSERT_EQ(t.channel.OpenH264Decoder(640, 360), 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        auto unit = units[i];
        if (i == 5) {
            // One unit loses its second half; another, further down, has every third byte from 8
            // on inverted in part, which leaves its start code intact.
            unit.resize(unit.size() / 2);
        } else if (i == 7) {
            for (std::size_t k = 8; k < unit.size(); k += 3) {
                unit[k] ^= 0xA5;
            }
        }
        t.channel.DecodeH264(unit.data(), unit.size(), 640, 360, 0, 0);
    }
    for (const auto& unit : large) {
        // The announced size stays at 640x360 on purpose: the final picture must take its 1280x720
        // from the stream itself.
        t.channel.DecodeH264(unit.data(), unit.size(), 640, 360, 0, 0);
    }
    ASSERT_FALSE(t.output.pictures.empty());
    EXPECT_EQ(t.output.pictures.back().width, 1280);
    EXPECT_EQ(t.output.pictures.back().height, 720);
}

TEST(H264Decoder, IdrSliceIsFoundWhateverItsPriorityAndBehindParameterSets) {
    // The unit type is the low five bits of the byte after the start code: 0x65, 0x25 and 0x45 all
    // give 5, an IDR slice, and differ only in priority. In the last case types 7 and 8, the
    // parameter sets, come first, so the search must go on past them.
    const std::vector<std::vector<uint8_t>> cases = {
        {0, 0, 0, 1, 0x65, 0x88},
        {0, 0, 0, 1, 0x25, 0x88},
        {0, 0, 0, 1, 0x45, 0x88},
        {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88}};
    for (const auto& unit : cases) {
        EXPECT_TRUE(ContainsIdrSlice(unit.data(), unit.size()));
    }
    // Type 1 is an ordinary slice. The 0x65 further on has no start code before it and must not be
    // taken for a unit head.
    const std::vector<uint8_t> slice = {0, 0, 0, 1, 0x41, 0x9A, 0x65};
    EXPECT_FALSE(ContainsIdrSlice(slice.data(), slice.size()));
    // The start code ends the data, so there is no type byte to look at and the answer must be
    // false.
    const std::vector<uint8_t> cut = {0, 0, 1};
    EXPECT_FALSE(ContainsIdrSlice(cut.data(), cut.size()));
}

}  // namespace
}  // namespace ws
