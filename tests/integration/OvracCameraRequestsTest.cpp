// The viewer's settings-type requests through the real Ovrac_1 to the simulated camera
// (tests/peers/p2p_camera_sim.py): at the camera's LAN address, and through the P2Pd server
// that holds the camera; the camera keeps what is set, so each get returns the set values.
// Every failure the viewer can meet: a wrong administrator password, an identifier no server
// knows, a camera that never answers.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/Process.h"
#include "tests/integration/OvracNetns.h"
#include "tests/integration/OvracRun.h"

namespace {

using namespace ws::ovra;
using ws::platform::ChildProcess;
using ws::test::OvracRun;
using ws::test::VariablesOf;
using ws::test::WaitFor;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Both sides use this one value: startLanCamera or startSim gives it to the simulator, and
// SettingsRequest puts it into the viewer's request. The LAN test also searches the log for it, so
// it has to stay a string that could not turn up there by chance.
constexpr const char* kAdminPassword = "Adm1n-secret";
// Their replies are expected as 0x5B and 0x5D, because ask waits for the request's type plus one.
constexpr uint8_t kAnySettingsRead = 0x5A, kAnySettingsWrite = 0x5C;

// A settings-type request of the viewer; lan: the camera's LAN address (variable 11).
Bytes SettingsRequest(uint8_t type, bool lan, const std::string& adminPassword,
                      const std::function<void(MessageBuilder&)>& extra = nullptr) {
    MessageBuilder m(type);
    m.byteVar(OVRA_VAR_CHANNEL, 3)
        .textVar(OVRA_VAR_CAMID, "001002003")
        .textVar(OVRA_VAR_PASSWORD, "pw");
    if (lan)
        m.raw4Var(OVRA_VAR_LAN_ADDRESS, std::array<uint8_t, 4>{127, 0, 0, 1});
    m.textVar(OVRA_VAR_ADMIN_USER, "admin").textVar(OVRA_VAR_ADMIN_PASSWORD, adminPassword);
    // Requests that only read pass no callback, and calling an empty std::function would throw
    // std::bad_function_call.
    if (extra)
        extra(m);
    return m.finish();
}

// High byte first: 640 is 0x0280 and gives {0x02, 0x80}, while a small value such as 3 gives {0,
// 3}.
Bytes Be16(uint16_t v) {
    return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

class OvracCameraRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty string means that the namespace was entered. Otherwise the text becomes the
        // reason for skipping; TearDown still runs after a skip, which is why it has to cope with
        // an empty camera_.
        if (const std::string why = ws::test::enterPrivateNetns(); !why.empty())
            GTEST_SKIP() << why;
    }
    void TearDown() override {
        // Only a camera without an exit code is killed, for example when an ASSERT left the test
        // early. camera_ is empty in the tests that use run.startSim or start no camera at all.
        if (camera_ && !camera_->exitCode()) {
            camera_->signal(SIGKILL);
            camera_->waitFor(10000);
        }
    }
    // The camera alone at 127.0.0.1:11110, answering answers settings requests.
    bool startLanCamera(OvracRun& run, int requests) {
        // The path is stored in the fixture because the tests read the report again after the
        // camera has ended.
        report_ = run.home() / "camera-report";
        const std::vector<std::string> args = {"/usr/bin/python3",
                                               WS_PEERS_DIR "/p2p_camera_sim.py",
                                               "--bind",
                                               "127.0.0.1:11110",
                                               "--admin-password",
                                               kAdminPassword,
                                               "--expect-settings",
                                               std::to_string(requests),
                                               "--camera-report",
                                               report_.string(),
                                               "--faults",
                                               (run.home() / "faults.txt").string(),
                                               "--idle",
                                               "60"};
        camera_ = ChildProcess::spawn(args.front(), args);
        // The report file doubles as the sign that the camera is up, so it must not exist
        // beforehand. If the spawn failed, the && returns false at once instead of waiting for a
        // file that cannot appear.
        return camera_ && WaitFor([&] { return fs::exists(report_); });
    }
    // Sends a request and returns the variables of its reply (type + 1).
    std::map<uint8_t, Bytes> ask(OvracRun& run, const Bytes& request) {
        run.send(request);
        // Byte 5 of a finished message is its type, so a request needs at least six bytes. A GET
        // reply is thus awaited as the GET type plus one, and the cast brings the promoted sum
        // back to one byte.
        const auto reply = run.next(static_cast<uint8_t>(request[5] + 1));
        EXPECT_TRUE(reply) << "reply to 0x" << std::hex << int(request[5]);
        // A missing reply gives an empty map, not a crash. The callers index it with [], which
        // creates empty values, so their comparisons fail with a message and the test runs on.
        return reply ? VariablesOf(*reply) : std::map<uint8_t, Bytes>{};
    }
    // Sets every kind of setting, reads each back and checks what the camera kept.
    void setThenGetEverything(OvracRun& run, bool lan) {
        // This helper sends eight requests, four writes each followed by its read. The callers'
        // request counts rest on that number, so adding a pair here means raising the 10 and the 8
        // given to the simulators and the expected locates.
        auto vars = ask(run, SettingsRequest(OVRA_MSG_SET_SETTINGS_REQ, lan, kAdminPassword,
                                             [](MessageBuilder& m) {
                                                 m.be16Var(4, 640).be16Var(5, 480);
                                                 m.byteVar(6, 3).byteVar(7, 9);
                                                 m.byteVar(18, 15).byteVar(19, 2);
                                                 m.byteVar(22, 1).byteVar(23, 1);
                                                 m.byteVar(24, 2).byteVar(25, 3);
                                                 m.byteVar(61, 1).byteVar(62, 2);
                                                 m.byteVar(86, 1).byteVar(87, 33);
                                             }));
        EXPECT_EQ(vars[OVRA_VAR_CHANNEL], Bytes{16});
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});

        // The assignment replaces the whole map, so nothing left over from the reply to the write
        // can satisfy the checks of the read.
        vars = ask(run, SettingsRequest(OVRA_MSG_GET_SETTINGS_REQ, lan, kAdminPassword));
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        // 4 and 5 carry the camera's bytes as they stand (its own byte order).
        EXPECT_EQ(vars[4], (Bytes{0x80, 0x02}));
        // 480 is 0x01E0 and is expected low byte first; in the same way 640, which is 0x0280, is
        // expected above as 80 02.
        EXPECT_EQ(vars[5], (Bytes{0xE0, 0x01}));
        // The write sent this variable as a single byte, but the read returns it as two, high byte
        // first: 3 becomes {0, 3}.
        EXPECT_EQ(vars[6], Be16(3)) << "the bit-rate index";
        EXPECT_EQ(vars[7], Bytes{9});
        EXPECT_EQ(vars[18], Bytes{15});
        EXPECT_EQ(vars[19], Bytes{2});
        EXPECT_EQ(vars[22], Bytes{1});
        EXPECT_EQ(vars[23], Bytes{1});
        EXPECT_EQ(vars[24], Bytes{2});
        EXPECT_EQ(vars[25], Bytes{3});
        EXPECT_EQ(vars[61], Bytes{1});
        EXPECT_EQ(vars[62], Bytes{2});
        EXPECT_EQ(vars[86], Bytes{1});
        EXPECT_EQ(vars[87], Bytes{33});
        // Variables 39, 97 and 100 are not part of the write above, so these three values come
        // from the simulator's side and not from the round trip.
        EXPECT_EQ(vars[39], (Bytes{'S', 'i', 'm', 'C', 'a', 'm', '-', '7'})) << "model name";
        EXPECT_EQ(vars[97], Bytes{1});
        EXPECT_EQ(vars[100], Bytes{2});

        vars = ask(run, SettingsRequest(OVRA_MSG_SET_NIGHT_MODE_REQ, lan, kAdminPassword,
                                        [](MessageBuilder& m) {
                                            // Each variable gets a value of its own, 54 gets 4 and
                                            // so on up to 59 with 9, so two swapped variables
                                            // would show in the read.
                                            for (uint8_t id = 54; id <= 59; ++id)
                                                m.byteVar(id, static_cast<uint8_t>(id - 50));
                                            m.byteVar(84, 1).byteVar(85, 20);
                                        }));
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        vars = ask(run, SettingsRequest(OVRA_MSG_GET_NIGHT_MODE_REQ, lan, kAdminPassword));
        for (uint8_t id = 54; id <= 59; ++id)
            EXPECT_EQ(vars[id], Bytes{static_cast<uint8_t>(id - 50)}) << "variable " << int(id);
        EXPECT_EQ(vars[60], Bytes{7}) << "the camera's own value";
        EXPECT_EQ(vars[84], Bytes{1});
        EXPECT_EQ(vars[85], Bytes{20});

        vars = ask(
            run, SettingsRequest(OVRA_MSG_SET_3GPP_REQ, lan, kAdminPassword, [](MessageBuilder& m) {
                // Variables 4 to 7, 18 and 19 were also written by the first request, now with
                // other numbers (7 was 9 and is 5 here). A read that returned the earlier settings
                // would therefore fail.
                m.be16Var(4, 176).be16Var(5, 144).byteVar(6, 2);
                m.byteVar(7, 5).byteVar(18, 10).byteVar(19, 1);
                m.byteVar(66, 4);
            }));
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        vars = ask(run, SettingsRequest(OVRA_MSG_GET_3GPP_REQ, lan, kAdminPassword));
        EXPECT_EQ(vars[4], (Bytes{176, 0}));
        EXPECT_EQ(vars[5], (Bytes{144, 0}));
        EXPECT_EQ(vars[6], Be16(2));
        EXPECT_EQ(vars[7], Bytes{5});
        EXPECT_EQ(vars[66], Bytes{4});
        EXPECT_EQ(vars[107], Bytes{1});

        // Any setting by type: camera types 1 and 6 are variables 108 and 111.
        const Bytes first = {0, 0, 1, 44}, second = {0, 0, 0, 7};
        vars = ask(run,
                   SettingsRequest(kAnySettingsWrite, lan, kAdminPassword, [&](MessageBuilder& m) {
                       // Capturing first and second by reference is fine here, since
                       // SettingsRequest calls the callback before it returns.
                       m.rawVar(108, 4, first).rawVar(111, 4, second);
                   }));
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        vars =
            ask(run, SettingsRequest(kAnySettingsRead, lan, kAdminPassword, [](MessageBuilder& m) {
                    // The read names the variables it wants and fills each with four zero bytes.
                    // The expected values are not zero, so a reply that merely echoed the request
                    // would fail.
                    m.rawVar(108, 4, Bytes(4)).rawVar(111, 4, Bytes(4));
                }));
        EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
        EXPECT_EQ(vars[108], first);
        EXPECT_EQ(vars[111], second);
    }

    fs::path report_;
    // Filled only by startLanCamera; TearDown uses it to end a camera that is still running.
    std::optional<ChildProcess> camera_;
};

