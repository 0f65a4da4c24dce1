// The real Ovrac_1 behind a home router that runs the real miniupnpd on nftables: Ovrac finds
// the gateway, maps the channel's media port on it while the channel plays and deletes the
// mapping when the channel stops and when Ovrac ends; with the gateway gone the set-up goes
// on with port prediction.
//
//   this host 10.231.90.2 - router 10.231.90.1 | 11.231.0.2 (masquerade, miniupnpd)
//       - outside 11.231.0.1: P2Pd server and camera
// miniupnpd refuses a private external address, so the router's outer link has a public-range
// one; that link ends in the outside namespace, which has no other link: nothing leaves.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/connections/DecoderFixtures.h"
#include "tests/integration/CameraMedia.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/integration/OvracRun.h"
#include "tests/nat/NetnsLab.h"

namespace {

using namespace ws::ovra;
using ws::test::NetnsLab;
using ws::test::OvracRun;
using ws::test::TempFolder;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const kMiniupnpd = "/usr/sbin/miniupnpd";
const std::string kOutside = "11.231.0.1";

class OvracUpnp : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        if (!fs::exists(kMiniupnpd))
            WS_SKIP_UNLESS_CI("miniupnpd is not installed (scripts/install-deps)");
        router_ = lab_.makeNamespace();
        outside_ = lab_.makeNamespace();
        ASSERT_FALSE(router_.empty() || outside_.empty());
        ASSERT_TRUE(lab_.link(router_, "lan", "10.231.90.1/24", "", "host", "10.231.90.2/24"));
        ASSERT_TRUE(lab_.link(router_, "wan", "11.231.0.2/24", outside_, "out", kOutside + "/24"));
        ASSERT_TRUE(NetnsLab::run("ip route add default via 10.231.90.1"));
        ASSERT_TRUE(NetnsLab::masquerade(router_, "wan"));
        ASSERT_TRUE(NetnsLab::run(outside_ + "ip route add default via 11.231.0.2"));
        // The chains miniupnpd fills; as a home router, nothing new from outside gets in but
        // what a mapping lets in.
        const fs::path rules = folder_.path() / "upnp.nft";
        std::ofstream(rules) << "table inet upnp {\n"
                                "  chain forward { type filter hook forward priority 0; policy "
                                "accept; jump miniupnpd; iifname \"wan\" ct state new drop; }\n"
                                "  chain miniupnpd { }\n"
                                "  chain prerouting_miniupnpd { type nat hook prerouting priority "
                                "-100; policy accept; }\n"
                                "  chain postrouting_miniupnpd { type nat hook postrouting "
                                "priority 100; policy accept; }\n"
                                "}\n";
        ASSERT_TRUE(NetnsLab::run(router_ + "nft -f " + rules.string()));
        const fs::path conf = folder_.path() / "miniupnpd.conf";
        std::ofstream(conf) << "ext_ifname=wan\nlistening_ip=lan\nhttp_port=0\nenable_upnp=yes\n"
                               "enable_natpmp=no\nsecure_mode=yes\nsystem_uptime=yes\n"
                               "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                               "lease_file="
                            << (folder_.path() / "leases").string()
                            << "\nupnp_table_name=upnp\nupnp_nat_table_name=upnp\n"
                               "upnp_forward_chain=miniupnpd\n"
                               "upnp_nat_chain=prerouting_miniupnpd\n"
                               "upnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                               "allow 1024-65535 10.231.90.0/24 1024-65535\n"
                               "deny 0-65535 0.0.0.0/0 0-65535\n";
        gateway_ = lab_.spawnIn(router_, {kMiniupnpd, "-d", "-f", conf.string(), "-P",
                                          (folder_.path() / "miniupnpd.pid").string()});
        ASSERT_NE(gateway_, nullptr);
        media_ = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", 2);
        ASSERT_FALSE(media_.empty());
    }

    // The P2Pd server and the camera outside; Ovrac once it has looked for the gateway.
    void start(OvracRun& run) {
        ASSERT_TRUE(run.startSim(
            {"--host", kOutside, "--remote-camera", "--keep-serving"},
            {"/usr/bin/nsenter", "--net=/proc/" + NetnsLab::pidOf(outside_) + "/ns/net"}));
        camera_ = lab_.spawnIn(
            outside_, {"/usr/bin/python3", WS_PEERS_DIR "/p2p_camera_sim.py", "--bind",
                       kOutside + ":0", "--p2pd", kOutside + ":27540", "--password", "pw",
                       "--media", media_.string(), "--loop", "--fps", "25", "--idle", "30"});
        ASSERT_NE(camera_, nullptr);
        ASSERT_TRUE(ws::test::WaitFor([&] {
            const auto seen = run.report();
            return std::find(seen.begin(), seen.end(), std::make_pair(27540, 50)) != seen.end();
        }));
        ASSERT_TRUE(run.startOvrac());
        // Both the STUN list thread and the interface watch looked for the gateway.
        ASSERT_TRUE(ws::test::WaitFor([&] {
            return run.hasLogged("UPnP available = 1") &&
                   run.hasLogged("updated upnp available = 1");
        })) << run.log();
    }
    // miniupnpd's redirections in the router's nftables rules.
    std::string mappings() const {
        return ws::test::Capture(router_ + "nft list chain inet upnp prerouting_miniupnpd");
    }
    static bool maps(const std::string& rules, uint16_t port) {
        return rules.find("dport " + std::to_string(port) + " dnat ip to 10.231.90.2:") !=
               std::string::npos;
    }
    // The external port of the channel's mapping, from Ovrac's log; 0 when none was made.
    static uint16_t mappedPort(const OvracRun& run) {
        const std::string log = run.log();
        const std::string mark = "UPnP OK! predicted wan_port = ";
        const size_t at = log.find(mark);
        return at == std::string::npos
                   ? 0
                   : static_cast<uint16_t>(std::stoi(log.substr(at + mark.size())));
    }

    NetnsLab lab_;
    std::string router_, outside_;
    TempFolder folder_{"ovracupnp"};
    fs::path media_;
    ws::platform::ChildProcess* gateway_ = nullptr;
    ws::platform::ChildProcess* camera_ = nullptr;
};

