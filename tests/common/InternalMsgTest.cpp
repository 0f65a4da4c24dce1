/*
 * Checks how internal messages are built, validated, walked and blanked, all on plain byte
 * vectors. Messages from MessageBuilder are compared with hex text and then put through
 * checkMessage, while damaged ones are written by hand to reach each refusal. For reading,
 * checkHeader fills a MessageView, whose type and variables then feed a VariableWalker.
 * blankSecrets is tested last, on a message that parses and on one that does not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/InternalMsg.h"

namespace {

using namespace ws::ovra;
using Bytes = std::vector<uint8_t>;

// Reads two hex digits per byte and skips spaces, so "AB CD" gives two bytes and an empty text
// gives none. A pair that does not start with a hex digit makes std::stoi throw, which fails the
// test.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST(InternalMsgBuilder, MatchesTheGoldenVectors) {
    struct Case {
        const char* name;
        Bytes built;
        const char* expected;
    };
    // The vectors share one layout: AB CD, a two-byte length, version 01, the type, the variables
    // as id, size and value, then the end mark FE 01 00. The length leaves out the first four
    // bytes: the registration is 13 bytes long and says 9. Its port 6038 is 17 96, high byte
    // first.
    const Case cases[] = {
        {"registration 6038",
         MessageBuilder(OVRA_MSG_SYN_REQ).be16Var(OVRA_VAR_LISTEN_PORT, 6038).finish(),
         "AB CD 00 09 01 01 0D 02 17 96 FE 01 00"},
        {"registration 6238",
         MessageBuilder(OVRA_MSG_SYN_REQ).be16Var(OVRA_VAR_LISTEN_PORT, 6238).finish(),
         "AB CD 00 09 01 01 0D 02 18 5E FE 01 00"},
        {"close", MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish(),
         "AB CD 00 08 01 F0 01 01 00 FE 01 00"},
        {"play",
         MessageBuilder(OVRA_MSG_PLAY_REQ)
             .byteVar(OVRA_VAR_CHANNEL, 3)
             .textVar(OVRA_VAR_CAMID, "123456789")
             .textVar(OVRA_VAR_PASSWORD, "pw")
             .finish(),
         "AB CD 00 17 01 03 01 01 03 02 09 31 32 33 34 35 36 37 38 39 03 02 70 77 FE 01 00"},
        {"play, empty password left out",
         MessageBuilder(OVRA_MSG_PLAY_REQ)
             .byteVar(OVRA_VAR_CHANNEL, 3)
             .textVar(OVRA_VAR_CAMID, "123456789")
             .textVar(OVRA_VAR_PASSWORD, "")
             .finish(),
         "AB CD 00 13 01 03 01 01 03 02 09 31 32 33 34 35 36 37 38 39 FE 01 00"},
        {"motor up",
         MessageBuilder(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ)
             .byteVar(OVRA_VAR_CHANNEL, 0)
             .byteVar(OVRA_VAR_MOTOR_CODE, 6)
             .byteVar(OVRA_VAR_MOTOR_SPEED, 1)
             .finish(),
         "AB CD 00 0E 01 20 01 01 00 29 01 06 2A 01 01 FE 01 00"},
        {"by size",
         [] {
             // TlvAppend works on a named builder, so this row builds its message in a lambda that
             // is called on the spot. The length 0E = 14 counts only the two variables that were
             // written; the two skipped ones leave no trace.
             MessageBuilder m(OVRA_MSG_STOP_REQ);
             TlvAppend(m, OVRA_VAR_CHANNEL, 1, 2, {});
             TlvAppend(m, OVRA_VAR_STOP_REASON, 8, 0, "");  // empty: left out
             // Id 69 is 45 in hex, and the four-byte value goes out high byte first: 45 04 01 02
             // 03 04.
             TlvAppend(m, 69, 4, 0x01020304, {});
             TlvAppend(m, 70, 3, 9, {});  // no such size: nothing
             return m.finish();
         }(),
         "AB CD 00 0E 01 09 01 01 02 45 04 01 02 03 04 FE 01 00"},
        {"stop", MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(OVRA_VAR_CHANNEL, 2).finish(),
         "AB CD 00 08 01 09 01 01 02 FE 01 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.built, hex(c.expected)) << c.name;
        // The checker must accept what the builder makes, so the two cannot drift apart on the
        // length or the end mark.
        EXPECT_EQ(checkMessage(c.built), CheckResult::Ok) << c.name;
    }
}

TEST(InternalMsgCheck, DropsMalformedDatagrams) {
    struct Case {
        const char* name;
        const char* bytes;
        CheckResult expected;
    };
    // The length must match the datagram exactly: the 12-byte close message needs 8, and both 9
    // and 7 are refused. In the "length below 5" row the length 2 does fit its six bytes, so there
    // only the minimum can refuse it. In the row with the overrunning variable, id 2 claims nine
    // bytes where four are left.
    const Case cases[] = {
        {"empty", "", CheckResult::BadLength},
        {"short", "AB CD 00 08 01", CheckResult::BadLength},
        {"wrong magic", "AB CE 00 08 01 F0 01 01 00 FE 01 00", CheckResult::BadMagic},
        {"length larger than the datagram", "AB CD 00 09 01 F0 01 01 00 FE 01 00",
         CheckResult::BadLength},
        {"length smaller than the datagram", "AB CD 00 07 01 F0 01 01 00 FE 01 00",
         CheckResult::BadLength},
        {"length below 5", "AB CD 00 02 01 F0", CheckResult::BadLength},
        {"huge length", "AB CD FF FF 01 F0 01 01 00 FE 01 00", CheckResult::BadLength},
        {"bad version", "AB CD 00 08 02 F0 01 01 00 FE 01 00", CheckResult::BadVersion},
        {"variable running past the end", "AB CD 00 08 01 03 02 09 31 FE 01 00",
         CheckResult::BadVariables},
        {"no end mark", "AB CD 00 08 01 09 01 01 02 01 01 03", CheckResult::BadVariables},
        {"length byte only", "AB CD 00 06 01 09 01 01 02 01", CheckResult::BadVariables},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkMessage(hex(c.bytes)), c.expected) << c.name;
    }
}

TEST(InternalMsgCheck, AcceptsTheShortFormAndAnEmptyMessage) {
    MessageView view;
    const Bytes shortClose = hex("AB CD 00 05 01 F0 FE 00 00");
    ASSERT_EQ(checkHeader(shortClose, view), CheckResult::Ok);
    // The short form ends in FE 00 00 where the usual end mark is FE 01 00, and the view reports
    // the difference.
    EXPECT_TRUE(view.shortForm);
    EXPECT_EQ(view.type, OVRA_MSG_CLOSE_REQ);
    // A short form with a wrong magic stays refused.
    EXPECT_EQ(checkHeader(hex("AB CC 00 05 01 F0 FE 00 00"), view), CheckResult::BadMagic);
    // Version, type and the end mark alone make length 5, the smallest one accepted.
    EXPECT_EQ(checkMessage(hex("AB CD 00 05 01 02 FE 01 00")), CheckResult::Ok);
}

TEST(VariableWalker, KnowsTheBlockAndTheCameraTextKinds) {
    // 102 gives the block length 3; 103 says 100 but carries 3 bytes.
    const Bytes list = MessageBuilder(OVRA_MSG_PLAYBACK_LIST_REP)
                           .be16Var(OVRA_VAR_FILE_LIST_LENGTH, 3)
                           .blockVar(OVRA_VAR_FILE_LIST, Bytes{1, 2, 3})
                           .byteVar(OVRA_VAR_FILE_LIST_END, 1)
                           .finish();
    MessageView view;
    ASSERT_EQ(checkHeader(list, view), CheckResult::Ok);
    // The walker needs the message type because the meaning of a variable's size or kind depends
    // on it.
    VariableWalker walker(view.type, view.variables);
    Variable v;
    // The length variable comes first and has to be walked first, since the block after it takes
    // its size from there.
    ASSERT_TRUE(walker.next(v));
    ASSERT_TRUE(walker.next(v));
    EXPECT_EQ(v.id, OVRA_VAR_FILE_LIST);
    EXPECT_EQ(v.value.size(), 3u);
    ASSERT_TRUE(walker.next(v));
    EXPECT_EQ(v.id, OVRA_VAR_FILE_LIST_END);
    EXPECT_FALSE(walker.next(v));
    // A false from next only says that there is no further variable; reachedEnd shows that the
    // walk got to the end mark.
    EXPECT_TRUE(walker.reachedEnd());

    // In an any-settings reply kind 8 is a text up to its terminator.
    const Bytes text{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0};
    // The text has ten characters and a terminator. Taking kind 8 as a size of eight bytes would
    // end inside the text, and the next variable would not be found as id 9.
    const Bytes reply = MessageBuilder(0x59).rawVar(111, 8, text).byteVar(9, 0).finish();
    ASSERT_EQ(checkHeader(reply, view), CheckResult::Ok);
    VariableWalker replyWalker(view.type, view.variables);
    ASSERT_TRUE(replyWalker.next(v));
    EXPECT_EQ(v.text(), "abcdefghij");
    ASSERT_TRUE(replyWalker.next(v));
    EXPECT_EQ(v.id, 9);
    // Without a terminator the walk fails instead of running off.
    const Bytes unterminated = MessageBuilder(0x59).rawVar(111, 8, Bytes{'a', 'b'}).finish();
    EXPECT_EQ(checkMessage(unterminated), CheckResult::BadVariables);
    // Here the length 6 fits the ten bytes and no zero follows at all, so the search has to stop
    // at the end of the data.
    const Bytes cut = {0xAB, 0xCD, 0x00, 0x06, 0x01, 0x59, 111, 8, 'a', 'b'};
    EXPECT_EQ(checkMessage(cut), CheckResult::BadVariables);
}

TEST(BlankSecrets, ZeroesPasswordsAndKeysOnly) {
    const Bytes play = MessageBuilder(OVRA_MSG_PLAY_REQ)
                           .byteVar(OVRA_VAR_CHANNEL, 1)
                           .textVar(OVRA_VAR_CAMID, "123456789")
                           .textVar(OVRA_VAR_PASSWORD, "secret")
                           .textVar(OVRA_VAR_ADMIN_PASSWORD, "admin!")
                           .textVar(OVRA_VAR_WIFI_KEY, "wifikey")
                           .finish();
    const Bytes blanked = blankSecrets(play);
    // Blanking keeps the size, so the length field and the variable sizes still hold and the
    // result passes checkMessage below.
    ASSERT_EQ(blanked.size(), play.size());
    const std::string text(blanked.begin(), blanked.end());
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find("admin!"), std::string::npos);
    EXPECT_EQ(text.find("wifikey"), std::string::npos);
    EXPECT_NE(text.find("123456789"), std::string::npos);
    EXPECT_EQ(checkMessage(blanked), CheckResult::Ok);
    // A message that does not parse keeps only its header.
    const Bytes bad = hex("AB CD 00 09 01 03 03 02 70 77 FE 01");
    const Bytes blankedBad = blankSecrets(bad);
    EXPECT_EQ(blankedBad[6], 0);
    EXPECT_EQ(blankedBad[8], 0);
}

}  // namespace
