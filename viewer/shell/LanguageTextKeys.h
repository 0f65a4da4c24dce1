#pragma once

#include <span>
#include <string_view>

namespace ws::shell {

struct LanguageTextKey {
    std::string_view section;
    std::string_view key;
};

// The texts a language file provides, in load order, and the language names of
// the language-name file.
class LanguageTextKeys {
  public:
    static constexpr size_t kTextCount = 239;
    static constexpr size_t kLanguageNameCount = 25;
    static constexpr std::string_view kLanguageNameSection = "Combo_Language";

    static std::span<const LanguageTextKey, kTextCount> Texts();
    static std::span<const std::string_view, kLanguageNameCount> LanguageNames();
};

}  // namespace ws::shell
