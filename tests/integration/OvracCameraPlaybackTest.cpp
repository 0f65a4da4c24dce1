// Playback of recordings stored on the camera through the real Ovrac_1: the simulated P2Pd
// server holds the simulated camera (tests/peers), whose storage holds an ffmpeg-made
// recording. The viewer lists the files, plays one to its stream port (read by ffprobe),
// pauses, resumes and stops it; the camera's refusals reach the viewer with their reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/CameraMedia.h"
#include "tests/integration/OvracRun.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::StreamPort;
using ws::test::TempFolder;
using ws::test::VariablesOf;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr int kSeconds = 2;
constexpr int kQuietMs = 10000;  // no datagram for this long: the file is over
constexpr const char* kStoredName = "20261219-101500.ts";

class OvracCameraPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        stored_ = folder_.path() / kStoredName;
        const fs::path made = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", kSeconds);
        ASSERT_FALSE(made.empty()) << "ffmpeg made no recording";
        fs::rename(made, stored_);
        ASSERT_EQ(ws::test::CountVideoFrames(stored_), kSeconds * 25) << "the stored recording";
    }
    // The camera (fast connect) with its stored recording, and Ovrac registered.
    void start(OvracRun& run, std::vector<std::string> more = {}) {
        ASSERT_TRUE(run.linkReady());
        go_ = run.home() / "go";
        std::vector<std::string> args = {
            "--password", "pw",         "--fps",           "100",
            "--version",  "0x22",       "--stored",        stored_.string(),
            "--start-on", go_.string(), "--camera-report", (run.home() / "camera-report").string()};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(run.startSim(args));
        ASSERT_TRUE(run.startOvrac());
    }
    static void listRequest(OvracRun& run, const std::string& password) {
        run.send(MessageBuilder(OVRA_MSG_PLAYBACK_LIST_REQ)
                     .byteVar(OVRA_VAR_CHANNEL, 0)
                     .textVar(OVRA_VAR_CAMID, "001002003")
                     .textVar(OVRA_VAR_PASSWORD, password)
                     .byteVar(OVRA_VAR_PLAYBACK_TYPE, 0)
                     .finish());
    }
    // The variables of a file-list reply, read as the viewer reads them (the list block's
    // length is variable 102).
    static std::map<uint8_t, Bytes> listReply(OvracRun& run) {
        const auto reply = run.next(OVRA_MSG_PLAYBACK_LIST_REP);
        EXPECT_TRUE(reply) << "no file-list reply";
        std::map<uint8_t, Bytes> vars;
        MessageView view;
        if (!reply || checkHeader(*reply, view) != CheckResult::Ok)
            return vars;
        VariableWalker walker(view.type, view.variables);
        for (Variable v; walker.next(v);)
            vars[v.id] = Bytes(v.value.begin(), v.value.end());
        EXPECT_TRUE(walker.reachedEnd());
        return vars;
    }
    static std::map<uint8_t, Bytes> playFile(OvracRun& run, const std::string& name) {
        run.request(OVRA_MSG_PLAYBACK_PLAY_REQ, 0,
                    [&](MessageBuilder& m) { m.textVar(OVRA_VAR_FILE_NAME, name); });
        const auto reply = run.next(OVRA_MSG_PLAYBACK_PLAY_REP);
        EXPECT_TRUE(reply) << "no play reply";
        return reply ? VariablesOf(*reply) : std::map<uint8_t, Bytes>{};
    }
    // The camera's file list, gathered from the list messages up to the one that ends it.
    static std::string fileList(OvracRun& run) {
        std::string list;
        for (int pieces = 0; pieces < 16; ++pieces) {
            auto vars = listReply(run);
            EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
            const Bytes& block = vars[OVRA_VAR_FILE_LIST];
            const Bytes& length = vars[OVRA_VAR_FILE_LIST_LENGTH];
            EXPECT_EQ(length.size(), 2u);
            if (length.size() == 2) {
                EXPECT_EQ(size_t((length[0] << 8) | length[1]), block.size());
            }
            list.append(block.begin(), block.end());
            if (vars[OVRA_VAR_FILE_LIST_END] != Bytes{0})
                break;
        }
        return list.substr(0, list.find('\0'));
    }
    std::string cameraReport(const OvracRun& run) const {
        return ws::test::ReadText(run.home() / "camera-report");
    }

    TempFolder folder_{"storedrec"};
    fs::path stored_, go_;
};

