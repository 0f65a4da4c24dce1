/*
 * Declares an MD5 hasher that takes its input in pieces through update() and gives the digest from
 * finish(), with digest() and hexDigest() as one-call forms for input that is whole.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ws {

// MD5 message digest (RFC 1321).
class Md5 {
public:
    using Digest = std::array<uint8_t, 16>;

    Md5();
    void update(const void* data, size_t size);
    void update(std::string_view s) { update(s.data(), s.size()); }
    Digest finish();

    static Digest digest(const void* data, size_t size);
    static Digest digest(std::string_view s) { return digest(s.data(), s.size()); }
    // 32 lower-case hexadecimal digits.
    static std::string hex(const Digest& d);
    static std::string hexDigest(std::string_view s) { return hex(digest(s)); }

private:
    void transform(const uint8_t block[64]);

    std::array<uint32_t, 4> state_;
    // MD5's padding ends with the input length in bits, so the total is kept across updates.
    uint64_t bitCount_ = 0;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
};

}  // namespace ws
