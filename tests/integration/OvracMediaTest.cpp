// A camera's media through the real Ovrac_1 to the viewer's stream port, with the simulated
// P2Pd server and camera (tests/peers) streaming an ffmpeg-made transport stream: the bytes
// that arrive are the camera's stream, in order, and ffprobe reads every frame of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
using ws::test::StreamPort;
using ws::test::TempFolder;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Length of the source stream. At 25 frames a second these 4 seconds are the 100 frames that
// ffprobe has to count.
constexpr int kSeconds = 4;
constexpr int kQuietMs = 10000;  // no datagram for this long: the stream is over

// What the camera simulator reports of its streaming: "frames N stream B resends R".
struct Progress {
    int frames = 0;
    long bytes = 0;
    int resends = 0;
};

// The word before each number is read and dropped: "frames 100 stream 94000 resends 3" gives 100,
// 94000 and 3. An empty file leaves the zeros of the struct.
Progress ReadProgress(const fs::path& file) {
    Progress p;
    std::string word;
    std::istringstream in(ws::test::ReadText(file));
    in >> word >> p.frames >> word >> p.bytes >> word >> p.resends;
    return p;
}

class OvracMedia : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
    }
    // The source streams, made once per process.
    static const fs::path& media(const std::string& codec) {
        // Static, so the folder and the streams in it outlive the single test and the returned
        // references stay valid for the later ones.
        static TempFolder folder("cameramedia");
        static std::map<std::string, fs::path> made;
        auto& path = made[codec];
        // A new map entry starts as an empty path. If making the stream fails, the path stays
        // empty: the caller has to check for that, and the next call tries again.
        if (path.empty())
            path = ws::test::MakeCameraMedia(folder.path(), codec, kSeconds);
        return path;
    }
};

struct StreamCase {
    const char* name;
    std::vector<std::string> camera;
    const char* codec;
    bool throughOvrac;  // else the camera streams straight to the viewer's port
    bool lossy;
};

// lossy is set in exactly the rows that pass --loss, and those must show resends. The last row
// alone expects a port outside Ovrac's range.
const StreamCase kStreamCases[] = {
    {"ClassicCamera", {"--version", "0x21"}, "mpeg4", true, false},
    {"ClassicCameraWithLossReorderingAndDuplicates",
     {"--version", "0x21", "--loss", "5", "--reorder", "3", "--dup", "2", "--seed", "3"},
     "mpeg4",
     true,
     true},
    {"FastConnectCameraH264", {"--version", "0x22"}, "libx264", true, false},
    {"FastConnectCameraWithLoss",
     {"--version", "0x33", "--loss", "5", "--reorder", "3", "--seed", "7"},
     "libx264",
     true,
     true},
    {"CameraThatDeclinesTheSequencedPath", {"--robust", "0"}, "mpeg4", false, false},
};

class OvracStream : public OvracMedia, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(OvracStream, ThePlayingCameraStreamReachesTheViewerWholeAndInOrder) {
    const StreamCase& c = GetParam();
    const fs::path& source = media(c.codec);
    ASSERT_FALSE(source.empty()) << "ffmpeg made no stream";
    const Bytes sent = ws::test::ReadBytes(source);
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    // The simulator holds its stream back until this file exists. That leaves time to learn the
    // port and bind it, without which the first datagrams would be lost.
    const fs::path go = run.home() / "go";
    const fs::path progress = run.home() / "progress";
    std::vector<std::string> args = {
        "--password", "pw",         "--media",   source.string(), "--fps",
        "50",         "--start-on", go.string(), "--progress",    progress.string()};
    args.insert(args.end(), c.camera.begin(), c.camera.end());
    ASSERT_TRUE(run.startSim(args));
    ASSERT_TRUE(run.startOvrac());
    run.play("pw");
    const uint16_t port = run.playedPort();
    ASSERT_NE(port, 0) << "no stream port";
    // Checked in both directions: port 40012 is right only for a stream through Ovrac, and port
    // 35000 only for one that comes straight from the camera.
    EXPECT_EQ(port >= 40000, c.throughOvrac) << port;
    StreamPort viewer(port);
    ASSERT_TRUE(viewer.ok());
    std::ofstream(go) << "go";
    viewer.receiveUntil(sent.size(), kQuietMs);

