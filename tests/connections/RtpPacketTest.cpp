// RTP packets and interleaved heads as a camera's RTSP connection carries them.

#include <gtest/gtest.h>

#include "viewer/connections/RtpPacket.h"

namespace ws {
namespace {

// Checks the parsing of a 12-byte RTP header with its optional CSRC list, extension and padding,
// and of the four-byte head that precedes a packet on an interleaved connection. Each row appends
// bytes to a header and states whether the packet is valid and which payload remains once the
// optional parts are removed. Input whose lengths do not add up must give an empty optional, not a
// shortened payload.
TEST(RtpPacket, ReadsHeadersAndRefusesShortOrInconsistentOnes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
        std::vector<uint8_t> payload;
        bool marker;
        bool motion;
    };
    const std::vector<uint8_t> head{0x80, 0xE0, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 2};
    const auto with = [&](std::vector<uint8_t> start, std::vector<uint8_t> rest) {
        start.insert(start.end(), rest.begin(), rest.end());
        return start;
    };
    // The first byte selects the optional parts: 0x82 announces two CSRC entries, so 8 bytes are
    // skipped and 9 remains. 0x90 announces an extension whose length counts 32-bit words, so 0, 1
    // covers the four bytes 1 to 4 and leaves 5. With 0xA0 the last byte counts the padding
    // including itself: 5, 6, 1, 2 loses two bytes, and exactly 01 02 also means motion.
    const std::vector<Case> cases = {
        {"plain", with(head, {7, 8}), true, {7, 8}, true, false},
        {"no payload", head, true, {}, true, false},
        {"shorter than the fixed header",
         {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         false,
         {},
         false,
         false},
        {"version 1",
         with({0x40, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1}),
         false,
         {},
         false,
         false},
        {"two CSRC",
         with({0x82, 0x08, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 2, 2, 2, 2, 9}),
         true,
         {9},
         false,
         false},
        {"CSRC past the end",
         with({0x83, 0x08, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1}),
         false,
         {},
         false,
         false},
        {"extension",
         with({0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 5}),
         true,
         {5},
         false,
         false},
        {"extension past the end",
         with({0x90, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 1}),
         false,
         {},
         false,
         false},
        {"motion padding 01 02",
         with({0xA0, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 6, 1, 2}),
         true,
         {5, 6},
         true,
         true},
        {"padding without motion",
         with({0xA0, 0xE0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 2}),
         true,
         {5},
         true,
         false},
        {"padding longer than the packet",
         with({0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 9}),
         false,
         {},
         false,
         false},
        {"padding count 0",
         with({0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0}),
         false,
         {},
         false,
         false},
        {"padding bit without bytes",
         {0xA0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         false,
         {},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = ParseRtpPacket(c.bytes);
        ASSERT_EQ(packet.has_value(), c.valid);
        // For refused packets the payload, marker and motion columns are mere fillers and are not
        // compared.
        if (!packet)
            continue;
        EXPECT_EQ(std::vector<uint8_t>(packet->payload.begin(), packet->payload.end()), c.payload);
        EXPECT_EQ(packet->marker, c.marker);
        EXPECT_EQ(packet->MotionMarked(), c.motion);
    }
    // Dereferenced below without a check: the same bytes passed as the "no payload" row, and a
    // failed ASSERT there would have left the test.
    const auto plain = ParseRtpPacket(with(head, {}));
    EXPECT_EQ(plain->sequence, 0x1234);
    // The second byte, 0xE0, is the marker bit 0x80 plus payload type 0x60, which is 96.
    EXPECT_EQ(plain->payloadType, 96);
    EXPECT_EQ(plain->timestamp, 1U);
}

TEST(RtpPacket, InterleavedHeadNeedsItsMarker) {
    const std::vector<uint8_t> good{'$', 2, 0x01, 0x02};
    const auto head = ParseInterleavedHead(good);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->channel, 2);
    // The length is big-endian: 0x01, 0x02 is 258 bytes.
    EXPECT_EQ(head->length, 0x0102);
    // A text reply beginning with "RTSP" can arrive on the same connection, so a first byte other
    // than "$" must not be taken for a packet head.
    EXPECT_FALSE(ParseInterleavedHead(std::vector<uint8_t>{'R', 0, 0, 1}));
    EXPECT_FALSE(ParseInterleavedHead(std::vector<uint8_t>{'$', 0, 0}));
}

}  // namespace
}  // namespace ws
