/*
 * Maps a Windows language id to its entry in the language box and holds the text keys of the
 * entries in box order. The key array and the id table are tied by position only: the entry number
 * in a row is an index into the keys, so a change of order must be made in both.
 */
#include "viewer/shell/gui/LanguageComboTable.h"

#include <algorithm>
#include <initializer_list>

namespace ws::gui {

const std::array<std::string_view, kLanguageEntries> kLanguageComboKeys{
    "Language_English",    "Language_Russian",   "Language_French",     "Language_Polish",
    "Language_Hungarian",  "Language_Lativan",   "Language_Nederlands", "Language_Italiano",
    "Language_German",     "Language_Estonian",  "Language_Czech",      "Language_Romanian",
    "Language_Portuguese", "Language_Spanish",   "Language_Ukrainian",  "Language_Tradchin",
    "Language_Simpchin",   "Language_Bulgarian", "Language_Danish",     "Language_Finnish",
    "Language_Norwegian",  "Language_Swedish",   "Language_Lithuanian", "Language_Japanese"};

namespace {

struct EntryIds {
    int entry;
    // The list does not own its numbers. They last as long as the table because the rows are
    // initialized in place at namespace scope.
    std::initializer_list<int> ids;
};

// The language ids that select each box entry.
const std::array<EntryIds, kLanguageEntries> kEntryIds{{
    {0, {1033}},
    {1, {1049}},
    {2, {1036, 2060, 3084, 4108, 5132}},
    {3, {1045}},
    {4, {1038}},
    {5, {1062}},
    {6, {1043, 2067}},
    {7, {1040, 2064}},
    {8, {1031, 2055, 3079, 4103, 5127}},
    {9, {1061}},
    {10, {1029}},
    {11, {1048}},
    {12, {1046, 2070}},
    {13, {1034,  2058,  3082,  4106,  5130,  6154,  7178,  8202,  9226,  10250,
          11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442, 19466, 20490}},
    {14, {1058}},
    {15, {1028, 3076, 4100}},
    {16, {2052}},
    {17, {1026}},
    {18, {1030}},
    {19, {1035}},
    {20, {1044, 2068}},
    {21, {1053, 2077}},
    {22, {1063}},
    {23, {1041}},
}};

}  // namespace

int LanguageComboEntry(int languageId) {
    for (const EntryIds& row : kEntryIds) {
        // Row 0 is skipped because its answer equals the fallback: 1033 ends at the final return
        // like an unlisted id. For example, 3079 is found in row 8, Language_German.
        if (row.entry != 0 &&
            std::find(row.ids.begin(), row.ids.end(), languageId) != row.ids.end()) {
            return row.entry;
        }
    }
    return 0;
}

}  // namespace ws::gui
