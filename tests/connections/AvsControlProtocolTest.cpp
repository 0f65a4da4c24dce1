// Golden bytes of the A/V control protocol (415 and 418-byte messages) and of the
// A/V data connection's packet header, in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "viewer/connections/AvsControlMessage.h"
#include "viewer/connections/AvsDataPacketHeader.h"

namespace ws {
namespace {

using Variant = AvsControlMessage::Variant;

// With uint8_t in the list, a constant above 255 doesn't compile, and at() throws on an offset
// outside the message.
void PutBytes(std::vector<uint8_t>& bytes, std::size_t at, std::initializer_list<uint8_t> values) {
    for (uint8_t value : values) {
        bytes.at(at++) = value;
    }
}

void PutText(std::vector<uint8_t>& bytes, std::size_t at, const std::string& text) {
    for (char c : text) {
        bytes.at(at++) = static_cast<uint8_t>(c);
    }
}

// The four numbers differ, so an address written in the wrong byte order can't match by chance.
const std::array<uint8_t, 4> kCamera = {192, 168, 1, 20};

// This request swaps the address within each pair: 192, 168, 1, 20 goes out as 168, 192, 20, 1.
// Both variants share these leading bytes and differ just in total length, as the user and
// password are empty.
TEST(AvsControlMessage, DataPortKeyRequestGoldenBytes) {
    AvsControlMessage request;
    request.type = AvsControlMessage::kDataPortKey;
    request.key = 0x5A;
    request.addressField = AvsControlMessage::DataPortKeyAddress(kCamera);
    request.port = 0;

    for (Variant variant : {Variant::Standard, Variant::Old}) {
        std::vector<uint8_t> expected(AvsControlMessage::SizeOf(variant), 0);
        PutBytes(expected, 0, {4, 0x5A, 168, 192, 20, 1});
        EXPECT_EQ(request.Encode(variant), expected);
    }
}

// Login uses another address order than the data port request: the two halves change places,
// giving 1, 20, 192, 168. The port goes high byte first, so 4321 becomes 0x10, 0xE1 (16 x 256 +
// 225).
TEST(AvsControlMessage, LoginRequestGoldenBytes) {
    AvsControlMessage login;
    login.type = AvsControlMessage::kLogin;
    login.key = 7;
    login.addressField = AvsControlMessage::LoginAddress(kCamera);
    login.port = 4321;
    login.user = "administrator-long";  // cut to 12 bytes
    login.password = "pw";

    struct Case {
        Variant variant;
        std::size_t size, userAt, passwordAt;
    };
    // The old variant is three bytes longer, and both names move by the same three: 347 to 350 and
    // 379 to 382.
    for (const Case& c :
         {Case{Variant::Standard, 415, 347, 379}, Case{Variant::Old, 418, 350, 382}}) {
        std::vector<uint8_t> expected(c.size, 0);
        PutBytes(expected, 0, {1, 7, 1, 20, 192, 168, 0x10, 0xE1});
        PutText(expected, c.userAt, "administrato");
        PutText(expected, c.passwordAt, "pw");
        EXPECT_EQ(login.Encode(c.variant), expected) << c.size;
    }
}

// Marks the first or last item of each block, so a wrong start or stride shows. Word 3 of the
// block at 17 is at 17 + 3 x 2 = 23. Groups are 44 bytes apart, so group 3, word 5 is at 69 + 132
// + 10 = 211.
TEST(AvsControlMessage, ReplyDecodesEveryWord) {
    std::vector<uint8_t> reply(415, 0);
    PutBytes(reply, 0, {AvsControlMessage::AVS_MSG_ADMIN_ACK, 0x99});
    PutBytes(reply, 6, {0x12, 0x34});
    PutBytes(reply, 8, {0x00, 0x08});                 // word at 8
    PutBytes(reply, 23, {0xAB, 0xCD});                // last word at 17
    PutBytes(reply, 25, {0x01, 0x00, 0x00, 0x02});    // uint32 at 25
    PutBytes(reply, 69, {0x01, 0x02});                // group 0, word 0
    PutBytes(reply, 69 + 3 * 44 + 10, {0x0F, 0xF0});  // group 3, word 5
    PutText(reply, 347, "user");
    PutText(reply, 379, "passwordpass");

    const auto message = AvsControlMessage::Decode(reply, Variant::Standard);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, 12);
    EXPECT_EQ(message->key, 0x99);
    EXPECT_EQ(message->port, 0x1234);
    EXPECT_EQ(message->wordsAt8[0], 8);
    EXPECT_EQ(message->wordsAt17[3], 0xABCD);
    EXPECT_EQ(message->valueAt25, 0x01000002u);
    EXPECT_EQ(message->groups[0][0], 0x0102);
    EXPECT_EQ(message->groups[3][5], 0x0FF0);
    EXPECT_EQ(message->user, "user");
    EXPECT_EQ(message->password, "passwordpass");
    // The whole reply must come back, so the bytes left at zero are checked as well.
    EXPECT_EQ(message->Encode(Variant::Standard), reply);