TEST_F(OvracCameraRequests, EverySettingRoundTripsAtTheCamerasLanAddress) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    // Eight requests and two refused ones.
    ASSERT_TRUE(startLanCamera(run, 10));
    // The argument is false in the tests that start no P2Pd server, as nothing would answer a
    // check of whether it can be reached.
    ASSERT_TRUE(run.startOvrac(false));
    setThenGetEverything(run, true);

    // A wrong administrator password: the camera refuses the read and the write.
    auto vars = ask(run, SettingsRequest(OVRA_MSG_GET_SETTINGS_REQ, true, "wrong"));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{5});
    vars = ask(run, SettingsRequest(OVRA_MSG_SET_SETTINGS_REQ, true, "wrong"));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    // The same refusal has a different reason for each direction: 5 for the read above and 26 for
    // the write.
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{26});

    // The camera ends by itself after its tenth answer. Waiting for that first makes the exit code
    // available and the report complete before it is read and counted.
    ASSERT_TRUE(camera_->waitFor(ws::test::kOvracPatienceMs));
    EXPECT_EQ(camera_->exitCode(), 0) << ws::test::ReadText(run.home() / "faults.txt");
    // The settings requests go out twice, the others once (the camera ends at the last
    // answer, before the last request's second copy).
    const std::string report = ws::test::ReadText(report_);
    // Counts how often the text occurs, moving on one character after each hit. The newline in the
    // searched text keeps a line with a longer last number from matching.
    auto times = [&](const std::string& line) {
        size_t n = 0;
        for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1))
            ++n;
        return n;
    };
    // Opcode 16 is the read of the settings: one good and one refused request, each sent twice,
    // make 4. Opcode 13 is the write, whose refused request comes last, so its second copy is
    // missing and 2 + 1 make 3.
    EXPECT_EQ(times("request 16 112\n"), 4u);
    EXPECT_EQ(times("request 13 112\n"), 3u);
    EXPECT_EQ(times("request 22 73\n"), 1u);
    EXPECT_EQ(times("request 39 82\n"), 1u);
    EXPECT_EQ(run.log().find(kAdminPassword), std::string::npos) << "no password in the log";
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracCameraRequests, EverySettingRoundTripsThroughTheP2PdServerThatHoldsTheCamera) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    // Only the eight requests of setThenGetEverything arrive here, as this test sends none with a
    // wrong password.
    ASSERT_TRUE(run.startSim({"--admin-password", kAdminPassword, "--expect-settings", "8"}));
    ASSERT_TRUE(run.startOvrac());
    setThenGetEverything(run, false);
    EXPECT_EQ(run.simExit(), 0);
    // Each request was located first, then sent to the server on its first port.
    size_t locates = 0, requests = 0;
    std::string seen;
    for (const auto& [port, opcode] : run.report()) {
        // The comparison counts as 0 or 1, so this adds one for each locate whatever port it came
        // to, while the next line also demands the port.
        locates += opcode == 200;
        requests += port == 27540 && (opcode == 13 || opcode == 16);
        seen += std::to_string(port) + ":" + std::to_string(opcode) + " ";
    }
    // The trace is attached to failures from here to the end of the scope, so a wrong count is
    // shown with the whole list of ports and opcodes.
    SCOPED_TRACE(seen);
    EXPECT_EQ(locates, 8u);
    EXPECT_EQ(requests, 4u) << "set and get settings, each twice";
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracCameraRequests, AnIdentifierNoServerKnowsFailsTheRequestAndIsOffline) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    ASSERT_TRUE(run.startSim({"--unregistered", "--expect-no-camera", "--idle", "3"}));
    ASSERT_TRUE(run.startOvrac());
    auto vars = ask(run, SettingsRequest(OVRA_MSG_GET_3GPP_REQ, false, kAdminPassword));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{5});
    vars = ask(run, SettingsRequest(OVRA_MSG_SET_SETTINGS_REQ, false, kAdminPassword));
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    // For the same unknown identifier the write gives reason 4 where the read above gave 5, so the
    // two checks cannot share one expected value.
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{4});
    // This must be an ASSERT, because the next check reads statuses[0], which would be undefined
    // on an empty list.
    ASSERT_FALSE(run.statuses.empty());
    EXPECT_EQ(std::string(run.statuses[0].begin(), run.statuses[0].end()).substr(0, 11),
              "001002003-0");
    EXPECT_EQ(run.closeOvrac(), 240);
}

