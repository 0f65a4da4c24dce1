// Ovrac's own recordings of a playing camera, made by the real Ovrac_1 from the simulated
// camera's stream (tests/peers) and read back here by a reader of the test's own: the media
// file holds the frames as forwarded with its trailer, the index file lists its key frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/CameraMedia.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/integration/OvracRun.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::ReadBytes;
using ws::test::StreamPort;
using ws::test::TempFolder;
using ws::test::WaitFor;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The first test expects 8 * 25 = 200 video frames from this length. The waits for 10 and 150 sent
// frames, the 40 frames sent while paused and the motion event at 130 also have to fit in it.
constexpr int kSeconds = 8;

// Reads four bytes, lowest first, so 78 56 34 12 gives 0x12345678. There is no bounds check:
// callers make sure that at + 4 does not pass the end.
uint32_t Le32(const Bytes& b, size_t at) {
    // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// One segment as its two files say: the media bytes, the trailer and the index.
struct Segment {
    // index stays empty when no index file name matches the media file, which is how
    // ExpectWellFormed notices a missing one.
    fs::path media, index;
    Bytes frames;  // the media file without its trailer
    uint32_t trailerMagic = 0, durationSec = 0, type = 0;
    std::string tag;
    int version = 0, kind = 0;
    uint32_t startSec = 0, lastWriteSec = 0;
    // start and end are byte offsets into frames, with end exclusive.
    struct Entry {
        uint32_t timeMs, start, end;
    };
    std::vector<Entry> entries;
    uint32_t nameDuration = 0, nameType = 0;
};

// Reads every segment under a recording folder: "<day>/<HHMMSS>.crf" with
// "<day>/<HHMMSS>@<duration>@<type>.rfd" beside it.
std::vector<Segment> ReadSegments(const fs::path& root) {
    // A missing folder gives an empty list, so a test fails on its segment count instead of on an
    // exception from the directory iterator.
    std::vector<Segment> out;
    if (!fs::is_directory(root))
        return out;
    const std::regex indexName(R"((\d{6})@(\d+)@(\d+)\.rfd)");
    for (const auto& day : fs::directory_iterator(root)) {
        // The set sorts the paths, and as HHMMSS has a fixed width, the segments of one day come
        // out in time order.
        std::set<fs::path> media;
        for (const auto& f : fs::directory_iterator(day.path())) {
            if (f.path().extension() == ".crf")
                media.insert(f.path());
        }
        for (const fs::path& m : media) {
            Segment s;
            s.media = m;
            const Bytes all = ReadBytes(m);
            // The trailer is three 32-bit values: magic, duration, type. A shorter file keeps the
            // zero defaults and so fails the magic check; without this test the subtractions below
            // would wrap around.
            if (all.size() >= 12) {
                s.frames.assign(all.begin(), all.end() - 12);
                s.trailerMagic = Le32(all, all.size() - 12);
                s.durationSec = Le32(all, all.size() - 8);
                s.type = Le32(all, all.size() - 4);
            }
            for (const auto& f : fs::directory_iterator(day.path())) {
                std::smatch match;
                const std::string name = f.path().filename().string();
                if (!std::regex_match(name, match, indexName) ||
                    match[1].str() != m.stem().string())
                    continue;
                s.index = f.path();
                s.nameDuration = static_cast<uint32_t>(std::stoul(match[2].str()));
                s.nameType = static_cast<uint32_t>(std::stoul(match[3].str()));
                const Bytes rfd = ReadBytes(f.path());
                // The header takes 20 bytes: tag at 0 to 4, version at 5, kind at 6, the two times
                // at 8 and 12, and the entry count at 16. A shorter file leaves tag and entries
                // empty although index is set.
                if (rfd.size() < 20)
                    continue;
                s.tag.assign(rfd.begin(), rfd.begin() + 5);
                s.version = rfd[5];
                s.kind = rfd[6];
                s.startSec = Le32(rfd, 8);
                s.lastWriteSec = Le32(rfd, 12);
                const uint32_t count = Le32(rfd, 16);
                // Both the stated count and the file size limit the loop. With a count of 3 in a
                // 50-byte file, the entries would end at 32, 44 and 56, so only two are read.
                for (size_t i = 0; i < count && 20 + 12 * i + 12 <= rfd.size(); ++i)
                    s.entries.push_back(
                        {Le32(rfd, 20 + 12 * i), Le32(rfd, 24 + 12 * i), Le32(rfd, 28 + 12 * i)});
            }
            out.push_back(std::move(s));
        }
    }
    return out;
}

// Byte positions of the key video packets in a transport stream file, by ffprobe.
std::vector<long> KeyPacketPositions(const fs::path& ts) {
    // The quotes around the path are needed because the recording folder's name, "Camera 1", has a
    // space. The format is forced, so ffprobe does not have to recognise the file by its content
    // or its .crf extension.
    const std::string command =
        "/usr/bin/ffprobe -v error -select_streams v:0 -show_entries packet=pos,flags -of csv=p=0 "
        "-f mpegts '" +
        ts.string() + "'";
    std::vector<long> out;
    FILE* probe = popen(command.c_str(), "r");
    // An empty result does not pass unnoticed: the caller compares its size with that of a
    // non-empty entry list.
    if (!probe)
        return out;
    char line[128];
    while (fgets(line, sizeof line, probe) != nullptr) {
        long pos = 0;
        char flags[16] = {};
        // A line such as "564,K__" counts as a key packet at 564. A position that is not a number
        // fails the conversion and is skipped; the width 15 leaves room for the terminating zero.
        if (std::sscanf(line, "%ld,%15s", &pos, flags) == 2 && flags[0] == 'K')
            out.push_back(pos);
    }
    pclose(probe);
    return out;
}

// Where the segment's frames lie in the source stream; npos when they are not a part of it.
size_t PlaceInSource(const Segment& s, const Bytes& source) {
    // std::search finds an empty sequence at the very beginning, so a segment without frames would
    // otherwise pass as found at 0.
    if (s.frames.empty())
        return std::string::npos;
    const auto at = std::search(source.begin(), source.end(), s.frames.begin(), s.frames.end());
    return at == source.end() ? std::string::npos : static_cast<size_t>(at - source.begin());
}

// The checks every segment must pass, whoever made it.
void ExpectWellFormed(const Segment& s, uint32_t type) {
    SCOPED_TRACE(s.media.string());
    EXPECT_EQ(s.trailerMagic, 0x12345678u);
    EXPECT_GE(s.durationSec, 1u);
    EXPECT_EQ(s.type, type);
    // A fatal check here leaves only this helper, not the calling test. It is fatal because the
    // checks after it read values that come from the index file.
    ASSERT_FALSE(s.index.empty()) << "no index file beside the media file";
    EXPECT_EQ(s.nameType, type);
    EXPECT_EQ(s.nameDuration, s.durationSec);
    EXPECT_EQ(s.tag, "QXRFD");
    EXPECT_EQ(s.version, 1);
    EXPECT_EQ(s.kind, 2);
    EXPECT_LE(s.startSec, s.lastWriteSec);
    ASSERT_FALSE(s.entries.empty());
    EXPECT_EQ(s.entries[0].start, 0u) << "the media file begins with a key frame";
    // The key frames are found from the media itself, so the index is checked against an
    // independent source.
    const std::vector<long> keys = KeyPacketPositions(s.media);
    EXPECT_EQ(keys.size(), s.entries.size()) << "one index entry per key frame";
    for (size_t i = 0; i < s.entries.size(); ++i) {
        const auto& e = s.entries[i];
        EXPECT_LT(e.start, e.end);
        EXPECT_LE(e.end, s.frames.size());
        if (i > 0) {
            EXPECT_GE(e.start, s.entries[i - 1].end) << "entries in file order";
        }
        // The first entry's time comes from the clock, the others' from the stream.
        if (i > 1) {
            EXPECT_GE(e.timeMs, s.entries[i - 1].timeMs);
        }
        // The size check above is not fatal, so keys may be shorter than entries here.
        if (i < keys.size()) {
            // The key packet may lie after the entry's start, as other packets can come first, but
            // it must lie before the entry's end.
            EXPECT_LE(static_cast<long>(e.start), keys[i]) << "entry " << i;
            EXPECT_LT(keys[i], static_cast<long>(e.end)) << "entry " << i;
        }
    }
}

class OvracRecordingFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        source_ = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", kSeconds);
        // A fatal failure in SetUp keeps the test body from running without media.
        ASSERT_FALSE(source_.empty());
        sent_ = ReadBytes(source_);
        fs::create_directories(recordings_);
    }
    // The camera streams once the returned viewer socket is bound.
    StreamPort playCamera(OvracRun& run, std::vector<std::string> cameraArgs,
                          const std::function<void(MessageBuilder&)>& extra = nullptr) {
        cameraArgs.insert(
            cameraArgs.end(),
            {"--password", "pw", "--media", source_.string(), "--fps", "100", "--start-on",
             (run.home() / "go").string(), "--progress", progress_.string()});
        // The simulator comes first because startOvrac waits until Ovrac has logged the server
        // ports that answer. These are EXPECTs since ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(run.startSim(cameraArgs));
        EXPECT_TRUE(run.startOvrac());
        run.play("pw", extra);
        StreamPort viewer(run.playedPort());
        EXPECT_TRUE(viewer.ok());
        return viewer;
    }
    // Takes the number after the first word of the progress file. A file that is missing or still
    // empty gives 0, so the waits simply poll again.
    int framesSent() const {
        std::istringstream in(ws::test::ReadText(progress_));
        std::string word;
        int frames = 0;
        in >> word >> frames;
        return frames;
    }
    // The camera's --start-on option names this file. The temporary stream closes it at the end of
    // the statement.
    void go(const OvracRun& run) { std::ofstream(run.home() / "go") << "go"; }
    // The tests read the recordings only after this, when Ovrac has exited and no longer writes to
    // them. The simulator's exit code is 0 only if it found no fault.
    void stop(OvracRun& run) {
        run.request(OVRA_MSG_STOP_REQ);
        EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
        EXPECT_EQ(run.simExit(), 0);
        EXPECT_EQ(run.closeOvrac(), 240);
    }

    // Declared before the paths because recordings_ and progress_ are initialised from it.
    TempFolder folder_{"ovracrecording"};
    fs::path source_;
    Bytes sent_;
    fs::path recordings_ = folder_.path() / "Camera 1";
    fs::path progress_ = folder_.path() / "progress";
};

