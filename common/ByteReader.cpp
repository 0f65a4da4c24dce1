/*
 * Reads numbers, text and raw ranges from a buffer one after another. Every read goes through
 * take, which alone checks the bounds, moves the position and sets the failed state. A caller can
 * thus make a row of reads and test for failure once at the end.
 */
#include "common/ByteReader.h"

#include <cstring>

namespace ws {

bool ByteReader::take(size_t count, const uint8_t*& at) {
    // pos_ never exceeds the size, so the subtraction cannot wrap, whereas pos_ + count could for
    // a huge count. A failed read leaves the position where it was.
    if (failed_ || count > data_.size() - pos_) {
        failed_ = true;
        return false;
    }
    at = data_.data() + pos_;
    pos_ += count;
    return true;
}

bool ByteReader::u8(uint8_t& out) {
    const uint8_t* p = nullptr;
    out = 0;
    if (!take(1, p)) return false;
    out = p[0];
    return true;
}

bool ByteReader::be16(uint16_t& out) {
    const uint8_t* p = nullptr;
    out = 0;
    if (!take(2, p)) return false;
    out = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return true;
}

bool ByteReader::le16(uint16_t& out) {
    const uint8_t* p = nullptr;
    out = 0;
    if (!take(2, p)) return false;
    out = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool ByteReader::be32(uint32_t& out) {
    const uint8_t* p = nullptr;
    out = 0;
    if (!take(4, p)) return false;
    // The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    out = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return true;
}

bool ByteReader::le32(uint32_t& out) {
    const uint8_t* p = nullptr;
    out = 0;
    if (!take(4, p)) return false;
    out = (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
    return true;
}

// On failure the target is left untouched, unlike the number reads, which set it to 0.
bool ByteReader::bytes(void* out, size_t count) {
    const uint8_t* p = nullptr;
    if (!take(count, p)) return false;
    if (count > 0) std::memcpy(out, p, count);
    return true;
}

bool ByteReader::text(std::string& out, size_t count) {
    const uint8_t* p = nullptr;
    out.clear();
    if (!take(count, p)) return false;
    out.assign(reinterpret_cast<const char*>(p), count);
    return true;
}

bool ByteReader::view(std::span<const uint8_t>& out, size_t count) {
    const uint8_t* p = nullptr;
    out = {};
    if (!take(count, p)) return false;
    // The view points into the reader's buffer without a copy, so it is valid only as long as that
    // buffer.
    out = std::span<const uint8_t>(p, count);
    return true;
}

bool ByteReader::skip(size_t count) {
    const uint8_t* p = nullptr;
    return take(count, p);
}

}  // namespace ws
