// The request datagram between the main thread and the UPnP thread.
#include <gtest/gtest.h>

#include <vector>

#include "p2pclient/UpnpPortMapping.h"

namespace {

using namespace ws::ovrac;
using Bytes = std::vector<uint8_t>;

TEST(UpnpRequest, IsLaidOutFieldByFieldAndReadBack) {
    UpnpRequest r;
    r.sequence = 7;
    r.code = UPNP_ADD_MAPPING;
    r.result = 1;
    r.externalPort = 0x1234;
    r.internalPort = 0x2345;
    r.description = "001002003-and-more-than-fits";
    r.protocol = kUpnpUdp;
    const auto bytes = EncodeUpnpRequest(r);
    // The 36 bytes mix byte orders. After the four magic bytes the sequence 7 stands as 0, 7, and
    // code and result take one byte each. Both ports and the protocol take four bytes, low byte
    // first, so 0x1234 becomes 34 12 00 00. The description has a fixed field of 16 bytes.
    const Bytes expected = {0x78, 0x21, 0x43, 0x65, 0,   7,   2,   1,   0x34, 0x12, 0,   0,
                            0x45, 0x23, 0,    0,    '0', '0', '1', '0', '0',  '2',  '0', '0',
                            '3',  '-',  'a',  'n',  'd', '-', 'm', 0,   1,    0,    0,   0};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), expected);
    const auto back = DecodeUpnpRequest(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sequence, 7);
    EXPECT_EQ(back->code, UPNP_ADD_MAPPING);
    EXPECT_EQ(back->result, 1);
    EXPECT_EQ(back->externalPort, 0x1234u);
    EXPECT_EQ(back->internalPort, 0x2345u);
    EXPECT_EQ(back->description, "001002003-and-m");  // 15 characters and the terminator
    EXPECT_EQ(back->protocol, kUpnpUdp);
}

TEST(UpnpRequest, DatagramsWithoutTheMagicOrTooShortAreIgnored) {
    auto bytes = EncodeUpnpRequest({});
    // One byte less than the full 36, with the magic intact, so the length alone decides here.
    EXPECT_FALSE(DecodeUpnpRequest(std::span(bytes).first(35)));
    // The length is right this time, and one flipped bit in the magic is enough for a refusal.
    bytes[0] ^= 1;
    EXPECT_FALSE(DecodeUpnpRequest(bytes));
}

}  // namespace
