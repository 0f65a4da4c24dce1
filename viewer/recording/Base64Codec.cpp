/*
 * Encodes and decodes Base64 through two member buffers, each replaced by the next call of its
 * kind. Encoding goes to a shared helper, while decoding looks each byte up in a table that gives
 * its six bits or a marker, and turns four characters into three bytes. Clear() wipes both
 * buffers, so it belongs after the last use of an output that held a secret.
 */
#include "viewer/recording/Base64Codec.h"

#include <openssl/crypto.h>

#include <array>

#include "common/Base64.h"

namespace ws::recording {

namespace {

// Both markers lie above 63, the highest value of a character in the alphabet.
constexpr uint8_t kInvalid = 254;
constexpr uint8_t kPad = 255;

// Built once at compile time, so every codec shares the same table.
constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kInvalid;
    }
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) {
        auto c = static_cast<uint8_t>(alphabet[i]);
        table[c] = static_cast<uint8_t>(i);
        table[c | 0x80] = static_cast<uint8_t>(i);
    }
    table['='] = kPad;
    table['=' | 0x80] = kPad;
    return table;
}

constexpr std::array<uint8_t, 256> kDecodeTable = makeDecodeTable();

}  // namespace

void Base64Codec::Encode(std::span<const uint8_t> data) {
    encoded_ = ws::base64Encode(data);
}

void Base64Codec::Encode(std::string_view text) {
    encoded_ = ws::base64Encode(text);
}

void Base64Codec::Clear() {
    // Has to come before clear(), which only resets the length and can leave the bytes in memory.
    OPENSSL_cleanse(encoded_.data(), encoded_.size());
    OPENSSL_cleanse(decoded_.data(), decoded_.size());
    encoded_.clear();
    decoded_.clear();
}

bool Base64Codec::Decode(std::string_view text) {
    decoded_.clear();
    uint32_t group = 0;
    int count = 0;
    for (char ch : text) {
        auto byte = static_cast<uint8_t>(ch);
        if (IsWhitespace(byte)) {
            continue;
        }
        uint8_t value = kDecodeTable[byte];
        if (value == kPad) {
            break;
        }
        if (value == kInvalid) {
            decoded_.clear();
            return false;
        }
        group = (group << 6) | value;
        if (++count == 4) {
            decoded_.push_back(static_cast<uint8_t>(group >> 16));
            decoded_.push_back(static_cast<uint8_t>(group >> 8));
            decoded_.push_back(static_cast<uint8_t>(group));
            group = 0;
            count = 0;
        }
    }
    if (count == 1) {
        decoded_.clear();
        return false;
    }
    if (count >= 2) {
        // Moves a short group up to its place in the 24 bits: "TQ==" leaves 19 and 16, or 1232,
        // which shifted by 12 is 0x4D0000 and yields the byte 0x4D. Left-over low bits are
        // ignored.
        group <<= 6 * (4 - count);
        decoded_.push_back(static_cast<uint8_t>(group >> 16));
        if (count == 3) {
            decoded_.push_back(static_cast<uint8_t>(group >> 8));
        }
    }
    return true;
}

}  // namespace ws::recording
