/*
 * Runs the disk manager against a real temporary folder tree whose media files are sparse, so
 * hundreds of megabytes cost almost no space. Free space is simulated: the callback given to the
 * manager adds whatever has vanished from the root since start() to a chosen figure, so a deletion
 * shows up in the next reading. A test therefore creates its files, calls SetSettings and start(),
 * and only then runs a pass. RunCyclic reports the megabytes left beyond the reserve, 0 or a
 * negative code; GoCyclicNow reports the milliseconds until the next pass.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "p2pclient/CyclicDiskManager.h"
#include "p2pclient/RecordingFile.h"
#include "platform/FileDescriptor.h"

namespace {

using namespace ws::ovrac;
namespace fs = std::filesystem;

constexpr uint64_t kMb = 1ull << 20;
constexpr int64_t kViewerReserveMb = 500;
// Passes work with the viewer's 500 MB plus 50, so 550. SetSettings is given the first figure,
// RunCyclic the second.
constexpr int64_t kReserveMb = kViewerReserveMb + 50;

// mkdtemp overwrites the XXXXXX in place, so it needs a writable, zero-terminated buffer. An empty
// TMPDIR counts as unset. On failure the path is empty, which SetUp checks.
fs::path makeTempTree(const char* tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        return {};
    return name.data();
}

// For a symbolic link this changes the time of the link itself, not of its target, so a test can
// age a link on its own.
void setMtime(const fs::path& path, int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A file of that size that takes no space (sparse).
void makeSparse(const fs::path& path, uint64_t bytes) {
    fs::create_directories(path.parent_path());
    const ws::platform::FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(file.isOpen()) << path;
    // Extending with ftruncate sets the length without writing data, and file_size() reports that
    // full length. A failed ASSERT in this helper leaves only the helper; the calling test goes
    // on.
    ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(bytes)), 0);
}

// Regular files under a folder, without following links; their total size.
uint64_t treeBytes(const fs::path& root) {
    uint64_t total = 0;
    std::error_code ec;
    // With the error_code overloads a failure turns the iterator into the end iterator, so a
    // missing root counts as 0 bytes instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it);
         it.increment(ec)) {
        if (it->symlink_status().type() == fs::file_type::regular)
            total += it->file_size();
    }
    return total;
}

class CyclicDiskManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree_ = makeTempTree("ovrac-cyclic");
        ASSERT_FALSE(tree_.empty());
        root_ = tree_ / "root";
        outside_ = tree_ / "outside";
        fs::create_directories(root_);
        fs::create_directories(outside_);
    }
    // remove_all deletes a link and not what it points to; the outside folder goes because it lies
    // in the same tree.
    void TearDown() override { fs::remove_all(tree_); }

    // Free space: the set value plus whatever was deleted under the root since start().
    CyclicDiskManager make() {
        // The first callback captures this fixture, so a manager must not be used after the test
        // ends.
        return CyclicDiskManager(
            [this](const fs::path&) -> std::optional<uint64_t> {
                if (freeMb_ < 0)
                    return std::nullopt;
                // Example: with 400 MB set and 1800 MB of files at start(), deleting four files of
                // 300 MB leaves 600, so the reading becomes 400 + (1800 - 600) = 1600 MB.
                return static_cast<uint64_t>(freeMb_) * kMb + (initialBytes_ - treeBytes(root_));
            },
            [](const fs::path& path) { return IsOpenRecordingFile(path); });
    }
    // Call it once the test's files exist, because later deletions are measured against the size
    // taken here.
    void start(int64_t freeMb) {
        freeMb_ = freeMb;
        initialBytes_ = treeBytes(root_);
    }
    // A media file with its index file, both written at mtime.
    void recording(const std::string& camera, const std::string& day, const std::string& time,
                   uint64_t mb, int64_t mtime) {
        // The index file shares the media file's time as the start of its name, which is what ties
        // the two together.
        const fs::path folder = root_ / camera / day;
        makeSparse(folder / (time + ".crf"), mb * kMb);
        makeSparse(folder / (time + "@300@0.rfd"), 64);
        setMtime(folder / (time + ".crf"), mtime);
    }
    bool has(const std::string& relative) const {
        // symlink_status looks at the entry itself, so a link counts as present whatever its
        // target is.
        return fs::exists(fs::symlink_status(root_ / relative));
    }

    fs::path tree_, root_, outside_;
    int64_t freeMb_ = 0;
    uint64_t initialBytes_ = 0;
};

TEST_F(CyclicDiskManagerTest, DecidesByFreeSpaceReserveActionAndStoppedState) {
    struct Case {
        const char* name;
        int64_t freeMb;  // -1: unknown
        uint8_t action;
        bool stoppedBefore;
        int64_t result;
        bool stoppedAfter;
    };
    // With a 550 MB reserve, 600 MB free leaves 50. With deletion switched off, being 150 MB short
    // stops recording but being 30 MB short does not. Once stopped, 500 MB above the reserve is
    // not enough to resume while 1100 MB is, so recording does not flip on and off around the
    // limit. An unknown free space returns -1 and leaves the state alone.
    const std::vector<Case> cases = {
        {"above the reserve", 600, 1, false, 50, false},
        {"short, stop only", 400, 0, false, 0, true},
        {"a little short, stop only", 520, 0, false, 0, false},
        {"stopped, 500 MB above", kReserveMb + 500, 1, true, 500, true},
        {"stopped, 1100 MB above", kReserveMb + 1100, 1, true, 1100, false},
        {"free space unknown", -1, 1, false, -1, false},
    };
    for (const Case& c : cases) {
        auto manager = make();
        if (c.stoppedBefore) {
            // Action 0 with nothing free is the way into the stopped state, which has to survive
            // the second SetSettings below.
            ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 0));
            start(0);
            manager.RunCyclic(root_, kReserveMb);
            ASSERT_FALSE(manager.IsRecordingAllowed());
        }
        ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, c.action));
        start(c.freeMb);
        EXPECT_EQ(manager.RunCyclic(root_, kReserveMb), c.result) << c.name;
        EXPECT_EQ(!manager.IsRecordingAllowed(), c.stoppedAfter) << c.name;
    }
}

TEST_F(CyclicDiskManagerTest, TheNextPassFollowsSoonerTheLessRoomThereIs) {
    struct Case {
        int64_t freeMb;
        int nextMs;
    };
    // The room beyond the reserve picks the delay: 3000 MB gives 60 s, 1500 MB gives 20 s and 100
    // MB gives 10 s. Unknown free space is treated like little room.
    for (const Case c : {Case{kReserveMb + 3000, 60000}, Case{kReserveMb + 1500, 20000},
                         Case{kReserveMb + 100, 10000}, Case{-1, 10000}}) {
        auto manager = make();
        EXPECT_EQ(manager.GoCyclicNow(), 5000);  // no root yet
        ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 1));
        start(c.freeMb);
        EXPECT_EQ(manager.GoCyclicNow(), c.nextMs) << c.freeMb;
    }
}

// The file times alternate between the two cameras, so the oldest files have to be found across
// the whole tree and not one camera at a time. Three files would free only 900 MB; the fourth
// brings it to 1200, past the 1174 needed.
TEST_F(CyclicDiskManagerTest, DeletesTheOldestMediaFilesWithTheirIndexesUntilEnoughIsFree) {
    // Needed: 550 - 400 + 1024 = 1174 MB, so the four oldest 300 MB files go.
    recording("Camera 1", "20260101", "080000", 300, 1000);
    recording("Camera 2", "20260101", "080000", 300, 1100);
    recording("Camera 1", "20260101", "090000", 300, 1200);
    recording("Camera 2", "20260102", "080000", 300, 1300);
    recording("Camera 1", "20260102", "080000", 300, 1400);
    recording("Camera 2", "20260102", "090000", 300, 1500);
    fs::create_directories(root_ / "Camera 1" / "20251230");              // empty: removed
    makeSparse(root_ / "Camera 1" / "20251231" / "070000@10@0.rfd", 64);  // no media: kept
    makeSparse(root_ / "Camera 1" / "misc" / "010000.crf", 10 * kMb);     // not a day folder
    // This makes it the oldest media file in the tree, so only its folder's name keeps it from
    // being deleted first.
    setMtime(root_ / "Camera 1" / "misc" / "010000.crf", 10);

    auto manager = make();
    ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 1));
    start(400);
    EXPECT_EQ(manager.GoCyclicNow(), 20000);  // 400 + 1200 - 550 = 1050 MB beyond the reserve
    EXPECT_TRUE(manager.IsRecordingAllowed());
    for (const char* gone : {"Camera 1/20260101/080000.crf", "Camera 1/20260101/080000@300@0.rfd",
                             "Camera 2/20260101/080000.crf", "Camera 2/20260101/080000@300@0.rfd",
                             "Camera 1/20260101/090000.crf", "Camera 2/20260102/080000.crf",
                             "Camera 2/20260102/080000@300@0.rfd", "Camera 1/20251230"}) {
        EXPECT_FALSE(has(gone)) << gone;
    }
    for (const char* kept : {"Camera 1/20260102/080000.crf", "Camera 1/20260102/080000@300@0.rfd",
                             "Camera 2/20260102/090000.crf", "Camera 1/20251231/070000@10@0.rfd",
                             "Camera 1/misc/010000.crf"}) {
        EXPECT_TRUE(has(kept)) << kept;
    }
}

TEST_F(CyclicDiskManagerTest, LinksAndFilesOutsideTheTreeAndOpenFilesAreNeverTouched) {
    makeSparse(outside_ / "20260101" / "000000.crf", 500 * kMb);
    makeSparse(outside_ / "000001.crf", 500 * kMb);
    makeSparse(outside_ / "000001@1@0.rfd", 64);
    // Time 1 makes the outside files older than anything in the tree, so a walk that followed a
    // link would pick them first.
    setMtime(outside_ / "20260101" / "000000.crf", 1);
    setMtime(outside_ / "000001.crf", 1);
    // A linked camera folder, a linked day folder, and linked media and index files.
    fs::create_directory_symlink(outside_, root_ / "Camera 9");
    fs::create_directories(root_ / "Camera 1");
    fs::create_directory_symlink(outside_, root_ / "Camera 1" / "20250101");
    recording("Camera 1", "20260101", "080000", 300, 5000);
    fs::create_symlink(outside_ / "000001.crf", root_ / "Camera 1" / "20260101" / "000001.crf");
    // The link is named like an index of 080000.crf, which does get deleted, so matching by name
    // alone would remove it too.
    fs::create_symlink(outside_ / "000001@1@0.rfd",
                       root_ / "Camera 1" / "20260101" / "080000@7@0.rfd");
    setMtime(root_ / "Camera 1" / "20260101" / "000001.crf", 1);
    // The file being recorded is the oldest of all.
    auto open = RecordingFile::Create(root_ / "Camera 1" / "20260101" / "070000.crf");
    ASSERT_TRUE(open);
    setMtime(open->path(), 2);

    auto manager = make();
    ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 1));
    start(400);
    // 1174 MB are wanted and only one 300 MB file may go, so the pass runs out of candidates and
    // every protected entry has been put to the test.
    manager.GoCyclicNow();
    EXPECT_FALSE(has("Camera 1/20260101/080000.crf"));
    EXPECT_FALSE(has("Camera 1/20260101/080000@300@0.rfd"));
    EXPECT_TRUE(has("Camera 1/20260101/070000.crf"));
    EXPECT_TRUE(has("Camera 1/20260101/000001.crf"));
    EXPECT_TRUE(has("Camera 1/20260101/080000@7@0.rfd"));  // a link, not a file
    EXPECT_TRUE(has("Camera 9"));
    EXPECT_TRUE(has("Camera 1/20250101"));
    EXPECT_TRUE(fs::exists(outside_ / "20260101" / "000000.crf"));
    EXPECT_TRUE(fs::exists(outside_ / "000001.crf"));
    EXPECT_TRUE(fs::exists(outside_ / "000001@1@0.rfd"));
    EXPECT_TRUE(open->Close({}));
}

TEST_F(CyclicDiskManagerTest, AnEmptyFirstCameraFolderDoesNotHideTheOthers) {
    fs::create_directories(root_ / "Camera 1");
    recording("Camera 2", "20260101", "080000", 1200, 1000);
    auto manager = make();
    ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 1));
    start(400);
    // The single 1200 MB file covers the 1174 MB needed, leaving 400 + 1200 - 550 = 1050 MB beyond
    // the reserve.
    EXPECT_EQ(manager.RunCyclic(root_, kReserveMb), 400 + 1200 - kReserveMb);
    EXPECT_FALSE(has("Camera 2/20260101/080000.crf"));
}

// A limit of 268 held in eight bits would become 12, and eight of the twenty files would stay.
// Nineteen files free 3990 MB, short of 4024, so the last one is needed as well.
TEST_F(CyclicDiskManagerTest, AFileLimitAboveTwoHundredFiftyFiveIsKept) {
    // Reserve 5050 MB, free 2050 MB: 4024 MB to free, about 268 files of 15 MiB; here 20
    // files of 210 MB must all go.
    for (int i = 0; i < 20; ++i) {
        char time[8];
        // Six digits and the terminating zero fit the 8-byte buffer; the names run from 010000 to
        // 010019.
        std::snprintf(time, sizeof time, "%06d", 10000 + i);
        recording("Camera 1", "20260101", time, 210, 1000 + i);
    }
    auto manager = make();
    ASSERT_TRUE(manager.SetSettings(root_.string(), 5000, 1));
    start(2050);
    EXPECT_EQ(manager.RunCyclic(root_, 5050), 2050 + 20 * 210 - 5050);
    // Zero bytes also shows that the 64-byte index files went with their media files.
    EXPECT_EQ(treeBytes(root_), 0u);
}

TEST_F(CyclicDiskManagerTest, NotFreeingEnoughStopsRecordingAndRemovesEmptyDayFolders) {
    struct Case {
        const char* name;
        bool withFiles;
    };
    for (const Case c : {Case{"no camera folders", false}, Case{"too little to delete", true}}) {
        // Both cases share one fixture, so the root is rebuilt to keep the first case's folders
        // out of the second.
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (c.withFiles)
            recording("Camera 1", "20260101", "080000", 100, 1000);
        fs::create_directories(root_ / "Camera 2" / "20260105");
        auto manager = make();
        ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 1));
        start(400);
        // Even after the 100 MB file is deleted only 500 MB are free, below the 550 MB reserve, so
        // the pass returns -4 and stops recording. What could be deleted is still gone.
        EXPECT_EQ(manager.RunCyclic(root_, kReserveMb), -4) << c.name;
        EXPECT_FALSE(manager.IsRecordingAllowed()) << c.name;
        EXPECT_FALSE(has("Camera 2/20260105")) << c.name;
        EXPECT_FALSE(has("Camera 1/20260101/080000.crf")) << c.name;
    }
}

TEST_F(CyclicDiskManagerTest, RootsThatCannotBeWalkedSafelyAreRefused) {
    auto manager = make();
    EXPECT_FALSE(manager.SetSettings("", 100, 1));
    EXPECT_FALSE(manager.SetSettings("relative/root", 100, 1));
    EXPECT_FALSE(manager.SetSettings("/", 100, 1));
    // An absolute path is not enough: this one resolves to the file system root.
    EXPECT_FALSE(manager.SetSettings("/..", 100, 1));
    fs::create_directory_symlink(outside_, tree_ / "linked-root");
    makeSparse(outside_ / "Camera 1" / "20260101" / "080000.crf", 100 * kMb);
    // Valid settings come first, so the refusals below can only be due to the path handed to
    // RunCyclic.
    ASSERT_TRUE(manager.SetSettings(root_.string(), kViewerReserveMb, 1));
    start(400);
    // The link leads to a proper camera and day folder with a deletable file, and space is short,
    // so only the refusal of a linked root keeps that file.
    EXPECT_EQ(manager.RunCyclic(tree_ / "linked-root", kReserveMb), -2);
    EXPECT_EQ(manager.RunCyclic(tree_ / "missing", kReserveMb), -2);
    EXPECT_TRUE(fs::exists(outside_ / "Camera 1" / "20260101" / "080000.crf"));
}

}  // namespace
