// The search of the playback list over real recording folders, the start time read from a
// recording's name, and the list's column sort.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/AviWriter.h"
#include "viewer/recording/RecordingListSort.h"
#include "viewer/recording/RecordingSearch.h"

namespace ws::recording {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

// The arguments fill RecordingTime in the order year, month, day, hour, minute, second. No range
// is checked here.
constexpr RecordingTime T(int y, int mo, int d, int h, int mi, int s) {
    return {y, mo, d, h, mi, s};
}

// A short MJPEG recording as the recorders write it.
void WriteRecording(const fs::path& file) {
    fs::create_directories(file.parent_path());
    AviWriter writer;
    // A fatal assertion leaves only this helper, not the test or SetUp that called it.
    ASSERT_TRUE(writer.create(file, {FourCC("MJPG"), 160, 120}, std::nullopt)) << file;
    const uint8_t frame[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xFF, 0xD9};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer.writeVideo(frame, sizeof frame, true));
    }
    ASSERT_TRUE(writer.close(std::nullopt));
}

// Opening the stream creates the file and nothing is written, so it has zero bytes. The search
// must leave it out even when its name is a valid recording name.
void WriteEmptyFile(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).flush();
}

// camera counts from 1, as it does in the rows, while CameraRecordFolder takes an index from 0:
// camera 7 asks for index 6.
fs::path CameraFile(const fs::path& root, int camera, const std::string& name) {
    return CameraRecordFolder(root, camera - 1) / name;
}

// Turns each row into folder/camera/file, for example 2/3/Motion_2026-12-01_10-00-00.avi, and
// keeps the order of the rows. Comparing the result therefore checks the order of the search as
// well as its hits.
std::vector<std::string> Names(const std::vector<RecordingRow>& rows) {
    std::vector<std::string> out;
    for (const RecordingRow& row : rows) {
        out.push_back(std::to_string(row.folderNumber) + "/" + std::to_string(row.camera) + "/" +
                      row.fileName);
    }
    return out;
}

// The name has to match as a whole. Single digits are accepted and the extension may be in
// capitals, but a sign, a letter among the digits, a five-digit year or text before the extension
// gives no time. The date must also exist: 2024-02-29 is read, 2023-02-29 and 2024-04-31 are not.
TEST(RecordingStartTimeTest, ReadsTheTimeFromTheRecordingPattern) {
    struct Case {
        const char* name;
        std::optional<RecordingTime> time;
    };
    const Case cases[] = {
        {"Motion_2011-03-24_08-05-00.avi", T(2011, 3, 24, 8, 5, 0)},
        {"Schedule_2026-12-31_23-59-59.avi", T(2026, 12, 31, 23, 59, 59)},
        {"Manual_2024-02-29_00-00-00.avi", T(2024, 2, 29, 0, 0, 0)},
        {"Manual_2024-1-2_3-4-5.avi", T(2024, 1, 2, 3, 4, 5)},
        {"Motion_2011-03-24_08-05-00.AVI", T(2011, 3, 24, 8, 5, 0)},
        {"Manual_2023-02-29_00-00-00.avi", std::nullopt},
        {"Manual_2024-13-01_00-00-00.avi", std::nullopt},
        {"Manual_2024-00-10_00-00-00.avi", std::nullopt},
        {"Manual_2024-04-31_00-00-00.avi", std::nullopt},
        {"Manual_2024-01-01_24-00-00.avi", std::nullopt},
        {"Manual_2024-01-01_10-60-00.avi", std::nullopt},
        {"Manual_2024-01-01_10-00-60.avi", std::nullopt},
        {"Manual_2024-01-01_10-00.avi", std::nullopt},
        {"Manual_2024-01-01_1a-00-00.avi", std::nullopt},
        {"Manual_2024-01-01_10-00-00 (1).avi", std::nullopt},
        {"Manual_2024-01-01_10-00-00", std::nullopt},
        {"Manual_-2024-01-01_10-00-00.avi", std::nullopt},
        {"Manual_2024-01-01_10--00-00.avi", std::nullopt},
        {"Manual_20240-01-01_10-00-00.avi", std::nullopt},
        {"holiday.avi", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingStartTime(c.name), c.time) << c.name;
    }
}

