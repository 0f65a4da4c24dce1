/*
 * Checks AviWriter's output at fixed byte offsets and through external probing and decoding, along
 * with the helpers that supply its formats, rates and names. A file goes through create, any
 * number of writeVideo and writeAudio calls, optional refreshHeaders calls and then close; the
 * frame rate is unknown until it has been measured, so refresh and close patch it into headers
 * already on disk. Other tests leave that path early, by never closing or by hitting a size limit,
 * and check that the file can still be read.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "common/ByteReader.h"
#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/AviWriter.h"
#include "viewer/recording/RecordingFormats.h"

namespace ws::recording {
namespace {

using test::Packet;
using test::ReadFileBytes;
using test::TempFolder;

// AVI stores numbers with the lowest byte first, so the value is put together byte by byte,
// whatever the host's own order. There is no bounds check: at + 3 must lie inside the buffer.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint16_t Le16At(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Returns exactly four characters, so a code such as "AVI " is compared with its trailing space.
std::string CodeAt(const std::vector<uint8_t>& b, size_t at) {
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
}

TEST(AviWriterTest, MeasuredRatePatchValues) {
    // 900 frames in 60 seconds are 15 per second, stored as 1500 over 100. One frame lasts 1000000
    // / 15 = 66666.67 microseconds, and the fraction is dropped.
    const auto p = MeasuredRatePatch(900, 60);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->microSecPerFrame, 66666u);
    EXPECT_EQ(p->scale, 100u);
    EXPECT_EQ(p->rate, 1500u);
    // With no frames or no elapsed time there is no rate to measure, so the result is empty.
    EXPECT_FALSE(MeasuredRatePatch(0, 60));
    EXPECT_FALSE(MeasuredRatePatch(900, 0));
}

TEST(AviWriterTest, LayoutAndFinalHeaderValues) {
    TempFolder dir;
    const auto file = dir.path() / "a.avi";
    AviWriter w;
    ASSERT_TRUE(w.create(file, {FourCC("MJPG"), 640, 480}, AudioFormatFor(AudioCodec::Alaw)));
    const std::vector<uint8_t> frame(1001, 0xAB);  // odd size: padded
    const std::vector<uint8_t> alaw(160, 0xD5);
    for (int i = 0; i < 900; ++i) {
        ASSERT_TRUE(w.writeVideo(frame.data(), frame.size(), true));
        ASSERT_TRUE(w.writeAudio(alaw.data(), alaw.size()));
    }
    // The rate and microseconds checked below come from this patch, as create was given no rate at
    // all.
    ASSERT_TRUE(w.close(MeasuredRatePatch(900, 60)));
    const std::vector<uint8_t> b = ReadFileBytes(file);

    EXPECT_EQ(CodeAt(b, 0), "RIFF");
    // A RIFF size leaves out its own eight bytes, the code and the size field.
    EXPECT_EQ(Le32At(b, 4), b.size() - 8);
    EXPECT_EQ(CodeAt(b, 8), "AVI ");
    EXPECT_EQ(CodeAt(b, 24), "avih");
    EXPECT_EQ(Le32At(b, 32), 66666u);
    EXPECT_EQ(Le32At(b, 48), 900u);  // total frames
    EXPECT_EQ(Le32At(b, 56), 2u);    // streams
    EXPECT_EQ(Le32At(b, 64), 640u);
    EXPECT_EQ(Le32At(b, 68), 480u);
    // Video stream header.
    EXPECT_EQ(CodeAt(b, 100), "strh");
    EXPECT_EQ(CodeAt(b, 108), "vids");
    EXPECT_EQ(CodeAt(b, 112), "MJPG");
    EXPECT_EQ(Le32At(b, 128), 100u);
    EXPECT_EQ(Le32At(b, 132), 1500u);
    EXPECT_EQ(Le32At(b, 140), 900u);         // length
    // All bits set is -1, AVI's way of asking for the default quality.
    EXPECT_EQ(Le32At(b, 148), 0xFFFFFFFFu);  // quality
    EXPECT_EQ(Le16At(b, 160), 640u);
    EXPECT_EQ(Le16At(b, 162), 480u);
    // BITMAPINFOHEADER.
    EXPECT_EQ(CodeAt(b, 164), "strf");
    EXPECT_EQ(Le32At(b, 168), 40u);
    EXPECT_EQ(Le16At(b, 184), 1u);   // planes
    EXPECT_EQ(Le16At(b, 186), 24u);  // bit count
    EXPECT_EQ(CodeAt(b, 188), "MJPG");
    // Audio stream header and WAVEFORMATEX.
    EXPECT_EQ(CodeAt(b, 224), "strh");
    EXPECT_EQ(CodeAt(b, 232), "auds");
    // Scale and rate count blocks, not samples: 8000 / 160 = 50 blocks per second, each lasting 20
    // ms. Every writeAudio call above adds one such block, so the length is 900.
    EXPECT_EQ(Le32At(b, 252), 160u);  // scale
    EXPECT_EQ(Le32At(b, 256), 8000u);
    EXPECT_EQ(Le32At(b, 264), 900u);  // length in 160-byte blocks
    EXPECT_EQ(Le32At(b, 276), 160u);  // sample size
    EXPECT_EQ(CodeAt(b, 288), "strf");
    // 18 bytes of WAVEFORMATEX plus the two at offset 314, which are there although the extra size
    // field reads 0.
    EXPECT_EQ(Le32At(b, 292), 20u);
    EXPECT_EQ(Le16At(b, 296), 6u);
    EXPECT_EQ(Le16At(b, 308), 160u);   // block align
    EXPECT_EQ(Le16At(b, 310), 1280u);  // bits per sample
    EXPECT_EQ(Le16At(b, 312), 0u);     // extra size
    EXPECT_EQ(Le16At(b, 314), 160u);
    EXPECT_EQ(CodeAt(b, 316), "LIST");
    EXPECT_EQ(CodeAt(b, 324), "movi");
    EXPECT_EQ(CodeAt(b, 328), "00dc");
    EXPECT_EQ(Le32At(b, 332), 1001u);
    // The chunk size stays at the true 1001, but a pad byte brings the next chunk to an even
    // offset: 328 + 8 + 1002 = 1338. A reader that trusted the size alone would land one byte
    // early.
    EXPECT_EQ(CodeAt(b, 328 + 8 + 1002), "01wb");
    // Index at the end.
    const size_t moviEnd = 324 + Le32At(b, 320);
    EXPECT_EQ(CodeAt(b, moviEnd), "idx1");
    // 900 video and 900 audio chunks, with 16 bytes for each entry.
    EXPECT_EQ(Le32At(b, moviEnd + 4), 1800u * 16);
    EXPECT_EQ(CodeAt(b, moviEnd + 8), "00dc");
    // The key frame flag, from the true passed to writeVideo.
    EXPECT_EQ(Le32At(b, moviEnd + 12), 0x10u);
    // The first chunk is at 328 and "movi" at 324. Offsets from the start of the file would be 324
    // higher.
    EXPECT_EQ(Le32At(b, moviEnd + 16), 4u);  // offset from "movi"
}

TEST(AviWriterTest, NeverReplacesAnExistingFileOrFollowsALink) {
    TempFolder dir;
    const auto existing = dir.path() / "old.avi";
    { std::ofstream(existing) << "keep"; }
    const auto link = dir.path() / "link.avi";
    // The link points to a file that does not exist, so an open that followed it would create
    // target.avi; the last check would catch that.
    std::filesystem::create_symlink(dir.path() / "target.avi", link);
    AviWriter w;
    EXPECT_FALSE(w.create(existing, {FourCC("MJPG"), 16, 16}, std::nullopt));
    EXPECT_FALSE(w.create(link, {FourCC("MJPG"), 16, 16}, std::nullopt));
    EXPECT_EQ(ReadFileBytes(existing).size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "target.avi"));
}

// Real JPEG pictures, so that ffmpeg can decode what the files hold.
std::vector<Packet> JpegPictures(const TempFolder& dir, int count) {
    const auto source = dir.path() / "pictures.mjpeg";
    // Starts as a failure, so a command that never sets it cannot pass for a success.
    int status = -1;
    // The picture size must match the 160 by 120 that the tests pass to create. The 10 per second
    // here does not reach the AVI file, whose rate comes from the patches.
    test::RunCommand(
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=160x120:rate=10 -frames:v " +
            std::to_string(count) + " -c:v mjpeg -f mjpeg " + test::Quote(source),
        &status);
    EXPECT_EQ(status, 0);
    return test::ReadPackets(source, "mjpeg");
}

// What a killed program leaves: the chunks written, and the counts and rate of the last
// refresh in the headers; readers go on to the end of the file.
TEST(AviWriterTest, AnUnclosedFileIsReadableAndTellsItsLengthAtTheLastRefresh) {
    TempFolder dir;
    const std::vector<Packet> pictures = JpegPictures(dir, 35);
    ASSERT_EQ(pictures.size(), 35u);
    const auto file = dir.path() / "open.avi";
    AviWriter w;
    ASSERT_TRUE(w.create(file, {FourCC("MJPG"), 160, 120}, std::nullopt));
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_TRUE(w.writeVideo(pictures[i].data.data(), pictures[i].data.size(), true));
        // Refreshes once after 30 pictures and then writes five more, so the headers fall behind
        // the data on purpose.
        if (i + 1 == 30) {
            ASSERT_TRUE(w.refreshHeaders(MeasuredRatePatch(30, 2)));  // 15 per second
        }
    }
    // Read while the writer is still open, so the chunks must already have reached the file
    // without help from close.
    const std::vector<uint8_t> b = ReadFileBytes(file);
    EXPECT_EQ(Le32At(b, 4), 0u) << "the RIFF size stays open";
    EXPECT_EQ(Le32At(b, 48), 30u);
    EXPECT_EQ(Le32At(b, 132), 1500u);
    auto probe = test::Probe(file, "-count_packets");
    // 35 packets are found by reading on to the end, while the header still tells 30 frames; at 15
    // per second those make the 2.0 seconds below.
    EXPECT_EQ(probe["streams.stream.0.nb_read_packets"], "35");
    EXPECT_EQ(probe["streams.stream.0.nb_frames"], "30");
    EXPECT_NEAR(std::atof(probe["format.duration"].c_str()), 2.0, 0.01);
    EXPECT_EQ(test::DecodeErrors(file), "");
}

// A full disk (here the process's file size limit) stops the chunks part way into one: the
// file ends after its last whole chunk, with the index where it still fits and without one
// where it does not, and nothing of the cut chunk is left behind.
struct FullDiskCase {
    const char* name;
    // When false, the limit is lowered to the bytes already written before close, so headers can
    // be rewritten in place but nothing can be appended.
    bool roomForTheIndex;
};

class AviWriterFullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(AviWriterFullDiskTest, EndsTheFileAfterItsLastWholeChunk) {
    TempFolder dir;
    const std::vector<Packet> pictures = JpegPictures(dir, 40);
    ASSERT_EQ(pictures.size(), 40u);
    const auto file = dir.path() / "full.avi";
    // Runs in a child process because the size limit holds for a whole process and would otherwise
    // hit the later tests too. SIGXFSZ is ignored since its default action kills the process;
    // ignored, it lets the write fail with an error that the writer can handle.
    const test::ChildReport child = test::RunInChild([&](int report) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        AviWriter w;
        int written = 0;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
            !w.create(file, {FourCC("MJPG"), 160, 120}, std::nullopt)) {
            ::_exit(2);
        }
        for (const Packet& p : pictures) {
            if (!w.writeVideo(p.data.data(), p.data.size(), true)) {
                break;
            }
            ++written;
        }
        if (!GetParam().roomForTheIndex) {
            // Taken after the failed write, when fileBytes() tells where the last whole chunk
            // ends.
            limit.rlim_cur = static_cast<rlim_t>(w.fileBytes());
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Close reports false when the index does not fit, yet the checks below expect finished
        // sizes and counts in both cases.
        const int closed = w.close(MeasuredRatePatch(written, 4)) ? 1 : 0;
        const std::string result = std::to_string(written) + " " + std::to_string(closed);
        (void)!::write(report, result.data(), result.size());
    });
    // Exit code 2 means that the limit or the file could not be set up, so there is no report to
    // read.
    ASSERT_EQ(child.exitCode, 0);
    int result[2] = {-1, -1};
    std::istringstream(child.text) >> result[0] >> result[1];
    const int written = result[0];
    // Both bounds are needed: at least one whole picture must be in the file, and the limit must
    // have cut the series short of 40.
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 40) << "the limit was never reached";
    EXPECT_EQ(result[1], GetParam().roomForTheIndex ? 1 : 0);

    const std::vector<uint8_t> b = ReadFileBytes(file);
    // The size in the header equals the real file size only if the part of the cut chunk was
    // removed again.
    EXPECT_EQ(Le32At(b, 4), b.size() - 8) << "bytes after the RIFF";
    // Bit 0x10 of the main header's flags says that an index exists; set without one, it would
    // send readers looking for it.
    EXPECT_EQ((Le32At(b, 44) & 0x10u) != 0, GetParam().roomForTheIndex) << "the index flag";
    EXPECT_EQ(Le32At(b, 48), static_cast<uint32_t>(written));
    auto probe = test::Probe(file, "-count_frames");
    EXPECT_EQ(probe["streams.stream.0.nb_read_frames"], std::to_string(written));
    EXPECT_EQ(test::DecodeErrors(file), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, AviWriterFullDiskTest,
                         ::testing::Values(FullDiskCase{"RoomForTheIndex", true},
                                           FullDiskCase{"NoRoomForTheIndex", false}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& c) {
                             return std::string(c.param.name);
                         });

struct FormatCase {
    const char* name;
    RecordKind kind;
    CameraTraits camera;
    const char* fourcc;
    AudioCodec audio;
};

class FormatChoiceTest : public ::testing::TestWithParam<FormatCase> {};

// In the table, dualMode counts only for MPEG-4 models: a plain camera with mode 2 still gets
// MJPG. Kind 3 gives MJPG without audio even where supportsAudio is true. A schedule row with
// supportsAudio false expects no audio, but the motion row with the same value expects A-law.
TEST_P(FormatChoiceTest, VideoCodeAndAudioStream) {
    const FormatCase& c = GetParam();
    const RecordingFormats f = ChooseFormats(c.kind, c.camera);
    // The fifth byte stays zero and ends the string for the comparison.
    char code[5] = {};
    for (int i = 0; i < 4; ++i) {
        // The first character sits in the lowest byte, so for "MJPG" a shift of 0 gives 'M' and a
        // shift of 24 gives 'G'.
        code[i] = static_cast<char>(f.video.fourcc >> (8 * i));
    }
    EXPECT_STREQ(code, c.fourcc);
    EXPECT_EQ(f.audioCodec, c.audio);
    EXPECT_EQ(f.audio.has_value(), c.audio != AudioCodec::None);
}

// connectionKind, isMpeg4Model, supportsAudio, dualMode, rtsp
INSTANTIATE_TEST_SUITE_P(
    Table, FormatChoiceTest,
    ::testing::Values(
        FormatCase{
            "NyxManual", RecordKind::Manual, {3, true, true, 2, true}, "MJPG", AudioCodec::None},
        FormatCase{"QxSchedule",
                   RecordKind::Schedule,
                   {1, false, true, 0, false},
                   "XVID",
                   AudioCodec::Mpeg},
        FormatCase{"DirectMjpegMode",
                   RecordKind::Manual,
                   {0, true, true, 0, false},
                   "MJPG",
                   AudioCodec::Gsm},
        FormatCase{"DirectMpeg4Rtsp",
                   RecordKind::Manual,
                   {0, true, true, 1, true},
                   "XVID",
                   AudioCodec::Alaw},
        FormatCase{"DirectUnsetMode",
                   RecordKind::Schedule,
                   {0, true, false, -1, true},
                   "H264",
                   AudioCodec::None},
        FormatCase{"DirectPlainCamera",
                   RecordKind::Manual,
                   {0, false, true, 2, false},
                   "MJPG",
                   AudioCodec::Gsm},
        FormatCase{"MotionSilentModel",
                   RecordKind::Motion,
                   {0, true, false, 2, true},
                   "H264",
                   AudioCodec::Alaw},
        FormatCase{
            "MotionNyx", RecordKind::Motion, {3, false, true, 1, false}, "MJPG", AudioCodec::None},
        FormatCase{"MotionQxMpeg4",
                   RecordKind::Motion,
                   {1, true, true, 1, false},
                   "XVID",
                   AudioCodec::Gsm}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AviWriterTest, AudioFormatTable) {
    struct Row {
        AudioCodec codec;
        uint16_t tag, align, bits;
        // Here rate is samples per second and streamRate is the stream header's rate, which
        // AviAudioFormat calls plain rate.
        uint32_t rate, avg, scale, streamRate, sampleSize, length;
    };
    // For GSM, 8000 samples per second in blocks of 320 make 25 blocks, and 25 * 65 = 1625 bytes
    // per second. MPEG uses blocks of one byte, so its length counts bytes. A format length of 20
    // means two bytes beyond the 18 of WAVEFORMATEX.
    const Row rows[] = {
        {AudioCodec::Gsm, 0x31, 65, 0, 8000, 1625, 65, 1625, 65, 20},
        {AudioCodec::Alaw, 0x06, 160, 1280, 8000, 8000, 160, 8000, 160, 20},
        {AudioCodec::Mpeg, 0x50, 1, 16, 32000, 8000, 1, 8000, 1, 18},
    };
    for (const Row& r : rows) {
        const AviAudioFormat a = AudioFormatFor(r.codec);
        EXPECT_EQ(a.formatTag, r.tag);
        EXPECT_EQ(a.blockAlign, r.align);
        EXPECT_EQ(a.bitsPerSample, r.bits);
        EXPECT_EQ(a.samplesPerSec, r.rate);
        EXPECT_EQ(a.avgBytesPerSec, r.avg);
        EXPECT_EQ(a.scale, r.scale);
        EXPECT_EQ(a.rate, r.streamRate);
        EXPECT_EQ(a.sampleSize, r.sampleSize);
        EXPECT_EQ(a.formatLength, r.length);
    }
    EXPECT_EQ(AudioFormatFor(AudioCodec::Mpeg).handler, FourCC("MP2A"));
    EXPECT_EQ(AudioFormatFor(AudioCodec::Gsm).samplesPerBlock, 320);
}

TEST(AviWriterTest, FileNameAndFolder) {
    // File names use local time, so the zone is pinned; 1300953900 is 08:05:00 only in UTC. The
    // setting stays in force for the rest of the process.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(RecordFileName(RecordKind::Schedule, 1300953900), "Schedule_2011-03-24_08-05-00.avi");
    EXPECT_EQ(CameraRecordFolder("/rec", 2), std::filesystem::path("/rec/Data/Record/Camera 3"));
}

}  // namespace
}  // namespace ws::recording
