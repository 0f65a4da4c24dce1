#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ws::ovrac {

// Keeps the disk of the recordings above a reserve: when free space falls below it, the oldest
// media files (".crf") and their index files are deleted; when not enough can be freed,
// recording stops until space comes back. The tree is root/<camera folder>/<day folder>/;
// only regular files inside it are deleted, and no symbolic link is followed.
class CyclicDiskManager {
  public:
    // Bytes free to this user on the disk of a folder; nullopt when unknown.
    using FreeSpaceSource = std::function<std::optional<uint64_t>(const std::filesystem::path&)>;
    // True for a file that is being written and must not be deleted.
    using OpenFileCheck = std::function<bool(const std::filesystem::path&)>;

    static constexpr uint32_t kReserveMarginMb = 50;
    static constexpr int64_t kLowWaterMb = 49;
    static constexpr int64_t kResumeAboveMb = 1023;
    static constexpr uint64_t kExtraToFreeMb = 1024;
    static constexpr uint64_t kBytesPerFileGuess = 15ull << 20;
    static constexpr int kNoRootIntervalMs = 5000;
    static constexpr int kShortIntervalMs = 10000;
    static constexpr int kMediumIntervalMs = 20000;
    static constexpr int kLongIntervalMs = 60000;

    enum Action : uint8_t { ACTION_DELETE = 1 };

    CyclicDiskManager(FreeSpaceSource freeSpace, OpenFileCheck isOpen);
    ~CyclicDiskManager();
    CyclicDiskManager(const CyclicDiskManager&) = delete;
    CyclicDiskManager& operator=(const CyclicDiskManager&) = delete;

    // The viewer's cyclic settings: the root becomes pending and is taken by the next pass.
    // False (nothing stored) for a root that is empty, relative or the file-system root.
    bool SetSettings(const std::string& root, uint32_t reserveMb, uint8_t action);

    // One pass; the time in ms until the next one.
    int GoCyclicNow();
    // Checks the free space under root against reserveMb and deletes when needed: the MB
    // available beyond the reserve, or -1 free space unknown, -2 root not reachable,
    // -3 free space unknown after deleting, -4 still below the low-water mark.
    int64_t RunCyclic(const std::filesystem::path& root, int64_t reserveMb);

    bool IsRecordingAllowed() const { return !s_have_to_stop_recording.load(); }

    // The thread: a pass, then a wait for the interval it returned or for Wake().
    void StartThread();
    void StopThread();
    // Makes the thread run a pass at once.
    void Wake();

  private:
    struct Candidate {
        std::string camera;  // folder names below the root
        std::string day;
        std::string name;  // "*.crf"
        int64_t mtimeNs = 0;
        uint64_t size = 0;
    };
    struct CandidateList;

    std::optional<int64_t> freeMb(const std::filesystem::path& root) const;
    std::vector<Candidate> collectCandidates(int rootFd, uint64_t toFree, uint32_t limit);
    uint64_t RemoveOutdatedFiles(int rootFd, std::vector<Candidate>& candidates, uint64_t toFree);
    int DeleteCorrespondingRFDFile(int dayFd, const std::string& mediaName);
    void removeEmptyDayFolders(int rootFd);
    void threadBody();

    FreeSpaceSource freeSpace_;
    OpenFileCheck isOpen_;
    std::atomic<bool> s_have_to_stop_recording{false};

    std::mutex g_cyclic_recording_mutex;  // serialises passes
    std::string root_;
    std::string pendingRoot_;
    int64_t pendingReserveMb_ = 0;
    int64_t reserveMb_ = 0;  // the viewer's value + 50
    uint8_t action_ = 0;
    uint64_t toFree_ = 0;
    std::filesystem::path passRoot_;  // the root of the running pass

    std::mutex wakeMutex_;
    std::condition_variable wakeUp_;
    bool wakeRequested_ = false;
    bool stopRequested_ = false;
    std::thread thread_;
};

// The process-wide manager (free space from the file system, open files of the recorder).
CyclicDiskManager& DiskManager();
bool IsRecordingAllowed();
// Starts and stops the manager's thread (CyclicRecordingThread).
void StartCyclicRecordingThread();
void StopCyclicRecordingThread();

}  // namespace ws::ovrac