    // The length has to fit the variant asked for: 415 bytes are refused as Old, and 414 as
    // Standard.
    EXPECT_FALSE(AvsControlMessage::Decode(reply, Variant::Old));
    reply.resize(414);
    EXPECT_FALSE(AvsControlMessage::Decode(reply, Variant::Standard));
}

// Reads both names at the shifted offsets and writes them back there. Reading with the standard
// offsets would begin three bytes early, on zeros.
TEST(AvsControlMessage, OldVariantNamesThreeBytesLater) {
    std::vector<uint8_t> reply(418, 0);
    reply[0] = AvsControlMessage::AVS_MSG_ACK;
    PutText(reply, 350, "cam");
    PutText(reply, 382, "word");
    const auto message = AvsControlMessage::Decode(reply, Variant::Old);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->user, "cam");
    EXPECT_EQ(message->password, "word");
    EXPECT_EQ(message->Encode(Variant::Old), reply);
}

// This header is low byte first, unlike the control messages: 0x80, 0x02 is 0x0280 = 640. The
// payload length at 11 reads 0x001E0000 = 30 x 65536 = 1,966,080. The numbers follow one another
// at odd offsets, so they must be put together byte by byte.
TEST(AvsDataPacketHeader, GoldenBytesBothWays) {
    std::vector<uint8_t> bytes(28, 0);
    PutBytes(bytes, 0, {0});
    PutBytes(bytes, 3, {0x80, 0x02});               // width 640
    PutBytes(bytes, 5, {0xE0, 0x01});               // height 480
    PutBytes(bytes, 11, {0x00, 0x00, 0x1E, 0x00});  // 1,966,080
    PutBytes(bytes, 27, {1});

    const auto header = AvsDataPacketHeader::Decode(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->kind, AvsDataPacketHeader::kVideo);
    EXPECT_EQ(header->width, 640);
    EXPECT_EQ(header->height, 480);
    EXPECT_EQ(header->payloadLength, 1966080u);
    EXPECT_EQ(header->motion, 1);
    EXPECT_EQ(header->Encode(), bytes);

    // Fields not set here must encode as zero: an audio packet differs from an empty header just
    // in its kind and length.
    AvsDataPacketHeader audio;
    audio.kind = AvsDataPacketHeader::kAudio;
    audio.payloadLength = 33;
    std::vector<uint8_t> expectedAudio(28, 0);
    expectedAudio[0] = 1;
    expectedAudio[11] = 33;
    EXPECT_EQ(audio.Encode(), expectedAudio);

    // One byte too many is refused, so the caller must pass the header without the payload behind
    // it.
    EXPECT_FALSE(AvsDataPacketHeader::Decode(std::vector<uint8_t>(29, 0)));
}

}  // namespace
}  // namespace ws
