#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ws {

// Appends fields with explicit byte order to a growing buffer.
class ByteWriter {
public:
    ByteWriter() = default;
    explicit ByteWriter(size_t reserve) { buf_.reserve(reserve); }

    ByteWriter& u8(uint8_t v);
    ByteWriter& be16(uint16_t v);
    ByteWriter& be32(uint32_t v);
    ByteWriter& le16(uint16_t v);
    ByteWriter& le32(uint32_t v);
    ByteWriter& bytes(const void* data, size_t count);
    ByteWriter& bytes(std::span<const uint8_t> data) { return bytes(data.data(), data.size()); }
    ByteWriter& text(std::string_view s) { return bytes(s.data(), s.size()); }
    // Text in a fixed-size field: cut to the field and padded with zero bytes.
    ByteWriter& fixedText(std::string_view s, size_t field);
    ByteWriter& zeros(size_t count);

    // Overwrites already written bytes, for lengths known only at the end.
    void patchBe16(size_t at, uint16_t v);
    void patchLe32(size_t at, uint32_t v);

    size_t size() const { return buf_.size(); }
    const std::vector<uint8_t>& data() const { return buf_; }
    std::vector<uint8_t> take() { return std::move(buf_); }

private:
    std::vector<uint8_t> buf_;
};

}  // namespace ws
