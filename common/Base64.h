#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ws {

// Base64 of RFC 4648 with the standard alphabet and '=' padding.
std::string base64Encode(std::span<const uint8_t> data);
std::string base64Encode(std::string_view text);
// Decodes padded or unpadded input; white space is skipped. Any other
// character outside the alphabet, or a misplaced '=', gives nullopt.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace ws
