/*
 * Finds the user-interface language file for a 16-bit language identifier, and the identifier for
 * a position in the language box. The two steps chain: a box index gives an identifier, which
 * SelectLanguageFile then looks up among the rows. Each identifier of the box has a row with a
 * file name, and a new box entry needs one too, or choosing it would silently give English. The
 * tables are compile-time constants, so calls from several threads need no lock.
 */
#include "viewer/shell/LanguageFileTable.h"

#include <array>

namespace ws::shell {

namespace {

// Grouped by file; the last row is empty.
constexpr std::array<LanguageFileRow, LanguageFileTable::kRowCount> kRows = {{
    {0x0000, "ini/English.ini"},    {0x0400, "ini/English.ini"},    {0x0401, "ini/English.ini"},
    {0x0801, "ini/English.ini"},    {0x0C01, "ini/English.ini"},    {0x1001, "ini/English.ini"},
    {0x1401, "ini/English.ini"},    {0x1801, "ini/English.ini"},    {0x1C01, "ini/English.ini"},
    {0x2001, "ini/English.ini"},    {0x2401, "ini/English.ini"},    {0x2801, "ini/English.ini"},
    {0x2C01, "ini/English.ini"},    {0x3001, "ini/English.ini"},    {0x3401, "ini/English.ini"},
    {0x3801, "ini/English.ini"},    {0x3C01, "ini/English.ini"},    {0x4001, "ini/English.ini"},
    {0x0403, "ini/English.ini"},    {0x0408, "ini/English.ini"},    {0x0409, "ini/English.ini"},
    {0x0809, "ini/English.ini"},    {0x0C09, "ini/English.ini"},    {0x1009, "ini/English.ini"},
    {0x1409, "ini/English.ini"},    {0x1809, "ini/English.ini"},    {0x1C09, "ini/English.ini"},
    {0x2009, "ini/English.ini"},    {0x2409, "ini/English.ini"},    {0x2809, "ini/English.ini"},
    {0x2C09, "ini/English.ini"},    {0x040D, "ini/English.ini"},    {0x040F, "ini/English.ini"},
    {0x0412, "ini/English.ini"},    {0x0812, "ini/English.ini"},    {0x041A, "ini/English.ini"},
    {0x081A, "ini/English.ini"},    {0x0C1A, "ini/English.ini"},    {0x041B, "ini/English.ini"},
    {0x041C, "ini/English.ini"},    {0x041E, "ini/English.ini"},    {0x041F, "ini/English.ini"},
    {0x0421, "ini/English.ini"},    {0x0423, "ini/English.ini"},    {0x0424, "ini/English.ini"},
    {0x0429, "ini/English.ini"},    {0x042A, "ini/English.ini"},    {0x042D, "ini/English.ini"},
    {0x0436, "ini/English.ini"},    {0x0438, "ini/English.ini"},    {0x0402, "ini/Bulgarian.ini"},
    {0x0404, "ini/Tradchin.ini"},   {0x0C04, "ini/Tradchin.ini"},   {0x1004, "ini/Tradchin.ini"},
    {0x0804, "ini/Simpchin.ini"},   {0x0405, "ini/Czech.ini"},      {0x0406, "ini/Danish.ini"},
    {0x0407, "ini/German.ini"},     {0x0807, "ini/German.ini"},     {0x0C07, "ini/German.ini"},
    {0x1007, "ini/German.ini"},     {0x1407, "ini/German.ini"},     {0x040A, "ini/Spanish.ini"},
    {0x080A, "ini/Spanish.ini"},    {0x0C0A, "ini/Spanish.ini"},    {0x100A, "ini/Spanish.ini"},
    {0x140A, "ini/Spanish.ini"},    {0x180A, "ini/Spanish.ini"},    {0x1C0A, "ini/Spanish.ini"},
    {0x200A, "ini/Spanish.ini"},    {0x240A, "ini/Spanish.ini"},    {0x280A, "ini/Spanish.ini"},
    {0x2C0A, "ini/Spanish.ini"},    {0x300A, "ini/Spanish.ini"},    {0x340A, "ini/Spanish.ini"},
    {0x380A, "ini/Spanish.ini"},    {0x3C0A, "ini/Spanish.ini"},    {0x400A, "ini/Spanish.ini"},
    {0x440A, "ini/Spanish.ini"},    {0x480A, "ini/Spanish.ini"},    {0x4C0A, "ini/Spanish.ini"},
    {0x500A, "ini/Spanish.ini"},    {0x040B, "ini/Finnish.ini"},    {0x040C, "ini/French.ini"},
    {0x080C, "ini/French.ini"},     {0x0C0C, "ini/French.ini"},     {0x100C, "ini/French.ini"},
    {0x140C, "ini/French.ini"},     {0x040E, "ini/Hungarian.ini"},  {0x0410, "ini/Italiano.ini"},
    {0x0810, "ini/Italiano.ini"},   {0x0411, "ini/Japanese.ini"},   {0x0413, "ini/Nederlands.ini"},
    {0x0813, "ini/Nederlands.ini"}, {0x0414, "ini/Norwegian.ini"},  {0x0814, "ini/Norwegian.ini"},
    {0x0415, "ini/Polish.ini"},     {0x0416, "ini/Portuguese.ini"}, {0x0816, "ini/Portuguese.ini"},
    {0x0418, "ini/Romanian.ini"},   {0x0419, "ini/Russian.ini"},    {0x041D, "ini/Swedish.ini"},
    {0x081D, "ini/Swedish.ini"},    {0x0422, "ini/Ukrainian.ini"},  {0x0425, "ini/Estonian.ini"},
    {0x0426, "ini/Lativan.ini"},    {0x0427, "ini/Lithuanian.ini"}, {0x0000, ""},
}};

// Language box entries 0 to 23, in the order of the box.
constexpr std::array<uint16_t, LanguageFileTable::kBoxEntryCount> kBoxEntryIds = {
    0x0000,  // English
    0x0419,  // Russian
    0x040C,  // French
    0x0415,  // Polish
    0x040E,  // Hungarian
    0x0426,  // Latvian
    0x0413,  // Dutch
    0x0410,  // Italian
    0x0407,  // German
    0x0425,  // Estonian
    0x0405,  // Czech
    0x0418,  // Romanian
    0x0816,  // Portuguese
    0x040A,  // Spanish
    0x0422,  // Ukrainian
    0x0404,  // Chinese (traditional)
    0x0804,  // Chinese (simplified)
    0x0402,  // Bulgarian
    0x0406,  // Danish
    0x040B,  // Finnish
    0x0414,  // Norwegian
    0x041D,  // Swedish
    0x0427,  // Lithuanian
    0x0411,  // Japanese
};

}  // namespace

// The view covers the whole table, including the last row with its empty file name and a second
// 0x0000, so a caller that walks it must be ready to skip that row.
std::span<const LanguageFileRow, LanguageFileTable::kRowCount> LanguageFileTable::Rows() {
    return kRows;
}

// Compares the whole identifier and takes the first row that matches; related identifiers do not
// stand in for each other. 0x0C07 has its own row and gives "ini/German.ini" with 1, while 0x1807
// has none and gives "ini/English.ini" with 0. The second value therefore tells a real match from
// the fallback, which matters for English, as 0x0409 gives the same file with 1.
LanguageFileChoice LanguageFileTable::SelectLanguageFile(uint16_t languageId) {
    for (const LanguageFileRow& row : kRows) {
        // 0x0000 occurs in the first row and in the empty last one. The first answers for it, and
        // the test of the name keeps the empty row from being chosen even if the order of the rows
        // changes.
        if (row.languageId == languageId && !row.fileName.empty()) {
            return {row.fileName, 1};
        }
    }
    // The fallback is taken by position, so the first row must remain one that names the English
    // file.
    return {kRows[0].fileName, 0};
}

// Turns a box position into an identifier for SelectLanguageFile: index 15 gives 0x0404, whose row
// names "ini/Tradchin.ini". The order of kBoxEntryIds has to follow the order of the box, because
// nothing but the position links the two.
uint16_t LanguageFileTable::BoxEntryLanguageId(int boxIndex) {
    // An index outside the box, such as -1 or 24, counts as the first entry, English. The test is
    // made on the signed value, before the cast below would turn -1 into a huge position.
    if (boxIndex < 0 || boxIndex >= kBoxEntryCount) {
        return kBoxEntryIds[0];
    }
    return kBoxEntryIds[static_cast<size_t>(boxIndex)];
}

}  // namespace ws::shell
