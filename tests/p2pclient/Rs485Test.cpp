/*
 * Checks the conversions between the viewer's internal messages and the camera's plain RS485
 * messages, in both directions. Requests become device commands or patrol settings, while a
 * camera's settings message is read into a struct, and such a struct becomes a reply. The
 * functions are called with values built in memory, so no socket, clock or client state takes
 * part. Refused input shows up as an error code for commands and as an empty result for settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/RxMsg.h"

namespace {

using namespace ws::ovrac;
using Bytes = std::vector<uint8_t>;

// Fills a request as if it had been parsed already. Each pair is a variable's id and its value;
// ids that are not listed keep the defaults of rxMsg.
rxMsg Request(uint8_t type, std::vector<std::pair<uint8_t, uint8_t>> bytes,
              const std::string& presetName = "", uint8_t flags = 0) {
    rxMsg m;
    m.msgType = type;
    for (auto [id, value] : bytes)
        m.byteVar[id] = value;
    m.rs485Text = presetName;
    // Bit 0 stands for variable 82 and bit 1 for variable 83; the patrol mode sits from bit 2
    // upwards.
    m.rs485Bits = flags;
    return m;
}

TEST(Rs485CommandOf, MapsMotorAndPatrolRequestsOntoTheDeviceCommands) {
    using namespace ws::ovra;
    struct Case {
        const char* name;
        rxMsg request;
        int result;
        uint8_t command, param18, param19;
        bool awaitsReply;
    };
    // Variable 41 holds the motor code, 50 the patrol operation, 51 the preset and 42 the speed.
    // In "10 without" bit 0 is set, yet the result is command 10, because operation 10 looks only
    // at bit 1. A preset name may have 15 characters but not 16, the size of a name's place in the
    // settings message.
    const Case cases[] = {
        {"centre stays 5", Request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, {{41, 5}}), 0, 5, 0, 0, true},
        {"down", Request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, {{41, 7}}), 0, 2, 0, 0, true},
        {"right", Request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, {{41, 9}}), 0, 4, 0, 0, true},
        {"motor code below 5", Request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, {{41, 4}}),
         RS485_UNSUPPORTED, 0, 0, 0, true},
        {"motor code above 9", Request(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ, {{41, 17}}),
         RS485_UNSUPPORTED, 0, 0, 0, true},
        {"patrol start", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 2}}), 0, 14, 0, 0, true},
        {"patrol stop", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 3}}), 0, 15, 0, 0, true},
        {"go to preset", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 7}, {51, 4}}), 0, 11, 0, 4, true},
        {"speed", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 8}, {42, 6}}), 0, 6, 6, 0, true},
        {"9 with variable 82", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 9}}, "", 1), 0, 7, 0, 0,
         false},
        {"9 without", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 9}}), 0, 8, 0, 0, false},
        {"10 with variable 83", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 10}}, "", 2), 0, 9, 0, 0,
         false},
        {"10 without", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 10}}, "", 1), 0, 10, 0, 0, false},
        {"remove preset", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 11}, {51, 2}}), 0, 13, 0, 2, true},
        {"add preset of 15", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 12}}, std::string(15, 'p')), 0,
         12, 0, 0, true},
        {"add preset of 16", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 12}}, std::string(16, 'p')),
         RS485_PRESET_NAME_TOO_LONG, 0, 0, 0, true},
        {"add preset unnamed", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 12}}), RS485_BAD_ARGUMENTS, 0,
         0, 0, true},
        {"unsupported", Request(OVRA_MSG_PATROL_SET_REQ, {{50, 4}}), RS485_UNSUPPORTED, 0, 0, 0,
         true},
        {"patrol query", Request(OVRA_MSG_PATROL_GET_REQ, {{50, 1}}), 0, 0, 0, 0, true},
        {"other request", Request(OVRA_MSG_PAUSE_REQ, {}), RS485_BAD_ARGUMENTS, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rs485Command got;
        ASSERT_EQ(Rs485CommandOf(c.request, got), c.result);
        // After a refusal the command's fields carry no meaning, so they are not compared.
        if (c.result != 0)
            continue;
        EXPECT_EQ(got.command, c.command);
        EXPECT_EQ(got.param18, c.param18);
        EXPECT_EQ(got.param19, c.param19);
        EXPECT_EQ(got.awaitsReply, c.awaitsReply);
    }
}

// A plain 91 message: preset count, speed, mode, sequences and names.
Bytes SettingsMessage(size_t count, std::vector<Bytes> patrols, size_t length = 1024) {
    // The layout is fixed: four sequence lengths at bytes 16 to 19, four sequences of 48 bytes
    // from byte 20, then names of 16 bytes each from 20 + 4 * 48 = 212. Callers may pass at most
    // four sequences, or the lengths would run into the points.
    Bytes m(length, 0);
    m[3] = RS485_SETTINGS_OP;
    m[13] = static_cast<uint8_t>(count);
    m[14] = 4;
    m[15] = 0xFE;  // only two bits count
    for (size_t i = 0; i < patrols.size(); ++i) {
        m[16 + i] = static_cast<uint8_t>(patrols[i].size());
        std::copy(patrols[i].begin(), patrols[i].end(), m.begin() + 20 + 48 * i);
    }
    // Names that do not fit are left out, but the count at byte 13 stays as given. For 49 presets
    // the names end at 212 + 16 * 49 = 996, inside 1024, so that message is refused for its count
    // and not for its size.
    for (size_t i = 0; i < count && 212 + 16 * i + 16 <= length; ++i) {
        const std::string name = "p" + std::to_string(i);
        std::copy(name.begin(), name.end(), m.begin() + 212 + 16 * i);
    }
    return m;
}

TEST(ReadRs485Settings, ReadsWhatFitsAndRefusesWhatLies) {
    const auto read = ReadRs485Settings(SettingsMessage(2, {{1, 0, 9}, {}, {}, {5}}));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->patrolSpeed, 4);
    // 0xFE has its two lowest bits at 10 in binary, which gives mode 2.
    EXPECT_EQ(read->patrolMode, 2);
    EXPECT_EQ(read->presets, (std::vector<std::string>{"p0", "p1"}));
    // Point 9 is accepted although the message has only two presets: points are not measured
    // against the preset count.
    EXPECT_EQ(read->patrols[0], (Bytes{1, 0, 9}));
    EXPECT_EQ(read->patrols[3], (Bytes{5}));
    EXPECT_TRUE(ReadRs485Settings(SettingsMessage(48, {}))) << "48 presets";

    Bytes longSequence = SettingsMessage(0, {});
    // Only the length is wrong here, since the zeros behind it would all be valid points. 48 is
    // the room of one sequence.
    longSequence[16] = 49;
    struct Case {
        const char* name;
        Bytes message;
    };
    const Case refused[] = {
        {"49 presets", SettingsMessage(49, {})},
        {"presets past the end", SettingsMessage(10, {}, 212 + 16 * 10)},
        {"header only", Bytes(44, 0)},
        {"a point above 9", SettingsMessage(1, {{3, 10}})},
        {"a sequence above 48 points", longSequence},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadRs485Settings(c.message));
    }
}

TEST(Rs485SettingsOf, TakesTheDigitsOfEachSequenceAndRefusesOthers) {
    // The mode is shifted past the two flag bits: 2 << 2 is 8, which has to come back as mode 2.
    rxMsg m = Request(ws::ovra::OVRA_MSG_RS485_SET_SETTINGS_REQ, {{44, 7}}, "", 2 << 2);
    m.patrolCounts = {3, 0, 0, 2};
    // Both styles are allowed: digits in a row, and digits parted by commas or spaces. "9, 8"
    // gives the two points 9 and 8.
    m.patrolPoints = {"102", "", "", "9, 8"};
    const auto settings = Rs485SettingsOf(m);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->patrolSpeed, 7);
    EXPECT_EQ(settings->patrolMode, 2);
    EXPECT_EQ(settings->patrols[0], (Bytes{1, 0, 2}));
    EXPECT_EQ(settings->patrols[3], (Bytes{9, 8}));

    // Each copy of the valid request breaks one thing, so the refusal can have only that cause.
    rxMsg notDigits = m;
    notDigits.patrolPoints[0] = "1x2";
    EXPECT_FALSE(Rs485SettingsOf(notDigits));
    rxMsg fewerPoints = m;
    // The count says 3 while "9, 8" holds two digits.
    fewerPoints.patrolCounts[3] = 3;
    EXPECT_FALSE(Rs485SettingsOf(fewerPoints));
}

TEST(BuildRS485SettingsReply, NamesEverySequenceAndPreset) {
    Rs485Settings s;
    s.patrolSpeed = 3;
    s.patrolMode = 1;
    // Twelve points make the count two digits long. The text "212-" therefore reads as slot 2,
    // then count 12, with only the dash marking where the count ends.
    s.patrols[2] = Bytes(12, 4);
    s.presets = {"home", ""};
    const Bytes m = BuildRS485SettingsReply(5, true, s);
    ASSERT_EQ(ws::ovra::checkMessage(m), ws::ovra::CheckResult::Ok);
    EXPECT_EQ(m[5], ws::ovra::OVRA_MSG_RS485_GET_SETTINGS_REP);
    const std::string text(m.begin(), m.end());
    EXPECT_NE(text.find("212-444444444444"), std::string::npos) << "slot 2, 12 points";
    EXPECT_NE(text.find("0-home"), std::string::npos);
    EXPECT_NE(text.find("1-"), std::string::npos) << "an unnamed preset keeps its place";
    // The same settings go out as an indication when the viewer did not ask for them.
    EXPECT_EQ(BuildRS485SettingsReply(5, false, s)[5], ws::ovra::OVRA_MSG_RS485_SETTINGS_IND);
}

}  // namespace
