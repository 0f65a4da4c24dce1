// The camera requests' bodies and the readers of the camera's answers, byte by byte: the bit
// fields that a simulated camera keeping bytes as they stand would not notice if misplaced.
#include <gtest/gtest.h>

#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/CameraAnswers.h"
#include "p2pclient/CameraRequests.h"
#include "p2pclient/LanSearch.h"
#include "p2pclient/RxMsg.h"
#include "tests/integration/OvracRun.h"

namespace {

using namespace ws::ovrac;
using ws::ovra::MessageBuilder;
using Bytes = std::vector<uint8_t>;

// Messages are built by hand, parsed and turned into camera requests, whose bytes are then
// compared at fixed offsets. The other tests go the opposite way: a camera's raw answer is filled
// in byte by byte and must come out as viewer variables or as a search result line. No socket or
// camera is involved.
rxMsg Parsed(const Bytes& datagram) {
    rxMsg m;
    EXPECT_EQ(ParseRxInternalMsg(m, datagram), 0);
    return m;
}

// Byte at of the whole message, from a body that starts at 13.
uint8_t At(const CameraRequest& r, size_t at) {
    // Offset 63 reads body[50]. An offset below 13 wraps around as unsigned, and at() throws
    // instead of reading a wrong byte.
    return r.body.at(at - 13);
}

TEST(CameraRequests, TheSettingsRequestPacksItsBitFields) {
    MessageBuilder b(ws::ovra::OVRA_MSG_SET_SETTINGS_REQ);
    b.byteVar(1, 0).textVar(14, "admin").textVar(15, "pw");
    b.be16Var(4, 0x0102).be16Var(5, 0x0304).byteVar(6, 9).byteVar(7, 5);
    b.byteVar(22, 2).byteVar(23, 1).byteVar(24, 3).byteVar(25, 0xA);
    b.byteVar(36, 2).byteVar(37, 1).byteVar(43, 1).byteVar(52, 1).byteVar(53, 1);
    b.byteVar(61, 1).byteVar(62, 3).byteVar(63, 1).byteVar(64, 2).byteVar(65, 1);
    b.byteVar(86, 1).byteVar(87, 0x55);
    const Bytes d = b.finish();
    // The parser takes the whole datagram, the request builder also the part after its first six
    // bytes. The span only views d, so d has to stay alive here.
    const CameraRequest r = MakeCameraRequest(Parsed(d), std::span(d).subspan(6));
    ASSERT_EQ(r.length(), kSettingsRequestLength);
    EXPECT_EQ(r.opcode, 13);
    EXPECT_EQ(At(r, 13), 'a');
    EXPECT_EQ(At(r, 33), 'p');
    EXPECT_EQ(At(r, 63), 5);
    // Variable 6 is an index: 9 stands for 3072, 0x0C00, sent low byte first as 0x00, 0x0C.
    EXPECT_EQ(At(r, 64), 0x00) << "3072 in the camera's byte order";
    EXPECT_EQ(At(r, 65), 0x0C);
    EXPECT_EQ(At(r, 66), 0x02);
    EXPECT_EQ(At(r, 67), 0x01);
    EXPECT_EQ(At(r, 68), 0x04);
    // Variable 24 (3) fills bits 2 and 3 and variable 25 (0xA) the high nibble, 0xAF in all.
    EXPECT_EQ(At(r, 72), 0x01 | 0x02 | (3 << 2) | (0xA << 4));
    EXPECT_EQ(At(r, 73), 0x10 | 2 | 0x04 | 0x08 | 0x40 | 0x80);
    // Bit 2 tells that the low two bits hold variable 62; the answer reader relies on the same
    // bit.
    EXPECT_EQ(At(r, 100), 3 | 0x04);
    EXPECT_EQ(At(r, 101), 1 | (2 << 1) | 0x08);
    EXPECT_EQ(At(r, 102), 0x80 | 0x55);
    EXPECT_EQ(At(r, 103), 2);
}

TEST(CameraRequests, AGetCarriesOnlyTheCredentialsAndItsMark) {
    for (uint8_t type : {ws::ovra::OVRA_MSG_GET_SETTINGS_REQ, ws::ovra::OVRA_MSG_GET_NIGHT_MODE_REQ,
                         ws::ovra::OVRA_MSG_GET_3GPP_REQ}) {
        // Variables 7 and 54 are decoys: a settings request would write variable 7 to byte 63, but
        // a get must leave it zero.
        const Bytes d = MessageBuilder(type)
                            .byteVar(1, 0)
                            .textVar(14, "admin")
                            .byteVar(7, 9)
                            .byteVar(54, 9)
                            .finish();
        const CameraRequest r = MakeCameraRequest(Parsed(d), std::span(d).subspan(6));
        ASSERT_FALSE(r.body.empty());
        EXPECT_TRUE(r.read);
        // The credentials end before byte 53; the last two bytes are not compared.
        for (size_t at = 53; at < r.length() - 2; ++at) {
            const uint8_t expected =
                type == ws::ovra::OVRA_MSG_GET_SETTINGS_REQ && at == 72 ? 0x50 : 0;
            EXPECT_EQ(At(r, at), expected) << "type 0x" << std::hex << int(type) << " byte " << at;
        }
    }
}

TEST(CameraAnswers, TheSettingsAnswerBecomesTheViewersVariables) {
    Bytes a(112);
    a[63] = 7;
    a[64] = 0x00, a[65] = 0x02;  // 512: index 3
    a[66] = 0x80, a[67] = 0x02;
    a[72] = 0x0F;  // below 16: variable 25 is 5
    a[73] = 0x10 | 0x40;
    a[103] = 0x85;  // bit 7: variable 36 is the whole byte
    a[104] = 0x99, a[105] = 4, a[106] = 3, a[107] = 255;
    const auto vars =
        ws::test::VariablesOf(BuildGetSettingsReply(ws::ovra::OVRA_MSG_GET_SETTINGS_REP, 16, a));
    EXPECT_EQ(vars.at(6), (Bytes{0, 3}));
    // Unlike variable 6, variable 4 passes on bytes 66 and 67 in the order they came.
    EXPECT_EQ(vars.at(4), (Bytes{0x80, 0x02}));
    EXPECT_EQ(vars.at(22), Bytes{2}) << "bit 4 of byte 73";
    EXPECT_EQ(vars.at(25), Bytes{5});
    EXPECT_EQ(vars.at(36), Bytes{0x85});
    EXPECT_EQ(vars.at(52), Bytes{1});
    EXPECT_EQ(vars.at(53), Bytes{0}) << "given, since bit 6 is set";
    EXPECT_FALSE(vars.count(39)) << "no model name";
    EXPECT_FALSE(vars.count(62)) << "bit 2 of byte 100 is clear";
    EXPECT_FALSE(vars.count(99)) << "byte 106 is neither 0 nor 1";
    EXPECT_EQ(vars.at(100), Bytes{2});
    a[64] = 0x34, a[65] = 0x12;  // not in the table: index 1
    EXPECT_EQ(
        ws::test::VariablesOf(BuildGetSettingsReply(ws::ovra::OVRA_MSG_GET_SETTINGS_REP, 16, a))
            .at(6),
        (Bytes{0, 1}));
    // 107 bytes end at index 106, so byte 107, set above, is missing.
    EXPECT_TRUE(BuildGetSettingsReply(ws::ovra::OVRA_MSG_GET_SETTINGS_REP, 16, Bytes(107)).empty())
        << "an answer shorter than its fields gives no reply";
}

TEST(LanSearch, AnswersThatAreShortOrLieAreNotRead) {
    Bytes a(72);
    // Byte 1 is the answer's own length and has to agree with the 72 bytes received.
    a[1] = 72;
    a[3] = 2;
    a[6] = 7;
    a[7] = 0x88;
    a[28] = 0, a[29] = 1, a[30] = 2;
    a[49] = 0x66;  // equal nibbles above 50: used instead of byte 48
    const auto camera = ReadLanCameraAnswer(a);
    ASSERT_TRUE(camera);
    // No byte set above holds a name or 80, so the name and the port are the reader's defaults.
    EXPECT_EQ(camera->modelName, "UnknownModel");
    EXPECT_EQ(camera->webPort, 80);
    EXPECT_EQ(camera->mode, 2);
    EXPECT_EQ(camera->functionVersion, 0x66);
    // The address is given high byte first, and 0x66 is printed in decimal as 102.
    EXPECT_EQ(SearchResultText(*camera, 0x0A000002),
              "001002003-10.0.0.2-UnknownModel-80-2-7-102-0");
    Bytes lying = a;
    lying[1] = 60;
    EXPECT_FALSE(ReadLanCameraAnswer(lying));
    // The reverse case: byte 1 still says 72, but only 52 bytes are there.
    EXPECT_FALSE(ReadLanCameraAnswer(Bytes(a.begin(), a.begin() + 52)));
    Bytes other = a;
    other[3] = 3;
    EXPECT_FALSE(ReadLanCameraAnswer(other));
}

}  // namespace
