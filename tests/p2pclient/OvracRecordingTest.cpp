/*
 * Records made-up frames into a temporary folder tree and reads the resulting .crf media files and
 * .rfd index files back byte by byte. The fixture prepares one window with one media record, which
 * the tests drive through StartRecording, Record2File or RecordForwardedFrame, and StopRecording.
 * File names and durations follow the manual wall clock, while index times follow the stream
 * timestamps passed with the frames, so a test can move the two apart. The window table, the
 * socket records, the segment limit and the clock are shared by the whole process, so set-up and
 * tear-down reset them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/ByteReader.h"
#include "p2pclient/CyclicDiskManager.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/P2PHandoffs.h"
#include "platform/Clock.h"

namespace {

using namespace ws::ovrac;
namespace fs = std::filesystem;

constexpr int kWindow = 2;
// A first segment is therefore named 070103, and one that begins 300 s later 070603.
constexpr int64_t kStartSec = 1767225600 + 7 * 3600 + 63;  // 2026-01-01 07:01:03 UTC

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The index file as a reader of the format sees it.
struct ParsedRfd {
    std::string tag;
    uint8_t one = 0, kind = 0, zero = 0;
    uint32_t start = 0, lastWrite = 0, count = 0;
    std::vector<RfdEntry> entries;
};

// Reads a 20-byte header (five tag bytes, three single bytes, three little-endian 32-bit values)
// and then count entries of 12 bytes each. An index of 300 entries is thus 20 + 3600 = 3620 bytes
// long, and atEnd() fails the test if a single byte follows.
ParsedRfd parseRfd(const std::vector<uint8_t>& bytes) {
    ParsedRfd p;
    ws::ByteReader r(bytes.data(), bytes.size());
    EXPECT_TRUE(r.text(p.tag, 5) && r.u8(p.one) && r.u8(p.kind) && r.u8(p.zero) &&
                r.le32(p.start) && r.le32(p.lastWrite) && r.le32(p.count));
    for (uint32_t i = 0; i < p.count; ++i) {
        RfdEntry e;
        EXPECT_TRUE(r.le32(e.timeMs) && r.le32(e.start) && r.le32(e.end));
        p.entries.push_back(e);
    }
    EXPECT_TRUE(r.atEnd());
    return p;
}

// A media file is the plain frame bytes followed by a 12-byte trailer, so the media length is the
// file size less 12.
struct ParsedCrf {
    std::vector<uint8_t> media;
    uint32_t magic = 0, duration = 0, type = 0;
};

ParsedCrf parseCrf(const std::vector<uint8_t>& bytes) {
    ParsedCrf p;
    EXPECT_GE(bytes.size(), 12u);
    // EXPECT_GE does not leave the function, so this return is what keeps the iterator arithmetic
    // below within a short or missing file.
    if (bytes.size() < 12)
        return p;
    p.media.assign(bytes.begin(), bytes.end() - 12);
    ws::ByteReader r(bytes.data() + bytes.size() - 12, 12);
    EXPECT_TRUE(r.le32(p.magic) && r.le32(p.duration) && r.le32(p.type));
    EXPECT_EQ(p.magic, 0x12345678u);
    return p;
}

std::vector<uint8_t> bytesOf(size_t size, uint8_t fill) {
    return std::vector<uint8_t>(size, fill);
}

class OvracRecording : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The tables are emptied before a record is taken and the window filled in; done later, it
        // would wipe that setup again.
        ResetClientState();
        clock_.setWallMs(kStartSec * 1000);
        ws::platform::setClock(&clock_);
        const char* tmp = std::getenv("TMPDIR");
        std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/ovrac-rec-XXXXXX";
        // mkdtemp changes its argument, so the path is copied into a writable buffer with its own
        // terminator.
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        tree_ = name.data();
        // The folder is only named here and not created: the recording has to make it when the
        // first file is opened. Its parent, the temporary tree, does exist, which the folder check
        // asks for.
        folder_ = tree_ / "Camera 3";
        media_ = GetFreeSockInfo("media");
        windowInfo& w = g_windowInfo[kWindow];
        // One record serves as the window's viewer link and as its video socket, which is enough
        // for the recording code to get from the record to the window and back.
        w.viewerSock = IndexOfSockInfo(media_);
        w.sockInfos[VIDEO_MEDIA_SOCK] = IndexOfSockInfo(media_);
        w.recordingPath = folder_.string();
        w.flags |= WIN_PLAYOUT;  // key-frame indication
        SetSegmentByteLimit(kSegmentBytes);
    }
    void TearDown() override {
        ResetClientState();
        ws::platform::setClock(nullptr);
        // One test lowers the limit to 1000 bytes; left so, it would split the segments of the
        // tests that follow.
        SetSegmentByteLimit(kSegmentBytes);
        fs::remove_all(tree_);
    }

    void advance(uint64_t ms) { clock_.advance(ms); }
    fs::path day() const { return folder_ / "20260101"; }
    // Gives the sorted file names of the day folder, or an empty set while that folder does not
    // exist, since directory_iterator would throw on it.
    std::set<std::string> files() const {
        std::set<std::string> out;
        if (fs::exists(day())) {
            for (const auto& e : fs::directory_iterator(day()))
                out.insert(e.path().filename().string());
        }
        return out;
    }
    // Writes a key frame whose bytes all equal the low byte of its frame number, so that a stretch
    // of the file can be matched to its frame. Calling it twice with one number stands for a frame
    // that arrives in two pieces.
    int key(size_t size, uint32_t frameNo, uint32_t ts) {
        return Record2File(*media_, bytesOf(size, static_cast<uint8_t>(frameNo)), 1, frameNo, true,
                           ts, true);
    }
    // Writes a frame that is not a key frame; it adds bytes to the file but no entry to the index.
    int other(size_t size, uint32_t frameNo, uint32_t ts) {
        return Record2File(*media_, bytesOf(size, 0xEE), 0, frameNo, false, ts, true);
    }

    ws::platform::ManualClock clock_;
    fs::path tree_;
    fs::path folder_;
    SockInfo* media_ = nullptr;
};

TEST_F(OvracRecording, FramesBeforeTheFirstKeyFrameAreRefusedAndTheKeyFrameOpensTheFile) {
    // Before StartRecording the record has no index, and that is reported ahead of the key-frame
    // check.
    EXPECT_EQ(Record2File(*media_, bytesOf(10, 1), 1, 1, true, 0, true), REC_NO_INDEX);
    ASSERT_EQ(StartRecording(*media_), 0);
    EXPECT_EQ(Record2File(*media_, bytesOf(10, 1), 0, 1, true, 0, true), REC_NOT_KEY_FRAME);
    // StartRecording creates nothing on disk, and a refused frame does not either; the file
    // appears with the first key frame.
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(key(400, 2, 5000), REC_INDEXED);
    EXPECT_EQ(files(), (std::set<std::string>{"070103.crf"}));
    EXPECT_EQ(fs::status(day() / "070103.crf").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The key frame at s = 300 is 300000 ms after the first one and opens the second segment. The
// first keeps seconds 0 to 299, which makes 300 entries and 300 * 500 = 150000 bytes.
TEST_F(OvracRecording, StreamTimeSplitsSegmentsAtTheFirstKeyFrameFiveMinutesOn) {
    ASSERT_EQ(StartRecording(*media_), 0);
    // 330 s of stream: a key frame of 400 bytes and a frame of 100 bytes every second.
    for (uint32_t s = 0; s < 330; ++s) {
        ASSERT_EQ(key(400, 2 * s + 1, 10000 + s * 1000), REC_INDEXED);
        advance(500);
        ASSERT_EQ(other(100, 2 * s + 2, 10000 + s * 1000 + 500), REC_INDEXED);
        advance(500);
    }
    StopRecording(kWindow);
    // The number after the first @ is the duration in whole seconds. The second segment begins at
    // 300 s and its last write comes at 329.5 s, so 29.5 s is cut to 29. The number after the
    // second @ is the recording type, 0 here and 1 for a motion recording.
    EXPECT_EQ(files(), (std::set<std::string>{"070103.crf", "070103@300@0.rfd", "070603.crf",
                                              "070603@29@0.rfd"}));

    const auto first = parseCrf(readFile(day() / "070103.crf"));
    EXPECT_EQ(first.duration, 300u);
    EXPECT_EQ(first.media.size(), 300u * 500);
    const auto index = parseRfd(readFile(day() / "070103@300@0.rfd"));
    EXPECT_EQ(index.tag, "QXRFD");
    EXPECT_EQ(index.one, 1);
    EXPECT_EQ(index.kind, 2);
    EXPECT_EQ(index.start, static_cast<uint32_t>(kStartSec));
    ASSERT_EQ(index.count, 300u);
    EXPECT_EQ(index.entries[0], (RfdEntry{0, 0, 400}));
    // The last entry covers bytes 149500 to 149900, the end being exclusive. Its time is 309000 -
    // 10000 = 299000 ms, counted from the first frame of the segment and not from the wall clock.
    EXPECT_EQ(index.entries[299], (RfdEntry{299000, 299 * 500, 299 * 500 + 400}));
    for (const auto& e : index.entries)
        EXPECT_EQ(first.media[e.start], first.media[e.end - 1]);  // one key frame's bytes

    const auto second = parseRfd(readFile(day() / "070603@29@0.rfd"));
    // The start in the header is wall-clock time, unlike the entry times, so it moves on by 300 s
    // with the second segment.
    EXPECT_EQ(second.start, static_cast<uint32_t>(kStartSec + 300));
    EXPECT_EQ(second.count, 30u);
    EXPECT_EQ(parseCrf(readFile(day() / "070603.crf")).media.size(), 30u * 500);
}

TEST_F(OvracRecording, SegmentsSplitAcrossTheTimestampWrapAndWhenTheIndexIsFull) {
    struct Case {
        const char* name;
        uint32_t firstTs;
        uint32_t stepMs;
        uint32_t keyFrames;
        size_t segments;
        uint32_t firstCount;  // entries in the first segment's index
    };
    // In the second row the timestamps pass zero between key frames 65 and 66, since 65536 ms are
    // left before the wrap. The age of the segment must come from an unsigned 32-bit difference,
    // which still gives 300000 at key frame 300. In the last row the key frame after the last free
    // entry opens the new segment.
    const std::vector<Case> cases = {
        {"under five minutes", 0, 1000, 300, 1, 300},
        {"across the 32-bit wrap", 0xFFFF0000u, 1000, 301, 2, 300},
        {"index full", 0, 1, static_cast<uint32_t>(kRfdMaxEntries) + 1, 2,
         static_cast<uint32_t>(kRfdMaxEntries)},
    };
    for (const Case& c : cases) {
        fs::remove_all(folder_);
        // StopRecording empties the recording path, so each case has to set it again before it
        // starts.
        g_windowInfo[kWindow].recordingPath = folder_.string();
        ASSERT_EQ(StartRecording(*media_), 0);
        for (uint32_t i = 0; i < c.keyFrames; ++i)
            ASSERT_EQ(key(1, i + 1, c.firstTs + i * c.stepMs), REC_INDEXED) << c.name << i;
        advance(1000);
        StopRecording(kWindow);
        size_t media = 0;
        for (const auto& name : files())
            media += name.ends_with(".crf") ? 1 : 0;
        EXPECT_EQ(media, c.segments) << c.name;
        // The first segment's index is written at the split (the wall clock stood still,
        // so the last segment has none).
        size_t indexes = 0;
        // Only indexes of the first segment carry this prefix. With one segment the first is also
        // the last and has no index, so 0 are expected; with two segments exactly 1 is.
        for (const auto& name : files()) {
            if (name.starts_with("070103@")) {
                EXPECT_EQ(parseRfd(readFile(day() / name)).count, c.firstCount) << c.name;
                ++indexes;
            }
        }
        EXPECT_EQ(indexes, c.segments - 1) << c.name;
        // Puts the clock back so that the first segment of the next case is named 070103 again.
        clock_.setWallMs(kStartSec * 1000);
    }
}

// A second piece with the same frame number extends the open entry from 300 to 500 bytes instead
// of adding one. The 50 bytes of frame 2 then move the next key frame to 550. Its time is 2000 -
// 1000 = 1000 ms by the stream, although the file name says 2 s by the wall clock.
TEST_F(OvracRecording, AKeyFrameForwardedInTwoPiecesGivesOneEntry) {
    ASSERT_EQ(StartRecording(*media_), 0);
    ASSERT_EQ(key(300, 1, 1000), REC_INDEXED);
    ASSERT_EQ(key(200, 1, 1000), REC_INDEXED);
    ASSERT_EQ(other(50, 2, 1040), REC_INDEXED);
    advance(2000);
    ASSERT_EQ(key(100, 3, 2000), REC_INDEXED);
    StopRecording(kWindow);
    const auto index = parseRfd(readFile(day() / "070103@2@0.rfd"));
    ASSERT_EQ(index.count, 2u);
    EXPECT_EQ(index.entries[0].end, 500u);
    EXPECT_EQ(index.entries[1], (RfdEntry{1000, 550, 650}));
}

// After 400 ms the whole-second duration would be 0. The trailer then says 1, and no index is
// written for the segment.
TEST_F(OvracRecording, StoppingWithinASecondWritesDurationOneAndNoIndex) {
    ASSERT_EQ(StartRecording(*media_), 0);
    ASSERT_EQ(key(100, 1, 0), REC_INDEXED);
    advance(400);
    ASSERT_EQ(other(100, 2, 400), REC_INDEXED);
    StopRecording(kWindow);
    EXPECT_EQ(files(), (std::set<std::string>{"070103.crf"}));
    const auto crf = parseCrf(readFile(day() / "070103.crf"));
    EXPECT_EQ(crf.duration, 1u);
    EXPECT_EQ(crf.type, 0u);
    // Stopping clears the path as well as the index, so a late frame is refused as if no recording
    // had been started.
    EXPECT_TRUE(g_windowInfo[kWindow].recordingPath.empty());
    EXPECT_EQ(Record2File(*media_, bytesOf(10, 1), 1, 3, true, 0, true), REC_NO_INDEX);
}

TEST_F(OvracRecording, WithoutKeyFrameIndicationSegmentsSplitBySizeKeepEveryByteAndGetNoIndex) {
    // The complement is computed as an int, hence the cast back to the width of the flags.
    g_windowInfo[kWindow].flags &= static_cast<uint8_t>(~WIN_PLAYOUT);
    SetSegmentByteLimit(1000);
    ASSERT_EQ(StartRecording(*media_), 0);
    // A failed ASSERT inside the lambda leaves only the lambda, so the test itself would go on to
    // the file checks.
    auto write = [&](int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(
                Record2File(*media_, bytesOf(300, static_cast<uint8_t>(i)), 255, 0, true, 0, false),
                REC_NOT_INDEXED);
        }
    };
    // The first split comes within the second the recording began: the next segment needs a
    // name of its own, and the first keeps its bytes.
    write(8);
    advance(3000);
    write(1);
    StopRecording(kWindow);
    EXPECT_EQ(files(), (std::set<std::string>{"070103.crf", "070104.crf", "070106.crf"}));
    struct Segment {
        const char* name;
        size_t bytes;
        uint32_t duration;
    };
    // The piece that crosses the limit still belongs to its segment: three pieces make 900 bytes,
    // the fourth makes 1200, and the fifth opens the next file. The second segment stays open
    // until the ninth piece arrives 3 s later, so its duration is 3, while the first is closed in
    // the second it began and gets the least value, 1.
    for (const Segment& seg : {Segment{"070103.crf", 1200, 1}, Segment{"070104.crf", 1200, 3},
                               Segment{"070106.crf", 300, 1}}) {
        const auto crf = parseCrf(readFile(day() / seg.name));
        EXPECT_EQ(crf.media.size(), seg.bytes) << seg.name;
        EXPECT_EQ(crf.duration, seg.duration) << seg.name;
    }
}

TEST_F(OvracRecording, ANewRecordingNeverOverwritesAnExistingFile) {
    fs::create_directories(day());
    { std::ofstream(day() / "070103.crf") << "earlier"; }
    ASSERT_EQ(StartRecording(*media_), 0);
    ASSERT_EQ(key(100, 1, 0), REC_INDEXED);
    // The seven bytes of "earlier" must still be there; the new recording moves on to the name of
    // the next second instead.
    EXPECT_EQ(readFile(day() / "070103.crf").size(), 7u);
    EXPECT_TRUE(fs::exists(day() / "070104.crf"));
}

TEST_F(OvracRecording, RecordingFoldersThatCouldLeaveTheTreeAreRefused) {
    // The four paths are a relative one, one with a ".." step, one whose parent does not exist,
    // and an empty one. Joining paths does not fold the "..", so it reaches the check as written.
    for (const std::string& path : {std::string("relative/dir"), (tree_ / "a/../b").string(),
                                    (tree_ / "missing/deeper").string(), std::string()}) {
        g_windowInfo[kWindow].recordingPath = path;
        // Starting succeeds even with a bad folder; the folder is judged when the first key frame
        // wants to open a file.
        ASSERT_EQ(StartRecording(*media_), 0);
        EXPECT_EQ(key(10, 1, 0), REC_NO_FOLDER) << path;
    }
    EXPECT_FALSE(fs::exists(tree_ / "b"));
    EXPECT_FALSE(fs::exists(tree_ / "missing"));
}

TEST_F(OvracRecording, ClosingTheWindowClosesTheFileWithItsTrailerAndIndex) {
    ASSERT_EQ(StartRecording(*media_), 0);
    ASSERT_EQ(key(100, 1, 0), REC_INDEXED);
    advance(5000);
    ASSERT_EQ(key(100, 2, 5000), REC_INDEXED);
    // No StopRecording comes before this: closing the window must itself finish the trailer and
    // write the index, or the recording would be left without both.
    CloseWindowInfo(kWindow);
    EXPECT_EQ(files(), (std::set<std::string>{"070103.crf", "070103@5@0.rfd"}));
    EXPECT_EQ(parseCrf(readFile(day() / "070103.crf")).duration, 5u);
}

// Frames are held in memory until a motion notice comes, and a recording then starts from the held
// groups. At second 100 the groups from 97 and 99 are taken, while those from 94 and 96 are too
// old. The recording ends 10000 ms after the notice.
TEST_F(OvracRecording, MotionRecordingStartsWithThePreRecordedGroupsAndEndsAtItsStopTime) {
    media_->mediaUp = 1;  // the media record carries the control messages
    media_->recordingFlags = REC_MOTION_ARMED | kMotionRecordingKind;
    const ForwardedFrameInfo* none = nullptr;
    RecordForwardedFrame(*media_, kWindow, bytesOf(50, 0x55), none);  // raw media: not kept
    // Groups whose key frames are 6, 4, 3 and 1 s old when the motion notice comes.
    uint32_t frameNo = 1;
    // Each group is a key frame of 100 bytes and a following frame of 20 bytes. Both are filled
    // with the second they came in, so the file shows which groups were kept.
    for (const int64_t second : {94, 96, 97, 99}) {
        clock_.setWallMs((kStartSec + second) * 1000);
        const ForwardedFrameInfo k{true, frameNo, static_cast<uint32_t>(second * 1000)};
        RecordForwardedFrame(*media_, kWindow, bytesOf(100, static_cast<uint8_t>(second)), &k);
        const ForwardedFrameInfo p{false, frameNo + 1, static_cast<uint32_t>(second * 1000 + 40)};
        RecordForwardedFrame(*media_, kWindow, bytesOf(20, static_cast<uint8_t>(second)), &p);
        frameNo += 2;
    }
    EXPECT_FALSE(fs::exists(folder_));
    clock_.setWallMs((kStartSec + 100) * 1000);
    MotionEventFromCamera(kWindow);
    const ForwardedFrameInfo live{true, frameNo, 100000};
    RecordForwardedFrame(*media_, kWindow, bytesOf(100, 100), &live);

    // One millisecond before the deadline the recording must go on, and at the deadline itself it
    // must end. The armed flag stays set, so a later notice can start another recording.
    clock_.advance(9999);
    MotionRecordingTimeUp();
    EXPECT_TRUE(media_->recordingFlags & REC_MOTION_RUNNING);
    clock_.advance(1);
    MotionRecordingTimeUp();
    EXPECT_FALSE(media_->recordingFlags & REC_MOTION_RUNNING);
    EXPECT_TRUE(media_->recordingFlags & REC_MOTION_ARMED);

    // Starts at 07:02:40 with the 3-second-old group; the last write came 3 s later.
    const fs::path crfPath = folder_ / "20260101" / "070240.crf";
    const auto crf = parseCrf(readFile(crfPath));
    std::vector<uint8_t> expected;
    for (const auto& [fill, size] : {std::pair{97, 100}, {97, 20}, {99, 100}, {99, 20}, {100, 100}})
        expected.insert(expected.end(), static_cast<size_t>(size), static_cast<uint8_t>(fill));
    EXPECT_EQ(crf.media, expected);
    EXPECT_EQ(crf.type, 1u);
    const auto index = parseRfd(readFile(folder_ / "20260101" / "070240@3@1.rfd"));
    EXPECT_EQ(index.start, static_cast<uint32_t>(kStartSec + 97));
    ASSERT_EQ(index.count, 3u);
    // A held group is written as one piece, so its entry spans the key frame and the frame after
    // it, 100 + 20 = 120 bytes. The live key frame has an entry of its own 100 bytes. The times 0,
    // 2000 and 3000 are the stream times 97000, 99000 and 100000 less the first.
    EXPECT_EQ(index.entries[0], (RfdEntry{0, 0, 120}));
    EXPECT_EQ(index.entries[1], (RfdEntry{2000, 120, 240}));
    EXPECT_EQ(index.entries[2], (RfdEntry{3000, 240, 340}));
}

TEST_F(OvracRecording, TheRecordingSwitchStartsAndStopsTheWindowsRecording) {
    RecordingSwitchRequest(kWindow, true, folder_.string());
    EXPECT_TRUE(g_windowInfo[kWindow].rec.recording);
    EXPECT_TRUE(media_->rec.hasIndex());
    ASSERT_EQ(key(100, 1, 0), REC_INDEXED);
    // The request to stop passes an empty folder. The clock has not moved since the key frame, so
    // the file closes without an index.
    RecordingSwitchRequest(kWindow, false, "");
    EXPECT_FALSE(g_windowInfo[kWindow].rec.recording);
    EXPECT_FALSE(media_->rec.av_file.isOpen());
    EXPECT_EQ(files(), (std::set<std::string>{"070103.crf"}));
}

}  // namespace

namespace {

// Makes the process-wide disk manager stop recording for the test's lifetime.
class RecordingStopped {
  public:
    explicit RecordingStopped(const fs::path& root) : root_(root) {
        DiskManager().SetSettings(root_.string(), 0, 0);
        // A second argument this large leaves recording disallowed, whatever the disk of the test
        // machine holds.
        DiskManager().RunCyclic(root_, std::numeric_limits<int32_t>::max());
    }
    // Runs the manager again with 0, which allows recording once more; without it the tests that
    // run later in the process could not record.
    ~RecordingStopped() { DiskManager().RunCyclic(root_, 0); }

  private:
    fs::path root_;
};

// Shows the results a request can give: -2 for a window that is not set up, 0 when it was carried
// out, and 1 when the window already records while playing. The result -1, for recording not
// allowed, is covered by the next test.
TEST_F(OvracRecording, MotionRequestsArmAndDisarmTheControlRecord) {
    media_->mediaUp = 1;
    EXPECT_EQ(MotionRecordingRequest(kWindow + 1, true, folder_.string()), -2);
    EXPECT_EQ(MotionRecordingRequest(kWindow, true, folder_.string()), 0);
    EXPECT_EQ(media_->recordingFlags & (REC_MOTION_ARMED | REC_KIND_MASK),
              REC_MOTION_ARMED | kMotionRecordingKind);
    EXPECT_EQ(g_windowInfo[kWindow].recordingPath, folder_.string());
    EXPECT_EQ(MotionRecordingRequest(kWindow, false, ""), 0);
    EXPECT_FALSE(media_->recordingFlags & REC_MOTION_ARMED);
    g_windowInfo[kWindow].flags2 |= 0x01;  // records while playing
    EXPECT_EQ(MotionRecordingRequest(kWindow, true, folder_.string()), 1);
}

TEST_F(OvracRecording, WhenRecordingIsNotAllowedRecordingsStopAndNoneStarts) {
    ASSERT_EQ(StartRecording(*media_), 0);
    ASSERT_EQ(key(100, 1, 0), REC_INDEXED);
    {
        // The block limits the life of this object, so its destructor has allowed recording again
        // before the last check of the test.
        RecordingStopped stopped(tree_);
        ASSERT_FALSE(IsRecordingAllowed());
        StopAllRecordings(false);
        EXPECT_FALSE(media_->rec.av_file.isOpen());
        EXPECT_FALSE(g_windowInfo[kWindow].rec.recording);
        EXPECT_EQ(files(), (std::set<std::string>{"070103.crf"}));
        // While recording is not allowed, both the plain start and the motion request must refuse,
        // not just the running recording stop.
        EXPECT_EQ(StartRecording(*media_), -1);
        media_->mediaUp = 1;
        EXPECT_EQ(MotionRecordingRequest(kWindow, true, folder_.string()), -1);
    }
    EXPECT_TRUE(IsRecordingAllowed());
}

}  // namespace
