// The viewer's control requests for a playing camera, through the real Ovrac_1 to the
// simulated camera (tests/peers): over the control channel of a classic camera and over the
// media channel of a fast-connect one, with the replies the camera's answers produce.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
using ws::test::VariablesOf;
using ws::test::WaitFor;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// One control opcode as the camera received it.
struct Received {
    std::string where;  // "channel" or "media"
    // The numbers follow the order of the columns in the report, which CameraReport relies on when
    // it reads a line.
    int opcode = 0, byte20 = 0, byte21 = 0, switchBit = 0;
};

std::vector<Received> CameraReport(const fs::path& file) {
    std::vector<Received> out;
    std::istringstream in(ws::test::ReadText(file));
    Received r;
    // The loop ends at the first record that lacks a field or has text where a number belongs, so
    // a half-written last line is not added. Reusing r is fine because a complete read overwrites
    // all five fields.
    while (in >> r.where >> r.opcode >> r.byte20 >> r.byte21 >> r.switchBit)
        out.push_back(r);
    return out;
}

int FramesSent(const fs::path& progress) {
    std::istringstream in(ws::test::ReadText(progress));
    std::string word;
    // Stays 0 while the progress file has no content yet, so callers can poll before the first
    // frame was sent.
    int frames = 0;
    in >> word >> frames;
    return frames;
}

class OvracControl : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        // The media is made once for each test and shared by its cases. The ASSERT below stops the
        // test before its body if none could be made.
        media_ = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", 2);
        ASSERT_FALSE(media_.empty());
    }
    // Every opcode of that number the camera received.
    std::vector<Received> received(int opcode) const {
        // The report is read anew on each call, so the result is complete only after the simulator
        // has ended.
        std::vector<Received> out;
        for (const Received& r : CameraReport(report_))
            if (r.opcode == opcode)
                out.push_back(r);
        return out;
    }

    // Must stay declared before report_ and progress_, whose initialisers call folder_.path();
    // members are built in the order of their declaration.
    TempFolder folder_{"ovraccontrol"};
    fs::path media_;
    fs::path report_ = folder_.path() / "camera-report";
    fs::path progress_ = folder_.path() / "progress";
};

