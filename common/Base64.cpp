/*
 * Turns bytes into Base64 text and back without keeping state between calls. Encoding takes three
 * bytes at a time as a 24-bit number and writes it as four 6-bit symbols, then pads the rest.
 * Decoding collects symbols in a bit accumulator and releases a byte whenever eight bits are
 * there; symbol and padding counts are checked at the end, so bad input yields no partial result.
 */
#include "common/Base64.h"

namespace ws {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string base64Encode(std::span<const uint8_t> data) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const size_t rest = data.size() - i;
    if (rest > 0) {
        // The missing bytes count as zero bits. The single byte 0x4D gives the indexes 19 and 16,
        // so the text is "TQ==".
        uint32_t v = uint32_t{data[i]} << 16;
        if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64Encode(std::string_view text) {
    return base64Encode(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    int symbols = 0;
    int padding = 0;
    for (char c : text) {
        if (isSpace(c)) continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = valueOf(c);
        // Once a '=' was seen no further symbol may follow, so padding can stand only at the end.
        if (v < 0 || padding > 0) return std::nullopt;
        // Old bits are never cleared: they shift out at the top, and the cast to uint8_t below
        // cuts off those above the current byte.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    // One symbol left over holds 6 bits, too few for a byte. Unused low bits are not checked, so
    // "TR" decodes like "TQ".
    if (symbols % 4 == 1 || padding > 2) return std::nullopt;
    // Padding may be left out, but if present it must complete the group: "TQ==" and "TQ" pass,
    // "TQ=" does not.
    if (padding > 0 && (symbols + padding) % 4 != 0) return std::nullopt;
    return out;
}

}  // namespace ws
