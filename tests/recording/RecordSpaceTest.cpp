/*
 * Tests how free disk space decides whether recording may go on, and which old recordings are
 * deleted to make room. RecordSpace gets its settings, disk figures, clock and recording control
 * from outside, so most tests use fakes and a fixed time. CycleTree lays out files that may and
 * may not be deleted, and the cycle tests compare what remains. RecordSpaceWatcher is tested both
 * by direct checks and on its thread. The last test repeats the deletion with real statvfs figures
 * on a small tmpfs in a forked child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstring>
#include <set>

#include "platform/FileDescriptor.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/Prerequisite.h"
#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordSpaceWatcher.h"

namespace ws::recording {
namespace {

using namespace test;
constexpr uint64_t MB = 1 << 20;
// File ages are counted back from this fixed time, which the tests also give to RecordSpace as its
// clock, so an age of 40 days is exact on whatever day the test runs.
constexpr std::time_t kNow = 1700000000;
constexpr std::time_t kDay = 86400;

class TableDisk : public DiskInfo {
  public:
    // An unlisted folder behaves like one that cannot be measured: no figures, with errno set as a
    // failed system call would leave it. Tests change the table between calls to simulate a disk
    // filling up or disappearing.
    std::optional<DiskUsage> query(const std::filesystem::path& folder) const override {
        const auto it = disks.find(folder.string());
        if (it == disks.end()) {
            errno = ENOENT;
            return std::nullopt;
        }
        return it->second;
    }
    std::map<std::string, DiskUsage> disks;
};

// A disk of a given capacity holding exactly the regular files under its folder.
class FolderDisk : public DiskInfo {
  public:
    explicit FolderDisk(uint64_t capacityMb) : capacity(capacityMb * MB) {}
    std::optional<DiskUsage> query(const std::filesystem::path& folder) const override {
        uint64_t used = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
            // is_regular_file follows links, so the second condition is needed to keep the 10 MB
            // behind Manual_link.avi out of the sum. The iterator does not enter linked
            // directories either, so a CycleTree of 10 MB files counts as 60 MB.
            if (e.is_regular_file() && !e.is_symlink()) {
                used += e.file_size();
            }
        }
        return DiskUsage{capacity - used, capacity};
    }
    uint64_t capacity;
};

class FakeControl : public RecordingControl {
  public:
    void stopAllManualRecordings() override { ++manualStops; }
    void stopAllScheduleRecordings() override { ++scheduleStops; }
    bool isCurrentRecording(const std::string& path) const override {
        return current.count(path) != 0;
    }
    int manualStops = 0;
    int scheduleStops = 0;
    std::set<std::string> current;
};

TEST(RecordSpaceTest, UsableSpaceFormula) {
    struct Row {
        uint64_t availMb, totalMb;
        int64_t perFile, usable;
    };
    // Each result is the free space less a tenth of the capacity less 16 files: 1000 - 50000 -
    // 1600 = -50600, and 100 - 10 - 16 = 74. A negative result is returned as it is, not cut to
    // zero.
    const Row rows[] = {{60000, 500000, 100, 8400},
                        {1000, 500000, 100, -50600},
                        {100, 100, 1, 74},
                        {0, 0, 50, -800}};
    for (const Row& r : rows) {
        // Almost one more megabyte is added to the free space, and the result must not change:
        // parts of a megabyte are rounded down.
        EXPECT_EQ(UsableMegabytes({r.availMb * MB + MB - 1, r.totalMb * MB}, r.perFile), r.usable);
    }
}

TEST(RecordSpaceTest, FoldersTotalsAndFailures) {
    TableDisk disk;
    FakeControl control;
    RecordSpaceSettings s;
    s.perFileSizeMb = 100;
    s.recordFolders = {"/a", "", "/c"};
    disk.disks["/a"] = {1000 * MB, 0};  // -600
    disk.disks["/c"] = {1900 * MB, 0};  // 300
    // The settings lambda returns the current value of s, so changes to s or to the disk table
    // below take effect at the next call without building a new RecordSpace.
    RecordSpace space([&] { return s; }, disk, control, [] { return kNow; });
    // The capacity is 0, so just the 16 files of 100 MB are subtracted: 1000 - 1600 = -600 and
    // 1900 - 1600 = 300. The unset folder counts as 0, and the folder in deficit does not lower
    // the total of 300.
    EXPECT_EQ(space.RefreshFreeSpace(), 300);
    EXPECT_EQ(space.lastUsableSpace().perFolderMb, (std::array<int64_t, 3>{-600, 0, 300}));
    EXPECT_EQ(space.GetRecordPath(), "/c");
    EXPECT_FALSE(space.HasRecordingSpace());  // 300 is not more than 3 x 100
    // One megabyte more gives 301, just above the limit of 300. HasRecordingSpace sees it without
    // a RefreshFreeSpace call in between, so it measures for itself.
    disk.disks["/c"] = {1901 * MB, 0};
    EXPECT_TRUE(space.HasRecordingSpace());
    EXPECT_EQ(space.CheckRecordingSpace(), 1);
    EXPECT_EQ(control.manualStops + control.scheduleStops, 0);

    s.recordFolders[1] = "/missing";  // one folder that cannot be measured blocks all
    // "/c" would still offer 301 MB, yet the total is 0 and no path is given. The check then fails
    // and stops the manual and the schedule recordings once each.
    EXPECT_EQ(space.RefreshFreeSpace(), 0);
    EXPECT_EQ(space.GetRecordPath(), std::nullopt);
    EXPECT_EQ(space.CheckRecordingSpace(), 0);
    EXPECT_EQ(control.manualStops, 1);
    EXPECT_EQ(control.scheduleStops, 1);
}

// Sets the length with ftruncate, so the file has the wanted size without its data being written.
// That is enough for FolderDisk, which adds up file sizes rather than the blocks in use.
void MakeFile(const std::filesystem::path& path, uint64_t bytes, std::time_t mtime) {
    std::filesystem::create_directories(path.parent_path());
    const platform::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    // ASSERT leaves just this helper, not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(file.isOpen()) << path;
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(bytes)), 0);
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(file.get(), times);
}

// Gives the link itself an old time. Without AT_SYMLINK_NOFOLLOW the call would change the file it
// points to, and the link would look new and be spared for its age alone.
void SetLinkTime(const std::filesystem::path& path, std::time_t mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A recording tree with old and young manual, schedule and motion files, a running
// recording, a file outside the camera folders, a linked file and a linked camera folder.
class CycleTree {
  public:
    explicit CycleTree(const std::filesystem::path& top, uint64_t unit = 10 * MB)
        : root(top / "rec"), outside(top / "outside") {
        // CameraRecordFolder counts channels from 0 while the folder names count from 1, so cam(1)
        // is channel 0 and "Camera 1".
        const auto cam = [&](int n) { return CameraRecordFolder(root, n - 1); };
        MakeFile(cam(1) / "Manual_A.avi", unit, kNow - 40 * kDay);
        MakeFile(cam(2) / "Schedule_B.avi", unit, kNow - 50 * kDay);
        MakeFile(cam(1) / "Motion_C.avi", unit, kNow - 90 * kDay);
        MakeFile(cam(3) / "Manual_D.avi", unit, kNow - 2 * kDay);
        MakeFile(cam(1) / "Manual_current.avi", unit, kNow - 60 * kDay);
        MakeFile(root / "Data/Record/Manual_outside.avi", unit, kNow - 100 * kDay);
        MakeFile(outside / "victim_Manual.avi", unit, kNow - 100 * kDay);
        MakeFile(outside / "cam/Manual_X.avi", unit, kNow - 100 * kDay);
        std::filesystem::create_symlink(outside / "victim_Manual.avi", cam(1) / "Manual_link.avi");
        SetLinkTime(cam(1) / "Manual_link.avi", kNow - 100 * kDay);
        std::filesystem::create_directories(cam(1).parent_path());
        // The name "Camera 4" must still be free here, as creating a link over an existing folder
        // fails. The tree therefore makes its camera folders one by one through MakeFile.
        std::filesystem::create_directory_symlink(outside / "cam", cam(4));
        current = (cam(1) / "Manual_current.avi").string();
    }
    // Collects bare file names from both trees, which works because no two files share a name. The
    // iterator does not follow the linked folder, so "Camera 4" appears as a name itself and
    // Manual_X.avi is found under outside; a deletion through either link would show up as a
    // missing name.
    std::set<std::string> remaining() const {
        std::set<std::string> names;
        for (const auto& base : {root, outside}) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
                if (e.is_symlink() || e.is_regular_file()) {
                    names.insert(e.path().filename().string());
                }
            }
        }
        return names;
    }
    std::filesystem::path root;
    std::filesystem::path outside;
    std::string current;
};

const std::set<std::string> kAllFiles = {"Manual_A.avi",       "Schedule_B.avi",
                                         "Motion_C.avi",       "Manual_D.avi",
                                         "Manual_current.avi", "Manual_outside.avi",
                                         "victim_Manual.avi",  "Manual_X.avi",
                                         "Manual_link.avi",    "Camera 4"};

struct CycleCase {
    const char* name;
    int thresholdDays;
    int expectedResult;
    std::set<std::string> deleted;
};

class RecordCycleTest : public ::testing::TestWithParam<CycleCase> {};

TEST_P(RecordCycleTest, DeletesOldestPastThresholdOnlyInsideTheTree) {
    const CycleCase& c = GetParam();
    TempFolder top;
    CycleTree tree(top.path());
    // 76 MB disk, 60 MB of files in the tree, 1 MB per file: usable 76-60-7.6-16 < 3;
    // one deletion gives 2 (short), two give 12.
    FolderDisk disk(76);
    FakeControl control;
    // Manual_current.avi is 60 days old, older than both files that may go, so being listed as
    // running is what must protect it.
    control.current.insert(tree.current);
    RecordSpaceSettings s;
    s.recordFolders = {tree.root.string(), "", ""};
    s.perFileSizeMb = 1;
    s.recCycle = 1;
    s.thresholdDays = c.thresholdDays;
    RecordSpace space([&] { return s; }, disk, control, [] { return kNow; });
    EXPECT_EQ(space.CycleRecording(), c.expectedResult);
    std::set<std::string> expected = kAllFiles;
    for (const auto& d : c.deleted) {
        expected.erase(d);
    }
    EXPECT_EQ(tree.remaining(), expected);
    // When deleting cannot free enough space, the result is 0 and both kinds of recording are
    // stopped once. When it can, nothing is stopped.
    EXPECT_EQ(control.manualStops, c.expectedResult ? 0 : 1);
    EXPECT_EQ(control.scheduleStops, c.expectedResult ? 0 : 1);
}

// Schedule_B.avi is 50 days old and Manual_A.avi 40, so B goes first. With 45 days just B
// qualifies, which leaves 2 MB usable where more than 3 are needed, so the result is 0 although a
// file was deleted. With 0 days Manual_D.avi is old enough too, but it stays because deletion ends
// once there is room. Motion_C.avi stays in each case despite its 90 days.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, RecordCycleTest,
    ::testing::Values(CycleCase{"AnyTime", 0, 1, {"Schedule_B.avi", "Manual_A.avi"}},
                      CycleCase{"Week", 7, 1, {"Schedule_B.avi", "Manual_A.avi"}},
                      CycleCase{"SixWeeks", 45, 0, {"Schedule_B.avi"}},
                      CycleCase{"HalfYear", 180, 0, {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RecordSpaceWatcherTest, FlagFollowsTheCheckAndTheMessageComesOnce) {
    TableDisk disk;
    FakeControl control;
    RecordSpaceSettings s;
    s.recordFolders = {"/a", "", ""};
    s.perFileSizeMb = 1;
    disk.disks["/a"] = {100 * MB, 0};
    RecordSpace space([&] { return s; }, disk, control, [] { return kNow; });
    RecordingAllowedFlag allowed;
    int messages = 0;
    RecordSpaceWatcher watcher(
        space, [&] { return s.recCycle; }, allowed, [&] { ++messages; });
    watcher.checkOnce();
    EXPECT_TRUE(allowed.get());
    // 10 MB free less 16 files of 1 MB is -6, so the check fails; with 100 MB it was 84. The flag
    // follows each change, but the message count must stay at one, even after space has returned
    // and run out again.
    disk.disks["/a"] = {10 * MB, 0};
    watcher.checkOnce();
    watcher.checkOnce();
    EXPECT_FALSE(allowed.get());
    disk.disks["/a"] = {100 * MB, 0};
    watcher.checkOnce();
    EXPECT_TRUE(allowed.get());
    disk.disks["/a"] = {10 * MB, 0};
    watcher.checkOnce();
    EXPECT_FALSE(allowed.get());
    EXPECT_EQ(messages, 1);
}

TEST(RecordSpaceWatcherTest, ThreadChecksAtOnceAndStopsPromptly) {
    TableDisk disk;
    FakeControl control;
    RecordSpaceSettings s;
    s.recordFolders = {"/a", "", ""};
    RecordSpace space([&] { return s; }, disk, control, [] { return kNow; });
    RecordingAllowedFlag allowed;
    RecordSpaceWatcher watcher(
        space, [] { return 0; }, allowed, nullptr, std::chrono::milliseconds(3600 * 1000));
    // With an hour between checks, the loop below can end soon just because the thread makes its
    // first check before it waits.
    watcher.start();
    while (watcher.passes() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(allowed.get());  // "/a" cannot be measured
    watcher.stop();               // must not wait for the hour
}

// Real statvfs on a 64 MB tmpfs mounted in a private mount namespace (needs root).
TEST(RecordCycleTmpfsTest, CyclicDeletionOnASmallFilesystem) {
    // The folder is made in the parent and removed by it. The child leaves through _exit, which
    // runs no destructors, so it does not remove the folder itself.
    TempFolder top;
    const test::ChildReport child = test::RunInChild([&](int report) {
        // Does not return: it writes the report and ends the child. The checks below rely on this,
        // as nothing after a failed one may run.
        const auto say = [&](const std::string& text, int code) {
            (void)!::write(report, text.data(), text.size());
            ::_exit(code);
        };
        // The steps depend on their order. The child first gets its own mount namespace, then
        // makes the mounts private so that nothing spreads back to the host, and then mounts the
        // tmpfs. The chain stops at the first failure, so errno belongs to that call. The mount
        // disappears with the child's namespace.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", top.path().c_str(), "tmpfs", 0, "size=64m") != 0) {
            say(std::string("no private tmpfs mount: ") + std::strerror(errno), 77);
        }
        // 4 MB files written for real, 1 MB per recording file; then the young file grows
        // until the space test fails, so that one deletion is enough.
        CycleTree tree(top.path(), 0);
        // Writes real data because statvfs counts blocks in use; a file merely stretched to 4 MB
        // would take no room on tmpfs. This replaces the empty files that CycleTree made with a
        // unit of 0.
        const auto fill = [](const std::filesystem::path& p, std::time_t mtime) {
            std::filesystem::create_directories(p.parent_path());
            std::ofstream out(p, std::ios::binary | std::ios::trunc);
            const std::string block(MB, 'x');
            for (int i = 0; i < 4; ++i) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            // The file is closed before its time is set, since data flushed later would renew the
            // modification time.
            out.close();
            const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
            ::utimensat(AT_FDCWD, p.c_str(), times, 0);
        };
        const auto cam = [&](int n) { return CameraRecordFolder(tree.root, n - 1); };
        fill(cam(1) / "Manual_A.avi", kNow - 40 * kDay);
        fill(cam(2) / "Schedule_B.avi", kNow - 50 * kDay);
        fill(cam(1) / "Motion_C.avi", kNow - 90 * kDay);
        fill(cam(3) / "Manual_D.avi", kNow - 2 * kDay);
        fill(cam(1) / "Manual_current.avi", kNow - 60 * kDay);
        fill(tree.root / "Data/Record/Manual_outside.avi", kNow - 100 * kDay);
        fill(tree.outside / "victim_Manual.avi", kNow - 100 * kDay);
        fill(tree.outside / "cam/Manual_X.avi", kNow - 100 * kDay);
        fill(cam(5) / "Schedule_F.avi", kNow - 30 * kDay);
        fill(cam(6) / "Manual_G.avi", kNow - 20 * kDay);
        StatvfsDiskInfo disk;
        FakeControl control;
        control.current.insert(tree.current);
        RecordSpaceSettings s;
        s.recordFolders = {tree.root.string(), "", ""};
        s.perFileSizeMb = 1;
        s.thresholdDays = 7;
        RecordSpace space([&] { return s; }, disk, control, [] { return kNow; });
        {
            std::ofstream grow(cam(3) / "Manual_D.avi", std::ios::binary | std::ios::app);
            const std::string block(MB, 'y');
            while (space.HasRecordingSpace()) {
                grow.write(block.data(), static_cast<std::streamsize>(block.size()));
                // Without the flush, data could still sit in the stream's buffer when the next
                // pass measures the disk.
                grow.flush();
            }
        }
        // Ten files of 4 MB leave 24 of the 64 MB free, and 24 - 6.4 - 16 gives about 1 MB usable,
        // below the 3 MB limit. One deletion raises that to about 5, which is enough.
        if (space.CycleRecording() != 1) {
            say("cyclic deletion did not free space", 1);
        }
        const auto left = tree.remaining();
        std::string log;
        for (const auto& line : space.takeTrace()) {
            log += line + "\n";
        }
        // The oldest deletable file goes first; young, motion, running, outside and
        // linked files stay.
        for (const char* kept :
             {"Manual_D.avi", "Motion_C.avi", "Manual_current.avi", "Manual_outside.avi",
              "victim_Manual.avi", "Manual_X.avi", "Manual_link.avi", "Manual_G.avi"}) {
            if (!left.count(kept)) {
                say(std::string("deleted ") + kept + "\n" + log, 1);
            }
        }
        if (left.count("Schedule_B.avi")) {
            say("the oldest file was kept", 1);
        }
        if (!left.count("Manual_A.avi") && left.count("Schedule_F.avi")) {
            say("a younger file went before an older one", 1);
        }
    });
    // 77 says that the child could not set up its mount, while 1 reports a wrong deletion, so the
    // two are handled apart.
    if (child.exitCode == 77) {
        WS_SKIP_UNLESS_CI(child.text);
    }
    EXPECT_EQ(child.exitCode, 0) << child.text;
}

}  // namespace
}  // namespace ws::recording
