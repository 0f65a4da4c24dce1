// The real Ovrac_1 in a network namespace of its own, with its ovrac.conf naming a simulated
// P2Pd server on loopback that holds one simulated camera: a viewer PLAY locates the camera,
// opens its channel and logs in; silent peers are retried and given up.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/OvracNetns.h"
#include "tests/integration/OvracRun.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::VariablesOf;
using Bytes = std::vector<uint8_t>;

class OvracChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
    }
};

TEST_F(OvracChannel, PlayReachesTheCameraThroughItsP2PdServer) {
    struct Case {
        const char* name;
        std::vector<std::string> camera;
        uint16_t firstPort, lastPort;  // of the stream port in the PLAY reply
        bool stopEndsIt;               // the camera hears the stop over a control channel
    };
    const Case cases[] = {
        {"classic camera, media through Ovrac", {"--version", "0x21"}, 40000, 59999, true},
        {"classic camera streaming to the viewer",
         {"--version", "0x21", "--robust", "0"},
         3250,
         11249,
         true},
        {"fast camera", {"--version", "0x22", "--end-on-play"}, 40000, 59999, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OvracRun run;
        std::vector<std::string> args = {"--password", "s3cret"};
        args.insert(args.end(), c.camera.begin(), c.camera.end());
        ASSERT_TRUE(run.startSim(args));
        ASSERT_TRUE(run.startOvrac());
        run.play("s3cret");
        const auto reply = run.next(OVRA_MSG_PLAY_REP);
        ASSERT_TRUE(reply);
        auto vars = VariablesOf(*reply);
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_EQ(vars[OVRA_VAR_IPCAM_MODEL_ID], Bytes{7});
        ASSERT_EQ(vars[OVRA_VAR_STREAM_PORT].size(), 2u);
        const int port = (vars[OVRA_VAR_STREAM_PORT][0] << 8) | vars[OVRA_VAR_STREAM_PORT][1];
        EXPECT_GE(port, c.firstPort);
        EXPECT_LE(port, c.lastPort);
        EXPECT_TRUE(vars.count(OVRA_VAR_CAMERA_TIME));
        if (c.stopEndsIt) {
            // Stop once the control channel that carries it is up.
            ASSERT_TRUE(
                ws::test::WaitFor([&] { return run.hasLogged("is established for window 0"); }));
            run.send(MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
            EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
        }
        EXPECT_EQ(run.simExit(), 0);  // every message passed the camera's checks
        EXPECT_EQ(run.closeOvrac(), 240);
        const auto seen = run.report();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), std::make_pair(27540, 200));  // the locate came first
        EXPECT_FALSE(run.hasLogged("s3cret"));
    }
}

TEST_F(OvracChannel, ARefusedPasswordFailsThePlay) {
    OvracRun run;
    ASSERT_TRUE(run.startSim({"--password", "right", "--expect-refusal"}));
    ASSERT_TRUE(run.startOvrac());
    run.play("wrong");
    const auto reply = run.next(OVRA_MSG_PLAY_REP);
    ASSERT_TRUE(reply);
    EXPECT_EQ(VariablesOf(*reply)[OVRA_VAR_FAILED_REASON], Bytes{1});
    EXPECT_EQ(run.closeOvrac(), 240);
}

struct SilentCase {
    const char* name;
    const char* knob;
    std::vector<std::pair<int, int>> expected;  // what the server receives, in order
    bool offline;
};

const std::pair<int, int> kLocate27540{27540, 200}, kPortInfo{27540, 4}, kRelayRequest{27540, 35};
const SilentCase kSilentCases[] = {
    {"SilentServer",
     "--silent",
     {kLocate27540, {123, 200}, {123, 200}, {161, 200}, {161, 200}, {53, 200}, {53, 200}},
     true},
    {"PortInformationNeverAnswered",
     "--no-port-info",
     {kLocate27540, kPortInfo, kPortInfo, kPortInfo, kPortInfo, kPortInfo, kPortInfo, kPortInfo,
      kPortInfo, kRelayRequest},
     true},
    {"CameraNeverSendsItsTryOp",
     "--camera-silent",
     {kLocate27540, kPortInfo, kPortInfo, kPortInfo, kRelayRequest},
     true},
};

class OvracSilentPeers : public OvracChannel, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(OvracSilentPeers, AreRetriedThenThePlayFails) {
    const SilentCase& c = GetParam();
    OvracRun run;
    ASSERT_TRUE(run.startSim({c.knob, "--expect-no-camera", "--idle", "3"}));
    // A silent server answers no reachability check either.
    ASSERT_TRUE(run.startOvrac(std::string(c.knob) != "--silent"));
    run.play("pw");
    const auto reply = run.next(OVRA_MSG_PLAY_REP);
    ASSERT_TRUE(reply);
    EXPECT_EQ(VariablesOf(*reply)[OVRA_VAR_FAILED_REASON], Bytes{3});
    const Bytes offline = {'0', '0', '1', '0', '0', '2', '0', '0', '3', '-', '0'};
    if (c.offline) {
        const auto status = run.next(OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP);
        ASSERT_TRUE(status);
        const Bytes text = VariablesOf(*status)[OVRA_VAR_CAMID_ONLINE_STATUS];
        EXPECT_EQ(Bytes(text.begin(), text.begin() + 11), offline);
    }
    EXPECT_EQ(run.simExit(), 0);
    EXPECT_EQ(run.report(), c.expected);
    EXPECT_EQ(run.closeOvrac(), 240);
}

INSTANTIATE_TEST_SUITE_P(Cases, OvracSilentPeers, ::testing::ValuesIn(kSilentCases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
