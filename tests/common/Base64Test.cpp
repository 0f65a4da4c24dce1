/*
 * Checks the Base64 functions against published vectors, against each other on random data, and on
 * irregular text. Refused text comes back as an empty optional, so the tests look at has_value
 * before they use the bytes.
 */
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Case {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
constexpr Case kRfcCases[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, RfcVectorsBothWays) {
    for (const auto& c : kRfcCases) {
        EXPECT_EQ(ws::base64Encode(std::string_view(c.plain)), c.encoded);
        auto decoded = ws::base64Decode(c.encoded);
        ASSERT_TRUE(decoded.has_value()) << c.encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::mt19937 rng(4648);
    // Lengths 0 to 299 pass through each remainder modulo 3, and so through each padding form,
    // many times. The fixed seed repeats the same bytes on every run.
    for (size_t length = 0; length < 300; ++length) {
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        auto back = ws::base64Decode(ws::base64Encode(data));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, data);
    }
}

TEST(Base64, DecodeSkipsLineBreaksAndAcceptsMissingPadding) {
    EXPECT_EQ(ws::base64Decode("Zm9v\r\nYmFy").value(), std::vector<uint8_t>({'f', 'o', 'o', 'b', 'a', 'r'}));
    EXPECT_EQ(ws::base64Decode("Zm8").value(), std::vector<uint8_t>({'f', 'o'}));
}

TEST(Base64, DecodeRefusesMalformedInput) {
    // A character outside the alphabet, a lone character (six bits cannot fill a byte), data after
    // padding, and too much padding.
    for (const char* bad : {"Zm9v!", "Z", "Zg=a", "Zg===", "Z===", "Zm9=v"}) {
        EXPECT_FALSE(ws::base64Decode(bad).has_value()) << bad;
    }
}

}  // namespace
