#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ws::recording {

// Base64 of the mail parts and the AUTH LOGIN exchange. Encoding inserts no line
// breaks. Decoding skips white space (bytes 7 to 13 and 32), accepts the alphabet
// also with the high bit set, stops at '=' and yields exactly the encoded bytes.
class Base64Codec {
  public:
    void Encode(std::span<const uint8_t> data);
    void Encode(std::string_view text);
    // False, with nothing decoded, for a character outside the alphabet or a
    // dangling single character.
    bool Decode(std::string_view text);

    const std::string& EncodedOutput() const { return encoded_; }
    const std::vector<uint8_t>& DecodedOutput() const { return decoded_; }
    std::string DecodedText() const { return {decoded_.begin(), decoded_.end()}; }

    // Overwrites both outputs (they may have held a password) and empties them.
    void Clear();

    static bool IsWhitespace(uint8_t byte) { return (byte >= 7 && byte <= 13) || byte == 32; }

  private:
    std::string encoded_;
    std::vector<uint8_t> decoded_;
};

}  // namespace ws::recording
