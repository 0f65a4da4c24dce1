/*
 * Measures the room left for recordings in the configured folders, picks the folder for a new file
 * and makes room by deleting old manual and schedule recordings. Each space decision takes one
 * settings snapshot, and refresh() turns it into usable megabytes per folder and a total.
 * CycleRecording scans for candidates, deletes the oldest first and measures again after each
 * deletion; when it cannot go on, it stops recordings through RecordingControl. mutex_ guards only
 * the remembered figures and the trace lines, and is not held during disk access or calls to the
 * control.
 */
#include "viewer/recording/RecordSpace.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileDescriptor.h"
#include "viewer/recording/RecordingFormats.h"

namespace ws::recording {

using platform::FileDescriptor;

namespace {

constexpr int kCameras = 16;
constexpr int64_t kSecondsPerDay = 86400;
// Cyclic deletion looks at these in this order; motion recordings are never deleted.
constexpr const char* kDeletablePatterns[] = {"*Manual*.avi", "*Schedule*.avi"};

// Opens <root>/Data/Record/Camera <n> without following a link below the configured root.
FileDescriptor OpenCameraFolder(const std::string& root, int channel) {
    // The root is opened without O_NOFOLLOW, so it may itself be a link. Channels count from 0, so
    // channel 0 opens "Camera 1".
    FileDescriptor dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const std::string camera = "Camera " + std::to_string(channel + 1);
    for (const char* part : {"Data", "Record", camera.c_str()}) {
        if (!dir.isOpen()) {
            break;
        }
        // openat runs against the parent before reset replaces it. A missing level leaves dir
        // closed, which ends the loop and tells the caller there is no such folder.
        dir.reset(::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir;
}

struct Entry {
    std::string name;
    struct stat st;
};

// Regular files of an open folder whose names match the pattern (without case, like the
// original platform's pattern search). Links and unreadable entries are left out.
std::vector<Entry> MatchingFiles(const FileDescriptor& dir, const char* pattern) {
    std::vector<Entry> out;
    // closedir will close the descriptor it was given, so the stream gets a duplicate and dir
    // stays usable for fstatat. The two share one read position: a second scan of the same dir
    // would start where this one ended, so callers open the folder afresh for each pattern.
    FileDescriptor copy(::dup(dir.get()));
    DIR* stream = copy.isOpen() ? ::fdopendir(copy.get()) : nullptr;
    if (!stream) {
        return out;
    }
    copy.release();  // closedir closes it
    while (const dirent* e = ::readdir(stream)) {
        if (::fnmatch(pattern, e->d_name, FNM_CASEFOLD) != 0) {
            continue;
        }
        Entry entry{e->d_name, {}};
        if (::fstatat(dir.get(), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(entry.st.st_mode)) {
            continue;
        }
        out.push_back(std::move(entry));
    }
    ::closedir(stream);
    // readdir gives no fixed order; sorting by name makes the scan order repeatable.
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

// A name such as "Motion_Manual.avi" also matches "*Manual*.avi", so the prefix must be tested
// separately to keep motion recordings from deletion.
bool IsMotionName(const std::string& name) {
    return ::strncasecmp(name.c_str(), "Motion", 6) == 0;
}

}  // namespace

std::optional<DiskUsage> StatvfsDiskInfo::query(const std::filesystem::path& folder) const {
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) != 0) {
        return std::nullopt;
    }
    // f_bavail counts the blocks open to unprivileged users, leaving out the reserve for root.
    // Widening before the multiplication avoids overflow where the block counts are 32 bits wide.
    return DiskUsage{static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize,
                     static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize};
}

// Holds back a tenth of the disk and room for 16 files: with 50000 MB free of 100000 and 100 MB
// files, 50000 - 10000 - 1600 = 38400. The result is negative on a nearly full disk.
int64_t UsableMegabytes(const DiskUsage& disk, int64_t perFileSizeMb) {
    const double freeMb = static_cast<double>(disk.availableBytes >> 20);
    const double diskMb = static_cast<double>(disk.totalBytes >> 20);
    return static_cast<int64_t>(freeMb - 0.1 * diskMb - 16.0 * static_cast<double>(perFileSizeMb));
}

RecordSpace::RecordSpace(std::function<RecordSpaceSettings()> settings, const DiskInfo& disk,
                         RecordingControl& control, std::function<std::time_t()> now)
    : settings_(std::move(settings)), disk_(disk), control_(control), now_(std::move(now)) {}

UsableSpace RecordSpace::refresh(const RecordSpaceSettings& s) {
    UsableSpace space;
    bool failed = false;
    for (size_t i = 0; i < s.recordFolders.size(); ++i) {
        if (s.recordFolders[i].empty()) {
            continue;
        }
        const std::optional<DiskUsage> disk = disk_.query(s.recordFolders[i]);
        if (!disk) {
            trace("GetDiskFreeSpaceEx error return " + std::to_string(errno));
            failed = true;
            continue;
        }
        space.perFolderMb[i] = UsableMegabytes(*disk, s.perFileSizeMb);
        // A folder below its reserve does not reduce the others: 500, -200 and 300 total 800.
        if (space.perFolderMb[i] > 0) {
            space.totalMb += space.perFolderMb[i];
        }
    }
    // One failed query discards the figures of every folder, including those measured
    // successfully.
    if (failed) {
        space = UsableSpace{};
    }
    // trace() locks mutex_ too, so the lock is taken only after the loop that may trace.
    std::lock_guard lock(mutex_);
    usable_ = space;
    return space;
}

int64_t RecordSpace::RefreshFreeSpace() {
    return refresh(settings_()).totalMb;
}

std::optional<std::string> RecordSpace::GetRecordPath() {
    const RecordSpaceSettings s = settings_();
    const UsableSpace space = refresh(s);
    // Takes the first folder in configured order with usable room, not the one with the most.
    for (size_t i = 0; i < s.recordFolders.size(); ++i) {
        if (space.perFolderMb[i] > 0) {
            return s.recordFolders[i];
        }
    }
    return std::nullopt;
}

bool RecordSpace::spaceSuffices(const RecordSpaceSettings& s) {
    // The comparison is strict: with 100 MB files, 300 MB is not enough and 301 MB is. Each call
    // queries the disks again.
    return refresh(s).totalMb > 3 * s.perFileSizeMb;
}

bool RecordSpace::HasRecordingSpace() {
    return spaceSuffices(settings_());
}

int64_t RecordSpace::GetRecordFilesSize() {
    const RecordSpaceSettings s = settings_();
    std::array<int64_t, 3> mb{};
    for (size_t i = 0; i < s.recordFolders.size(); ++i) {
        // Only the first folder falls back to the documents folder; any other empty one is skipped
        // and stays at 0.
        const std::string root =
            i == 0 && s.recordFolders[0].empty() ? s.documentsFolder : s.recordFolders[i];
        if (root.empty()) {
            continue;
        }
        uint64_t bytes = 0;
        for (int ch = 0; ch < kCameras; ++ch) {
            const FileDescriptor dir = OpenCameraFolder(root, ch);
            if (!dir.isOpen()) {
                continue;
            }
            // The pattern takes in motion recordings as well, unlike the deletion scan.
            for (const Entry& e : MatchingFiles(dir, "*.avi")) {
                bytes += static_cast<uint64_t>(e.st.st_size);
            }
        }
        // Bytes are summed before the shift, so small files still count: three of half a megabyte
        // give 1, not 0.
        mb[i] = static_cast<int64_t>(bytes >> 20);
    }
    std::lock_guard lock(mutex_);
    filesMb_ = mb;
    return mb[0] + mb[1] + mb[2];
}

void RecordSpace::stopAll() {
    control_.stopAllScheduleRecordings();
    control_.stopAllManualRecordings();
}

// Returns 1 when there is room, or 0 after stopping manual and schedule recordings. It never
// deletes anything.
int RecordSpace::CheckRecordingSpace() {
    if (spaceSuffices(settings_())) {
        return 1;
    }
    control_.stopAllManualRecordings();
    control_.stopAllScheduleRecordings();
    return 0;
}

// This path serves for the control's check and for tracing; the deletion itself goes through the
// open folder and the bare name.
std::string RecordSpace::candidatePath(const RecordSpaceSettings& s, const Candidate& c) const {
    return (CameraRecordFolder(s.recordFolders[static_cast<size_t>(c.folder)], c.channel) / c.name)
        .string();
}

// Every deletable file past the threshold, oldest first; among equal times, scan order
// (folders 1-3, manual before schedule, cameras 1-16).
std::vector<RecordSpace::Candidate> RecordSpace::scanCandidates(
    const RecordSpaceSettings& s) const {
    // The clock is read once, so every file in a scan is judged against the same moment.
    const std::time_t now = now_();
    const int64_t threshold = static_cast<int64_t>(s.thresholdDays) * kSecondsPerDay;
    std::vector<Candidate> found;
    for (size_t f = 0; f < s.recordFolders.size(); ++f) {
        if (s.recordFolders[f].empty()) {
            continue;
        }
        for (const char* pattern : kDeletablePatterns) {
            for (int ch = 0; ch < kCameras; ++ch) {
                const FileDescriptor dir = OpenCameraFolder(s.recordFolders[f], ch);
                if (!dir.isOpen()) {
                    continue;
                }
                for (const Entry& e : MatchingFiles(dir, pattern)) {
                    const Candidate c{static_cast<int>(f), ch, e.name, e.st.st_mtime};
                    // Files being recorded are left out here, and CycleRecording asks again just
                    // before deleting because the answer may have changed.
                    if (IsMotionName(e.name) || control_.isCurrentRecording(candidatePath(s, c))) {
                        continue;
                    }
                    // With 7 days the threshold is 604800 seconds, and a file exactly that old is
                    // kept. The first test matters for a negative threshold, where the second
                    // alone would accept files dated in the future.
                    if (c.mtime < now && now > c.mtime + threshold) {
                        found.push_back(c);
                    }
                }
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.mtime < b.mtime; });
    return found;
}

bool RecordSpace::removeCandidate(const RecordSpaceSettings& s, const Candidate& c) {
    const std::string path = candidatePath(s, c);
    // The folder is opened again, and both the check and the unlink use that descriptor, so a
    // folder swapped for a link below the root is not followed.
    const FileDescriptor dir =
        OpenCameraFolder(s.recordFolders[static_cast<size_t>(c.folder)], c.channel);
    struct stat st;
    bool ok = dir.isOpen() && ::fstatat(dir.get(), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (ok && !S_ISREG(st.st_mode)) {
        // Set by hand because fstatat succeeded, so that the trace below gives the access reason.
        errno = EPERM;
        ok = false;
    }
    ok = ok && ::unlinkat(dir.get(), c.name.c_str(), 0) == 0;
    if (!ok) {
        // errno must still come from the failed step, so no call that could change it belongs in
        // between.
        const char* reason = errno == EACCES || errno == EPERM ? "Access   denied!"
                                                               : "Remove   default   Exception!";
        trace("error!!,CFile::Remove exception, Filename : " + path + ",reason: " + reason);
        return false;
    }
    trace("Remove " + path);
    return true;
}

// Returns 1 once there is room, or 0 after stopping manual and schedule recordings because nothing
// may be deleted, a deletion failed or a candidate is now being recorded.
int RecordSpace::CycleRecording() {
    const RecordSpaceSettings s = settings_();
    if (spaceSuffices(s)) {
        return 1;
    }
    // Another round is needed when deleting a whole list did not free enough; files may have
    // passed the threshold since. An empty scan ends the loop.
    for (;;) {
        const std::vector<Candidate> candidates = scanCandidates(s);
        if (candidates.empty()) {
            stopAll();
            return 0;
        }
        for (const Candidate& c : candidates) {
            const std::string path = candidatePath(s, c);
            if (control_.isCurrentRecording(path)) {
                // It became a running recording since the scan.
                trace("Remove Filename : " + path + " is being recorded, stop recording");
                stopAll();
                return 0;
            }
            if (!removeCandidate(s, c)) {
                stopAll();
                return 0;
            }
            // Measuring after each file stops the deletion as soon as there is room, so newer
            // recordings are kept.
            if (spaceSuffices(s)) {
                return 1;
            }
        }
    }
}

UsableSpace RecordSpace::lastUsableSpace() const {
    // Returns the figures of the last refresh without querying the disks.
    std::lock_guard lock(mutex_);
    return usable_;
}

std::array<int64_t, 3> RecordSpace::lastRecordFilesMb() const {
    std::lock_guard lock(mutex_);
    return filesMb_;
}

void RecordSpace::trace(std::string line) {
    std::lock_guard lock(mutex_);
    trace_.push_back(std::move(line));
    // The line that makes 1001 drops the oldest 500, leaving 501, so the trace stays bounded if it
    // is not collected.
    if (trace_.size() > 1000) {
        trace_.erase(trace_.begin(), trace_.begin() + 500);
    }
}

std::vector<std::string> RecordSpace::takeTrace() {
    std::lock_guard lock(mutex_);
    // Moves the lines out and leaves the list empty, so each is handed out once.
    return std::exchange(trace_, {});
}

}  // namespace ws::recording
