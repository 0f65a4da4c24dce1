/*
 * Pins down how mail parts are encoded: the choice of encoding, line wrapping, quoted-printable,
 * Base64, dot doubling and line ends. Table-driven suites give one function a literal input and
 * compare the result. The plain tests mostly go through EncodeText or EncodeBytes, so that choice,
 * line ends and wrapping are seen working together. The expected lengths turn on a limit of 76
 * characters per line, CRLF not counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Base64.h"
#include "viewer/recording/SmtpPartEncoding.h"

namespace ws::recording {
namespace {

// The span only points into the string, which must outlive it; the callers pass a test parameter
// or a local variable.
std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Splits at CRLF only, so a lone CR or LF stays inside its line. The rest after the last CRLF is
// added even when empty: "a\r\n" gives "a" and "".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

std::string repeat(const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

struct ChoiceCase {
    const char* name;
    std::string data;
    SmtpEncoding expected;
};

class MailEncodingChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(MailEncodingChoice, FollowsTheContent) {
    EXPECT_EQ(ChooseEncoding(bytesOf(GetParam().data)), GetParam().expected);
}

// Literals are split after \x9f because a hex escape takes in every hex digit that follows, here
// the e. Binary passes its length, since the constructor would otherwise stop at the leading zero
// byte and give an empty string. FewHighBytes has 40 ASCII bytes out of 44, about 91 percent, just
// over the limit that the 90 and 89 percent cases fix.
INSTANTIATE_TEST_SUITE_P(
    Contents, MailEncodingChoice,
    testing::Values(
        ChoiceCase{"Empty", "", SmtpEncoding::SevenBit},
        ChoiceCase{"ShortAscii", "Motion at 04:00.\r\n", SmtpEncoding::SevenBit},
        // Only lines that end in CR count as long.
        ChoiceCase{"LongLastLine", std::string(300, 'a'), SmtpEncoding::SevenBit},
        ChoiceCase{"LongLineBeforeCr", std::string(80, 'a') + "\r\nend",
                   SmtpEncoding::QuotedPrintable},
        ChoiceCase{"SeventySixIsNotLong", std::string(76, 'a') + "\r\nend", SmtpEncoding::SevenBit},
        // After the first line the line feed of the previous line is counted too.
        ChoiceCase{"SecondLineOfSeventySix", "x\r\n" + std::string(76, 'a') + "\r\n",
                   SmtpEncoding::QuotedPrintable},
        ChoiceCase{"FewHighBytes",
                   "Gr\xc3\xb6\xc3\x9f"
                   "e der Bewegung: klein, erkannt im Flur",
                   SmtpEncoding::EightBit},
        ChoiceCase{"NinetyPercentPrintable", std::string(90, 'a') + std::string(10, '\x01'),
                   SmtpEncoding::EightBit},
        ChoiceCase{"EightyNinePercentPrintable", std::string(89, 'a') + std::string(11, '\x01'),
                   SmtpEncoding::Base64},
        ChoiceCase{"Binary", std::string("\x00\x01\x02\xff\xfe", 5), SmtpEncoding::Base64}),
    [](const testing::TestParamInfo<ChoiceCase>& p) { return std::string(p.param.name); });

// 60 words of 5 characters make 300. A line takes 15 whole words, 75 characters, because a 16th
// would pass the limit, so four lines come out. Without a CR in the text its length does not count
// in the choice.
TEST(MailPartEncoding, ThreeHundredCharacterLineIsSevenBitWrappedAtTheLastSpace) {
    std::string text = repeat("word ", 60);
    EncodedPart part = EncodeText(text, SmtpEncoding::Choose);
    EXPECT_EQ(part.encoding, SmtpEncoding::SevenBit);
    auto lines = splitLines(part.text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], repeat("word ", 15));  // 75 characters, cut after a space
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 76u);
    }
    std::string joined;
    for (const std::string& line : lines) {
        joined += line;
    }
    EXPECT_EQ(joined, text);
}

struct WrapCase {
    const char* name;
    std::string text;
    std::string wrapped;
};

class MailWrapLines : public testing::TestWithParam<WrapCase> {};

TEST_P(MailWrapLines, CutsAfterTheLastBreakCharacterWithin76) {
    EXPECT_EQ(WrapLines(GetParam().text), GetParam().wrapped);
}

// In AfterComma the comma at index 70 is the last break character, so the first line has 71
// characters. A hyphen at index 75 completes a line of exactly 76, while a space at index 76 would
// be the 77th character and opens the next line instead.
INSTANTIATE_TEST_SUITE_P(
    Lines, MailWrapLines,
    testing::Values(
        WrapCase{"Short", "a b\r\nc", "a b\r\nc"},
        WrapCase{"Exactly76", std::string(76, 'a'), std::string(76, 'a')},
        WrapCase{"NoBreakCharacter", std::string(77, 'a'), std::string(76, 'a') + "\r\na"},
        WrapCase{"AfterComma", std::string(70, 'a') + "," + std::string(10, 'b'),
                 std::string(70, 'a') + ",\r\n" + std::string(10, 'b')},
        WrapCase{"AfterHyphenAtEdge", std::string(75, 'a') + "-bb",
                 std::string(75, 'a') + "-\r\nbb"},
        WrapCase{"BreakPastTheEdgeIsNotUsed", std::string(76, 'a') + " b",
                 std::string(76, 'a') + "\r\n b"},
        WrapCase{"LoneCrBecomesCrLf", "a\rb", "a\r\nb"},
        WrapCase{"EachLineOnItsOwn", std::string(80, 'a') + "\r\n" + std::string(80, 'b'),
                 std::string(76, 'a') + "\r\naaaa\r\n" + std::string(76, 'b') + "\r\nbbbb"}),
    [](const testing::TestParamInfo<WrapCase>& p) { return std::string(p.param.name); });

struct QuotedCase {
    const char* name;
    std::string data;
    std::string encoded;
};

class MailQuotedPrintable : public testing::TestWithParam<QuotedCase> {};

TEST_P(MailQuotedPrintable, EscapesAndSoftBreaks) {
    std::string encoded = EncodeQuotedPrintable(bytesOf(GetParam().data));
    EXPECT_EQ(encoded, GetParam().encoded);
    for (const std::string& line : splitLines(encoded)) {
        EXPECT_LE(line.size(), 76u);
    }
}

// A cut line needs one place for its closing "=". An escape at index 72 ends at 75 characters and
// leaves that place; at index 73 it would fill all 76, so it moves down whole. Spaces and tabs are
// escaped only at the end of a line.
INSTANTIATE_TEST_SUITE_P(
    Texts, MailQuotedPrintable,
    testing::Values(QuotedCase{"Plain", "a=b\tc", "a=3Db\tc"},
                    QuotedCase{"HighBytes",
                               "Gr\xc3\xb6\xc3\x9f"
                               "e",
                               "Gr=C3=B6=C3=9Fe"},
                    QuotedCase{"ControlByte", std::string("a\0b", 3), "a=00b"},
                    QuotedCase{"TrailingSpaceAndTab", "a \r\nb\t", "a=20\r\nb=09"},
                    QuotedCase{"LineEndsKept", "a\r\nb\nc", "a\r\nb\r\nc"},
                    QuotedCase{"SeventySixFits", std::string(76, 'a'), std::string(76, 'a')},
                    QuotedCase{"EightyCharacters", std::string(80, 'a'),
                               std::string(75, 'a') + "=\r\n" + std::string(5, 'a')},
                    // "=XX" is never split: the cut moves before it.
                    QuotedCase{"EscapeAtIndex74", std::string(74, 'a') + "=" + std::string(5, 'b'),
                               std::string(74, 'a') + "=\r\n=3D" + std::string(5, 'b')},
                    QuotedCase{"EscapeAtIndex73", std::string(73, 'a') + "=" + std::string(5, 'b'),
                               std::string(73, 'a') + "=\r\n=3D" + std::string(5, 'b')},
                    QuotedCase{"EscapeAtIndex72", std::string(72, 'a') + "=" + std::string(5, 'b'),
                               std::string(72, 'a') + "=3D=\r\n" + std::string(5, 'b')}),
    [](const testing::TestParamInfo<QuotedCase>& p) { return std::string(p.param.name); });

// Only lines ended by CR count as long, so quoted-printable is reached here only if the LF has
// become CRLF before the choice. The 80 characters then split into 75 plus "=", and 5.
TEST(MailPartEncoding, EightyCharacterLineBecomesQuotedPrintable) {
    EncodedPart part = EncodeText(std::string(80, 'q') + "\nend", SmtpEncoding::Choose);
    EXPECT_EQ(part.encoding, SmtpEncoding::QuotedPrintable);
    EXPECT_EQ(part.text, std::string(75, 'q') + "=\r\nqqqqq\r\nend");
}

TEST(MailPartEncoding, BinaryBecomesBase64InLinesOf76) {
    std::string data;
    // 37 is odd, so any 256 consecutive values of i give each byte value once, far below 90
    // percent printable.
    for (int i = 0; i < 1000; ++i) {
        data.push_back(static_cast<char>(i * 37));
    }
    EncodedPart part = EncodeBytes(bytesOf(data), SmtpEncoding::Choose);
    EXPECT_EQ(part.encoding, SmtpEncoding::Base64);
    auto lines = splitLines(part.text);
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        // 1000 bytes make 1336 Base64 characters: 17 lines of 76 and a last one of 44, which is
        // exempt. A closing CRLF would add an empty last entry and make the 44-character line
        // fail.
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].size(), 76u);
        }
        joined += lines[i];
    }
    auto decoded = ws::base64Decode(joined);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), data);
}

// The accented letter is two bytes in UTF-8 and each byte is replaced separately, hence two
// question marks.
TEST(MailPartEncoding, SevenBitReplacesBytesAbove126) {
    EncodedPart part = EncodeText("caf\xc3\xa9", SmtpEncoding::SevenBit);
    EXPECT_EQ(part.text, "caf??");
}

struct AttachmentCase {
    const char* name;
    std::string data;
    SmtpEncoding expected;
};

class MailAttachmentEncoding : public testing::TestWithParam<AttachmentCase> {};

// An attachment must arrive byte for byte, so content that text encoding would alter goes to
// Base64: bare line feeds would become CRLF and long lines would be broken. LongLine differs from
// ChooseEncoding, which ignores the length of a last line without CR.
TEST_P(MailAttachmentEncoding, KeepsTheFileBytes) {
    EncodedPart part = EncodeAttachment(bytesOf(GetParam().data), SmtpEncoding::Choose);
    EXPECT_EQ(part.encoding, GetParam().expected);
    if (part.encoding != SmtpEncoding::Base64) {
        EXPECT_EQ(part.text, GetParam().data);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MailAttachmentEncoding,
    testing::Values(AttachmentCase{"CrLfText", "one\r\ntwo\r\n", SmtpEncoding::SevenBit},
                    AttachmentCase{"BareLineFeeds", "one\ntwo\n", SmtpEncoding::Base64},
                    AttachmentCase{"LongLine", std::string(100, 'a'), SmtpEncoding::Base64},
                    AttachmentCase{"LongCrLfLine", std::string(100, 'a') + "\r\n",
                                   SmtpEncoding::Base64},
                    AttachmentCase{"Utf8Text",
                                   "Gr\xc3\xb6\xc3\x9f"
                                   "e der Bewegung: klein, im Flur der Kamera erkannt\r\n",
                                   SmtpEncoding::EightBit}),
    [](const testing::TestParamInfo<AttachmentCase>& p) { return std::string(p.param.name); });

struct StuffCase {
    std::string text;
    std::string stuffed;
};

class MailDotStuff : public testing::TestWithParam<StuffCase> {};

// In SMTP a line with a single dot ends the message, and the receiver removes one leading dot from
// other lines. So exactly one dot is added at a line start ("..c" becomes "...c") and none within
// a line.
TEST_P(MailDotStuff, DoublesEveryLeadingDot) {
    EXPECT_EQ(DotStuff(GetParam().text), GetParam().stuffed);
}

INSTANTIATE_TEST_SUITE_P(Texts, MailDotStuff,
                         testing::Values(StuffCase{".first", "..first"},
                                         StuffCase{"a\r\n.\r\nb", "a\r\n..\r\nb"},
                                         StuffCase{"a.b\r\n..c", "a.b\r\n...c"},
                                         StuffCase{"no dots", "no dots"}));

// CRLF is one line end, but LF followed by CR is two, so "d\n\re" gains an empty line between d
// and e.
TEST(MailPartEncoding, NormalizeLineEndsTurnsEveryFormIntoCrLf) {
    EXPECT_EQ(NormalizeLineEnds("a\nb\rc\r\nd\n\re"), "a\r\nb\r\nc\r\nd\r\n\r\ne");
}

}  // namespace
}  // namespace ws::recording
