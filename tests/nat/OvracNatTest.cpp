// The real Ovrac_1 reaching a camera through two NATs: the camera in a namespace behind one
// nftables masquerade router, this test's host (Ovrac and the viewer) behind another, and
// between them an "internet" namespace with the simulated P2Pd server and two stund
// instances. Ovrac learns its NAT type, predicts its media port through the P2Pd server,
// both ends punch their routers, and the camera's stream reaches the viewer whole.
//
//   camera 10.231.61.2 - router A 10.231.61.1 | 10.231.51.2 (masquerade)
//       - internet 10.231.51.1 / 10.231.52.1: P2Pd 10.231.50.10, stund 10.231.50.11-14
//   - router B 10.231.52.2 (masquerade) | 10.231.62.1 - this host 10.231.62.2
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/CameraMedia.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/integration/OvracRun.h"
#include "tests/nat/TwoNatLab.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::StreamPort;
using ws::test::TempFolder;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const kStund = "/usr/sbin/stund";
const std::string kP2Pd = ws::test::TwoNatLab::kP2Pd;

class OvracThroughNat : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        if (!fs::exists(kStund))
            WS_SKIP_UNLESS_CI("stund is not installed (scripts/install-deps)");
        const std::string failed = homes_.build(kStund);
        ASSERT_TRUE(failed.empty()) << failed;
        media_ = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", 4);
        ASSERT_FALSE(media_.empty());
    }

    ws::test::TwoNatLab homes_;
    TempFolder folder_{"ovracnat"};
    fs::path media_;
};

// The camera's version byte: a classic camera or a fast-connect one.
class OvracThroughNatBy : public OvracThroughNat,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(OvracThroughNatBy, TheChannelOpensThroughBothNatsAndThePictureFlows) {
    const Bytes sent = ws::test::ReadBytes(media_);
    const char* version = GetParam();
    OvracRun run(kP2Pd, ws::test::TwoNatLab::stunConf());
    ASSERT_TRUE(run.linkReady());
    const fs::path go = run.home() / "go";
    const fs::path faults = run.home() / "camera-faults";
    ASSERT_TRUE(run.startSim({"--host", kP2Pd, "--remote-camera"}, homes_.inInternet()));
    const std::vector<std::string> cameraArgs = {"/usr/bin/python3",
                                                 WS_PEERS_DIR "/p2p_camera_sim.py",
                                                 "--bind",
                                                 "10.231.61.2:0",
                                                 "--p2pd",
                                                 kP2Pd + ":27540",
                                                 "--password",
                                                 "pw",
                                                 "--version",
                                                 version,
                                                 "--nat",
                                                 "3",
                                                 "--media",
                                                 media_.string(),
                                                 "--fps",
                                                 "50",
                                                 "--start-on",
                                                 go.string(),
                                                 "--faults",
                                                 faults.string(),
                                                 "--idle",
                                                 "60"};
    ws::platform::ChildProcess* camera = homes_.lab().spawnIn(homes_.camera(), cameraArgs);
    ASSERT_NE(camera, nullptr);
    // The camera registers with the P2Pd server through its router.
    ASSERT_TRUE(ws::test::WaitFor([&] {
        const auto seen = run.report();
        return std::find(seen.begin(), seen.end(), std::make_pair(27540, 50)) != seen.end();
    })) << ws::test::ReadText(faults);
    ASSERT_TRUE(run.startOvrac());
    // Ovrac's interface watch finds router B and runs the NAT test against stund.
    ASSERT_TRUE(ws::test::WaitFor([&] { return run.hasLogged("updated nat type = 3"); }))
        << run.log();
    run.play("pw");
    const uint16_t port = run.playedPort();
    ASSERT_NE(port, 0) << ws::test::ReadText(faults) << run.log();
    EXPECT_GE(port, 40000);
    // The channel went to the camera's outside address, the one its router shows.
    EXPECT_TRUE(run.hasLogged("IP Cam WAN IP = 10.231.51.2:")) << run.log();
    EXPECT_TRUE(run.hasLogged("my nat type is 3, ip cam nat type is 3")) << run.log();
    EXPECT_TRUE(run.hasLogged("SSSSS predicted wan_port")) << "the port was predicted";
    StreamPort viewer(port);
    ASSERT_TRUE(viewer.ok());
    std::ofstream(go) << "go";
    viewer.receiveUntil(sent.size(), 10000);
    EXPECT_TRUE(viewer.bytes() == sent)
        << viewer.bytes().size() << " of " << sent.size() << run.log();
    run.request(OVRA_MSG_STOP_REQ);
    EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
    EXPECT_EQ(camera->waitFor(ws::test::kOvracPatienceMs), 0) << ws::test::ReadText(faults);
    EXPECT_EQ(run.closeOvrac(), 240);
}

INSTANTIATE_TEST_SUITE_P(Cameras, OvracThroughNatBy, ::testing::Values("0x21", "0x22"),
                         [](const auto& testCase) {
                             return std::string(testCase.param) == "0x21" ? "Classic"
                                                                          : "FastConnect";
                         });

}  // namespace
