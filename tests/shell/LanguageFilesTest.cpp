/*
 * Checks the installed language files against the list of texts the program asks for. English is
 * compared with that list first, and the other languages are then compared with English, so a gap
 * in English shows up in its own test. The first tests read the INI files directly, while the last
 * two go through LanguageTextStore as a lookup at run time does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "viewer/shell/LanguageFileTable.h"
#include "viewer/shell/LanguageTextKeys.h"
#include "viewer/shell/LanguageTextStore.h"

namespace {

namespace fs = std::filesystem;
using ws::platform::IniFile;
using ws::shell::LanguageFileTable;
using ws::shell::LanguageTextKeys;
using ws::shell::LanguageTextStore;

using Texts = std::map<std::pair<std::string, std::string>, std::string>;

const fs::path kProgramFolder = WS_BIN_DIR;

Texts readAll(const fs::path& file) {
    const IniFile profile = IniFile::load(file);
    Texts texts;
    for (const std::string& section : profile.sections()) {
        for (const std::string& key : profile.keys(section)) {
            // Texts are read with a limit of 2048, so the comparisons below see at most that much
            // of each one.
            texts.emplace(std::pair(section, key), profile.getString(section, key, {}, 2048));
        }
    }
    return texts;
}

// Collects the printf conversions of a text. A multiset ignores their order but keeps their
// number: "%d of %d" gives %d twice, so a translation that drops one of them is noticed.
std::multiset<std::string> placeholders(const std::string& text) {
    static const std::regex kFormat(R"(%[-+ #0]*[0-9]*(\.[0-9]+)?(l|ll|h)?[diouxXcsfeEgG%])");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kFormat);
         it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

// Many identifiers share a file. The set reduces them to one name each, in sorted order, and the
// empty last row is skipped.
std::vector<std::string> languageFiles() {
    std::set<std::string> names;
    for (const auto& row : LanguageFileTable::Rows()) {
        if (!row.fileName.empty())
            names.insert(std::string(row.fileName));
    }
    return {names.begin(), names.end()};
}

TEST(LanguageFiles, EnglishHasExactlyTheTextsOfTheStore) {
    const Texts english = readAll(kProgramFolder / "ini/English.ini");
    std::set<std::pair<std::string, std::string>> expected;
    for (const auto& entry : LanguageTextKeys::Texts()) {
        expected.emplace(entry.section, entry.key);
    }
    std::set<std::pair<std::string, std::string>> present;
    for (const auto& [sectionKey, text] : english) {
        present.insert(sectionKey);
        EXPECT_FALSE(text.empty()) << sectionKey.first << "/" << sectionKey.second;
    }
    // Comparing whole sets catches both a text missing from the file and a leftover one that the
    // program does not know.
    EXPECT_EQ(present, expected);
}

TEST(LanguageFiles, EveryLanguageTranslatesEveryEnglishText) {
    const Texts english = readAll(kProgramFolder / "ini/English.ini");
    const std::vector<std::string> files = languageFiles();
    EXPECT_EQ(files.size(), 24u);
    for (const std::string& file : files) {
        if (file == "ini/English.ini")
            continue;
        SCOPED_TRACE(file);
        const Texts texts = readAll(kProgramFolder / file);
        size_t translated = 0;
        for (const auto& [sectionKey, englishText] : english) {
            const auto found = texts.find(sectionKey);
            if (found == texts.end()) {
                ADD_FAILURE() << "missing " << sectionKey.first << "/" << sectionKey.second;
                // Goes on to the next text after recording the failure, so one run lists all the
                // gaps of a language and the missing entry is not read.
                continue;
            }
            EXPECT_FALSE(found->second.empty()) << sectionKey.first << "/" << sectionKey.second;
            // Conversions must match exactly, including width and precision: "%5d" in place of
            // "%d" fails.
            EXPECT_EQ(placeholders(found->second), placeholders(englishText))
                << sectionKey.first << "/" << sectionKey.second;
            if (found->second != englishText)
                ++translated;
        }
        // The opposite direction: finds keys that exist only in the translation, such as a
        // misspelled or outdated one.
        for (const auto& [sectionKey, text] : texts) {
            EXPECT_TRUE(english.count(sectionKey))
                << "not in English: " << sectionKey.first << "/" << sectionKey.second;
        }
        // Short texts such as "OK" or "MB" may read the same; the rest must not.
        EXPECT_GT(translated, english.size() * 3 / 4);
    }
}

TEST(LanguageFiles, EveryBoxEntryLoadsAllTexts) {
    LanguageTextStore store(kProgramFolder);
    for (int entry = 0; entry < LanguageFileTable::kBoxEntryCount; ++entry) {
        // Stops the test if the switch fails, since the lookups below would otherwise not be
        // checking this entry.
        ASSERT_EQ(store.SwitchLanguageToBoxEntry(entry), 1);
        SCOPED_TRACE(store.CurrentLanguageFile().string());
        for (const auto& text : LanguageTextKeys::Texts()) {
            const std::string value = store.GetText(text.section, text.key);
            EXPECT_FALSE(value.empty()) << text.section << "/" << text.key;
            // A failed lookup may answer with this marker instead of an empty string, so both are
            // ruled out.
            EXPECT_NE(value, LanguageTextStore::kNoValueFound);
        }
    }
}

TEST(LanguageFiles, TheLanguageNameFileNamesEveryLanguage) {
    LanguageTextStore store(kProgramFolder);
    // The names are loaded by a call of their own; no language has been switched to in this test.
    store.LoadLanguageNames();
    std::set<std::string> names;
    for (std::string_view key : LanguageTextKeys::LanguageNames()) {
        const std::string name = store.GetLanguageName(LanguageTextKeys::kLanguageNameSection, key);
        EXPECT_FALSE(name.empty()) << key;
        // This key must have a name like the others but is kept out of the count, which covers the
        // 24 entries of the box.
        if (key != "Language_Latvian_2")
            names.insert(name);
    }
    // The set drops repeats, so two entries with the same name would leave only 23.
    EXPECT_EQ(names.size(), 24u) << "the 24 entries of the language box differ";
}

}  // namespace
