// The RS485 device of a camera through the real Ovrac_1: a fast-connect camera of an RS485
// model (tests/peers/p2p_camera_sim.py --model 10) keeps presets and patrol sequences; the
// viewer's settings requests, motor and patrol requests reach it as RS485 messages on the
// media channel, and its answers (and forged ones it sends first) come back as replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "tests/integration/CameraMedia.h"
#include "tests/integration/OvracRun.h"
#include "tests/support/PrivateNetwork.h"

namespace {

using namespace ws::ovra;
using ws::test::OvracRun;
using ws::test::TempFolder;
using ws::test::TextsOf;
using ws::test::VariablesOf;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

constexpr uint8_t kVarPatrolSpeed = 44, kVarPatrolCommand = 50, kVarPreset = 77;
constexpr uint8_t kVarPatrolMode = 79;

// What the camera's serial device received: opcode, command, bytes 18 and 19.
struct Rs485Line {
    int opcode = 0, command = 0, byte18 = 0, byte19 = 0;
};

class OvracRs485 : public ::testing::Test {
  protected:
    void SetUp() override {
        WS_USE_PRIVATE_NETWORK();
        media_ = ws::test::MakeCameraMedia(folder_.path(), "mpeg4", 1);
        ASSERT_FALSE(media_.empty());
    }

    // The next message of that type; the others met on the way stay for later calls.
    std::optional<Bytes> next(OvracRun& run, uint8_t type) {
        for (int waited = 0; waited < ws::test::kOvracPatienceMs; waited += 100) {
            auto it = std::find_if(pending_.begin(), pending_.end(),
                                   [&](const Bytes& m) { return m[5] == type; });
            if (it != pending_.end()) {
                Bytes m = *it;
                pending_.erase(it);
                return m;
            }
            if (auto m = run.receive(100)) {
                seen_.push_back(*m);
                pending_.push_back(*m);
            }
        }
        return std::nullopt;
    }
    size_t seenOf(uint8_t type) const {
        return static_cast<size_t>(std::count_if(seen_.begin(), seen_.end(),
                                                 [&](const Bytes& m) { return m[5] == type; }));
    }
    std::vector<Rs485Line> rs485Received() const {
        std::vector<Rs485Line> out;
        std::istringstream in(ws::test::ReadText(report_));
        std::string where;
        Rs485Line l;
        while (in >> where >> l.opcode >> l.command >> l.byte18 >> l.byte19) {
            if (where == "rs485")
                out.push_back(l);
        }
        return out;
    }
    void patrol(OvracRun& run, uint8_t command, const std::string& name = "") {
        run.request(OVRA_MSG_PATROL_SET_REQ, 0, [&](MessageBuilder& m) {
            m.byteVar(kVarPatrolCommand, command).textVar(kVarPreset, name);
        });
    }
    // The patrol reply: its response code, reason (0 when none) and command.
    std::vector<int> patrolReply(OvracRun& run) {
        const auto reply = next(run, OVRA_MSG_PATROL_SET_REP);
        if (!reply)
            return {};
        auto v = VariablesOf(*reply);
        return {v[OVRA_VAR_RESPONSE_CODE].at(0),
                v.count(OVRA_VAR_FAILED_REASON) ? v[OVRA_VAR_FAILED_REASON].at(0) : 0,
                v[kVarPatrolCommand].at(0)};
    }