TEST_F(OvracRecordingFiles, RecordOnPlayKeepsEveryFrameAlsoWhilePaused) {
    OvracRun run;
    StreamPort viewer = playCamera(run, {"--version", "0x22"}, [&](MessageBuilder& m) {
        m.byteVar(OVRA_VAR_RECORD_ON_PLAY, 1)
            .textVar(OVRA_VAR_RECORDING_PATH, recordings_.string());
    });
    go(run);
    ASSERT_TRUE(viewer.anyWithin(10000));
    run.request(OVRA_MSG_PAUSE_REQ);
    ASSERT_TRUE(run.next(OVRA_MSG_PAUSE_REP));
    // Counted after the pause reply, so the 40 frames awaited next are sent while the viewer is
    // paused: from 30, the wait ends at 70 or later.
    const int pausedAt = framesSent();
    ASSERT_TRUE(WaitFor([&] { return framesSent() >= pausedAt + 40; }));
    run.request(OVRA_MSG_RESUME_REQ);
    ASSERT_TRUE(run.next(OVRA_MSG_RESUME_REP));
    // The full size is not expected to arrive, so this normally ends by its time limit.
    viewer.receiveUntil(sent_.size(), 3000);
    EXPECT_LT(viewer.bytes().size(), sent_.size()) << "the paused frames were not forwarded";
    stop(run);

    const auto segments = ReadSegments(recordings_);
    ASSERT_EQ(segments.size(), 1u);
    ExpectWellFormed(segments[0], 0);
    EXPECT_TRUE(segments[0].frames == sent_) << "every frame, the paused ones too";
    EXPECT_EQ(ws::test::CountVideoFrames(segments[0].media), kSeconds * 25);
}