// How the channel ends: the viewer's STOP, its close request to Ovrac, or SIGTERM.
enum class Ending { Stop, CloseRequest, Sigterm };

class OvracUpnpEnding : public OvracUpnp, public ::testing::WithParamInterface<Ending> {};

TEST_P(OvracUpnpEnding, TheMediaPortIsMappedWhileTheChannelPlaysAndDeletedAfter) {
    OvracRun run(kOutside);
    ASSERT_TRUE(run.linkReady());
    start(run);
    run.play("pw");
    ASSERT_NE(run.playedPort(), 0) << run.log();
    const uint16_t port = mappedPort(run);
    ASSERT_NE(port, 0) << run.log();
    EXPECT_TRUE(maps(mappings(), port)) << mappings();
    switch (GetParam()) {
        case Ending::Stop:
            run.request(OVRA_MSG_STOP_REQ);
            EXPECT_TRUE(run.next(OVRA_MSG_STOP_REP));
            EXPECT_TRUE(ws::test::WaitFor([&] { return !maps(mappings(), port); })) << mappings();
            EXPECT_EQ(run.closeOvrac(), 240);
            break;
        case Ending::CloseRequest:
            EXPECT_EQ(run.closeOvrac(), 240);
            break;
        case Ending::Sigterm:
            EXPECT_TRUE(run.terminateOvrac());
            break;
    }
    EXPECT_EQ(mappings().find("dnat"), std::string::npos) << mappings();
}

std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
    switch (info.param) {
        case Ending::Stop:
            return "Stop";
        case Ending::CloseRequest:
            return "CloseRequest";
        default:
            return "Sigterm";
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, OvracUpnpEnding,
                         ::testing::Values(Ending::Stop, Ending::CloseRequest, Ending::Sigterm),
                         endingName);

TEST_F(OvracUpnp, AStoppedGatewayLeavesTheChannelToPortPrediction) {
    OvracRun run(kOutside);
    ASSERT_TRUE(run.linkReady());
    start(run);
    ::kill(gateway_->pid(), SIGTERM);
    ASSERT_TRUE(gateway_->waitFor(5000));
    run.play("pw");
    EXPECT_NE(run.playedPort(), 0) << run.log();
    EXPECT_TRUE(run.hasLogged("UPnP mapping of port")) << run.log();
    EXPECT_EQ(mappedPort(run), 0);
    EXPECT_EQ(run.closeOvrac(), 240);
}

}  // namespace
