#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace ws::shell {

// The texts of the current language and the names of the languages, looked up by
// section and key. Lookups may come from any thread at any time; a language switch
// builds the new texts completely and then replaces the old ones in one step, so a
// reader sees either the old language or the new one, never a mix.
class LanguageTextStore {
  public:
    static constexpr std::string_view kNoValueFound = "No Value Found";
    static constexpr std::string_view kNoLanguageValueFound = "No Language Value Found";
    // Longest text kept from a language file, in characters.
    static constexpr size_t kMaxTextChars = 511;
    static constexpr std::string_view kLanguageNameFile = "ini/Language.ini";

    // A store over the language files under programFolder/ini. It holds no texts
    // until the first switch and no names until LoadLanguageNames.
    explicit LanguageTextStore(std::filesystem::path programFolder);
    LanguageTextStore(const LanguageTextStore&) = delete;
    LanguageTextStore& operator=(const LanguageTextStore&) = delete;

    // The store of the program, over the program's own folder. It lives until the
    // process ends, so threads still running at exit can go on reading it.
    static LanguageTextStore& Instance();

    // The text of the current language; "No Value Found" for a section and key the
    // language files do not have. A text the current file lacks is empty.
    std::string GetText(std::string_view section, std::string_view key) const;
    // The language name; "No Language Value Found" when there is none.
    std::string GetLanguageName(std::string_view section, std::string_view key) const;

    // Loads the texts of the language with this Windows identifier. Returns 1 when the
    // identifier has a file of its own, 0 when English was chosen in its place.
    int SwitchLanguage(uint16_t languageId);
    // Loads the texts of a language box entry (0 to 23; any other index gives English).
    int SwitchLanguageToBoxEntry(int boxIndex);

    // Reads the 25 language names from the language-name file, replacing the old ones.
    void LoadLanguageNames();

    // The language file the current texts came from (empty before the first switch).
    std::filesystem::path CurrentLanguageFile() const;
    // The identifier of the last switch (0 before the first).
    uint16_t CurrentLanguageId() const;

  private:
    // section -> key -> text
    using TextMap =
        std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>>;

    struct LanguageTexts {
        uint16_t languageId = 0;
        std::filesystem::path file;
        TextMap texts;
    };

    static std::shared_ptr<const LanguageTexts> LoadLanguageTexts(uint16_t languageId,
                                                                  std::filesystem::path file);
    static std::string Lookup(const TextMap& map, std::string_view section, std::string_view key,
                              std::string_view missing);
    std::shared_ptr<const LanguageTexts> CurrentTexts() const;
    std::shared_ptr<const TextMap> CurrentNames() const;

    const std::filesystem::path programFolder_;
    // Serialises loaders, so that the last switch to start is the one that stays.
    std::mutex loadMutex_;
    // Guards only the two pointers; readers copy a pointer and read without a lock.
    mutable std::mutex swapMutex_;
    std::shared_ptr<const LanguageTexts> texts_;
    std::shared_ptr<const TextMap> names_;
};

}  // namespace ws::shell
