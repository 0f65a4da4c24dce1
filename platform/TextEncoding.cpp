/*
 * Turns the raw bytes of a text file into UTF-8 without reporting errors. decodeTextFile picks the
 * path from the leading bytes: a UTF-16 mark sends the rest to utf8FromUtf16, while other input
 * goes to utf8FromMixedCp1252, which copies valid UTF-8 sequences and translates the remaining
 * bytes one at a time. Both use appendUtf8 to encode code points, and it turns surrogates and
 * out-of-range values into U+FFFD. No state is kept between calls.
 */
#include "platform/TextEncoding.h"

#include <array>
#include <cstdint>

namespace ws::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// CP1252 0x80..0x9F; the five unassigned bytes map to the C1 code point of the same value.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80..0x9F a CP1252 byte equals its code point. Inside, the table decides: 0x80 takes
// entry 0, U+20AC.
char32_t cp1252ToCodePoint(uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return kCp1252High[byte - 0x80];
    }
    return byte;
}

// Length of the valid UTF-8 sequence at the start of text, or 0 when there is none.
size_t validUtf8Length(std::string_view text) {
    // Reads the first byte unchecked, so text must not be empty; utf8FromMixedCp1252 calls this
    // only while bytes remain.
    const auto b0 = static_cast<uint8_t>(text[0]);
    if (b0 < 0x80) {
        return 1;
    }
    size_t length = 0;
    uint8_t minSecond = 0x80;
    uint8_t maxSecond = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall to the final else, as
    // do stray continuation bytes and 0xF5 and up.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) {
            minSecond = 0xA0;  // overlong
        } else if (b0 == 0xED) {
            maxSecond = 0x9F;  // surrogates
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) {
            minSecond = 0x90;
        } else if (b0 == 0xF4) {
            maxSecond = 0x8F;  // above U+10FFFF
        }
    } else {
        return 0;
    }
    // Must come before text[1] is read. A sequence cut off by the end of the input counts as
    // invalid, so its bytes are read as CP1252.
    if (text.size() < length) {
        return 0;
    }
    const auto b1 = static_cast<uint8_t>(text[1]);
    if (b1 < minSecond || b1 > maxSecond) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 0x80 || b > 0xBF) {
            return 0;
        }
    }
    return length;
}

uint16_t readUnit(std::string_view bytes, size_t offset, bool littleEndian) {
    const auto first = static_cast<uint8_t>(bytes[offset]);
    const auto second = static_cast<uint8_t>(bytes[offset + 1]);
    return littleEndian ? static_cast<uint16_t>(first | (second << 8))
                        : static_cast<uint16_t>((first << 8) | second);
}

std::string utf8FromUtf16(std::string_view bytes, bool littleEndian) {
    std::string out;
    out.reserve(bytes.size());
    size_t offset = 0;
    // An odd last byte has no partner and is dropped.
    while (offset + 1 < bytes.size()) {
        const uint16_t unit = readUnit(bytes, offset, littleEndian);
        offset += 2;
        // D83D DE00 joins as 0x10000 + (0x3D << 10) + 0x200 = U+1F600. Without a matching low unit
        // only the first is consumed: it becomes U+FFFD in appendUtf8, and the next unit is
        // decoded on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && offset + 1 < bytes.size()) {
            const uint16_t low = readUnit(bytes, offset, littleEndian);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                offset += 2;
                appendUtf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        appendUtf8(out, unit);
    }
    return out;
}

}  // namespace

// U+20AC takes the three-byte branch: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf8FromMixedCp1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t offset = 0;
    while (offset < bytes.size()) {
        const size_t length = validUtf8Length(bytes.substr(offset));
        if (length > 0) {
            out.append(bytes.substr(offset, length));
            offset += length;
        } else {
            // Only one byte is consumed, so a valid sequence right after a bad byte is still
            // found. A lone E9 becomes U+00E9, written C3 A9.
            appendUtf8(out, cp1252ToCodePoint(static_cast<uint8_t>(bytes[offset])));
            ++offset;
        }
    }
    return out;
}

std::string decodeTextFile(std::string_view bytes) {
    if (bytes.starts_with("\xFF\xFE")) {
        return utf8FromUtf16(bytes.substr(2), true);
    }
    if (bytes.starts_with("\xFE\xFF")) {
        return utf8FromUtf16(bytes.substr(2), false);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    return utf8FromMixedCp1252(bytes);
}

std::string_view utf8Prefix(std::string_view text, size_t maxChars) {
    size_t offset = 0;
    for (size_t count = 0; count < maxChars && offset < text.size(); ++count) {
        // Takes a lead byte and then its continuation bytes, so no character is split: 2
        // characters of 61 C3 A9 62 give 3 bytes. The result is a view into text and must not
        // outlive its storage.
        ++offset;
        while (offset < text.size() && (static_cast<uint8_t>(text[offset]) & 0xC0) == 0x80) {
            ++offset;
        }
    }
    return text.substr(0, offset);
}

}  // namespace ws::platform
