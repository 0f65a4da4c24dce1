#pragma once

#include <array>
#include <string_view>

namespace ws::gui {

inline constexpr int kLanguageEntries = 24;

// The keys of section "Combo_Language" in the order of the language box.
extern const std::array<std::string_view, kLanguageEntries> kLanguageComboKeys;

// The language box entry for a Windows language id; 0 (English) for a language not listed.
int LanguageComboEntry(int languageId);

}  // namespace ws::gui
