/*
 * Keeps disk space free for recording by deleting the oldest media files under a root folder. A
 * background thread repeats GoCyclicNow, which takes over new settings, runs RunCyclic and turns
 * its result into the next waiting time. RunCyclic compares free space with the reserve and, when
 * short, collects candidates per camera, removes them oldest first with their index files, and
 * measures again. The outcome is also kept in s_have_to_stop_recording. g_cyclic_recording_mutex
 * lets one pass run at a time, while wakeMutex_ guards the pending settings, the action and the
 * thread's flags.
 */
#include "p2pclient/CyclicDiskManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "p2pclient/MediaIndexFile.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/RecordingFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

namespace ws::ovrac {

namespace {

// O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a linked
// camera or day folder cannot lead deletion out of the root.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirEntry {
    std::string name;
    struct stat st {};
};

bool endsWith(const std::string& s, std::string_view tail) {
    // The size test comes first because the subtraction would wrap for a string shorter than the
    // tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The entries of an open folder, examined without following symbolic links.
std::vector<DirEntry> listFolder(int dirFd) {
    std::vector<DirEntry> out;
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller keeps
    // dirFd. The duplicate shares the read position with dirFd, hence the rewind before reading.
    platform::FileDescriptor copy(::dup(dirFd));
    DIR* dir = copy.isOpen() ? ::fdopendir(copy.get()) : nullptr;
    // A failed open gives an empty list, which callers cannot tell from an empty folder.
    if (!dir)
        return out;
    copy.release();  // closedir closes it
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        DirEntry entry{name, {}};
        // An entry that vanished since readdir returned it is left out.
        if (::fstatat(dirFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0)
            out.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

// Sub-folders (real folders, not links) whose names pass the filter, in name order.
std::vector<std::string> subFolders(int dirFd, bool dayFoldersOnly) {
    std::vector<std::string> out;
    for (const DirEntry& e : listFolder(dirFd)) {
        if (!S_ISDIR(e.st.st_mode))
            continue;
        // Folders with another first character are neither searched nor removed.
        if (dayFoldersOnly && e.name[0] != '2')
            continue;
        out.push_back(e.name);
    }
    return out;
}

int64_t mtimeNs(const struct stat& st) {
    // One number holds seconds and nanoseconds, so files changed within the same second still
    // sort: 5 s and 20 ns give 5000000020.
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string timeText() {
    return FormatTimeHMS(0);
}

}  // namespace

// The candidate list of one camera folder, with its count and size limits (Add2List).
struct CyclicDiskManager::CandidateList {
    uint32_t countLimit = 0;
    uint64_t sizeLimit = 0;
    uint64_t totalSize = 0;
    std::vector<Candidate> items;

    // 0 when added, -1 when the list holds its count limit, -2 when its sizes reached the limit.
    int Add2List(Candidate c) {
        // Both limits are tested before adding, so the last file may carry the total past
        // sizeLimit. With a limit of 100 and sizes 60, 60 and 10, the first two are taken (120)
        // and the third is refused.
        if (items.size() >= countLimit)
            return -1;
        if (totalSize >= sizeLimit)
            return -2;
        totalSize += c.size;
        items.push_back(std::move(c));
        return 0;
    }
};

CyclicDiskManager::CyclicDiskManager(FreeSpaceSource freeSpace, OpenFileCheck isOpen)
    : freeSpace_(std::move(freeSpace)), isOpen_(std::move(isOpen)) {}

CyclicDiskManager::~CyclicDiskManager() {
    // The thread's function uses this object, and destroying a std::thread that is still joinable
    // ends the program, so it must be joined first.
    StopThread();
}

bool CyclicDiskManager::SetSettings(const std::string& root, uint32_t reserveMb, uint8_t action) {
    const std::filesystem::path path(root);
    // The normalised form is compared, so "/rec/.." is refused just like "/". A refusal leaves the
    // earlier settings in place.
    if (root.empty() || !path.is_absolute() || path.lexically_normal() == path.root_path()) {
        LogMsgIf(LOG_CYCLIC, "\n Err - cyclic recording root \"%s\" refused\n", root.c_str());
        return false;
    }
    std::lock_guard lock(wakeMutex_);
    // Root and reserve wait here for the start of the next pass, so a running pass keeps the pair
    // it began with. The action takes effect directly.
    pendingRoot_ = path.lexically_normal().string();
    pendingReserveMb_ = reserveMb;
    action_ = action;
    return true;
}

std::optional<int64_t> CyclicDiskManager::freeMb(const std::filesystem::path& root) const {
    const auto bytes = freeSpace_ ? freeSpace_(root) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    // Shifting by 20 turns bytes into whole megabytes of 1048576, rounded down.
    return static_cast<int64_t>(*bytes >> 20);
}

int CyclicDiskManager::GoCyclicNow() {
    std::lock_guard pass(g_cyclic_recording_mutex);
    std::string root;
    int64_t reserve = 0;
    {
        // This scope must end before RunCyclic is called, because RunCyclic takes wakeMutex_
        // itself.
        std::lock_guard lock(wakeMutex_);
        if (!pendingRoot_.empty()) {
            root_ = pendingRoot_;
            pendingRoot_.clear();
            reserveMb_ = pendingReserveMb_ + kReserveMarginMb;
        }
        root = root_;
        reserve = reserveMb_;
    }
    if (root.empty())
        return kNoRootIntervalMs;
    LogMsgIf(LOG_CYCLIC, "GoCyclicNow(), reserved_disk_space = %dMB", static_cast<int>(reserve));
    const int64_t available = RunCyclic(root, reserve);
    LogMsgIf(LOG_CYCLIC, "GoCyclicNow(), RunCyclic() DONE! available_space_for_recording_mb = %dMB",
             static_cast<int>(available));
    if (available < 0) {
        LogMsgIf(LOG_CYCLIC | LOG_ERROR, "Err - available_space_for_recording_mb %d < 0",
                 static_cast<int>(available));
    }
    // 3000 MB gives the long interval, 1500 the medium one, and 1024 or less the short one. Zero
    // and the negative failure codes therefore also come back after the short interval.
    if (available > 2048)
        return kLongIntervalMs;
    if (available > 1024)
        return kMediumIntervalMs;
    return kShortIntervalMs;
}

// Returns the megabytes above the reserve, 0 when space is short but the action is not deletion,
// or a negative code: -1 when free space can't be read, -2 when the root can't be opened, -3 when
// the second measurement fails, -4 when too little was gained.
int64_t CyclicDiskManager::RunCyclic(const std::filesystem::path& root, int64_t reserveMb) {
    const auto before = freeMb(root);
    if (!before) {
        LogMsgIf(LOG_CYCLIC | LOG_ERROR, "Err - Failed to get free disk space!");
        return -1;
    }
    // The open-file check gets full paths built from this root, so it must be set before
    // candidates are collected.
    passRoot_ = root.lexically_normal();
    const int64_t F = *before;
    const int64_t R = reserveMb;
    const int64_t D = F - R;
    // With the stop set, a surplus of 1 up to and including kResumeAboveMb returns with the stop
    // still in force; a larger one goes on to the branch that lifts it.
    if (s_have_to_stop_recording.load()) {
        if (D >= 1 && D <= kResumeAboveMb)
            return D;
        if (D > kResumeAboveMb)
            LogMsgIf(LOG_CYCLIC, "User delete file more then 200 MB");
    }
    if (F >= R) {
        s_have_to_stop_recording = false;
        return D;
    }
    uint8_t action = 0;
    {
        std::lock_guard lock(wakeMutex_);
        action = action_;
    }
    if (action != ACTION_DELETE) {
        // Without deletion, recording goes on into the reserve until the shortfall exceeds
        // kLowWaterMb.
        s_have_to_stop_recording = R - F > kLowWaterMb;
        return 0;
    }
    const platform::FileDescriptor rootFd(::open(root.c_str(), kDirFlags));
    if (!rootFd.isOpen()) {
        LogMsgIf(LOG_CYCLIC | LOG_ERROR, "SetCurrentDirectory %d, errno = %d", 0, errno);
        return -2;
    }
    // The shortfall plus an extra amount, in bytes: with R 1000 and F 900 it is 100 MB plus
    // kExtraToFreeMb.
    toFree_ = static_cast<uint64_t>(R - F + static_cast<int64_t>(kExtraToFreeMb)) << 20;
    // At least one file, so a small shortfall still yields a candidate. The count limits each
    // camera's list; the deletion itself stops by bytes.
    const uint64_t limit64 = std::max<uint64_t>(1, toFree_ / kBytesPerFileGuess);
    const uint32_t limit =
        static_cast<uint32_t>(std::min<uint64_t>(limit64, std::numeric_limits<uint32_t>::max()));
    LogMsgIf(LOG_CYCLIC, "Need to free up %d(MB) or %u files", static_cast<int>(toFree_ >> 20),
             limit);

    auto candidates = collectCandidates(rootFd.get(), toFree_, limit);
    const uint64_t freed = RemoveOutdatedFiles(rootFd.get(), candidates, toFree_);
    LogMsgIf(LOG_CYCLIC, "out RunCyclic(), freed_up_space = %d(MB), sec = %s",
             static_cast<int>(freed >> 20), timeText().c_str());

    int64_t result = 0;
    const auto after = freeMb(root);
    if (!after) {
        LogMsgIf(LOG_CYCLIC | LOG_ERROR, "Err - 2 Failed to get free disk space!");
        result = -3;
    } else {
        const bool enough = *after - R > kLowWaterMb;
        LogMsgIf(LOG_CYCLIC,
                 "After cyclic recording, now %u MB is available. enough for recording = %s",
                 static_cast<unsigned>(*after), enough ? "yes" : "no");
        // Returns without touching the stop flag; a later pass that finds enough space decides on
        // it.
        if (enough)
            return *after - R;
        LogMsgIf(LOG_CYCLIC, "< LOW_WATER_MARK , have to stop!!");
        result = -4;
    }
    // Reached when space is still short or could not be measured again; both stop recording.
    s_have_to_stop_recording = true;
    removeEmptyDayFolders(rootFd.get());
    return result;
}

std::vector<CyclicDiskManager::Candidate> CyclicDiskManager::collectCandidates(int rootFd,
                                                                               uint64_t toFree,
                                                                               uint32_t limit) {
    std::vector<Candidate> all;
    for (const std::string& camera : subFolders(rootFd, false)) {
        const platform::FileDescriptor cameraFd(::openat(rootFd, camera.c_str(), kDirFlags));
        if (!cameraFd.isOpen())
            continue;
        // Each camera gets a fresh list with the full limits, so one camera's files do not use up
        // another's share.
        CandidateList list{limit, toFree, 0, {}};
        bool full = false;
        for (const std::string& day : subFolders(cameraFd.get(), true)) {
            if (full)
                break;
            const platform::FileDescriptor dayFd(::openat(cameraFd.get(), day.c_str(), kDirFlags));
            if (!dayFd.isOpen())
                continue;
            std::vector<Candidate> media;
            bool anyMedia = false;
            for (const DirEntry& e : listFolder(dayFd.get())) {
                if (!S_ISREG(e.st.st_mode) || !endsWith(e.name, kMediaExtension))
                    continue;
                // Set before the open-file check, so a day holding only a file being recorded does
                // not count as having no media.
                anyMedia = true;
                if (isOpen_ && isOpen_(passRoot_ / camera / day / e.name))
                    continue;
                media.push_back(
                    {camera, day, e.name, mtimeNs(e.st), static_cast<uint64_t>(e.st.st_size)});
            }
            if (!anyMedia) {
                // Fails harmlessly while the folder still holds anything.
                ::unlinkat(cameraFd.get(), day.c_str(), AT_REMOVEDIR);
                continue;
            }
            // Oldest first within the day, so when the list fills up it is the newer files that
            // are left out.
            std::sort(media.begin(), media.end(), [](const Candidate& a, const Candidate& b) {
                return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.name < b.name;
            });
            for (Candidate& c : media) {
                if (list.Add2List(std::move(c)) < 0) {
                    full = true;
                    break;
                }
            }
        }
        // The first camera with files is taken whole. Without this case, newest would stay at the
        // int64 minimum and practically no file could pass the test below.
        if (all.empty()) {
            all = std::move(list.items);
            continue;
        }
        int64_t newest = std::numeric_limits<int64_t>::min();
        for (const Candidate& c : all)
            newest = std::max(newest, c.mtimeNs);
        // Later cameras add only files no newer than the newest already held. With 10 and 20 in
        // the list, a camera offering 15 and 30 adds just 15.
        for (Candidate& c : list.items) {
            if (c.mtimeNs <= newest)
                all.push_back(std::move(c));
        }
    }
    return all;
}

uint64_t CyclicDiskManager::RemoveOutdatedFiles(int rootFd, std::vector<Candidate>& candidates,
                                                uint64_t toFree) {
    // Puts all cameras into one order by age; camera, day and name settle equal times so that the
    // order is fixed.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.mtimeNs != b.mtimeNs)
            return a.mtimeNs < b.mtimeNs;
        return std::tie(a.camera, a.day, a.name) < std::tie(b.camera, b.day, b.name);
    });
    uint64_t freed = 0;
    for (const Candidate& c : candidates) {
        // Tested before each file, so the total may overshoot: to free 100 from files of 60, two
        // are removed and 120 is counted.
        if (freed >= toFree)
            break;
        const std::string shown = c.camera + "/" + c.day + "/" + c.name;
        // The folders are opened again and the file is checked again, because it may have been
        // replaced or opened for recording since it was collected.
        const platform::FileDescriptor cameraFd(::openat(rootFd, c.camera.c_str(), kDirFlags));
        const platform::FileDescriptor dayFd(
            cameraFd.isOpen() ? ::openat(cameraFd.get(), c.day.c_str(), kDirFlags) : -1);
        struct stat st {};
        bool removed = false;
        if (dayFd.isOpen() &&
            ::fstatat(dayFd.get(), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && !(isOpen_ && isOpen_(passRoot_ / c.camera / c.day / c.name))) {
            LogMsgIf(LOG_CYCLIC, "Removing %s (%u bytes)", shown.c_str(),
                     static_cast<unsigned>(st.st_size));
            removed = ::unlinkat(dayFd.get(), c.name.c_str(), 0) == 0;
        } else if (dayFd.isOpen()) {
            errno = EPERM;  // not a regular file, or being recorded
        }
        // A file that could not be removed adds nothing to the total and keeps its index files.
        if (!removed) {
            LogMsgIf(LOG_CYCLIC | LOG_ERROR, "Err - RemoveOutdatedFiles, delete failed! err = %d",
                     errno);
            continue;
        }
        // Uses the size just read, not the collected one; index files are not counted.
        freed += static_cast<uint64_t>(st.st_size);
        DeleteCorrespondingRFDFile(dayFd.get(), c.name);
    }
    return freed;
}

int CyclicDiskManager::DeleteCorrespondingRFDFile(int dayFd, const std::string& mediaName) {
    if (!endsWith(mediaName, kMediaExtension)) {
        LogMsgIf(LOG_CYCLIC, "Warning - cannot find corresponding RFD file for %s",
                 mediaName.c_str());
        return -1;
    }
    // The "@" belongs to the prefix, so the index files of a recording "a" match "a@..." but not
    // "ab@...".
    const std::string prefix =
        mediaName.substr(0, mediaName.size() - std::string_view(kMediaExtension).size()) + "@";
    int deleted = 0;
    for (const DirEntry& e : listFolder(dayFd)) {
        if (!S_ISREG(e.st.st_mode) || e.name.compare(0, prefix.size(), prefix) != 0 ||
            !endsWith(e.name, kIndexExtension)) {
            continue;
        }
        LogMsgIf(LOG_CYCLIC, "Remove RFD file %s", e.name.c_str());
        if (::unlinkat(dayFd, e.name.c_str(), 0) == 0) {
            ++deleted;
        } else {
            LogMsgIf(LOG_CYCLIC | LOG_ERROR,
                     "Err - DeleteCorrespondingRFDFile, delete failed! err = %d", errno);
        }
    }
    // Also reached when matching files exist but none of them could be deleted.
    if (deleted == 0) {
        LogMsgIf(LOG_CYCLIC, "Warning - cannot find corresponding RFD file for %s",
                 mediaName.c_str());
        return -2;
    }
    return deleted;
}

void CyclicDiskManager::removeEmptyDayFolders(int rootFd) {
    for (const std::string& camera : subFolders(rootFd, false)) {
        const platform::FileDescriptor cameraFd(::openat(rootFd, camera.c_str(), kDirFlags));
        if (!cameraFd.isOpen())
            continue;
        for (const std::string& day : subFolders(cameraFd.get(), true)) {
            const platform::FileDescriptor dayFd(::openat(cameraFd.get(), day.c_str(), kDirFlags));
            // A failed listing looks empty too, but AT_REMOVEDIR refuses a folder that still has
            // entries, so nothing in it is lost.
            if (!dayFd.isOpen() || !listFolder(dayFd.get()).empty())
                continue;
            const int ret = ::unlinkat(cameraFd.get(), day.c_str(), AT_REMOVEDIR);
            LogMsgIf(LOG_CYCLIC, "Remove empty directory %s ret=%d", day.c_str(), ret);
        }
    }
}

void CyclicDiskManager::StartThread() {
    std::lock_guard lock(wakeMutex_);
    // A second start while a thread exists does nothing. After StopThread has joined, a new start
    // works and clears the stop request.
    if (thread_.joinable())
        return;
    stopRequested_ = false;
    thread_ = std::thread([this] { threadBody(); });
}

void CyclicDiskManager::StopThread() {
    {
        // The lock is released before the join, because the thread needs wakeMutex_ to see the
        // request. A pass already running is finished first.
        std::lock_guard lock(wakeMutex_);
        stopRequested_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CyclicDiskManager::Wake() {
    {
        std::lock_guard lock(wakeMutex_);
        // The flag stays set until the thread consumes it, so a wake during a pass makes the next
        // wait return at once.
        wakeRequested_ = true;
    }
    wakeUp_.notify_all();
}

void CyclicDiskManager::threadBody() {
    for (;;) {
        // The first pass runs right away, before any waiting.
        const int next = GoCyclicNow();
        std::unique_lock lock(wakeMutex_);
        wakeUp_.wait_for(lock, std::chrono::milliseconds(next),
                         [this] { return wakeRequested_ || stopRequested_; });
        // Stop is looked at before the wake flag is cleared, so it wins when both are set. Several
        // wakes before this point lead to a single extra pass.
        if (stopRequested_)
            return;
        wakeRequested_ = false;
    }
}

CyclicDiskManager& DiskManager() {
    // Created on the first call and shared by the functions below. Its destructor at program exit
    // also stops the thread.
    static CyclicDiskManager manager(
        [](const std::filesystem::path& folder) -> std::optional<uint64_t> {
            const auto space = platform::diskSpace(folder);
            if (!space)
                return std::nullopt;
            return space->freeBytes;
        },
        [](const std::filesystem::path& path) { return IsOpenRecordingFile(path); });
    return manager;
}

bool IsRecordingAllowed() {
    return DiskManager().IsRecordingAllowed();
}

void StartCyclicRecordingThread() {
    DiskManager().StartThread();
}

void StopCyclicRecordingThread() {
    DiskManager().StopThread();
}

}  // namespace ws::ovrac