    // The sizes are compared on their own so that a failure prints both numbers; the next check
    // yields just true or false and does not dump the stream.
    EXPECT_EQ(viewer.bytes().size(), sent.size());
    EXPECT_TRUE(viewer.bytes() == sent) << "the stream as the camera sent it";
    // 1316 bytes are seven transport stream packets of 188 bytes.
    EXPECT_LE(viewer.largestDatagram(), 1316u);
    EXPECT_TRUE(viewer.allWholeStreamPackets());
    const fs::path received = run.home() / "received.ts";
    ws::test::WriteBytes(received, viewer.bytes());
    EXPECT_EQ(ws::test::CountVideoFrames(received), kSeconds * 25) << "ffprobe";
    if (c.lossy) {
        // Without this a lossy case would also pass if no datagram had been dropped at all.
        EXPECT_GT(ReadProgress(progress).resends, 0) << "gaps were asked for again";
    }

    // The channel is stopped before the simulator's exit code is read, because the closing of the
    // channel is part of what that code reports.
    run.send(MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(run.simExit(), 0);  // every message passed; the channel was closed
    EXPECT_EQ(run.closeOvrac(), 240);
}

INSTANTIATE_TEST_SUITE_P(Cameras, OvracStream, ::testing::ValuesIn(kStreamCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(OvracMedia, DatagramsThatLieOrComeFromStrangersAreDroppedWithoutHarm) {
    const fs::path& source = media("mpeg4");
    ASSERT_FALSE(source.empty());
    const Bytes sent = ws::test::ReadBytes(source);
    // Each version gets a fresh OvracRun, so the log lines looked for below have to turn up anew
    // in both rounds.
    for (const char* version : {"0x21", "0x22"}) {
        SCOPED_TRACE(version);
        OvracRun run;
        ASSERT_TRUE(run.linkReady());
        const fs::path go = run.home() / "go";
        // The first stream (window 0) goes with lying and forged datagrams; window 1 plays
        // the same camera beside it.
        ASSERT_TRUE(
            run.startSim({"--password", "pw", "--version", version, "--media", source.string(),
                          "--fps", "50", "--start-on", go.string(), "--hostile", "1"}));
        ASSERT_TRUE(run.startOvrac());
        std::map<uint8_t, uint16_t> ports;
        for (uint8_t window : {0, 1}) {
            run.play("pw", nullptr, window);
            uint8_t played = 0xFF;
            const uint16_t port = run.playedPort(&played);
            ASSERT_NE(port, 0) << int(window);
            // Filed under the window that the reply names, not the one asked for. Two replies for
            // the same window would leave one entry and fail the size check below.
            ports[played] = port;
        }
        ASSERT_EQ(ports.size(), 2u);
        // Both ports are bound before the go file is written, since one signal starts both
        // streams.
        StreamPort hostile(ports[0]), clean(ports[1]);
        ASSERT_TRUE(hostile.ok() && clean.ok());
        std::ofstream(go) << "go";
        hostile.receiveUntil(sent.size(), kQuietMs);
        clean.receiveUntil(sent.size(), kQuietMs);
        EXPECT_TRUE(hostile.bytes() == sent) << hostile.bytes().size() << " of " << sent.size();
        EXPECT_TRUE(clean.bytes() == sent) << clean.bytes().size() << " of " << sent.size();
        // The intact streams alone would not show that bad datagrams had arrived. Each of these
        // four log texts proves that one kind was received and recognized.
        EXPECT_TRUE(run.hasLogged("How come~ the video data len")) << "the lying length";
        EXPECT_TRUE(run.hasLogged("NOT 188 times"));
        EXPECT_TRUE(run.hasLogged("Buffer available space NOT enough")) << "far ahead";
        EXPECT_TRUE(run.hasLogged("RecvMediaChannelPkt - datagram from")) << "the stranger";
        // Both windows have to be stopped before the simulator is expected to end.
        for (uint8_t window : {0, 1}) {
            run.request(OVRA_MSG_STOP_REQ, window);
            EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
        }
        EXPECT_EQ(run.simExit(), 0);
        EXPECT_EQ(run.closeOvrac(), 240);
    }
}

}  // namespace
