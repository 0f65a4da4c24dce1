#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ws::platform {

// A started child process. Standard streams are on /dev/null; the child inherits no
// descriptor (every descriptor of the programs is close-on-exec).
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child that is still running is handed to a reaper thread, never left a zombie.
    ~ChildProcess();

    // Starts program with the arguments (argv[0] is the program path); nullopt on failure.
    static std::optional<ChildProcess> spawn(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments);

    pid_t pid() const { return pid_; }
    // Waits up to ms (-1 forever) for the child to end; its exit code (128 + signal number
    // when a signal ended it), nullopt while it still runs.
    std::optional<int> waitFor(int ms);
    std::optional<int> exitCode() const { return exitCode_; }
    // Sends a signal to the child while it has not been reaped (so the PID is still its).
    bool signal(int number) const;
    // Leaves the child running and lets a background thread reap it when it ends.
    void reapInBackground();

  private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

// "<private runtime folder>/<name>.pid"; nullopt without such a folder.
std::optional<std::filesystem::path> pidFilePath(const std::string& name);

// A file of the private runtime folder that names this process: its PID, then the text
// given (mode 0600, replacing any earlier file at once, no symbolic link followed). The
// destructor removes it while it still names this process.
class PidFile {
  public:
    PidFile() = default;
    PidFile(PidFile&& other) noexcept;
    PidFile& operator=(PidFile&& other) noexcept;
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;
    ~PidFile();

    static std::optional<PidFile> create(const std::filesystem::path& path,
                                         const std::string& rest = {});
    void remove();

  private:
    std::filesystem::path path_;
};

// The PID at the start of such a file of this user (no one else may write or read it);
// nullopt when missing or not a PID. rest, when given, receives the text after it.
std::optional<pid_t> readPidFile(const std::filesystem::path& path, std::string* rest = nullptr);

// True when pid runs the program at exe (compared through /proc/PID/exe) and belongs
// to this user.
bool isProcessOf(pid_t pid, const std::filesystem::path& exe);
// Sends SIGTERM only to such a verified process; true when the signal was sent.
bool terminateVerified(pid_t pid, const std::filesystem::path& exe);

// When this process was started by a program of that file name, asks for SIGTERM once that
// parent ends (also when it ended just before); true when asked.
bool terminateWithParentProgram(const std::string& programName);

}  // namespace ws::platform