TEST_F(OvracControl, RequestsReachThePlayingCameraAndItsAnswersTheViewer) {
    struct Case {
        const char* name;
        const char* version;
        const char* carrier;  // where the camera receives the control opcodes
    };
    const Case cases[] = {
        {"classic camera", "0x21", "channel"},
        {"fast-connect camera", "0x22", "media"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases write to the same two paths. Without the removal, opcodes and frame counts of
        // the classic camera could be taken for those of the fast-connect one.
        std::filesystem::remove(report_);
        std::filesystem::remove(progress_);
        OvracRun run;
        ASSERT_TRUE(run.linkReady());
        // The camera holds its stream back until this file exists, which gives the test time to
        // open the viewer's port first.
        const fs::path go = run.home() / "go";
        ASSERT_TRUE(
            run.startSim({"--password", "pw", "--version", c.version, "--media", media_.string(),
                          "--loop", "--fps", "50", "--start-on", go.string(), "--progress",
                          progress_.string(), "--camera-report", report_.string()}));
        ASSERT_TRUE(run.startOvrac());
        run.play("pw");
        const uint16_t port = run.playedPort();
        ASSERT_NE(port, 0);
        // Opened on the port announced for the PLAY and before the stream is let go, so that its
        // first packets find a listener.
        StreamPort viewer(port);
        ASSERT_TRUE(viewer.ok());
        // The temporary stream creates the file, writes to it and closes it within this one
        // statement.
        std::ofstream(go) << "go";
        ASSERT_TRUE(viewer.anyWithin(10000)) << "the camera's stream";
        // A confirmed opcode (the camera's 126 back at Ovrac) lets the next one go.
        auto confirmed = [&](size_t count) {
            return WaitFor([&] { return run.timesLogged("We got the CONTROL_CONF_OP") >= count; });
        };
        // Taken as a baseline because opcodes sent while the stream was started may have been
        // confirmed already. With 3 in the log, the pause is awaited as 4 and the resume as 5.
        const size_t confirmations = run.timesLogged("We got the CONTROL_CONF_OP");

        run.request(OVRA_MSG_PAUSE_REQ);
        auto reply = run.next(OVRA_MSG_PAUSE_REP);
        ASSERT_TRUE(reply);
        EXPECT_EQ(VariablesOf(*reply)[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        ASSERT_TRUE(confirmed(confirmations + 1));
        viewer.drain();  // what was forwarded before the pause
        // The order matters: first the confirmed pause, then the drain, then this count. Draining
        // any earlier would leave packets from before the pause to be counted as a failure below.
        const int before = FramesSent(progress_);
        // Fifty more frames, about one second at 50 per second, show that the camera goes on
        // sending. The empty drain that follows then proves that the forwarding stopped and not
        // the source.
        ASSERT_TRUE(WaitFor([&] { return FramesSent(progress_) >= before + 50; }));
        EXPECT_EQ(viewer.drain(), 0u) << "nothing forwarded while paused";

        run.request(OVRA_MSG_RESUME_REQ);
        reply = run.next(OVRA_MSG_RESUME_REP);
        ASSERT_TRUE(reply);
        EXPECT_EQ(VariablesOf(*reply)[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_TRUE(viewer.anyWithin(10000)) << "the stream goes on after the resume";
        ASSERT_TRUE(confirmed(confirmations + 2));

        run.request(OVRA_MSG_GET_TIME_REQ);
        reply = run.next(OVRA_MSG_GET_TIME_REP);
        ASSERT_TRUE(reply);
        auto vars = VariablesOf(*reply);
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_TRUE(vars.count(OVRA_VAR_CAMERA_TIME)) << "the camera's time";

        run.request(OVRA_MSG_MOTION_RECORDING_REQ, 0, [&](MessageBuilder& m) {
            m.byteVar(OVRA_VAR_MOTION_RECORDING, 1)
                .textVar(OVRA_VAR_RECORDING_PATH, folder_.path().string());
        });
        reply = run.next(OVRA_MSG_MOTION_RECORDING_REP);
        ASSERT_TRUE(reply);
        vars = VariablesOf(*reply);
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_EQ(vars[OVRA_VAR_MOTION_RECORDING], Bytes{1});

        // Up-left: left, then up, speed 1 (as the pan/tilt pad sends them).
        for (uint8_t code : {8, 6}) {
            // No reply is awaited for the motor requests; their effect is checked at the end in
            // the camera's report.
            run.request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, 0, [&](MessageBuilder& m) {
                m.byteVar(OVRA_VAR_MOTOR_CODE, code).byteVar(OVRA_VAR_MOTOR_SPEED, 1);
            });
        }

        // The 2 sent here is what the report must show later as byte21 of opcode 137.
        run.request(OVRA_MSG_PATROL_GET_REQ, 0, [](MessageBuilder& m) { m.byteVar(50, 2); });
        EXPECT_TRUE(run.next(OVRA_MSG_PATROL_GET_REP));

        run.request(OVRA_MSG_CAMERA_SWITCH_REQ, 0,
                    [](MessageBuilder& m) { m.byteVar(OVRA_VAR_CAMERA_SWITCH, 1); });
        reply = run.next(OVRA_MSG_CAMERA_SWITCH_REP);
        ASSERT_TRUE(reply);
        vars = VariablesOf(*reply);
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_EQ(vars[OVRA_VAR_CAMERA_SWITCH], Bytes{1});

        run.request(OVRA_MSG_STOP_REQ);
        EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
        // The simulator has to be finished before received() is called below, or the last opcodes
        // might still be missing from the report.
        EXPECT_EQ(run.simExit(), 0);
        EXPECT_EQ(run.closeOvrac(), 240);

        for (int opcode : {121, 122, 128, 131, 134, 137, 153, 120, 123}) {
            const auto got = received(opcode);
            // An ASSERT, since got[0] below and the later received(...)[0] need at least one entry
            // for these opcodes.
            ASSERT_FALSE(got.empty()) << "opcode " << opcode;
            EXPECT_EQ(got[0].where, c.carrier) << "opcode " << opcode;
        }
        EXPECT_EQ(received(131)[0].switchBit, 1) << "motion recording on";
        EXPECT_EQ(received(153)[0].switchBit, 1) << "camera switch on";
        EXPECT_EQ(received(137)[0].byte21, 2) << "the patrol asked for";
        // Collects all moves in the order of arrival, so the comparison catches a lost copy, an
        // extra one and a swapped order alike.
        std::vector<std::pair<int, int>> moves;
        for (const Received& r : received(134))
            moves.emplace_back(r.byte20, r.byte21);
        // Each motor command goes out twice: speed 1 with code 8, then with code 6.
        EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{1, 8}, {1, 8}, {1, 6}, {1, 6}}));
    }
}

}  // namespace
