/*
 * Feeds framed requests to ParseRxInternalMsg and checks both its result code and the fields it
 * fills. The first test covers frames that must be dropped, each with its own negative code; the
 * others cover accepted frames, which return 0. Some values inside an accepted frame are cut or
 * left out without failing the request. Most frames come from MessageBuilder, while broken or
 * unusually short ones are written out as bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/RxMsg.h"

namespace {

using namespace ws::ovra;
using ws::ovrac::ParseRxInternalMsg;
using ws::ovrac::rxMsg;
using Bytes = std::vector<uint8_t>;

// A well-formed close request, with one byte set to another value.
Bytes CloseRequestWith(size_t at, uint8_t value) {
    // Bytes 0 and 1 are the magic, 2 and 3 the length, 4 the version and 5 the type; then come the
    // variables, closed by 0xFE. The length does not count the first four bytes: 12 - 4 = 8. An
    // index past the end makes at() throw instead of writing outside the frame.
    Bytes bytes = {0xAB, 0xCD, 0x00, 0x08, 0x01, 0xF0, 0x01, 0x01, 0x00, 0xFE, 0x01, 0x00};
    bytes.at(at) = value;
    return bytes;
}

TEST(ParseRxInternalMsg, DropsMalformedRequests) {
    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    };
    // The code tells which check failed: -1 for a size that does not match, -2 for the magic, -3
    // for the version and -5 for the variables. A length of 0x0A would need 14 bytes where 12 are
    // present. The variable past the end claims 0x20 = 32 bytes. Windows run from 0 to 15, and a
    // window in two bytes is refused even when its value is 1.
    const Case cases[] = {
        {"short", {0xAB, 0xCD, 0x00}, -1},
        {"wrong magic", CloseRequestWith(1, 0xCE), -2},
        {"length larger", CloseRequestWith(3, 0x0A), -1},
        {"length smaller", CloseRequestWith(3, 0x06), -1},
        {"bad version", CloseRequestWith(4, 0x03), -3},
        {"variable past the end",
         {0xAB, 0xCD, 0x00, 0x08, 0x01, 0x03, 0x02, 0x20, 0x31, 0xFE, 0x01, 0x00},
         -5},
        {"no end mark",
         {0xAB, 0xCD, 0x00, 0x08, 0x01, 0x09, 0x01, 0x01, 0x02, 0x01, 0x01, 0x02},
         -5},
        {"window 16", MessageBuilder(OVRA_MSG_PLAY_REQ).byteVar(OVRA_VAR_CHANNEL, 16).finish(), -5},
        {"window 255", MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 255).finish(),
         -5},
        {"window of two bytes",
         MessageBuilder(OVRA_MSG_STOP_REQ).be16Var(OVRA_VAR_CHANNEL, 1).finish(), -5},
    };
    for (const auto& c : cases) {
        rxMsg msg;
        EXPECT_EQ(ParseRxInternalMsg(msg, c.bytes), c.expected) << c.name;
    }
}

TEST(ParseRxInternalMsg, ReadsTheRequestsOfTheViewer) {
    // One rxMsg is used for several parses in a row, so values left over from an earlier request
    // would show up in a later check.
    rxMsg msg;
    ASSERT_EQ(
        ParseRxInternalMsg(
            msg, MessageBuilder(OVRA_MSG_SYN_REQ).be16Var(OVRA_VAR_LISTEN_PORT, 6238).finish()),
        0);
    EXPECT_EQ(msg.msgType, OVRA_MSG_SYN_REQ);
    EXPECT_EQ(msg.listenPortValue(), 6238);
    // No channel variable was sent, so window must not be relied on.
    EXPECT_FALSE(msg.hasWindow);

    // Window 15 is the highest one accepted, and the password is 5 characters longer than the 20
    // that are kept. The path has a letter outside ASCII to show that valid UTF-8 passes
    // unchanged.
    const Bytes play = MessageBuilder(OVRA_MSG_PLAY_REQ)
                           .byteVar(OVRA_VAR_CHANNEL, 15)
                           .textVar(OVRA_VAR_CAMID, "123456789")
                           .textVar(OVRA_VAR_PASSWORD, std::string(25, 'p'))
                           .raw4Var(OVRA_VAR_LAN_ADDRESS, std::array<uint8_t, 4>{10, 0, 0, 7})
                           .byteVar(OVRA_VAR_RECORD_ON_PLAY, 1)
                           .textVar(OVRA_VAR_RECORDING_PATH, "/home/u/Vidéos")
                           .finish();
    ASSERT_EQ(ParseRxInternalMsg(msg, play), 0);
    EXPECT_TRUE(msg.hasWindow);
    EXPECT_EQ(msg.window, 15);
    EXPECT_EQ(msg.camId, "123456789");
    EXPECT_EQ(msg.password, std::string(20, 'p'));  // cut to its field
    EXPECT_EQ(msg.lanAddress, (std::array<uint8_t, 4>{10, 0, 0, 7}));
    EXPECT_EQ(msg.byteVar[OVRA_VAR_RECORD_ON_PLAY], 1);
    EXPECT_EQ(msg.recordingPath, "/home/u/Vidéos");

    ASSERT_EQ(ParseRxInternalMsg(msg, MessageBuilder(OVRA_MSG_PLAY_REQ)
                                          .textVar(OVRA_VAR_PASSWORD, std::string(15, 'q'))
                                          .finish()),
              0);
    // The earlier password had 20 characters; none of them may remain behind these 15.
    EXPECT_EQ(msg.password, std::string(15, 'q'));
}

TEST(ParseRxInternalMsg, AcceptsTheShortCloseAndAnEmptyVariableList) {
    rxMsg msg;
    // Here the end mark follows the type directly. The length is 5 because 9 bytes less the first
    // 4 remain.
    EXPECT_EQ(ParseRxInternalMsg(msg, Bytes{0xAB, 0xCD, 0x00, 0x05, 0x01, 0xF0, 0xFE, 0x00, 0x00}),
              0);
    EXPECT_EQ(msg.msgType, OVRA_MSG_CLOSE_REQ);
    EXPECT_EQ(ParseRxInternalMsg(msg, MessageBuilder(OVRA_MSG_PING_REQ).finish()), 0);
    EXPECT_EQ(msg.msgType, OVRA_MSG_PING_REQ);
}

TEST(ParseRxInternalMsg, RefusesABadRecordingPathButKeepsTheRequest) {
    rxMsg msg;
    // 0xC3 opens a two-byte UTF-8 character, but "(" cannot be its second byte.
    const Bytes invalidUtf8 = MessageBuilder(OVRA_MSG_PLAY_REQ)
                                  .byteVar(OVRA_VAR_CHANNEL, 0)
                                  .textVar(OVRA_VAR_RECORDING_PATH, "\xC3(")
                                  .finish();
    // The result is still 0: a path that cannot be used does not stop the viewer from playing.
    ASSERT_EQ(ParseRxInternalMsg(msg, invalidUtf8), 0);
    EXPECT_TRUE(msg.recordingPath.empty());
    const Bytes tooLong = MessageBuilder(OVRA_MSG_PLAY_REQ)
                              .byteVar(OVRA_VAR_CHANNEL, 0)
                              .textVar(OVRA_VAR_RECORDING_PATH, std::string(255, 'x'))
                              .finish();
    ASSERT_EQ(ParseRxInternalMsg(msg, tooLong), 0);
    // All 255 bytes are kept, the largest size that a one-byte variable length can state.
    EXPECT_EQ(msg.recordingPath.size(), 255u);
}

TEST(ParseRxInternalMsg, ReadsThePatrolSequence) {
    rxMsg msg;
    // "23-1,5,9" means slot 2 with 3 points. "912-1" names slot 9, which is outside slots 0 to 3,
    // so it is passed over and the request is still accepted.
    ASSERT_EQ(ParseRxInternalMsg(msg, MessageBuilder(OVRA_MSG_RS485_SET_SETTINGS_REQ)
                                          .byteVar(OVRA_VAR_CHANNEL, 2)
                                          .textVar(OVRA_VAR_RS485_PATROL_SEQUENCE, "23-1,5,9")
                                          .textVar(OVRA_VAR_RS485_PATROL_SEQUENCE, "912-1")
                                          .finish()),
              0);
    EXPECT_EQ(msg.patrolCounts[2], 3);
    EXPECT_EQ(msg.patrolPoints[2], "1,5,9");
    // The sequence with the bad slot number must not land in another slot.
    EXPECT_EQ(msg.patrolCounts[1], 0);
}

}  // namespace
