#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ws::recording {

struct DiskUsage {
    uint64_t availableBytes = 0;  // to this user
    uint64_t totalBytes = 0;
};

// The file-system query behind the usable-space account; tests fake it.
class DiskInfo {
  public:
    virtual ~DiskInfo() = default;
    // nullopt (with errno set) when the folder cannot be measured.
    virtual std::optional<DiskUsage> query(const std::filesystem::path& folder) const = 0;
};

class StatvfsDiskInfo : public DiskInfo {
  public:
    std::optional<DiskUsage> query(const std::filesystem::path& folder) const override;
};

// The settings the account reads (rec_path1..3, perfileSize, rec_cycle,
// cycle_recording_time_threshold), fetched afresh at every pass.
struct RecordSpaceSettings {
    std::array<std::string, 3> recordFolders;
    int64_t perFileSizeMb = 50;
    int recCycle = 0;
    int thresholdDays = 0;
    std::string documentsFolder;  // stands in for an empty first folder when sizing recordings
};

// What the space checks do to the recordings: stop them, and tell which files are open.
class RecordingControl {
  public:
    virtual ~RecordingControl() = default;
    virtual void stopAllManualRecordings() = 0;
    virtual void stopAllScheduleRecordings() = 0;
    // True when a channel's manual or schedule recorder writes this exact path.
    virtual bool isCurrentRecording(const std::string& path) const = 0;
};

struct UsableSpace {
    std::array<int64_t, 3> perFolderMb{};
    int64_t totalMb = 0;
};

// usable MB of one folder: (avail >> 20) - 0.1 x (total >> 20) - 16 x perfileSize.
int64_t UsableMegabytes(const DiskUsage& disk, int64_t perFileSizeMb);

// The recording-space account and cyclic deletion of the recording folders.
// Results are published under a lock; every call may come from any thread.
class RecordSpace {
  public:
    RecordSpace(std::function<RecordSpaceSettings()> settings, const DiskInfo& disk,
                RecordingControl& control, std::function<std::time_t()> now);

    // Recomputes the usable space of the three folders; returns the total in MB.
    int64_t RefreshFreeSpace();
    // The first folder with usable space, or nullopt (CameraConfig::GetRecordPath).
    std::optional<std::string> GetRecordPath();
    bool HasRecordingSpace();
    // Total MB of the "*.avi" recordings under the three folders.
    int64_t GetRecordFilesSize();
    // 1 when the space suffices, else stops manual and schedule recordings and returns 0.
    int CheckRecordingSpace();
    // Deletes the oldest manual and schedule recordings past the age threshold until the
    // space suffices (1); 0 when it cannot (recordings stopped).
    int CycleRecording();

    UsableSpace lastUsableSpace() const;
    std::array<int64_t, 3> lastRecordFilesMb() const;
    // Lines of the deletion log (deleted files, failures).
    std::vector<std::string> takeTrace();

  private:
    struct Candidate {
        int folder;
        int channel;
        std::string name;
        std::time_t mtime;
    };

    UsableSpace refresh(const RecordSpaceSettings& s);
    bool spaceSuffices(const RecordSpaceSettings& s);
    std::vector<Candidate> scanCandidates(const RecordSpaceSettings& s) const;
    bool removeCandidate(const RecordSpaceSettings& s, const Candidate& c);
    std::string candidatePath(const RecordSpaceSettings& s, const Candidate& c) const;
    void stopAll();
    void trace(std::string line);

    std::function<RecordSpaceSettings()> settings_;
    const DiskInfo& disk_;
    RecordingControl& control_;
    std::function<std::time_t()> now_;

    mutable std::mutex mutex_;
    UsableSpace usable_;
    std::array<int64_t, 3> filesMb_{};
    std::vector<std::string> trace_;
};

}  // namespace ws::recording
