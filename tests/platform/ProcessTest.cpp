/*
 * Checks starting and awaiting child processes, the files that record a process ID, and the signal
 * that is sent only to a process running the expected program. The tests use real programs and
 * read /proc to see what reached them. PID files are made in temporary folders, then altered in
 * content, mode, owner or kind to see which ones the reader still accepts.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/Process.h"

namespace {

using namespace ws::platform;
namespace fs = std::filesystem;

// True while no signal is pending for the process and it has not ended: a signal that
// kill() sent is pending (or has ended the process) by the time kill() returns.
bool NoSignalReached(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // If the status file can't be opened, the loop doesn't run and the process counts as gone.
    bool alive = false;
    bool nothingPending = true;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) {
            // Z marks a zombie and X a dead process. The rest of the line has no such capital, as
            // in "State: S (sleeping)".
            alive = line.find('Z') == std::string::npos && line.find('X') == std::string::npos;
        } else if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            // Offset 7 skips the label. The rest is a hexadecimal mask with one bit per signal: a
            // pending SIGTERM, signal 15, shows as ...4000, so a digit other than 0 means
            // something is pending.
            nothingPending =
                nothingPending && line.find_first_not_of("0\t ", 7) == std::string::npos;
        }
    }
    return alive && nothingPending;
}

fs::path tempDir() {
    char pattern[] = "/tmp/wsproc-XXXXXX";
    return mkdtemp(pattern);
}

TEST(ChildProcess, SpawnsWithItsArgumentsAndReportsTheExitCode) {
    auto child = ChildProcess::spawn("/bin/sh", {"sh", "-c", "exit 7"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->waitFor(10000), 7);
    auto sleeper = ChildProcess::spawn("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(sleeper);
    // A wait of 0 only polls, and an empty result means that the child still runs.
    EXPECT_FALSE(sleeper->waitFor(0));
    kill(sleeper->pid(), SIGTERM);
    // A child ended by a signal reports 128 plus the signal number, as shells do: 143 for SIGTERM.
    EXPECT_EQ(sleeper->waitFor(10000), 128 + SIGTERM);
    EXPECT_FALSE(ChildProcess::spawn("/nonexistent/program", {}));
}

TEST(PidFile, HoldsThisProcessAndIsRemoved) {
    const fs::path dir = tempDir();
    const fs::path path = dir / "Test.pid";
    {
        auto file = PidFile::create(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(readPidFile(path), getpid());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(fs::exists(path));
    std::ofstream(path) << "garbage";
    EXPECT_FALSE(readPidFile(path));
    // A planted link is replaced, never written through.
    fs::remove(path);
    const fs::path target = dir / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, path);
    auto file = PidFile::create(path);
    ASSERT_TRUE(file);
    EXPECT_FALSE(fs::is_symlink(path));
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
    // The object lives to the end of the test, so its file is removed explicitly before the folder
    // goes.
    file->remove();
    fs::remove_all(dir);
}

TEST(TerminateVerified, SignalsOnlyTheNamedProgram) {
    auto sleeper = ChildProcess::spawn("/bin/sleep", {"sleep", "30"});
    ASSERT_TRUE(sleeper);
    // Wait until the child runs the program, not the spawning copy of this test.
    const fs::path sleepExe = fs::canonical("/bin/sleep");
    // Up to 200 waits of 10 ms give the child about two seconds to reach its exec.
    for (int i = 0; i < 200 && !isProcessOf(sleeper->pid(), sleepExe); ++i)
        usleep(10000);
    EXPECT_TRUE(isProcessOf(sleeper->pid(), sleepExe));
    // The process exists but runs another program, so the call must fail without sending a signal,
    // which the next line confirms.
    EXPECT_FALSE(terminateVerified(sleeper->pid(), "/bin/sh"));
    EXPECT_TRUE(NoSignalReached(sleeper->pid()) && isProcessOf(sleeper->pid(), sleepExe));
    EXPECT_TRUE(terminateVerified(sleeper->pid(), sleepExe));
    EXPECT_EQ(sleeper->waitFor(10000), 128 + SIGTERM);
    EXPECT_FALSE(isProcessOf(sleeper->pid(), sleepExe));
    EXPECT_FALSE(terminateVerified(1, "/sbin/init"));
}

TEST(RuntimeFolder, PidFilesGoToTheRuntimeFolder) {
    const fs::path dir = tempDir();
    const char* old = getenv("XDG_RUNTIME_DIR");
    // The text is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(pidFilePath("Ovrac_1"), dir / "Ovrac_1.pid");
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir);
}

// Only a file of this user that no one else could have written names a process.
TEST(PidFile, FilesOthersCouldHaveWrittenNameNoProcess) {
    const fs::path dir = tempDir();
    const fs::path path = dir / "Other.pid";
    auto file = PidFile::create(path, "6137 40001");
    ASSERT_TRUE(file);
    std::string rest;
    EXPECT_EQ(readPidFile(path, &rest), getpid());
    // The rest is handed back as it stands after the process ID, with the leading space and the
    // newline.
    EXPECT_EQ(rest, " 6137 40001\n");
    // Read access for others is already enough for a refusal, although it doesn't let them write.
    fs::permissions(path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_FALSE(readPidFile(path)) << "readable by others";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readPidFile(path), getpid());
    if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(readPidFile(path)) << "another user's file";
    }
    file->remove();
    fs::remove_all(dir);
}

}  // namespace
