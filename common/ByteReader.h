#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ws {

// Bounds-checked reader over a received buffer. A read past the end fails,
// sets the failed state and yields zero; once failed, every later read fails too.
class ByteReader {
  public:
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}
    ByteReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data), size) {}

    bool u8(uint8_t& out);
    bool be16(uint16_t& out);
    bool be32(uint32_t& out);
    bool le16(uint16_t& out);
    bool le32(uint32_t& out);
    bool bytes(void* out, size_t count);
    bool text(std::string& out, size_t count);
    bool view(std::span<const uint8_t>& out, size_t count);
    bool skip(size_t count);

    size_t position() const { return pos_; }
    size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
    bool failed() const { return failed_; }
    bool atEnd() const { return remaining() == 0; }

  private:
    bool take(size_t count, const uint8_t*& at);

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool failed_ = false;
};

// The big-endian field at offset at of a message; 0 when it does not lie within it.
inline uint32_t Be32At(std::span<const uint8_t> m, size_t at) {
    ByteReader r(m);
    uint32_t v = 0;
    if (r.skip(at))
        r.be32(v);
    return v;
}
inline uint16_t Be16At(std::span<const uint8_t> m, size_t at) {
    ByteReader r(m);
    uint16_t v = 0;
    if (r.skip(at))
        r.be16(v);
    return v;
}

}  // namespace ws
