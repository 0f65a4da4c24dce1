// The real Ovrac_1 on a host whose UDP does not reach the P2Pd server: camera requests and
// the online status poll go through the server's own HTTP tunnel service (simulated by
// tests/peers/tunnel_relay_sim.py --service on the server's address), which holds the
// camera that registered with it.
//
//   camera - router A - internet: P2Pd 10.231.50.10 (TCP 8000 and 80; no UDP from B)
//          - router B - this host (Ovrac and the viewer)
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/OvracRun.h"
#include "tests/nat/TwoNatLab.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::TwoNatLab;
using ws::test::VariablesOf;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const char* const kStund = "/usr/sbin/stund";
constexpr const char* kAdminPassword = "Adm1n-secret";
constexpr uint8_t kReadFailed = 5;  // the viewer's failure reason of a read

class OvracThroughTunnelService : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        if (!fs::exists(kStund))
            WS_SKIP_UNLESS_CI("stund is not installed (scripts/install-deps)");
        const std::string failed = homes_.build(kStund);
        ASSERT_TRUE(failed.empty()) << failed;
        ASSERT_TRUE(homes_.blockHostUdpToP2Pd());
    }

    // The tunnel service (with a fault, or none) and the camera registered with it; Ovrac
    // started, its UDP to the server unanswered.
    void start(OvracRun& run, const std::string& fault = "") {
        ASSERT_TRUE(run.linkReady());
        const std::string udp = TwoNatLab::kP2Pd + ":27600";
        std::vector<std::string> service = {"/usr/bin/python3",
                                            WS_PEERS_DIR "/tunnel_relay_sim.py",
                                            "--service",
                                            "--host",
                                            TwoNatLab::kP2Pd,
                                            "--ports",
                                            "8000",
                                            "80",
                                            "--udp",
                                            udp,
                                            "--report",
                                            report(run).string(),
                                            "--faults",
                                            faults(run).string(),
                                            "--idle",
                                            "30"};
        if (!fault.empty())
            service.insert(service.end(), {"--fault", fault, "--every-tunnel"});
        ASSERT_NE(homes_.lab().spawnIn(homes_.internet(), service), nullptr);
        camera_ = homes_.lab().spawnIn(
            homes_.camera(),
            {"/usr/bin/python3", WS_PEERS_DIR "/p2p_camera_sim.py", "--bind", "10.231.61.2:0",
             "--relay", udp, "--password", "pw", "--admin-password", kAdminPassword, "--model", "9",
             "--version", "0x21", "--faults", faults(run).string(), "--idle", "30"});
        ASSERT_NE(camera_, nullptr);
        ASSERT_TRUE(ws::test::WaitFor([&] {
            return serviceReport(run).find("camera ") != std::string::npos;
        })) << ws::test::ReadText(faults(run));
        ASSERT_TRUE(run.startOvrac(false));
    }
    static fs::path report(const OvracRun& run) { return run.home() / "service-report"; }
    static fs::path faults(const OvracRun& run) { return run.home() / "faults.txt"; }
    static std::string serviceReport(const OvracRun& run) {
        return ws::test::ReadText(report(run));
    }

    // A settings-type request for the camera, known by its identifier alone.
    static Bytes settingsRequest(uint8_t type,
                                 const std::function<void(MessageBuilder&)>& extra = nullptr) {
        MessageBuilder m(type);
        m.byteVar(OVRA_VAR_CHANNEL, 3)
            .textVar(OVRA_VAR_CAMID, "001002003")
            .textVar(OVRA_VAR_PASSWORD, "pw")
            .textVar(OVRA_VAR_ADMIN_USER, "admin")
            .textVar(OVRA_VAR_ADMIN_PASSWORD, kAdminPassword);
        if (extra)
            extra(m);
        return m.finish();
    }
    static std::map<uint8_t, Bytes> ask(OvracRun& run, const Bytes& request) {
        run.send(request);
        const auto reply = run.next(static_cast<uint8_t>(request[5] + 1));
        EXPECT_TRUE(reply) << "reply to 0x" << std::hex << int(request[5]) << run.log();
        return reply ? VariablesOf(*reply) : std::map<uint8_t, Bytes>{};
    }

    TwoNatLab homes_;
    ws::platform::ChildProcess* camera_ = nullptr;
};

