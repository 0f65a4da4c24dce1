/*
 * Checks the building of a STUN Binding Request and the parsing of the answers to it. Helpers put
 * together a header, attributes or a complete message in network byte order, and the tests hand
 * the bytes to ParseStunMsg. Accepted messages are compared field by field, including fields that
 * must stay empty. A table of broken datagrams then shows that each is dropped with an
 * explanation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteWriter.h"
#include "p2pclient/StunMsg.h"

namespace {

using namespace ws::ovrac;
using Bytes = std::vector<uint8_t>;

// The id is 16 bytes long, as in the classic STUN of RFC 3489, and each byte differs so that a
// shift or a swap would be seen.
const StunTransactionId kId = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                               0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// Takes the length as given, so it can also describe attributes that are not there.
Bytes header(uint16_t type, uint16_t length) {
    ws::ByteWriter w;
    w.be16(type).be16(length).bytes(kId.data(), kId.size());
    return w.take();
}

// A message of the given type whose attributes are the bytes given; the length is theirs.
Bytes message(uint16_t type, const Bytes& attributes) {
    // The length counts the attributes alone, not the 20 bytes of header: a message with only
    // kMapped says 12.
    ws::ByteWriter w;
    w.be16(type).be16(static_cast<uint16_t>(attributes.size())).bytes(kId.data(), kId.size());
    w.bytes(attributes);
    return w.take();
}

// MAPPED-ADDRESS 10.231.1.2:40001, SOURCE-ADDRESS 10.231.0.1:3478,
// CHANGED-ADDRESS 10.231.0.2:3479.
const Bytes kMapped = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x9c, 0x41, 10, 231, 1, 2};
// After the type and the length 8 come a zero byte, family 1 for IPv4, the port and the address.
// 0x0d96 is 3478.
const Bytes kSource = {0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x96, 10, 231, 0, 1};
const Bytes kChanged = {0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x97, 10, 231, 0, 2};

Bytes concat(std::initializer_list<Bytes> parts) {
    ws::ByteWriter w;
    for (const Bytes& p : parts)
        w.bytes(p);
    return w.take();
}

TEST(StunMsg, BindingRequestIsTheBareHeader) {
    EXPECT_EQ(BuildStunBindingRequest(kId), header(0x0001, 0));
}

TEST(StunMsg, TransactionIdsDiffer) {
    // A repeated id would let an answer to one request pass for the answer to another.
    EXPECT_NE(NewStunTransactionId(), NewStunTransactionId());
}

TEST(StunMsg, BindingResponseGivesItsAddressesInHostOrder) {
    const auto msg = ParseStunMsg(message(0x0101, concat({kMapped, kSource, kChanged})));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, STUN_BINDING_RESPONSE);
    EXPECT_EQ(msg->transactionId, kId);
    ASSERT_TRUE(msg->mappedAddress);
    EXPECT_EQ(msg->mappedAddress->address, 0x0AE70102u);
    EXPECT_EQ(msg->mappedAddress->port, 40001);
    ASSERT_TRUE(msg->sourceAddress && msg->changedAddress);
    EXPECT_EQ(msg->sourceAddress->port, 3478);
    EXPECT_EQ(msg->changedAddress->address, 0x0AE70002u);
    // An attribute that the message does not carry leaves its field empty, not zero.
    EXPECT_FALSE(msg->reflectedFrom);
}

TEST(StunMsg, OptionalAttributesAndIntegrityAreSkipped) {
    // An optional attribute (0x8020, 8 bytes) and a 20-byte MESSAGE-INTEGRITY.
    const Bytes optional = {0x80, 0x20, 0x00, 0x08, 0x00, 0x01, 0xbd, 0xa6, 0x26, 0x31, 0xaa, 0xbb};
    Bytes integrity = {0x00, 0x08, 0x00, 0x14};
    // 4 bytes of attribute header and 20 of content make 24; resize() fills only the new bytes and
    // keeps the header.
    integrity.resize(24, 0x5a);
    const auto msg = ParseStunMsg(message(0x0101, concat({kMapped, optional, integrity})));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->mappedAddress->port, 40001);
}

TEST(StunMsg, UnknownMandatoryAttributeEndsTheParse) {
    // A malformed address after the unknown attribute 0x0020 is never read.
    const Bytes bad = {0x00, 0x04, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00};
    const auto msg =
        ParseStunMsg(message(0x0101, concat({kMapped, {0x00, 0x20, 0x00, 0x04, 1, 2, 3, 4}, bad})));
    // What was read before the unknown attribute stays valid. Types below 0x8000 are mandatory to
    // understand, so reading stops there; had it gone on, the address of length 4 and family 2
    // would have failed the message.
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->mappedAddress->port, 40001);
    EXPECT_FALSE(msg->sourceAddress);
}

// A Binding Response as stund 0.97 sends it: MAPPED-, SOURCE-, CHANGED-ADDRESS, its
// XOR-MAPPED-ADDRESS under the older number 0x0020, and SERVER-NAME (its text replaced).
TEST(StunMsg, StundAnswer) {
    // The length 0x44 is 68: four address attributes of 12 bytes and a SERVER-NAME of 4 + 16. The
    // three addresses checked below stand before 0x0020, so they are read even though that type
    // ends the parse.
    const Bytes captured = {
        0x01, 0x01, 0x00, 0x44, 0x01, 0x62, 0x8e, 0xc5, 0x25, 0x8a, 0x7e, 0xc3, 0xfd, 0xdf, 0xc0,
        0x18, 0x22, 0x8a, 0xbd, 0x40, 0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0xb1, 0xd9, 0x0a, 0xe7,
        0x2a, 0x01, 0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x96, 0x0a, 0xe7, 0x2a, 0x0b, 0x00,
        0x05, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x97, 0x0a, 0xe7, 0x2a, 0x0c, 0x00, 0x20, 0x00, 0x08,
        0x00, 0x01, 0xb0, 0xbb, 0x0b, 0x85, 0xa4, 0xc4, 0x80, 0x22, 0x00, 0x10, 0x74, 0x65, 0x73,
        0x74, 0x20, 0x73, 0x65, 0x72, 0x76, 0x65, 0x72, 0x20, 0x30, 0x2e, 0x39, 0x00};
    const auto msg = ParseStunMsg(captured);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, STUN_BINDING_RESPONSE);
    ASSERT_TRUE(msg->mappedAddress);
    EXPECT_EQ(msg->mappedAddress->address, 0x0AE72A01u);  // 10.231.42.1
    EXPECT_EQ(msg->mappedAddress->port, 0xb1d9);
    EXPECT_EQ(msg->sourceAddress->address, 0x0AE72A0Bu);
    EXPECT_EQ(msg->sourceAddress->port, 3478);
    EXPECT_EQ(msg->changedAddress->address, 0x0AE72A0Cu);
    EXPECT_EQ(msg->changedAddress->port, 3479);
}

TEST(StunMsg, ErrorResponseGivesCodeAndReason) {
    // The code is split into a hundreds byte and a remainder: 4 * 100 + 0 = 400. The length 12
    // covers these 4 bytes and 8 of text, whose closing zero must not become part of the reason.
    const Bytes error = {0x00, 0x09, 0x00, 0x0c, 0x00, 0x00, 0x04, 0x00,
                         'B',  'a',  'd',  ' ',  'R',  'e',  'q',  0};
    // Four bytes hold two attribute types of 16 bits each, 3 and 7.
    const Bytes unknown = {0x00, 0x0a, 0x00, 0x04, 0x00, 0x03, 0x00, 0x07};
    const auto msg = ParseStunMsg(message(0x0111, concat({error, unknown})));
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->errorCode, 400);
    EXPECT_EQ(msg->errorReason, "Bad Req");
    EXPECT_EQ(msg->unknownAttributes, (std::vector<uint16_t>{3, 7}));
}

// The name becomes part of the test's name, where GoogleTest allows no spaces or dashes.
struct MalformedCase {
    const char* name;
    Bytes datagram;
};

class StunMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(StunMalformed, IsDropped) {
    std::string why;
    EXPECT_FALSE(ParseStunMsg(GetParam().datagram, &why));
    // A dropped datagram must also say why, or a log could not tell the cases apart.
    EXPECT_FALSE(why.empty());
}

// The count must not be larger than the size, or the subtraction would wrap round.
Bytes withoutLast(Bytes b, size_t count) {
    b.resize(b.size() - count);
    return b;
}

// Changes only the two length bytes, high byte first, so the attributes no longer agree with them.
// It needs at least four bytes.
Bytes withLengthField(Bytes b, uint16_t length) {
    b[2] = static_cast<uint8_t>(length >> 8);
    b[3] = static_cast<uint8_t>(length);
    return b;
}

// The length rows start from a message whose attributes take 12 bytes, and claim 16 or 8. In
// "AttributeRunsPastEnd" the outer length is right, but the attribute claims 12 bytes where 4
// follow. "AddressNot8Bytes" is consistent in all its lengths and fails only because an address
// must have 8. The last row lists 44 bytes, or 22 types, which is more than the parser takes.
INSTANTIATE_TEST_SUITE_P(
    Table, StunMalformed,
    ::testing::Values(
        MalformedCase{"Empty", {}}, MalformedCase{"ShortHeader", withoutLast(header(0x0101, 0), 4)},
        MalformedCase{"OtherType", message(0x0103, kMapped)},
        MalformedCase{"LengthFieldTooLong", withLengthField(message(0x0101, kMapped), 16)},
        MalformedCase{"LengthFieldTooShort", withLengthField(message(0x0101, kMapped), 8)},
        MalformedCase{"NotMultipleOf4", concat({message(0x0101, kMapped), Bytes{0, 0}})},
        MalformedCase{"AttributeRunsPastEnd",
                      message(0x0101, {0x00, 0x01, 0x00, 0x0c, 0x00, 0x01, 0x9c, 0x41})},
        MalformedCase{"AttributeHeaderCut", message(0x0101, concat({kMapped, {0x00, 0x01}}))},
        MalformedCase{"AddressNot8Bytes", message(0x0101, {0x00, 0x01, 0x00, 0x0c, 0x00, 0x01, 0x9c,
                                                           0x41, 10, 231, 1, 2, 0, 0, 0, 0})},
        MalformedCase{"AddressFamily2", message(0x0101, {0x00, 0x01, 0x00, 0x08, 0x00, 0x02, 0x9c,
                                                         0x41, 10, 231, 1, 2})},
        MalformedCase{"ErrorCodeShort",
                      message(0x0111, {0x00, 0x09, 0x00, 0x04, 0x00, 0x00, 0x04, 0x00})},
        MalformedCase{"UnknownAttributesTooLong",
                      message(0x0111, concat({{0x00, 0x0a, 0x00, 0x2c}, Bytes(44, 0)}))}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
