#pragma once

#include <string>
#include <string_view>

namespace ws::platform {

// Text of a file as UTF-8: UTF-16LE or UTF-16BE when the bytes start with their BOM,
// otherwise UTF-8 (a UTF-8 BOM is dropped) in which every byte that is not part of a
// valid UTF-8 sequence is read as CP1252.
std::string decodeTextFile(std::string_view bytes);

// UTF-8 with every byte outside a valid UTF-8 sequence read as CP1252.
std::string utf8FromMixedCp1252(std::string_view bytes);

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void appendUtf8(std::string& out, char32_t codePoint);

// The first maxChars code points of valid UTF-8 text.
std::string_view utf8Prefix(std::string_view text, size_t maxChars);

}  // namespace ws::platform