// Polling every 100 ms keeps the upgrade tests short; the text is handed to OvracRun as extra
// configuration.
const std::string kFastUpgradePolls = "[Requests]\nUpgradeStatusIntervalMs=100\n";
// The pairs are compared in order and in number, so a repeated or skipped step fails the test. The
// second number starts at -1 and climbs through 30, 60 and 90 to 100.
const std::vector<std::pair<int, int>> kWholeUpgrade = {
    {0, -1}, {1, 30}, {2, 60}, {3, 90}, {4, 100}};

TEST_F(OvracCameraRequests, AnUpgradeReportsItsProgressUntilItEnds) {
    OvracRun run("127.0.0.1", kFastUpgradePolls);
    ASSERT_TRUE(run.linkReady());
    // One request for the attempt with the wrong password and five for the whole upgrade, one for
    // each pair of kWholeUpgrade, make six. The P2Pd test below has no failed attempt and expects
    // five.
    ASSERT_TRUE(startLanCamera(run, 6));
    ASSERT_TRUE(run.startOvrac(false));
    EXPECT_EQ(run.upgradeStatuses(true, "pw-wrong"), (std::vector<std::pair<int, int>>{{2, -1}}))
        << "a wrong camera password ends the upgrade at once";
    EXPECT_EQ(run.upgradeStatuses(true, ""), kWholeUpgrade);
    ASSERT_TRUE(camera_->waitFor(ws::test::kOvracPatienceMs));
    EXPECT_EQ(camera_->exitCode(), 0) << ws::test::ReadText(run.home() / "faults.txt");
    const std::string report = ws::test::ReadText(report_);
    // The whole line up to its newline must match, so a missing, changed or reordered field fails;
    // the report is printed in that case.
    EXPECT_NE(report.find("upgrade ftpuser|ftppass|server-01|admin|firmware-2.bin\n"),
              std::string::npos)
        << report;
    EXPECT_EQ(run.log().find("pw-wrong"), std::string::npos) << "no password in the log";
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracCameraRequests, AnUpgradeThroughTheP2PdServerReportsItsProgress) {
    OvracRun run("127.0.0.1", kFastUpgradePolls);
    ASSERT_TRUE(run.linkReady());
    ASSERT_TRUE(run.startSim({"--password", "pw", "--expect-settings", "5"}));
    ASSERT_TRUE(run.startOvrac());
    EXPECT_EQ(run.upgradeStatuses(false, "pw"), kWholeUpgrade);
    EXPECT_EQ(run.simExit(), 0);
    EXPECT_EQ(run.closeOvrac(), 240);
}

TEST_F(OvracCameraRequests, ASilentCameraFailsTheReadAfterItsResends) {
    // Two sends a second apart, not the product's ten.
    OvracRun run("127.0.0.1", "[Requests]\nCameraRequestSends=2\n");
    ASSERT_TRUE(run.linkReady());
    ASSERT_TRUE(run.startOvrac(false));
    // No camera was started, so nothing answers and the reply can come only once both sends have
    // gone unanswered.
    auto vars = ask(run, SettingsRequest(OVRA_MSG_GET_NIGHT_MODE_REQ, true, kAdminPassword));
    EXPECT_EQ(vars[OVRA_VAR_CHANNEL], Bytes{16});
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    // A read fails with reason 5 here just as it does for a refused password or an unknown
    // identifier, so the viewer cannot tell these cases apart by it.
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{5});
    EXPECT_EQ(run.closeOvrac(), 240);
}

}  // namespace
