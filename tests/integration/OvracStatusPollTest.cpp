// The online status poll through the real Ovrac_1 against the simulated P2Pd server
// (tests/peers/p2pd_sim.py): a registered camera, one that is playing, one no server knows
// and one whose registration is stale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/OvracNetns.h"
#include "tests/integration/OvracRun.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::VariablesOf;

class OvracStatusPoll : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = ws::test::enterPrivateNetns(); !why.empty())
            GTEST_SKIP() << why;
    }
};

TEST_F(OvracStatusPoll, RegisteredPlayingAndUnknownCamerasGetTheirStatus) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    ASSERT_TRUE(run.startSim({"--password", "pw", "--model", "9", "--version", "0x21"}));
    ASSERT_TRUE(run.startOvrac());
    // Reachable, with the model id and function version the server gave and its seven
    // feature values (1 to 7 at the server, last first).
    EXPECT_EQ(run.onlineStatusOf("001002003"), "1-9-33-0-7654321");
    EXPECT_EQ(run.onlineStatusOf("009009009"), "0-0-0-0-0000000");
    // The request that first refreshes the interface list answers the same way.
    EXPECT_EQ(run.onlineStatusOf("001002003", OVRA_MSG_REFRESH_ONLINE_STATUS_REQ),
              "1-9-33-0-7654321");

    run.play("pw");
    ASSERT_NE(run.playedPort(), 0);
    EXPECT_EQ(run.onlineStatusOf("001002003"), "1-9-33-0-7654321") << "a playing camera";
    run.request(OVRA_MSG_STOP_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracStatusPoll, ACameraSilentForMoreThanFortySecondsIsOffline) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    ASSERT_TRUE(run.startSim({"--age", "41", "--expect-no-camera", "--idle", "3"}));
    ASSERT_TRUE(run.startOvrac());
    EXPECT_EQ(run.onlineStatusOf("001002003"), "0-0-0-0-0000000");
    EXPECT_EQ(run.closeOvrac(), 240);
}

}  // namespace