// One recording tree with two folders set and a third that is not.
class RecordingSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path one = folder1_.path();
        // Two of these stay out of the expected rows: notes.avi is a real recording without a time
        // in its name, and the .txt file has a fitting name with the wrong extension. The
        // lower-case motion_ file is listed when all kinds are asked for, but not when only motion
        // recordings are.
        for (const char* name :
             {"Motion_2026-12-01_10-00-00.avi", "Schedule_2026-12-01_10-00-00.avi",
              "Manual_2026-12-10_08-30-00.avi", "Motion_2026-12-18_23-59-59.avi",
              "motion_2026-12-03_10-00-00.avi", "Schedule_2026-12-04_10-00-00.AVI", "notes.avi",
              "Motion_2026-12-02_10-00-00.txt"}) {
            WriteRecording(CameraFile(one, 1, name));
        }
        // This file and the folder made next have fitting names and December times, so only being
        // empty or being a folder can keep them out of the rows.
        WriteEmptyFile(CameraFile(one, 1, "Motion_2026-12-05_12-00-00.avi"));
        fs::create_directories(CameraFile(one, 1, "Motion_2026-12-06_10-00-00.avi"));
        // One second before December: a search of the month must miss it, and a period that begins
        // at 23:59:59 on this day must find it.
        WriteRecording(CameraFile(one, 16, "Schedule_2026-11-30_23-59-59.avi"));
        WriteRecording(CameraFile(folder2_.path(), 3, "Motion_2026-12-01_10-00-00.avi"));
        WriteRecording(CameraFile(unset_.path(), 1, "Motion_2026-12-01_10-00-00.avi"));
        // The path is spelled out, and no expected list contains it: camera 16 is searched, a
        // folder for camera 17 is not.
        WriteRecording(one / "Data" / "Record" / "Camera 17" / "Motion_2026-12-01_10-00-00.avi");
    }

    RecordingSearch search() const {
        // A row's folderNumber is the place in this list counted from 1, so files under folder2_
        // appear as 2/. Recordings under unset_ must not appear, as that folder is not passed on.
        return RecordingSearch({folder1_.path().string(), folder2_.path().string(), ""});
    }

    TempFolder folder1_;
    TempFolder folder2_;
    TempFolder unset_;
};

// Both ends of the period belong to it: from and to at 10:00:00 still find the recordings that
// start at 10:00:00, while a from of 10:00:01 loses them. Rows come by folder and then by name,
// capitals before small letters, so motion_ follows Schedule_. A period that ends before it begins
// gives an empty list.
TEST_F(RecordingSearchTest, ListsTheRecordingsOfThePeriodByKind) {
    using K = RecordingSearchKind;
    struct Case {
        const char* what;
        RecordingTime from;
        RecordingTime to;
        K kind;
        std::vector<std::string> rows;
    };
    const RecordingTime monthStart = T(2026, 12, 1, 0, 0, 0);
    const RecordingTime monthEnd = T(2026, 12, 31, 23, 59, 59);
    const Case cases[] = {
        {"the whole month",
         monthStart,
         monthEnd,
         K::All,
         {"1/1/Manual_2026-12-10_08-30-00.avi", "1/1/Motion_2026-12-01_10-00-00.avi",
          "1/1/Motion_2026-12-18_23-59-59.avi", "1/1/Schedule_2026-12-01_10-00-00.avi",
          "1/1/Schedule_2026-12-04_10-00-00.AVI", "1/1/motion_2026-12-03_10-00-00.avi",
          "2/3/Motion_2026-12-01_10-00-00.avi"}},
        {"motion recordings of the month",
         monthStart,
         monthEnd,
         K::Motion,
         {"1/1/Motion_2026-12-01_10-00-00.avi", "1/1/Motion_2026-12-18_23-59-59.avi",
          "2/3/Motion_2026-12-01_10-00-00.avi"}},
        {"a period of one second",
         T(2026, 12, 1, 10, 0, 0),
         T(2026, 12, 1, 10, 0, 0),
         K::All,
         {"1/1/Motion_2026-12-01_10-00-00.avi", "1/1/Schedule_2026-12-01_10-00-00.avi",
          "2/3/Motion_2026-12-01_10-00-00.avi"}},
        {"from one second after a start",
         T(2026, 12, 1, 10, 0, 1),
         T(2026, 12, 4, 10, 0, 0),
         K::All,
         {"1/1/Schedule_2026-12-04_10-00-00.AVI", "1/1/motion_2026-12-03_10-00-00.avi"}},
        {"to one second before a start",
         T(2026, 12, 18, 0, 0, 0),
         T(2026, 12, 18, 23, 59, 58),
         K::Motion,
         {}},
        {"to exactly a start",
         T(2026, 12, 18, 0, 0, 0),
         T(2026, 12, 18, 23, 59, 59),
         K::Motion,
         {"1/1/Motion_2026-12-18_23-59-59.avi"}},
        {"across the month's edge",
         T(2026, 11, 30, 23, 59, 59),
         T(2026, 12, 1, 9, 59, 59),
         K::All,
         {"1/16/Schedule_2026-11-30_23-59-59.avi"}},
        {"a period without recordings",
         T(2025, 1, 1, 0, 0, 0),
         T(2025, 12, 31, 0, 0, 0),
         K::All,
         {}},
        {"a period that ends before it begins", monthEnd, monthStart, K::All, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Names(search().Search(c.from, c.to, c.kind)), c.rows) << c.what;
    }
}

