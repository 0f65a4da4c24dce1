/*
 * Builds a message by appending to a growing byte buffer. The append methods return the writer so
 * calls can be chained, and the wider numbers are put together from the narrower ones. The patch
 * methods overwrite bytes already written, for fields whose value is known only later.
 */
#include "common/ByteWriter.h"

#include <algorithm>
#include <stdexcept>

namespace ws {

ByteWriter& ByteWriter::u8(uint8_t v) {
    buf_.push_back(v);
    return *this;
}

ByteWriter& ByteWriter::be16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v >> 8));
    buf_.push_back(static_cast<uint8_t>(v));
    return *this;
}

ByteWriter& ByteWriter::be32(uint32_t v) {
    // The high half goes first: 0x01020304 is stored as 01 02 03 04.
    be16(static_cast<uint16_t>(v >> 16));
    return be16(static_cast<uint16_t>(v));
}

ByteWriter& ByteWriter::le16(uint16_t v) {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

ByteWriter& ByteWriter::le32(uint32_t v) {
    le16(static_cast<uint16_t>(v));
    return le16(static_cast<uint16_t>(v >> 16));
}

ByteWriter& ByteWriter::bytes(const void* data, size_t count) {
    const auto* p = static_cast<const uint8_t*>(data);
    buf_.insert(buf_.end(), p, p + count);
    return *this;
}

// Fills exactly the field: "cam" in a field of 5 gets two zeros, while longer text is cut. Text
// that fills the field has no closing zero.
ByteWriter& ByteWriter::fixedText(std::string_view s, size_t field) {
    const size_t n = std::min(s.size(), field);
    bytes(s.data(), n);
    return zeros(field - n);
}

ByteWriter& ByteWriter::zeros(size_t count) {
    buf_.insert(buf_.end(), count, 0);
    return *this;
}

void ByteWriter::patchBe16(size_t at, uint16_t v) {
    // Patching never extends the buffer, so both bytes must have been written before.
    if (at + 2 > buf_.size()) throw std::out_of_range("ByteWriter::patchBe16");
    buf_[at] = static_cast<uint8_t>(v >> 8);
    buf_[at + 1] = static_cast<uint8_t>(v);
}

void ByteWriter::patchLe32(size_t at, uint32_t v) {
    if (at + 4 > buf_.size()) throw std::out_of_range("ByteWriter::patchLe32");
    for (int i = 0; i < 4; ++i) buf_[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace ws
