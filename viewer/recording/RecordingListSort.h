#pragma once

#include <vector>

#include "viewer/recording/RecordingSearch.h"

namespace ws::recording {

// The sort order of the playback list: a click on a column sorts ascending when the column
// differs from the last one sorted (or after a descending sort of it) and descending on a
// repeated click. The sort is stable. The folder and camera columns compare as numbers, the
// file-name column by the start time in the name, then by the name.
class RecordingListSort {
  public:
    enum Column : int { kFolderColumn = 0, kCameraColumn = 1, kFileNameColumn = 2 };

    // The order that all playback dialogs of the run share.
    static RecordingListSort& Shared();

    // Sorts the rows by the clicked column and remembers it; another column is ignored.
    void SortByColumn(std::vector<RecordingRow>& rows, int column);

    int lastColumn() const { return lastColumn_; }
    bool descending() const { return descending_; }

  private:
    int lastColumn_ = -1;
    bool descending_ = false;
};

}  // namespace ws::recording
