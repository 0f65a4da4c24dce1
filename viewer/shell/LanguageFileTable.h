#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ws::shell {

// One row of the language file table: a Windows language identifier and the
// language file's name relative to the program folder.
struct LanguageFileRow {
    uint16_t languageId;
    std::string_view fileName;
};

// The file chosen for a language identifier; found is 1 when the identifier has a
// row of its own and 0 when it fell back to row 0 (English).
struct LanguageFileChoice {
    std::string_view fileName;
    int found;
};

// The constant table that maps Windows language identifiers to language files,
// and the fixed identifiers of the language box entries.
class LanguageFileTable {
  public:
    static constexpr size_t kRowCount = 108;
    static constexpr int kBoxEntryCount = 24;

    static std::span<const LanguageFileRow, kRowCount> Rows();

    // The first row whose identifier equals languageId, else row 0.
    static LanguageFileChoice SelectLanguageFile(uint16_t languageId);

    // The identifier of a language box entry; an index outside 0 to 23 gives 0 (English).
    static uint16_t BoxEntryLanguageId(int boxIndex);
};

}  // namespace ws::shell