TEST_F(OvracThroughTunnelService, SettingsSetThenGetRoundTripThroughTheTunnel) {
    OvracRun run(TwoNatLab::kP2Pd);
    start(run);
    auto vars = ask(run, settingsRequest(OVRA_MSG_SET_SETTINGS_REQ, [](MessageBuilder& m) {
                        m.be16Var(4, 640).be16Var(5, 480).byteVar(6, 3).byteVar(7, 9);
                        m.byteVar(18, 15).byteVar(19, 2);
                    }));
    EXPECT_EQ(vars[OVRA_VAR_CHANNEL], Bytes{16});
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0}) << run.log();

    vars = ask(run, settingsRequest(OVRA_MSG_GET_SETTINGS_REQ));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0}) << run.log();
    EXPECT_EQ(vars[4], (Bytes{0x80, 0x02}));
    EXPECT_EQ(vars[5], (Bytes{0xE0, 0x01}));
    EXPECT_EQ(vars[7], Bytes{9});
    EXPECT_EQ(vars[18], Bytes{15});
    EXPECT_EQ(vars[19], Bytes{2});

    // A wrong administrator password is the camera's refusal, not a lost request.
    vars = ask(run, settingsRequest(OVRA_MSG_GET_SETTINGS_REQ, [](MessageBuilder& m) {
                   m.textVar(OVRA_VAR_ADMIN_PASSWORD, "wrong");
               }));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{kReadFailed});

    // Each request went through its own tunnel, as control data.
    const std::string seen = serviceReport(run);
    EXPECT_NE(seen.find("request 0x09 13"), std::string::npos) << seen;
    EXPECT_NE(seen.find("request 0x09 16"), std::string::npos) << seen;
    // The answered request's tunnel is closed, not left to the end of Ovrac.
    EXPECT_TRUE(ws::test::WaitFor([&] {
        const std::string r = serviceReport(run);
        size_t closes = 0;
        for (size_t at = r.find("closed 0x46"); at != std::string::npos;
             at = r.find("closed 0x46", at + 1))
            ++closes;
        return closes == 3;
    })) << serviceReport(run);
    EXPECT_EQ(run.closeOvrac(), 240);
    EXPECT_EQ(ws::test::ReadText(faults(run)), "");
}

TEST_F(OvracThroughTunnelService, AnUpgradeReportsItsProgressThroughTheTunnel) {
    OvracRun run(TwoNatLab::kP2Pd, "[Requests]\nUpgradeStatusIntervalMs=100\n");
    start(run);
    EXPECT_EQ(run.upgradeStatuses(false, "pw"),
              (std::vector<std::pair<int, int>>{{0, -1}, {1, 30}, {2, 60}, {3, 90}, {4, 100}}))
        << run.log();
    const std::string seen = serviceReport(run);
    EXPECT_NE(seen.find("request 0x09 26"), std::string::npos) << seen;
    EXPECT_NE(seen.find("request 0x09 28"), std::string::npos) << seen;
    EXPECT_EQ(run.closeOvrac(), 240);
    EXPECT_EQ(ws::test::ReadText(faults(run)), "");
}

TEST_F(OvracThroughTunnelService, TheStatusPollFindsTheCameraThroughTheTunnelOnly) {
    OvracRun run(TwoNatLab::kP2Pd);
    start(run);
    // Reachable only through a relay, with the model id and function version the server
    // gave and its seven feature values (last first).
    EXPECT_EQ(run.onlineStatusOf("001002003"), "2-9-33-0-7654321") << run.log();
    EXPECT_EQ(run.onlineStatusOf("009009009"), "0-0-0-0-0000000");
    EXPECT_NE(serviceReport(run).find("request 0x02 200"), std::string::npos);
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracThroughTunnelService, ASilentServerLeavesTheCameraOfflineAndTheRequestFailed) {
    OvracRun run(TwoNatLab::kP2Pd, "[Requests]\nCameraRequestSends=1\n");
    start(run, "silent");
    EXPECT_EQ(run.onlineStatusOf("001002003"), "0-0-0-0-0000000") << run.log();
    auto vars = ask(run, settingsRequest(OVRA_MSG_GET_SETTINGS_REQ));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{kReadFailed}) << run.log();
    EXPECT_EQ(run.closeOvrac(), 240);
}

}  // namespace