TEST_F(OvracCameraPlayback, TheListRoundTripsAndAStoredFilePlaysWholeToTheStreamPort) {
    OvracRun run;
    start(run);
    listRequest(run, "pw");
    EXPECT_EQ(fileList(run), std::string(kStoredName) + "\n");

    auto vars = playFile(run, kStoredName);
    ASSERT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    const Bytes& port = vars[OVRA_VAR_STREAM_PORT];
    ASSERT_EQ(port.size(), 2u);
    StreamPort viewer(static_cast<uint16_t>((port[0] << 8) | port[1]));
    ASSERT_TRUE(viewer.ok());
    std::ofstream(go_) << "go";
    const Bytes sent = ws::test::ReadBytes(stored_);
    viewer.receiveUntil(sent.size(), kQuietMs);
    EXPECT_TRUE(viewer.bytes() == sent) << viewer.bytes().size() << " of " << sent.size();
    const fs::path received = run.home() / "received.ts";
    ws::test::WriteBytes(received, viewer.bytes());
    EXPECT_EQ(ws::test::CountVideoFrames(received), kSeconds * 25) << "ffprobe";
    EXPECT_TRUE(run.next(0x54)) << "the end of the file";

    // The same file again, paused and resumed on the way; then stopped.
    vars = playFile(run, kStoredName);
    ASSERT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    run.request(OVRA_MSG_PAUSE_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_PAUSE_REQ + 1));
    run.request(OVRA_MSG_RESUME_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_RESUME_REQ + 1));
    EXPECT_TRUE(run.next(0x54)) << "the end of the resumed file";
    run.request(OVRA_MSG_PLAYBACK_STOP_REQ);
    EXPECT_TRUE(ws::test::WaitFor(
        [&] { return cameraReport(run).find("playback 161") != std::string::npos; }));

    run.send(MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(run.simExit(), 0);  // every command passed the camera's checks
    const std::string report = cameraReport(run);
    EXPECT_NE(report.find("playback 160 all_file_names"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("playback 160 ") + kStoredName), std::string::npos);
    EXPECT_NE(report.find("media 121"), std::string::npos) << "pause at the camera";
    EXPECT_NE(report.find("media 122"), std::string::npos) << "resume at the camera";
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracCameraPlayback, AnUnknownFileAndAWrongPasswordAreRefusedWithTheirReasons) {
    OvracRun run;
    start(run);
    listRequest(run, "wrong");
    auto vars = listReply(run);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1}) << "a refused login";
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{1});

    listRequest(run, "pw");
    EXPECT_EQ(fileList(run), std::string(kStoredName) + "\n");
    vars = playFile(run, "20000101-000000.ts");
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{21}) << "the camera's result 3, plus 18";

    run.send(MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(run.simExit(), 0);
    EXPECT_EQ(run.closeOvrac(), 240);
}

// The camera logs in but never answers the list command: after the command's last send
// (three here, ninety in the product) the window closes and the viewer is told.
TEST_F(OvracCameraPlayback, ASilentCameraEndsTheListWithTheWindowClosed) {
    OvracRun run("127.0.0.1", "[Requests]\nPlaybackCommandSends=3\n");
    start(run, {"--silent-playback"});
    listRequest(run, "pw");
    const auto closed = run.next(OVRA_MSG_CLOSE_CHANNEL_IND);
    ASSERT_TRUE(closed) << "no close indication";
    EXPECT_EQ(VariablesOf(*closed)[OVRA_VAR_CHANNEL], Bytes{0});
    EXPECT_EQ(run.simExit(), 0) << "the camera got the stop and the close";
    const std::string report = cameraReport(run);
    size_t sends = 0;
    for (size_t at = report.find("playback 160 all_file_names"); at != std::string::npos;
         at = report.find("playback 160 all_file_names", at + 1)) {
        ++sends;
    }
    EXPECT_EQ(sends, 3u) << report;
    EXPECT_EQ(run.closeOvrac(), 240);
}

// A playback the viewer leaves alone after its list (60 s in the product, 1 s here) ends:
// the viewer's file-list reply fails with reason 17 and the camera's channel is closed.
TEST_F(OvracCameraPlayback, APlaybackLeftIdlePastItsDeadlineEnds) {
    OvracRun run("127.0.0.1", "[Requests]\nPlaybackIdleMs=1000\n");
    start(run);
    listRequest(run, "pw");
    EXPECT_EQ(fileList(run), std::string(kStoredName) + "\n");
    auto vars = listReply(run);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{17});
    const auto closed = run.next(OVRA_MSG_CLOSE_CHANNEL_IND);
    ASSERT_TRUE(closed) << "no close indication";
    EXPECT_EQ(VariablesOf(*closed)[OVRA_VAR_CHANNEL], Bytes{0});
    EXPECT_EQ(run.simExit(), 0) << "the camera got the stop and the close";
    EXPECT_NE(cameraReport(run).find("media 123"), std::string::npos) << cameraReport(run);
    EXPECT_EQ(run.closeOvrac(), 240);
}

}  // namespace
