#pragma once

#include <array>
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws::recording {

// A local date and time as the recorders write it into file names, compared field by field.
struct RecordingTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    auto operator<=>(const RecordingTime&) const = default;
};

// The start time in a recording's name "<Kind>_YYYY-MM-DD_hh-mm-ss.avi": the date between
// the first and the second '_', the hour up to the name's third '-', the minute up to its
// fourth '-' and the second up to its first '.'. None when the name does not follow it or
// names no real date and time.
std::optional<RecordingTime> RecordingStartTime(std::string_view fileName);

enum class RecordingSearchKind { All, Motion };

// One found recording: its recording folder (1 to 3), camera (1 to 16) and file.
struct RecordingRow {
    int folderNumber = 0;
    int camera = 0;
    std::string fileName;
    RecordingTime start;
    std::filesystem::path path;
    bool operator==(const RecordingRow&) const = default;
};

// Finds the recordings of the three recording folders (an empty folder text is not set)
// in <folder>/Data/Record/Camera <n>.
class RecordingSearch {
  public:
    static constexpr int kFolders = 3;
    static constexpr int kCameras = 16;

    explicit RecordingSearch(std::array<std::string, kFolders> recordFolders)
        : recordFolders_(std::move(recordFolders)) {}

    // The ".avi" files whose start time lies in [from, to] and whose length is not zero;
    // for a motion search only the files whose names begin with "Motion". Folder by folder,
    // camera by camera, and by name within a camera's folder. Nothing when from > to.
    std::vector<RecordingRow> Search(const RecordingTime& from, const RecordingTime& to,
                                     RecordingSearchKind kind) const;

  private:
    void searchCameraFolder(int folderNumber, int camera, const RecordingTime& from,
                            const RecordingTime& to, RecordingSearchKind kind,
                            std::vector<RecordingRow>& rows) const;

    std::array<std::string, kFolders> recordFolders_;
};

}  // namespace ws::recording
