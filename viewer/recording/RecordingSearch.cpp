/*
 * Lists the recordings whose start time lies in a given range, going by file names alone for the
 * time. Search walks the configured folders and their camera subfolders, and each subfolder adds
 * its own sorted batch to the result. A file must pass the extension, type, size, kind and time
 * tests in turn. Names that do not parse into a real calendar time are left out without an error,
 * as are folders that cannot be opened.
 */
#include "viewer/recording/RecordingSearch.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "viewer/recording/RecordingFormats.h"

namespace ws::recording {

namespace {

// A field of 1 to maxDigits decimal digits.
std::optional<int> ParseField(std::string_view text, size_t maxDigits) {
    // The length limit also keeps the sum below from overflowing: four digits reach 9999 at most.
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        // Signs and spaces are refused too, so a parsed field is never negative.
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, as it indexes the table; IsValid tests that before
    // calling.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsValid(const RecordingTime& t) {
    // Hour, minute and second need no lower bound, since ParseField yields no negative numbers.
    return t.year >= 1 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 && t.minute <= 59 &&
           t.second <= 59;
}

// The position of the n-th (from 1) occurrence of c in text.
size_t FindNth(std::string_view text, char c, int n) {
    size_t at = std::string_view::npos;
    size_t from = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(c, from);
        if (at == std::string_view::npos) {
            return at;
        }
        from = at + 1;
    }
    return at;
}

std::optional<std::string_view> Between(std::string_view text, size_t open, size_t close) {
    // Neighbouring separators give an empty view, which ParseField then rejects.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
        return std::nullopt;
    }
    return text.substr(open + 1, close - open - 1);
}

bool HasAviExtension(std::string_view name) {
    constexpr std::string_view kExtension = ".avi";
    if (name.size() < kExtension.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        // The cast matters for bytes above 127: tolower is undefined for negative values other
        // than EOF.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace

// Cuts the name at its separators, not at fixed positions, so fields may lack leading zeros. In
// "Motion_YYYY-MM-DD_07-08-09.avi" the second underscore and third dash enclose 07, the third and
// fourth dashes 08, and the fourth dash and first dot 09.
std::optional<RecordingTime> RecordingStartTime(std::string_view fileName) {
    const size_t firstUnderscore = fileName.find('_');
    const size_t secondUnderscore = firstUnderscore == std::string_view::npos
                                        ? firstUnderscore
                                        : fileName.find('_', firstUnderscore + 1);
    // Dashes are counted from the start of the name, so the prefix must hold none. With "a-b_" in
    // front, the third dash falls inside the date, ahead of the second underscore, and Between
    // returns nullopt.
    const size_t thirdDash = FindNth(fileName, '-', 3);
    const size_t fourthDash = FindNth(fileName, '-', 4);
    const size_t firstDot = fileName.find('.');
    const auto date = Between(fileName, firstUnderscore, secondUnderscore);
    const auto hour = Between(fileName, secondUnderscore, thirdDash);
    const auto minute = Between(fileName, thirdDash, fourthDash);
    const auto second = Between(fileName, fourthDash, firstDot);
    if (!date || !hour || !minute || !second) {
        return std::nullopt;
    }
    const size_t dateDash1 = date->find('-');
    const size_t dateDash2 =
        dateDash1 == std::string_view::npos ? dateDash1 : date->find('-', dateDash1 + 1);
    // The date must hold exactly two dashes; one or three fail the whole name.
    if (dateDash2 == std::string_view::npos || date->find('-', dateDash2 + 1) != date->npos) {
        return std::nullopt;
    }
    const auto year = ParseField(date->substr(0, dateDash1), 4);
    const auto month = ParseField(date->substr(dateDash1 + 1, dateDash2 - dateDash1 - 1), 2);
    const auto day = ParseField(date->substr(dateDash2 + 1), 2);
    const auto h = ParseField(*hour, 2);
    const auto m = ParseField(*minute, 2);
    const auto s = ParseField(*second, 2);
    if (!year || !month || !day || !h || !m || !s) {
        return std::nullopt;
    }
    const RecordingTime t{*year, *month, *day, *h, *m, *s};
    if (!IsValid(t)) {
        return std::nullopt;
    }
    return t;
}

std::vector<RecordingRow> RecordingSearch::Search(const RecordingTime& from,
                                                  const RecordingTime& to,
                                                  RecordingSearchKind kind) const {
    std::vector<RecordingRow> rows;
    // A reversed range finds nothing, while equal bounds still match a recording that started in
    // that very second.
    if (from > to) {
        return rows;
    }
    for (int folder = 1; folder <= kFolders; ++folder) {
        // An empty folder would otherwise become a path relative to the current directory.
        if (recordFolders_[static_cast<size_t>(folder - 1)].empty()) {
            continue;
        }
        for (int camera = 1; camera <= kCameras; ++camera) {
            searchCameraFolder(folder, camera, from, to, kind, rows);
        }
    }
    return rows;
}

void RecordingSearch::searchCameraFolder(int folderNumber, int camera, const RecordingTime& from,
                                         const RecordingTime& to, RecordingSearchKind kind,
                                         std::vector<RecordingRow>& rows) const {
    // Folder and camera numbers count from 1 here. CameraRecordFolder adds 1 to its channel, so
    // camera 1 goes in as 0 and comes out as "Camera 1".
    const std::filesystem::path dir =
        CameraRecordFolder(recordFolders_[static_cast<size_t>(folderNumber - 1)], camera - 1);
    std::error_code ec;
    std::filesystem::directory_iterator entries(dir, ec);
    if (ec) {
        return;  // a missing folder lists nothing
    }
    std::vector<RecordingRow> found;
    // Advancing with an error code does not throw; if reading the directory fails midway, the rows
    // found so far are kept.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(ec)) {
        if (ec) {
            break;
        }
        const std::filesystem::directory_entry& entry = *entries;
        const std::string name = entry.path().filename().string();
        if (!HasAviExtension(name) || !entry.is_regular_file(ec)) {
            continue;
        }
        const uintmax_t size = entry.file_size(ec);
        if (ec || size == 0) {
            continue;  // a recording that never wrote a frame is not listed
        }
        // The prefix test is case-sensitive, unlike the extension test, and applies to motion
        // searches only.
        if (kind == RecordingSearchKind::Motion && !name.starts_with("Motion")) {
            continue;
        }
        const std::optional<RecordingTime> start = RecordingStartTime(name);
        // Both ends of the range are inclusive. Only the start counts, so a recording that began
        // before the range is left out even if it ran into it.
        if (!start || *start < from || *start > to) {
            continue;
        }
        found.push_back({folderNumber, camera, name, *start, entry.path()});
    }
    // Directory order is unspecified, so each batch is sorted before it is appended. The full list
    // thus runs by folder, then camera, then file name.
    std::sort(found.begin(), found.end(),
              [](const RecordingRow& a, const RecordingRow& b) { return a.fileName < b.fileName; });
    rows.insert(rows.end(), found.begin(), found.end());
}

}  // namespace ws::recording