TEST_F(OvracRecordingFiles, TheRecordingSwitchRecordsFromTheNextKeyFrameUntilItIsOff) {
    OvracRun run;
    StreamPort viewer = playCamera(run, {"--version", "0x21"});
    go(run);
    // With frames already sent before the switch, the recording cannot cover the whole stream,
    // which the last check of this test relies on.
    ASSERT_TRUE(WaitFor([&] { return framesSent() >= 10; }));
    auto recordingSwitch = [&](bool on) {
        run.request(OVRA_MSG_RECORDING_SWITCH_REQ, 0, [&](MessageBuilder& m) {
            m.byteVar(OVRA_VAR_RECORD_ON_PLAY, on ? 1 : 0)
                .textVar(OVRA_VAR_RECORDING_PATH, recordings_.string());
        });
    };
    recordingSwitch(true);
    ASSERT_TRUE(WaitFor([&] { return framesSent() >= 150; })) << framesSent();
    recordingSwitch(false);
    viewer.receiveUntil(sent_.size(), 3000);
    // Switching the recording on and off must not cost the viewer a single byte.
    EXPECT_EQ(viewer.bytes().size(), sent_.size());
    stop(run);

    const auto segments = ReadSegments(recordings_);
    ASSERT_EQ(segments.size(), 1u);
    ExpectWellFormed(segments[0], 0);
    EXPECT_NE(PlaceInSource(segments[0], sent_), std::string::npos)
        << "a stretch of the camera's stream";
    EXPECT_LT(segments[0].frames.size(), sent_.size());
}

TEST_F(OvracRecordingFiles, MotionRecordsThePreRecordedGroupsAndWhatFollows) {
    OvracRun run;
    StreamPort viewer = playCamera(run, {"--version", "0x22", "--motion-at", "130"});
    // Sent and answered before go(), so motion recording is already on when the first frame
    // arrives.
    run.request(OVRA_MSG_MOTION_RECORDING_REQ, 0, [&](MessageBuilder& m) {
        m.byteVar(OVRA_VAR_MOTION_RECORDING, 1)
            .textVar(OVRA_VAR_RECORDING_PATH, recordings_.string());
    });
    const auto reply = run.next(OVRA_MSG_MOTION_RECORDING_REP);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ws::test::VariablesOf(*reply)[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    go(run);
    EXPECT_TRUE(run.next(OVRA_MSG_MOTION_EVENT_IND)) << "the camera's motion event";
    viewer.receiveUntil(sent_.size(), 3000);
    stop(run);  // ends the motion recording

    const auto segments = ReadSegments(recordings_);
    ASSERT_EQ(segments.size(), 1u);
    ExpectWellFormed(segments[0], 1);
    const size_t at = PlaceInSource(segments[0], sent_);
    ASSERT_NE(at, std::string::npos) << "a stretch of the camera's stream";
    EXPECT_GT(at, 0u) << "from a group before the event, not from the start";
    // In a stream of 1000 bytes, a segment found at 400 would have to hold exactly 600.
    EXPECT_EQ(at + segments[0].frames.size(), sent_.size()) << "on to the stream's end";
}

}  // namespace
