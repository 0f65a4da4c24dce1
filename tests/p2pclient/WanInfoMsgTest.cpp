/*
 * Checks the client's side of the exchange with a P2Pd server: the requests for the WAN address
 * and the STUN list, the parsers of both answers, and the table that takes the list. Requests are
 * compared after unscrambling, while answers are built in the clear and scrambled by the same code
 * the client uses. The parsers therefore meet datagrams with a valid checksum unless a case
 * damages one on purpose.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "p2pclient/NatTraversal.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/WanInfoMsg.h"

namespace {

using namespace ws::ovrac;
using Bytes = std::vector<uint8_t>;

// The unscrambled message without its checksum byte.
Bytes plain(Bytes scrambled) {
    // Unscrambling works in place, hence the parameter by value; it also verifies the checksum
    // before that byte is dropped.
    EXPECT_EQ(DecryptPkt(scrambled), 0);
    scrambled.pop_back();
    return scrambled;
}

// A scrambled answer: key, length, sequence, opcode, version, role, then the body bytes.
Bytes answer(uint8_t sequence, uint8_t opcode, uint8_t role, const Bytes& body, size_t length) {
    // The length goes both into byte 1 and into the real size, so the two agree. The resize must
    // come before the scrambling, because EncryptPkt works on the whole message including its end.
    Bytes m = {0x5c, static_cast<uint8_t>(length), sequence, opcode, 1, role};
    m.insert(m.end(), body.begin(), body.end());
    m.resize(length, 0);
    EncryptPkt(m);
    return m;
}

// Key, length, sequence, opcode, version and role, then zeros to the size.
Bytes header(std::initializer_list<uint8_t> head, size_t size) {
    Bytes m(head);
    m.resize(size, 0);
    return m;
}

TEST(WanInfoMsg, RequestsAreScrambledFixedLayouts) {
    // The length byte counts the checksum, so a request of 28 is compared as 27 bytes and one of
    // 52 as 51.
    EXPECT_EQ(plain(BuildWanInfoRequest(0x37, 9)), header({0x37, 28, 9, 6, 1, 0x88}, 27));
    EXPECT_EQ(plain(BuildStunListRequest(0x91, 200)), header({0x91, 52, 200, 8, 1, 0x88}, 51));
}

const Bytes kWanBody = {192, 0, 2, 7, 0x9c, 0x41};  // 192.0.2.7:40001

struct WanReplyCase {
    const char* name;
    Bytes datagram;
    bool accepted;
};

class WanInfoReply : public ::testing::TestWithParam<WanReplyCase> {};

// The request had sequence 9. Each refused row departs from the good one in a single respect.
TEST_P(WanInfoReply, AcceptsOnlyTheMatchingAnswer) {
    Bytes d = GetParam().datagram;
    const auto wan = ParseWanInfoReply(d, 9);
    ASSERT_EQ(wan.has_value(), GetParam().accepted);
    if (wan) {
        EXPECT_EQ(wan->address, 0xC0000207u);
        EXPECT_EQ(wan->port, 40001);
    }
}

Bytes corrupted(Bytes b) {
    // The bit is flipped after the scrambling, so the checksum no longer fits the content.
    b[8] ^= 0x40;
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WanInfoReply,
    ::testing::Values(
        WanReplyCase{"Good", answer(9, 7, 0x99, kWanBody, 28), true},
        WanReplyCase{"OtherSequence", answer(8, 7, 0x99, kWanBody, 28), false},
        WanReplyCase{"OtherOpcode", answer(9, 9, 0x99, kWanBody, 28), false},
        WanReplyCase{"CameraRole", answer(9, 7, 0x77, kWanBody, 28), false},
        WanReplyCase{"BadChecksum", corrupted(answer(9, 7, 0x99, kWanBody, 28)), false},
        WanReplyCase{"TooShortForTheAddress", answer(9, 7, 0x99, kWanBody, 13), false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The count is independent of the addresses that follow, so a list can promise more than it
// carries.
Bytes listBody(uint8_t count, size_t addresses) {
    Bytes body = {count};
    for (size_t i = 0; i < addresses; ++i) {
        const Bytes a = {10, 231, 50, static_cast<uint8_t>(i + 1)};
        body.insert(body.end(), a.begin(), a.end());
    }
    return body;
}

struct ListCase {
    const char* name;
    Bytes datagram;
    size_t expected;
};

class StunListReply : public ::testing::TestWithParam<ListCase> {};

// The result is the smallest of the count, the addresses that fit and ten. With a count of 9 in 17
// bytes, two addresses end at byte 15 and a third has no room.
TEST_P(StunListReply, TakesAtMostWhatIsThereAndTen) {
    Bytes d = GetParam().datagram;
    const auto list = ParseStunListReply(d);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), GetParam().expected);
    for (size_t i = 0; i < list->size(); ++i)
        EXPECT_EQ((*list)[i], 0x0AE73201u + i);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StunListReply,
    ::testing::Values(ListCase{"Three", answer(1, 9, 0x99, listBody(3, 3), 52), 3},
                      ListCase{"None", answer(1, 9, 0x99, listBody(0, 0), 52), 0},
                      ListCase{"TwelveGivesTen", answer(1, 9, 0x99, listBody(12, 12), 60), 10},
                      ListCase{"CountBeyondTheDatagram", answer(1, 9, 0x99, listBody(9, 2), 17),
                               2}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(StunListReply, OtherOpcodeIsNoList) {
    // Opcode 7 gives no list at all, unlike a count of zero, which gives an empty one.
    Bytes d = answer(1, 7, 0x99, listBody(3, 3), 52);
    EXPECT_FALSE(ParseStunListReply(d));
}

TEST(StunServerTable, AnEmptyListLeavesTheTable) {
    StunServerTable table;
    table.replace({{{0x0AE73201u, 3478}}, {{0x0AE73202u, 3478}}}, true);
    // An empty answer must not cost the client the servers it already knows, so both entries stay.
    table.replace({}, true);
    EXPECT_EQ(table.size(), 2u);
    std::vector<StunServer> many(12, StunServer{{0x0AE73203u, 3478}});
    table.replace(many, true);
    EXPECT_EQ(table.size(), kMaxStunServers);
}

}  // namespace
