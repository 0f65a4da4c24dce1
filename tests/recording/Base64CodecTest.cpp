/*
 * Checks Base64Codec in both directions: known pairs, tolerant and refused input, and random data
 * sent there and back. Encode and Decode each fill an output of their own, which stays in the
 * codec until a later call replaces it or Clear empties both. Decode also returns whether the
 * input was valid, and after a refusal its output is empty.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "viewer/recording/Base64Codec.h"

namespace ws::recording {
namespace {

struct Base64Case {
    std::string plain;
    std::string encoded;
};

class MailBase64Codec : public testing::TestWithParam<Base64Case> {};

TEST_P(MailBase64Codec, EncodesAndDecodesExactly) {
    // One codec serves both directions, so decoding must not depend on what the encoder left
    // behind.
    Base64Codec codec;
    codec.Encode(GetParam().plain);
    EXPECT_EQ(codec.EncodedOutput(), GetParam().encoded);
    ASSERT_TRUE(codec.Decode(GetParam().encoded));
    EXPECT_EQ(codec.DecodedText(), GetParam().plain);
}

// Lengths that leave one or two bytes over cover both forms of padding. The three zero bytes need
// an explicit length, as a plain literal would end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    Vectors, MailBase64Codec,
    testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                    Base64Case{"foo", "Zm9v"}, Base64Case{"foob", "Zm9vYg=="},
                    Base64Case{"fooba", "Zm9vYmE="}, Base64Case{"foobar", "Zm9vYmFy"},
                    Base64Case{"Username:", "VXNlcm5hbWU6"},
                    Base64Case{"Password:", "UGFzc3dvcmQ6"},
                    Base64Case{"\xff\xfe\xfd\x80\x7f", "//79gH8="},
                    Base64Case{std::string("\0\0\0", 3), "AAAA"},
                    Base64Case{"p\xc3\xa4ss\xe2\x82\xac", "cMOkc3Pigqw="},
                    // 57 bytes give one 76-character line; the codec itself never breaks lines.
                    Base64Case{std::string(57, 'x'), [] {
                                   // 57 bytes are 19 groups of three, and each "xxx" encodes to
                                   // "eHh4": 19 * 4 = 76 characters.
                                   std::string line;
                                   for (int i = 0; i < 19; ++i) {
                                       line += "eHh4";
                                   }
                                   return line;
                               }()}));

struct DecodeCase {
    const char* name;
    std::string input;
    bool valid;
    std::string decoded;
};

class MailBase64Decode : public testing::TestWithParam<DecodeCase> {};

// Missing padding is accepted when the leftover characters hold a whole byte: the "Yg" in "Zm9vYg"
// carries 12 bits, enough for 'b'. A single leftover "Y" has only 6 bits, so the input is refused,
// and the "foo" before it is dropped as well. Input after a pad is ignored, and the high bit of a
// character is masked off: 0xda counts as 'Z'.
TEST_P(MailBase64Decode, HandlesWhitespacePaddingAndInvalidInput) {
    Base64Codec codec;
    EXPECT_EQ(codec.Decode(GetParam().input), GetParam().valid);
    EXPECT_EQ(codec.DecodedText(), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MailBase64Decode,
    testing::Values(DecodeCase{"LineBreaks", "Zm9v\r\nYmFy\r\n", true, "foobar"},
                    DecodeCase{"TabsAndSpaces", " Zm\t9vY\x0b mFy ", true, "foobar"},
                    DecodeCase{"Unpadded", "Zm9vYg", true, "foob"},
                    DecodeCase{"StopsAtPad", "Zm8=Zm9v", true, "fo"},
                    DecodeCase{"HighBitAlphabet", "\xda\xed\xb9\xf6", true, "foo"},
                    DecodeCase{"InvalidCharacter", "Zm9v*mFy", false, ""},
                    DecodeCase{"DanglingCharacter", "Zm9vY", false, ""},
                    DecodeCase{"ControlByte", std::string("Zm\0v", 4), false, ""}),
    [](const testing::TestParamInfo<DecodeCase>& p) { return std::string(p.param.name); });

TEST(MailBase64CodecRoundTrip, EveryLengthAndEveryByteValue) {
    // A fixed seed gives the same data on each run, so a failing length can be repeated.
    std::mt19937 random(7);
    Base64Codec codec;
    for (size_t length = 0; length < 300; ++length) {
        std::vector<uint8_t> data(length);
        for (auto& byte : data) {
            byte = static_cast<uint8_t>(random());
        }
        codec.Encode(data);
        // Each started group of three bytes takes four characters: length 0 gives 0, lengths 1 to
        // 3 give 4, and length 4 gives 8.
        EXPECT_EQ(codec.EncodedOutput().size(), (length + 2) / 3 * 4);
        ASSERT_TRUE(codec.Decode(codec.EncodedOutput()));
        EXPECT_EQ(codec.DecodedOutput(), data) << "length " << length;
    }
}

TEST(MailBase64CodecRoundTrip, ClearEmptiesBothOutputs) {
    Base64Codec codec;
    codec.Encode(std::string_view("secret"));
    // Fills the second output too, so that Clear has something to empty on both sides.
    ASSERT_TRUE(codec.Decode("c2VjcmV0"));
    codec.Clear();
    EXPECT_TRUE(codec.EncodedOutput().empty());
    EXPECT_TRUE(codec.DecodedOutput().empty());
}

}  // namespace
}  // namespace ws::recording
