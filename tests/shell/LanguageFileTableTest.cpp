/*
 * Checks the table that maps 16-bit language identifiers to INI files, both by its rows and
 * through the selection built on it. The language box adds a step: an entry number becomes an
 * identifier, which then chooses the file. The last test ties the table to the installed files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "viewer/shell/LanguageFileTable.h"

namespace {

using ws::shell::LanguageFileTable;

TEST(LanguageFileTable, HasAllRowsWithEnglishFirstAndAnEmptyLastRow) {
    const auto rows = LanguageFileTable::Rows();
    ASSERT_EQ(rows.size(), 108u);
    EXPECT_EQ(rows.front().languageId, 0);
    EXPECT_EQ(rows.front().fileName, "ini/English.ini");
    EXPECT_EQ(rows.back().languageId, 0);
    EXPECT_TRUE(rows.back().fileName.empty());

    std::set<uint16_t> ids;
    // Stops before the last row, whose identifier 0 repeats that of the first row and would count
    // as a duplicate.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_TRUE(ids.insert(rows[i].languageId).second) << "duplicate id " << rows[i].languageId;
    }
    EXPECT_EQ(ids.size(), 107u);
}

TEST(LanguageFileTable, SelectsTheFileOfAnIdentifier) {
    struct Case {
        uint16_t id;
        const char* file;
        int found;
    };
    // English with found 1 means a row names it, as for 0x0401 and 0x0412; with found 0 it is the
    // fallback for an identifier without a row. Only whole identifiers match: 0x500A gives
    // Spanish, while 0x540A falls back although its low byte is the same.
    const Case cases[] = {
        {0x0C0A, "ini/Spanish.ini", 1},    {0x0401, "ini/English.ini", 1},
        {0x0418, "ini/Romanian.ini", 1},   {0x0439, "ini/English.ini", 0},
        {0x0409, "ini/English.ini", 1},    {0x0000, "ini/English.ini", 1},
        {0x0816, "ini/Portuguese.ini", 1}, {0x0416, "ini/Portuguese.ini", 1},
        {0x1004, "ini/Tradchin.ini", 1},   {0x0804, "ini/Simpchin.ini", 1},
        {0x0426, "ini/Lativan.ini", 1},    {0x500A, "ini/Spanish.ini", 1},
        {0x540A, "ini/English.ini", 0},    {0x1407, "ini/German.ini", 1},
        {0x0412, "ini/English.ini", 1},    {0xFFFF, "ini/English.ini", 0},
    };
    for (const Case& c : cases) {
        const auto choice = LanguageFileTable::SelectLanguageFile(c.id);
        EXPECT_EQ(choice.fileName, c.file) << std::hex << c.id;
        EXPECT_EQ(choice.found, c.found) << std::hex << c.id;
    }
}

TEST(LanguageFileTable, BoxEntriesChooseTheirLanguageFiles) {
    // The order is that of the box entries, so a new or moved entry must change at the same index
    // here.
    const char* const files[] = {
        "English",    "Russian",  "French",    "Polish",   "Hungarian",  "Lativan",
        "Nederlands", "Italiano", "German",    "Estonian", "Czech",      "Romanian",
        "Portuguese", "Spanish",  "Ukrainian", "Tradchin", "Simpchin",   "Bulgarian",
        "Danish",     "Finnish",  "Norwegian", "Swedish",  "Lithuanian", "Japanese",
    };
    for (int i = 0; i < LanguageFileTable::kBoxEntryCount; ++i) {
        const auto choice =
            LanguageFileTable::SelectLanguageFile(LanguageFileTable::BoxEntryLanguageId(i));
        EXPECT_EQ(choice.fileName, std::string("ini/") + files[i] + ".ini") << i;
        EXPECT_EQ(choice.found, 1) << i;
    }
    // Several identifiers lead to one file, such as 0x0816 and 0x0416 to Portuguese, so the file
    // check above cannot pin down which one an entry uses.
    EXPECT_EQ(LanguageFileTable::BoxEntryLanguageId(12), 0x0816);
    EXPECT_EQ(LanguageFileTable::BoxEntryLanguageId(13), 0x040A);
    // Positions outside the box give 0, which selects English like any other use of that
    // identifier.
    for (int outside : {-1, 24, 1000}) {
        EXPECT_EQ(LanguageFileTable::BoxEntryLanguageId(outside), 0) << outside;
    }
}

TEST(LanguageFileTable, EveryNamedFileIsInstalled) {
    for (const auto& row : LanguageFileTable::Rows()) {
        // The closing row names no file, and joining its empty name would test the folder itself.
        if (row.fileName.empty())
            continue;
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::path(WS_BIN_DIR) / row.fileName))
            << row.fileName;
    }
}

}  // namespace
