// Golden bytes of the JPEG-pull command protocol: the 120-byte message and the
// 28-byte frame header, in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/connections/AvsCommandMessage.h"
#include "viewer/connections/AvsFrameHeader.h"

namespace ws {
namespace {

std::vector<uint8_t> Zeros(std::size_t n) {
    return std::vector<uint8_t>(n, 0);
}

// Takes ints so that values such as 0xF9 can be listed without casts; each is cut to its low byte.
// The checked at() throws when an offset runs past the buffer, so a wrong offset fails the test
// instead of writing outside it.
void Put(std::vector<uint8_t>& bytes, std::size_t at, std::initializer_list<int> values) {
    for (int v : values) {
        bytes.at(at++) = static_cast<uint8_t>(v);
    }
}

// Writes no terminator: the zero after a text is the one already in the buffer.
void PutText(std::vector<uint8_t>& bytes, std::size_t at, const std::string& text) {
    for (char c : text) {
        bytes.at(at++) = static_cast<uint8_t>(c);
    }
}

// User and password sit back to back with one zero between them: "admin" fills bytes 4 to 8, byte
// 9 is the zero, and "secret" starts at 10. The password's offset therefore moves with the length
// of the user.
TEST(AvsCommandMessage, LoginRequestGoldenBytes) {
    AvsCommandMessage login;
    login.type = AvsCommandMessage::kLogin;
    login.loginArea = AvsCommandMessage::MakeLoginArea("admin", "secret");

    std::vector<uint8_t> expected = Zeros(120);
    Put(expected, 0, {0, 0, 0, 1});
    PutText(expected, 4, "admin");
    PutText(expected, 10, "secret");
    EXPECT_EQ(login.Encode(), expected);
}

// The area has 36 bytes, shared by user, zero and password. A user of 10 leaves 36 - 10 - 1 = 25
// bytes, so 30 letters are cut to 25. A user of 40 is cut to 35, and with its zero leaves no room
// for a password.
TEST(AvsCommandMessage, LoginAreaCutsUserAndPassword) {
    struct Case {
        std::string user, password;
        std::string wantUser, wantPassword;
    };
    const std::string longUser(40, 'u');
    const Case cases[] = {
        {"0123456789", std::string(30, 'p'), "0123456789", std::string(25, 'p')},
        {longUser, "pw", std::string(35, 'u'), ""},
        {"", "pw", "", "pw"},
    };
    for (const Case& c : cases) {
        AvsCommandMessage login;
        login.type = AvsCommandMessage::kLogin;
        login.loginArea = AvsCommandMessage::MakeLoginArea(c.user, c.password);
        // The width follows directly after the login area, so a nonzero value here would reveal a
        // password written too far. Its high byte goes first, at offset 40.
        login.video.width = 0xABCD;
        const std::vector<uint8_t> bytes = login.Encode();
        ASSERT_EQ(bytes.size(), 120u);
        EXPECT_EQ(bytes[40], 0xAB) << "width must stay untouched by the login area";
        std::string user, password;
        AvsCommandMessage::SplitLoginArea(login.loginArea, user, password);
        EXPECT_EQ(user, c.wantUser);
        EXPECT_EQ(password, c.wantPassword);
    }
    // 10-byte user, 30-byte password: the password fills offsets 15 to 39.
    const auto area = AvsCommandMessage::MakeLoginArea("0123456789", std::string(30, 'p'));
    // Indices in the area are message offsets less 4: index 11 is offset 15 and index 35 is offset
    // 39. The password runs to the last byte with no zero after it, so a reader must stop at the
    // area's end.
    EXPECT_EQ(area[10], 0);
    EXPECT_EQ(area[11], 'p');
    EXPECT_EQ(area[35], 'p');
}

// The type is four bytes with the high byte first, which puts 14 in byte 3.
TEST(AvsCommandMessage, FrameRequestIsTypeFourteenAndZeros) {
    AvsCommandMessage request;
    request.type = AvsCommandMessage::kFrameRequest;
    std::vector<uint8_t> expected = Zeros(120);
    expected[3] = 14;
    EXPECT_EQ(request.Encode(), expected);
}

// Numbers are read high byte first: 0x02, 0x80 gives 640. The block after width and height starts
// at 44, so rest[27] is byte 71, its last. The model kind is signed: 0xF9 is 249 - 256 = -7.
TEST(AvsCommandMessage, LoginReplyDecodes) {
    std::vector<uint8_t> reply = Zeros(120);
    Put(reply, 0, {0, 0, 0, 2});
    Put(reply, 40, {0x02, 0x80, 0x01, 0xE0});  // 640 x 480
    Put(reply, 44, {0x11, 0x22});
    Put(reply, 71, {0x33});
    Put(reply, 88, {0xF9, 3});  // model kind -7, vendor 3
    reply[100] = 0x55;          // ignored in replies

    const auto message = AvsCommandMessage::Decode(reply);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, 2u);
    EXPECT_EQ(message->video.width, 640);
    EXPECT_EQ(message->video.height, 480);
    EXPECT_EQ(message->video.rest[0], 0x11);
    EXPECT_EQ(message->video.rest[1], 0x22);
    EXPECT_EQ(message->video.rest[27], 0x33);
    EXPECT_EQ(message->modelKind, -7);
    EXPECT_EQ(message->vendorCode, 3);

    // The block goes back out exactly as it came in.
    const std::vector<uint8_t> again = message->Encode();
    // Just bytes 40 to 71 are compared, as byte 100 was set to a value that decoding doesn't keep.
    EXPECT_TRUE(std::equal(again.begin() + 40, again.begin() + 72, reply.begin() + 40));
}

// The length must be exactly 120: one byte less, one more and an empty buffer are each refused.
TEST(AvsCommandMessage, DecodeRejectsWrongLengths) {
    EXPECT_FALSE(AvsCommandMessage::Decode(Zeros(119)));
    EXPECT_FALSE(AvsCommandMessage::Decode(Zeros(121)));
    EXPECT_FALSE(AvsCommandMessage::Decode({}));
}

// The length is high byte first, so 00 02 00 00 is 2 x 65536 = 131072. The user count is a signed
// byte, which makes 0xFF read as -1. Encoding must restore the same 28 bytes, including the zeros
// between the fields.
TEST(AvsFrameHeader, GoldenBytesBothWays) {
    std::vector<uint8_t> bytes = Zeros(28);
    Put(bytes, 4, {0x00, 0x02, 0x00, 0x00});  // 131072
    Put(bytes, 8, {0x01, 0x40, 0x00, 0xF0});  // 320 x 240
    Put(bytes, 12, {25, 0xFF, 1});            // rate 25, users -1, motion

    const auto header = AvsFrameHeader::Decode(bytes);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->pictureLength, 131072u);
    EXPECT_EQ(header->width, 320);
    EXPECT_EQ(header->height, 240);
    EXPECT_EQ(header->frameRate, 25);
    EXPECT_EQ(header->userCount, -1);
    EXPECT_EQ(header->motion, 1);
    EXPECT_EQ(header->Encode(), bytes);

    EXPECT_FALSE(AvsFrameHeader::Decode(Zeros(27)));
}

}  // namespace
}  // namespace ws
