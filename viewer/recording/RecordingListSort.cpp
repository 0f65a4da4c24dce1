/*
 * Sorts the playback list by a clicked column and remembers column and direction, so that the next
 * click can tell whether to reverse.
 */
#include "viewer/recording/RecordingListSort.h"

#include <algorithm>
#include <tuple>

namespace ws::recording {

namespace {

bool ColumnLess(const RecordingRow& a, const RecordingRow& b, int column) {
    switch (column) {
        case RecordingListSort::kFolderColumn:
            return a.folderNumber < b.folderNumber;
        case RecordingListSort::kCameraColumn:
            return a.camera < b.camera;
        default:
            // The name decides only between equal start times.
            return std::tie(a.start, a.fileName) < std::tie(b.start, b.fileName);
    }
}

}  // namespace

RecordingListSort& RecordingListSort::Shared() {
    static RecordingListSort order;
    return order;
}

void RecordingListSort::SortByColumn(std::vector<RecordingRow>& rows, int column) {
    // Returns before the remembered state changes, so a stray column does not affect the next
    // click's direction.
    if (column < kFolderColumn || column > kFileNameColumn) {
        return;
    }
    // Three clicks on column 1 give ascending, descending, ascending; a click on column 2 then
    // starts ascending.
    descending_ = column == lastColumn_ && !descending_;
    lastColumn_ = column;
    if (descending_) {
        std::stable_sort(rows.begin(), rows.end(), [column](const auto& a, const auto& b) {
            // Swapping the arguments reverses the order yet keeps equal rows in place; negating
            // the result would break the strict ordering that the sort requires.
            return ColumnLess(b, a, column);
        });
    } else {
        std::stable_sort(rows.begin(), rows.end(), [column](const auto& a, const auto& b) {
            return ColumnLess(a, b, column);
        });
    }
}

}  // namespace ws::recording
