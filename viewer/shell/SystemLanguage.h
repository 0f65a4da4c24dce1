#pragma once

#include <cstdint>
#include <string_view>

namespace ws::shell {

// The system's default language as a Windows language identifier.
class SystemLanguage {
  public:
    static constexpr uint16_t kEnglishUnitedStates = 0x0409;

    // Maps a POSIX locale name ("de_DE.UTF-8", "sr_RS@latin", "pt-BR") to its
    // Windows language identifier; a name without a known language gives 0x0409.
    static uint16_t LanguageIdFromLocaleName(std::string_view localeName);

    // The identifier of the locale of the environment (LC_ALL, then LC_MESSAGES,
    // then LANG; the first that is set and not empty).
    static uint16_t DefaultLanguageId();
};

}  // namespace ws::shell
