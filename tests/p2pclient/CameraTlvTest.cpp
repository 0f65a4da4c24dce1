/*
 * Checks the conversion between a camera's type-length-value lists and the variables of the
 * viewer's messages in both directions, and the two bit rate tables. For the way out, a list is
 * written entry by entry, converted, and read back through the viewer's own message walker. For
 * the way back, a whole request is parsed and the resulting list is compared byte by byte.
 * Malformed and oversized lists are covered too, since lengths and counts come from the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraTlv.h"

namespace {

using namespace ws::ovrac;
using ws::ByteWriter;
using Bytes = std::vector<uint8_t>;

// Appends one entry: 16-bit type, 16-bit value length, value. The length is cast, so a value must
// stay below 65536 bytes. Returning the writer lets calls be chained.
ByteWriter& tlv(ByteWriter& w, uint16_t type, const Bytes& value) {
    return w.be16(type).be16(static_cast<uint16_t>(value.size())).bytes(value);
}

// The variables of a converted block, as the viewer's walk reads them.
std::vector<std::pair<uint8_t, Bytes>> variablesOf(const Bytes& block) {
    // The check and the walker work on a complete message, so the bare block is wrapped in one
    // first; a block that spoils the message shows up as a failed expectation here.
    const Bytes message = ws::ovra::MessageBuilder(0x59).rawVariables(block).finish();
    EXPECT_EQ(ws::ovra::checkMessage(message), ws::ovra::CheckResult::Ok);
    ws::ovra::MessageView view;
    ws::ovra::checkHeader(message, view);
    ws::ovra::VariableWalker walker(view.type, view.variables);
    ws::ovra::Variable v;
    std::vector<std::pair<uint8_t, Bytes>> out;
    while (walker.next(v))
        out.emplace_back(v.id, Bytes(v.value.begin(), v.value.end()));
    return out;
}

// Text values carry their terminating zero: "name1" becomes six bytes.
Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

TEST(CameraTlvTypes, MapBothWays) {
    struct Case {
        uint16_t type;
        uint8_t id;
    };
    // In the last two rows id 0 means that the type has no variable. They are checked one way,
    // because 0 cannot lead back to a type.
    const Case cases[] = {{1, 108}, {3, 109}, {4, 110},  {5, 3},    {6, 111}, {17, 122},
                          {18, 90}, {24, 96}, {25, 123}, {62, 160}, {2, 0},   {63, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(P2pTlvType2OvraTlvType(c.type), c.id) << c.type;
        if (c.id) {
            EXPECT_EQ(OvraTlvType2P2pTlvType(c.id), c.type) << int(c.id);
        }
    }
    // 161 is what the scan entries of type 25 become in the next test, yet it has no type to go
    // back to.
    EXPECT_EQ(OvraTlvType2P2pTlvType(1), 0);
    EXPECT_EQ(OvraTlvType2P2pTlvType(161), 0);
}

TEST(ParseP2pTlvIntoOvraTlv, ConvertsEveryValueKind) {
    ByteWriter w;
    tlv(w, 1, {0, 0, 1, 2});                           // kind 4
    tlv(w, 3, text("cam name"));                       // kind 8
    tlv(w, 4, {});                                     // empty text: one zero byte
    // The six bytes are joined as decimal numbers with dashes: "3-27-2-10-30-1".
    tlv(w, 9, {3, 27, 2, 10, 30, 1});                  // range
    tlv(w, 11, {5, 1, 1, 0, 0, 0});                    // time before 11: left out
    tlv(w, 60, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});  // hardware address
    tlv(w, 2, {1, 2});                                 // no variable
    tlv(w, 7, {1, 2});                                 // a value shorter than 4: left out
    Bytes wifi = {3, 0, 0, 0};                         // three scan entries
    for (int e = 0; e < 3; ++e) {
        // An entry takes 36 bytes: the name from 0, then three numbers at 32, 33 and 34. Entry 2
        // therefore reads "net2-2-6-80".
        Bytes entry(36, 0);
        const std::string name = "net" + std::to_string(e);
        std::copy(name.begin(), name.end(), entry.begin());
        entry[32] = static_cast<uint8_t>(e);
        entry[33] = 6;
        entry[34] = 80;
        wifi.insert(wifi.end(), entry.begin(), entry.end());
    }
    tlv(w, 25, wifi);
    const auto vars = variablesOf(ParseP2pTlvIntoOvraTlv(w.data()));
    // Five entries give one variable apiece and the scan list gives three; types 11, 2 and 7 add
    // nothing.
    ASSERT_EQ(vars.size(), 8u);
    EXPECT_EQ(vars[0], (std::pair<uint8_t, Bytes>{108, {0, 0, 1, 2}}));
    EXPECT_EQ(vars[1], (std::pair<uint8_t, Bytes>{109, text("cam name")}));
    EXPECT_EQ(vars[2], (std::pair<uint8_t, Bytes>{110, {0}}));
    EXPECT_EQ(vars[3], (std::pair<uint8_t, Bytes>{114, text("3-27-2-10-30-1")}));
    EXPECT_EQ(vars[4], (std::pair<uint8_t, Bytes>{158, text("00:1A:2B:3C:4D:5E")}));
    EXPECT_EQ(vars[5], (std::pair<uint8_t, Bytes>{161, text("net0-0-6-80")}));
    EXPECT_EQ(vars[7], (std::pair<uint8_t, Bytes>{161, text("net2-2-6-80")}));
}

TEST(ParseP2pTlvIntoOvraTlv, StaysInsideItsInputAndOutput) {
    ByteWriter w;
    tlv(w, 1, {0, 0, 0, 1});
    w.be16(1).be16(200).bytes(Bytes{1, 2, 3});  // runs past the list
    EXPECT_EQ(variablesOf(ParseP2pTlvIntoOvraTlv(w.data())).size(), 1u);

    // A schedule list claiming more entries than the output may hold is cut at a variable.
    ByteWriter many;
    Bytes schedules = {0xFF, 0xFF, 0, 0};
    // Room for 200 entries of 16 bytes after the four-byte head, fewer than the head's 0xFF bytes
    // claim.
    schedules.resize(4 + 16 * 200, 0xEE);
    tlv(many, 56, schedules);
    const Bytes out = ParseP2pTlvIntoOvraTlv(many.data());
    // The list is 3208 bytes long (4 + 4 + 3200), so the output may reach 3708 at most.
    EXPECT_LE(out.size(), many.size() + 500);
    const auto vars = variablesOf(out);
    ASSERT_FALSE(vars.empty());
    EXPECT_EQ(vars[0].first, 154);
}

TEST(BuildP2pTlvFromOvraTlv, WritesTheSettingsOfARequest) {
    // Variables 1, 2, 3 and 14 address and authorise the request and must not reach the camera's
    // list; 108, 109 and 111 become types 1, 3 and 6.
    const Bytes request = ws::ovra::MessageBuilder(0x5C)
                              .byteVar(1, 0)
                              .textVar(2, "001002003")
                              .textVar(3, "password")
                              .textVar(14, "admin")
                              .be32Var(108, 0x01020304)
                              .textVar(109, "name1")
                              .byteVar(111, 7)
                              .finish();
    ws::ovra::MessageView view;
    ASSERT_EQ(ws::ovra::checkHeader(request, view), ws::ovra::CheckResult::Ok);
    ByteWriter expected;
    tlv(expected, 1, {1, 2, 3, 4});
    tlv(expected, 3, text("name1"));
    tlv(expected, 6, {7});
    EXPECT_EQ(BuildP2pTlvFromOvraTlv(view.variables, view.type), expected.data());

    // A request without settings still yields four bytes, not an empty list.
    const Bytes empty = ws::ovra::MessageBuilder(0x58).byteVar(1, 0).textVar(3, "pw").finish();
    ASSERT_EQ(ws::ovra::checkHeader(empty, view), ws::ovra::CheckResult::Ok);
    EXPECT_EQ(BuildP2pTlvFromOvraTlv(view.variables, view.type), (Bytes{0, 2, 0, 2}));
}

TEST(BitRateTables, IndexBothWays) {
    EXPECT_EQ(BitRateOfIndex(BitRateTable::Settings, 0), 64);
    EXPECT_EQ(BitRateOfIndex(BitRateTable::Settings, 9), 3072);
    EXPECT_EQ(BitRateOfIndex(BitRateTable::Settings, 12), 3072);
    EXPECT_EQ(BitRateOfIndex(BitRateTable::ThirdGeneration, 4), 256);
    EXPECT_EQ(BitRateIndexOf(BitRateTable::Settings, 1536), 7);
    // An unknown rate gives index 1, which a caller cannot tell from a real match.
    EXPECT_EQ(BitRateIndexOf(BitRateTable::Settings, 1000), 1);  // not in the table
    EXPECT_EQ(BitRateIndexOf(BitRateTable::ThirdGeneration, 192), 3);
}

}  // namespace