    TempFolder folder_{"ovracrs485"};
    fs::path media_;
    fs::path report_ = folder_.path() / "camera-report";
    std::vector<Bytes> seen_, pending_;
};

TEST_F(OvracRs485, SettingsCommandsAndTheirFailuresRoundTripThroughTheCamera) {
    OvracRun run;
    ASSERT_TRUE(run.linkReady());
    ASSERT_TRUE(run.startSim({"--password", "pw", "--version", "0x22", "--model", "10", "--media",
                              media_.string(), "--loop", "--camera-report", report_.string(),
                              "--rs485-hostile"}));
    ASSERT_TRUE(run.startOvrac());
    run.play("pw");
    const auto play = next(run, OVRA_MSG_PLAY_REP);
    ASSERT_TRUE(play);
    ASSERT_EQ(VariablesOf(*play)[OVRA_VAR_IPCAM_MODEL_ID], Bytes{10});

    // The play asks for the settings; the camera's forged answers before the true one are
    // dropped.
    auto settings = next(run, OVRA_MSG_RS485_SETTINGS_IND);
    ASSERT_TRUE(settings);
    EXPECT_EQ(TextsOf(*settings, kVarPreset), (std::vector<std::string>{"0-home", "1-door"}));
    EXPECT_TRUE(run.hasLogged("ProcessRS485Data(), magic id incorrect 0x22"));

    run.request(OVRA_MSG_RS485_GET_SETTINGS_REQ);
    settings = next(run, OVRA_MSG_RS485_GET_SETTINGS_REP);
    ASSERT_TRUE(settings);
    auto vars = VariablesOf(*settings);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    EXPECT_EQ(vars[kVarPatrolSpeed], Bytes{3});
    EXPECT_EQ(TextsOf(*settings, kVarPreset), (std::vector<std::string>{"0-home", "1-door"}));
    EXPECT_TRUE(TextsOf(*settings, OVRA_VAR_RS485_PATROL_SEQUENCE).empty());

    // Without a patrol sequence the camera refuses to start the patrol (its code 4).
    patrol(run, 2);
    EXPECT_EQ(patrolReply(run), (std::vector<int>{1, 4, 2}));

    // A write; the camera's change notice refreshes the settings; a read returns them.
    run.request(OVRA_MSG_RS485_SET_SETTINGS_REQ, 0, [](MessageBuilder& m) {
        m.byteVar(kVarPatrolSpeed, 5)
            .byteVar(kVarPatrolMode, 2)
            .textVar(OVRA_VAR_RS485_PATROL_SEQUENCE, "23-102");
    });
    auto written = next(run, OVRA_MSG_RS485_SET_SETTINGS_REP);
    ASSERT_TRUE(written);
    EXPECT_EQ(VariablesOf(*written)[OVRA_VAR_RESPONSE_CODE], Bytes{0});
    settings = next(run, OVRA_MSG_RS485_SETTINGS_IND);
    ASSERT_TRUE(settings);
    EXPECT_EQ(TextsOf(*settings, OVRA_VAR_RS485_PATROL_SEQUENCE),
              (std::vector<std::string>{"23-102"}));
    run.request(OVRA_MSG_RS485_GET_SETTINGS_REQ);
    settings = next(run, OVRA_MSG_RS485_GET_SETTINGS_REP);
    ASSERT_TRUE(settings);
    vars = VariablesOf(*settings);
    EXPECT_EQ(vars[kVarPatrolSpeed], Bytes{5});
    EXPECT_EQ(vars[kVarPatrolMode], Bytes{2});
    EXPECT_EQ(TextsOf(*settings, OVRA_VAR_RS485_PATROL_SEQUENCE),
              (std::vector<std::string>{"23-102"}));

    patrol(run, 2);
    EXPECT_EQ(patrolReply(run), (std::vector<int>{0, 0, 2}));

    // An added preset makes Ovrac read the settings anew.
    patrol(run, 12, "gate");
    settings = next(run, OVRA_MSG_RS485_SETTINGS_IND);
    ASSERT_TRUE(settings);
    EXPECT_EQ(TextsOf(*settings, kVarPreset),
              (std::vector<std::string>{"0-home", "1-door", "2-gate"}));

    // Requests Ovrac refuses itself: nothing reaches the camera.
    const size_t commandsBefore = rs485Received().size();
    patrol(run, 12, "sixteen-chars-xx");
    EXPECT_EQ(patrolReply(run), (std::vector<int>{1, 4, 12}));
    patrol(run, 99);
    EXPECT_EQ(patrolReply(run), (std::vector<int>{1, 4, 99}));
    run.request(OVRA_MSG_RS485_SET_SETTINGS_REQ, 0,
                [](MessageBuilder& m) { m.textVar(OVRA_VAR_RS485_PATROL_SEQUENCE, "02-1x"); });
    written = next(run, OVRA_MSG_RS485_SET_SETTINGS_REP);
    ASSERT_TRUE(written);
    vars = VariablesOf(*written);
    EXPECT_EQ(vars[OVRA_VAR_RESPONSE_CODE], Bytes{1});
    EXPECT_EQ(vars[OVRA_VAR_FAILED_REASON], Bytes{4});
    EXPECT_EQ(rs485Received().size(), commandsBefore);

    // Motor codes 7 and 5, and the patrol query, go as commands 2, 5 and 0.
    for (uint8_t code : {7, 5}) {
        run.request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, 0, [&](MessageBuilder& m) {
            m.byteVar(OVRA_VAR_MOTOR_CODE, code).byteVar(OVRA_VAR_MOTOR_SPEED, 1);
        });
    }
    run.request(OVRA_MSG_PATROL_GET_REQ, 0, [](MessageBuilder& m) { m.byteVar(50, 1); });
    ASSERT_TRUE(ws::test::WaitFor([&] { return rs485Received().size() >= commandsBefore + 3; }));

    run.request(OVRA_MSG_STOP_REQ);
    EXPECT_TRUE(next(run, OVRA_MSG_STOP_REP));
    EXPECT_EQ(run.simExit(), 0);
    EXPECT_EQ(run.closeOvrac(), 240);

    // The commands and the write (its byte 18: the third sequence has 3 points) in order, and the
    // settings requests: at play, two reads, the change notice, the added preset (a loaded machine
    // may resend any of them).
    std::vector<std::vector<int>> got;
    size_t settingsRequests = 0;
    for (const Rs485Line& l : rs485Received()) {
        const std::vector<int> line = {l.opcode, l.command, l.byte18, l.byte19};
        if (l.opcode == 90)
            ++settingsRequests;
        else if (got.empty() || got.back() != line)  // not a resend
            got.push_back(line);
    }
    const std::vector<std::vector<int>> expected = {
        {94, 14, 0, 0}, {96, 0, 3, 0}, {94, 14, 0, 0}, {94, 12, 0, 0},
        {94, 2, 0, 0},  {94, 5, 0, 0}, {94, 0, 0, 0},
    };
    EXPECT_EQ(got, expected);
    EXPECT_GE(settingsRequests, 5u);
    // One write reply each, no more: the forged 97 was dropped.
    EXPECT_EQ(seenOf(OVRA_MSG_RS485_SET_SETTINGS_REP), 2u);
    for (const Bytes& m : seen_) {
        for (const std::string& preset : TextsOf(m, kVarPreset))
            EXPECT_EQ(preset.find("forged"), std::string::npos) << preset;
    }
}

}  // namespace
