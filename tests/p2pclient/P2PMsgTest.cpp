/*
 * Checks the P2P message code: the scrambler, the 13-byte header, per-opcode lengths, the login
 * digest and the blanked copy of a message. Scrambling and unscrambling work in place on a whole
 * message whose last two bytes are a pad and a checksum, so the tests copy a message before
 * changing it. Fixed vectors pin the exact bytes, and round trips then cover more keys and sizes.
 * Functions that can refuse their input return 0 on success and -1 on refusal.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "p2pclient/P2PMsg.h"

namespace {

using namespace ws::ovrac;
using Bytes = std::vector<uint8_t>;

// Builds a zero-filled message of the given length with a fixed header at the front. The length
// must be at least 13, or the copy runs past the end of the buffer.
Bytes header32(uint8_t key, uint8_t length, uint8_t seq, uint8_t op) {
    Bytes m(length, 0);
    const Bytes h = {key, length, seq, op, 1, 0x88, 0, 1, 2, 0xDE, 0xAD, 0xBE, 0xEF};
    std::copy(h.begin(), h.end(), m.begin());
    return m;
}

// Known vectors, worked out by treating bytes 1 .. n-2 as one big-endian number, shifting it
// right by the key's low three bits (1 for 0), XOR-ing each byte with the key and summing.
// The smallest one by hand: key 0x13 (shift 3), bytes 1-2 = 04 00 -> 00 80 -> ^13 = 13 93,
// checksum 13+13+93 = B9.
struct Vector {
    const char* name;
    // The last two bytes are the pad and checksum slots, and scrambling ignores what they held:
    // the 0xC5 pad in the first vector counts as 0.
    Bytes plain;
    Bytes scrambled;
};

std::vector<Vector> vectors() {
    Bytes keepAlive(44, 0);
    const Bytes kh = {0x08, 0x2C, 0x07, 0x7C, 0x01, 0x88, 0x0C, 0x22, 0x38,
                      0x01, 0x02, 0x03, 0x04, 0xA1, 0xB2, 0xC3, 0xD4};
    std::copy(kh.begin(), kh.end(), keepAlive.begin());
    // Zero bytes scramble to the key itself, so the tail is filled with 0x08. In the header, 07 7C
    // shifted right by 1 gives 03 BE, and XOR with 08 gives 0B B6.
    Bytes keepAliveScrambled(44, 0x08);
    const Bytes ks = {0x08, 0x1E, 0x0B, 0xB6, 0x08, 0xCC, 0x0E, 0x19, 0x14,
                      0x08, 0x89, 0x09, 0x8A, 0x58, 0xD1, 0x69, 0xE2};
    std::copy(ks.begin(), ks.end(), keepAliveScrambled.begin());
    // The first 43 bytes sum to 0x65E, and the checksum keeps the low byte.
    keepAliveScrambled[43] = 0x5E;

    Bytes useScrambled(32, 0x5A);
    const Bytes us = {0x5A, 0x52, 0x5A, 0x03, 0x1A, 0x38, 0x5A,
                      0x5A, 0x1A, 0xED, 0xF1, 0x35, 0xE1, 0x9A};
    std::copy(us.begin(), us.end(), useScrambled.begin());
    useScrambled[31] = 0xB1;
    return {
        {"minimal, shift 3", {0x13, 0x04, 0xC5, 0x00}, {0x13, 0x13, 0x93, 0xB9}},
        {"key 0xFF, shift 7",
         {0xFF, 0x06, 0x80, 0x01, 0x00, 0x00},
         {0xFF, 0xFF, 0xF2, 0xFF, 0xFD, 0xEC}},
        {"USE_OP, shift 2", header32(0x5A, 32, 1, 101), useScrambled},
        {"keep-alive, key bits 0 so shift 1", keepAlive, keepAliveScrambled},
    };
}

TEST(P2PMsgScrambler, MatchesTheKnownVectorsBothWays) {
    for (const auto& v : vectors()) {
        Bytes m = v.plain;
        ASSERT_EQ(EncryptPkt(m), 0) << v.name;
        EXPECT_EQ(m, v.scrambled) << v.name;
        EXPECT_EQ(VerifyChecksum(m), 0) << v.name;
        ASSERT_EQ(DecryptPkt(m), 0) << v.name;
        Bytes expected = v.plain;
        expected[expected.size() - 2] = 0;  // the pad byte comes back cleared
        // The final byte is left out because the test makes no claim about the checksum slot after
        // unscrambling.
        EXPECT_EQ(Bytes(m.begin(), m.end() - 1), Bytes(expected.begin(), expected.end() - 1))
            << v.name;
    }
}

TEST(P2PMsgScrambler, RoundTripsEveryShiftAndLength) {
    // Steps of 7 run the low three bits through all eight values, so each shift is used, including
    // key 0, which shifts by 1.
    for (unsigned key = 0; key < 256; key += 7) {
        // Length 4 is the smallest accepted and leaves one data byte between the key and the pad.
        for (size_t n : {4u, 5u, 15u, 28u, 32u, 44u, 52u, 72u, 255u, 1028u, 1504u}) {
            Bytes plain(n);
            std::iota(plain.begin(), plain.end(), static_cast<uint8_t>(key * 3));
            plain[0] = static_cast<uint8_t>(key);
            // The pad must start at zero to compare equal, since unscrambling clears it.
            plain[n - 2] = 0;
            Bytes m = plain;
            ASSERT_EQ(EncryptPkt(m), 0);
            ASSERT_EQ(DecryptPkt(m), 0) << "key " << key << " n " << n;
            ASSERT_EQ(Bytes(m.begin(), m.end() - 1), Bytes(plain.begin(), plain.end() - 1))
                << "key " << key << " n " << n;
        }
    }
}

TEST(P2PMsgScrambler, RefusesShortMessagesAndBadChecksums) {
    Bytes three = {1, 2, 3};
    EXPECT_EQ(EncryptPkt(three), -1);
    EXPECT_EQ(DecryptPkt(three), -1);
    EXPECT_EQ(three, (Bytes{1, 2, 3}));

    Bytes m = header32(0x5A, 32, 1, 101);
    ASSERT_EQ(EncryptPkt(m), 0);
    // These positions are the key, a body byte, the pad and the checksum.
    for (size_t at : {size_t{0}, size_t{5}, size_t{30}, size_t{31}}) {
        Bytes bad = m;
        // Flipping one bit moves that byte by 64 either way, which can never cancel out in a sum
        // modulo 256.
        bad[at] ^= 0x40;
        EXPECT_EQ(VerifyChecksum(bad), -1) << at;
        // DecryptPkt writes in place, so it has to verify the checksum before it changes anything.
        const Bytes before = bad;
        EXPECT_EQ(DecryptPkt(bad), -1) << at;
        EXPECT_EQ(bad, before) << "a refused message is left as it came";
    }
}

TEST(P2PMsgScrambler, ChecksumIsTheByteSumOfTheScrambledForm) {
    EXPECT_EQ(P2PChecksum(Bytes{}), 0);
    // 0xFF + 0x02 is 0x101, and only the low byte is kept.
    EXPECT_EQ(P2PChecksum(Bytes{0xFF, 0x02}), 0x01);
    EXPECT_EQ(P2PChecksum(Bytes{0x13, 0x13, 0x93}), 0xB9);
    EXPECT_EQ(VerifyChecksum(Bytes{0x13, 0x13, 0x93, 0xB9}), 0);
    EXPECT_EQ(VerifyChecksum(Bytes{0x13, 0x13, 0x93, 0xB8}), -1);
}

TEST(P2PMsgHeader, WritesAndReadsEveryFieldInPlace) {
    P2PMsgHeader h;
    h.key = 0x5A;
    h.length = 44;
    h.sequence = 0xFE;
    h.opcode = 124;
    h.version = 1;
    h.role = 0x88;
    h.cameraId = {0, 1, 2};
    h.osrId = {0xDE, 0xAD, 0xBE, 0xEF};
    const Bytes bytes = WriteP2PMsgHeader(h);
    EXPECT_EQ(bytes, (Bytes{0x5A, 44, 0xFE, 124, 1, 0x88, 0, 1, 2, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(ReadP2PMsgHeader(bytes), h);
    // Twelve bytes are one short of a full header, so the read gives an empty result.
    EXPECT_FALSE(ReadP2PMsgHeader(Bytes(bytes.begin(), bytes.end() - 1)));
}

TEST(P2PMsgHeader, LengthsFollowTheOpcode) {
    EXPECT_EQ(P2PMsgLengthFor(101), 32u);
    // Opcodes 119 and 120 sit on either side of the step from 32 to 44 bytes.
    EXPECT_EQ(P2PMsgLengthFor(119), 32u);
    EXPECT_EQ(P2PMsgLengthFor(120), 44u);
    EXPECT_EQ(P2PMsgLengthFor(255), 44u);
    // Each handler's last field fits before the pad and checksum of its minimum.
    EXPECT_EQ(P2PMsgMinLength(105), 13u + 16u + 2u);
    EXPECT_EQ(P2PMsgMinLength(102), 32u);
    // 15 is the bare frame: 13 header bytes plus the pad and checksum.
    EXPECT_EQ(P2PMsgMinLength(125), 15u);
}

// MD5 values computed independently (Python's hashlib) over password[:16] + challenge.
TEST(P2PMsgDigest, IsTheMd5OfThePasswordAndTheChallenge) {
    Bytes challenge(16);
    std::iota(challenge.begin(), challenge.end(), uint8_t{0xA0});
    struct Case {
        std::string password;
        Bytes digest;
    };
    const Case cases[] = {
        {"",
         {0x7A, 0x9F, 0x77, 0x27, 0xB9, 0xC8, 0x6C, 0x1D, 0x99, 0xF7, 0x7F, 0xBB, 0x06, 0xFC, 0x16,
          0xBD}},
        {"admin",
         {0x0D, 0x30, 0xBB, 0x6E, 0x21, 0x13, 0xEA, 0xC0, 0xA7, 0x96, 0xC6, 0xFC, 0x42, 0x8E, 0x08,
          0x6B}},
        {"0123456789ABCDEFGHIJ",  // only the first 16 characters count
         {0x1C, 0xBF, 0x48, 0x95, 0x86, 0x58, 0x5D, 0x02, 0x42, 0xDD, 0x2D, 0x3C, 0x12, 0x71, 0x46,
          0x3B}},
        {"0123456789ABCDEF",
         {0x1C, 0xBF, 0x48, 0x95, 0x86, 0x58, 0x5D, 0x02, 0x42, 0xDD, 0x2D, 0x3C, 0x12, 0x71, 0x46,
          0x3B}},
    };
    for (const auto& c : cases) {
        Bytes out(16);
        ASSERT_EQ(AuthDigest(challenge, c.password, out), 0);
        EXPECT_EQ(out, c.digest) << c.password;
    }
    Bytes out(16);
    // A 15-byte challenge is refused, and so is a 15-byte output, which could not hold the 16-byte
    // MD5.
    EXPECT_EQ(AuthDigest(Bytes(15), "pw", out), -1);
    Bytes small(15);
    EXPECT_EQ(AuthDigest(challenge, "pw", small), -1);
}

TEST(P2PMsgLog, BlanksEverythingPastTheHeader) {
    Bytes m(32, 0xEE);
    const Bytes head = BlankedMsgHead(m, 16);
    ASSERT_EQ(head.size(), 16u);
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 13), Bytes(13, 0xEE));
    // The head is cut at 16 bytes but only 13 are header, so the last three must read as zero and
    // not 0xEE.
    EXPECT_EQ(Bytes(head.begin() + 13, head.end()), Bytes(3, 0));
    // A message shorter than the limit keeps its own size and is not padded up to 16.
    EXPECT_EQ(BlankedMsgHead(Bytes(5, 1), 16).size(), 5u);
}

}  // namespace