TEST_F(RecordingSearchTest, RowsCarryTheFileInTheirFolder) {
    const auto rows = search().Search(T(2026, 12, 1, 10, 0, 0), T(2026, 12, 1, 10, 0, 0),
                                      RecordingSearchKind::Motion);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, CameraFile(folder1_.path(), 1, "Motion_2026-12-01_10-00-00.avi"));
    EXPECT_EQ(rows[1].path, CameraFile(folder2_.path(), 3, "Motion_2026-12-01_10-00-00.avi"));
    EXPECT_EQ(rows[1].start, T(2026, 12, 1, 10, 0, 0));
}

// The same camera and file name in three folders give three rows, told apart by folder number and
// path; they are not merged.
TEST(RecordingSearchFoldersTest, ThreeFoldersWithTheSameCameraAndMissingFolders) {
    TempFolder a, b, c, none;
    const std::string name = "Motion_2026-06-01_12-00-00.avi";
    for (const TempFolder* root : {&a, &b, &c}) {
        WriteRecording(CameraFile(root->path(), 7, name));
    }
    const RecordingSearch search({a.path().string(), b.path().string(), c.path().string()});
    const auto rows =
        search.Search(T(2026, 6, 1, 0, 0, 0), T(2026, 6, 2, 0, 0, 0), RecordingSearchKind::All);
    ASSERT_EQ(Names(rows), (std::vector<std::string>{"1/7/" + name, "2/7/" + name, "3/7/" + name}));
    EXPECT_EQ(rows[2].path, CameraFile(c.path(), 7, name));

    // A folder without Data/Record, or one that does not exist, lists nothing.
    const RecordingSearch missing(
        {none.path().string(), (none.path() / "gone").string(), b.path().string()});
    // The number follows the place in the list, not the hits: the first two folders list nothing
    // and b still appears as folder 3.
    EXPECT_EQ(Names(missing.Search(T(2026, 6, 1, 0, 0, 0), T(2026, 6, 2, 0, 0, 0),
                                   RecordingSearchKind::All)),
              (std::vector<std::string>{"3/7/" + name}));
}

// The paths a to d mark the rows, so an order reads as a word. Column 0 sorts by folder: b and d
// (folder 1) come before a and c (folder 2), giving bdac. A second click gives acbd, where a still
// precedes c and b precedes d, because equal rows are not reversed.
TEST(RecordingListSortTest, ClicksSortAscendingThenDescendingAndKeepEqualRowsInOrder) {
    const std::vector<RecordingRow> rows = {
        {2, 10, "Motion_2026-01-02_00-00-00.avi", T(2026, 1, 2, 0, 0, 0), "a"},
        {1, 9, "Schedule_2026-01-01_00-00-00.avi", T(2026, 1, 1, 0, 0, 0), "b"},
        {2, 2, "Manual_2026-01-03_00-00-00.avi", T(2026, 1, 3, 0, 0, 0), "c"},
        {1, 10, "Motion_2026-01-01_00-00-00.avi", T(2026, 1, 1, 0, 0, 0), "d"},
    };
    struct Case {
        std::vector<int> clicks;
        std::string order;  // the rows' paths after the clicks
        bool descending;
    };
    // Each click works on the result of the one before. One click on column 0 leaves the two rows
    // of camera 10 as d, a, so sorting by camera then gives cbda; after two clicks they stand as
    // a, d, which gives cbad.
    const Case cases[] = {
        {{0}, "bdac", false},       {{0, 0}, "acbd", true},  {{0, 0, 0}, "bdac", false},
        {{1}, "cbad", false},  // 10 sorts after 9 and 2: numbers, not texts
        {{1, 1}, "adbc", true},     {{0, 1}, "cbda", false},  // another column sorts ascending
        {{0, 0, 1}, "cbad", false}, {{2}, "dbac", false},     // by start time, equal times by name
        {{2, 2}, "cabd", true},     {{7}, "abcd", false},     // no such column: nothing moves
    };
    for (const Case& c : cases) {
        // The sorter remembers the last column and direction, so each case needs a fresh one, and
        // its own copy of the rows, which are sorted in place.
        RecordingListSort order;
        std::vector<RecordingRow> sorted = rows;
        for (int column : c.clicks) {
            order.SortByColumn(sorted, column);
        }
        std::string paths;
        for (const RecordingRow& row : sorted) {
            paths += row.path.string();
        }
        EXPECT_EQ(paths, c.order) << ::testing::PrintToString(c.clicks);
        EXPECT_EQ(order.descending(), c.descending) << ::testing::PrintToString(c.clicks);
    }
}

}  // namespace
}  // namespace ws::recording
