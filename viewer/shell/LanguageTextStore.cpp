/*
 * Serves interface texts and language names by section and key from maps that stay unchanged once
 * published behind shared pointers. A language switch picks a file for the identifier, reads every
 * listed key into a fresh LanguageTexts and swaps it in; the names take the same route through a
 * pointer of their own. Loaders take loadMutex_ first and swapMutex_ second, and read files under
 * the first only. Lookups therefore wait at most for a pointer copy or swap, then search their own
 * snapshot without a lock.
 */
#include "viewer/shell/LanguageTextStore.h"

#include <utility>

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "viewer/shell/LanguageFileTable.h"
#include "viewer/shell/LanguageTextKeys.h"
#include "viewer/shell/SystemLanguage.h"

namespace ws::shell {

namespace {

// A value of the profile, empty when it is missing, at most maxChars characters long.
std::string readLanguageString(const platform::IniFile& profile, std::string_view section,
                               std::string_view key, size_t maxChars) {
    return profile.getString(section, key, {}, maxChars);
}

platform::IniFile loadProfile(const std::filesystem::path& programFolder,
                              std::string_view relativeName) {
    // Without a program folder nothing is read: a relative name would reach the
    // current folder.
    if (programFolder.empty()) {
        return {};
    }
    return platform::IniFile::load(programFolder / relativeName);
}

}  // namespace

// Both pointers start at empty maps instead of null, so a lookup before the first load gives the
// "No Value Found" kind of text and needs no null check.
LanguageTextStore::LanguageTextStore(std::filesystem::path programFolder)
    : programFolder_(std::move(programFolder)),
      texts_(std::make_shared<const LanguageTexts>()),
      names_(std::make_shared<const TextMap>()) {}

LanguageTextStore& LanguageTextStore::Instance() {
    // Never destroyed: worker threads may still look texts up while the process ends.
    static LanguageTextStore* const store = new LanguageTextStore(platform::programFolder());
    return *store;
}

std::string LanguageTextStore::GetText(std::string_view section, std::string_view key) const {
    // The temporary pointer lives until the whole expression ends, so the map survives a switch on
    // another thread while Lookup copies the text out.
    return Lookup(CurrentTexts()->texts, section, key, kNoValueFound);
}

std::string LanguageTextStore::GetLanguageName(std::string_view section,
                                               std::string_view key) const {
    return Lookup(*CurrentNames(), section, key, kNoLanguageValueFound);
}

int LanguageTextStore::SwitchLanguage(uint16_t languageId) {
    // Only the file falls back to row 0. The identifier is kept as it was asked for, so
    // CurrentLanguageId can report a language that has no row.
    const LanguageFileChoice choice = LanguageFileTable::SelectLanguageFile(languageId);
    std::lock_guard loading(loadMutex_);
    std::filesystem::path file =
        programFolder_.empty() ? std::filesystem::path{} : programFolder_ / choice.fileName;
    std::shared_ptr<const LanguageTexts> texts = LoadLanguageTexts(languageId, std::move(file));
    {
        std::lock_guard swapping(swapMutex_);
        texts_.swap(texts);
    }
    // The old texts are released here, outside the lock, or by the last reader holding them.
    return choice.found;
}

int LanguageTextStore::SwitchLanguageToBoxEntry(int boxIndex) {
    return SwitchLanguage(LanguageFileTable::BoxEntryLanguageId(boxIndex));
}

void LanguageTextStore::LoadLanguageNames() {
    std::lock_guard loading(loadMutex_);
    const platform::IniFile profile = loadProfile(programFolder_, kLanguageNameFile);
    auto names = std::make_shared<TextMap>();
    auto& section = (*names)[std::string(LanguageTextKeys::kLanguageNameSection)];
    for (std::string_view key : LanguageTextKeys::LanguageNames()) {
        // A listed name that the file lacks is stored as an empty text, so the "No Language Value
        // Found" text is left for keys outside the list.
        section.emplace(std::string(key),
                        readLanguageString(profile, LanguageTextKeys::kLanguageNameSection, key,
                                           kMaxTextChars));
    }
    // Declared before the lock, so it is destroyed after it: the old names are freed once
    // swapMutex_ is released.
    std::shared_ptr<const TextMap> loaded = std::move(names);
    std::lock_guard swapping(swapMutex_);
    names_.swap(loaded);
}

std::filesystem::path LanguageTextStore::CurrentLanguageFile() const {
    return CurrentTexts()->file;
}

uint16_t LanguageTextStore::CurrentLanguageId() const {
    return CurrentTexts()->languageId;
}

std::shared_ptr<const LanguageTextStore::LanguageTexts> LanguageTextStore::LoadLanguageTexts(
    uint16_t languageId, std::filesystem::path file) {
    // A missing or unreadable file gives an empty text for every key.
    const platform::IniFile profile =
        file.empty() ? platform::IniFile{} : platform::IniFile::load(file);
    auto loaded = std::make_shared<LanguageTexts>();
    loaded->languageId = languageId;
    loaded->file = std::move(file);
    for (const LanguageTextKey& entry : LanguageTextKeys::Texts()) {
        // Creates the section when it first appears; later entries of the same section add to it.
        auto& section = loaded->texts[std::string(entry.section)];
        // The first entry of a section and key wins.
        if (section.find(entry.key) == section.end()) {
            section.emplace(std::string(entry.key),
                            readLanguageString(profile, entry.section, entry.key, kMaxTextChars));
        }
    }
    return loaded;
}

std::string LanguageTextStore::Lookup(const TextMap& map, std::string_view section,
                                      std::string_view key, std::string_view missing) {
    // Finding a key is what counts, not its text: a stored empty text is returned as empty, and
    // missing is used only when the section or key is absent.
    const auto sectionAt = map.find(section);
    if (sectionAt == map.end()) {
        return std::string(missing);
    }
    const auto keyAt = sectionAt->second.find(key);
    if (keyAt == sectionAt->second.end()) {
        return std::string(missing);
    }
    return keyAt->second;
}

// Copying a shared_ptr while another thread swaps the same one is a data race, so even this short
// read needs the lock.
std::shared_ptr<const LanguageTextStore::LanguageTexts> LanguageTextStore::CurrentTexts() const {
    std::lock_guard swapping(swapMutex_);
    return texts_;
}

std::shared_ptr<const LanguageTextStore::TextMap> LanguageTextStore::CurrentNames() const {
    std::lock_guard swapping(swapMutex_);
    return names_;
}

}  // namespace ws::shell
