/*
 * Starts child processes, collects their exit codes, and keeps files through which a running
 * process can be found and ended by its PID. A ChildProcess has at most one child: spawn sets
 * pid_, and the waitFor that reaps it fills exitCode_, after which the PID is no longer waited for
 * or signalled. A child dropped before that goes to a detached thread. A PID read from a file may
 * meanwhile belong to another program, so terminateVerified compares the executable before it
 * sends a signal.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/Files.h"
#include "platform/Paths.h"

extern char** environ;

namespace ws::platform {

namespace {

// Folds a wait status into one number as shells do: an exit with 3 gives 3, an end by SIGKILL (9)
// gives 128 + 9 = 137.
int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), exitCode_(other.exitCode_) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far must be handed over before pid_ is overwritten, or nothing would
        // wait for it any more.
        reapInBackground();
        pid_ = other.pid_;
        exitCode_ = other.exitCode_;
        other.pid_ = -1;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    reapInBackground();
}

std::optional<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return std::nullopt;
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    // The list given is the whole argv, its first entry included; only an empty list gets the
    // program path as argv[0]. The copy supplies writable strings, and must not change once argv
    // points into it.
    std::vector<std::string> args = arguments;
    if (args.empty())
        args.push_back(program.string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno, so it is stored for the caller,
        // after the clean-up call.
        errno = rc;
        return std::nullopt;
    }
    ChildProcess child;
    child.pid_ = pid;
    return child;
}

// A negative ms blocks in waitpid, while any other value polls every 5 ms. The child is checked
// before the deadline, so 0 makes exactly one check. A known exit code is answered from exitCode_,
// because a reaped PID cannot be waited for again.
std::optional<int> ChildProcess::waitFor(int ms) {
    if (exitCode_ || pid_ < 0)
        return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, ms < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            exitCode_ = exitCodeOf(status);
            return exitCode_;
        }
        if (r < 0 && errno != EINTR)
            return std::nullopt;
        if (ms >= 0 && std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        if (ms >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The test of pid_ matters: kill with -1 would signal every process this user may signal.
bool ChildProcess::signal(int number) const {
    return pid_ > 0 && !exitCode_ && ::kill(pid_, number) == 0;
}

void ChildProcess::reapInBackground() {
    if (pid_ < 0 || exitCode_)
        return;
    const pid_t pid = pid_;
    // From here the object has forgotten the child, so waitFor and exitCode give nullopt and a
    // second call does nothing.
    pid_ = -1;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
        return;
    std::thread([pid] {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::optional<std::filesystem::path> pidFilePath(const std::string& name) {
    return runtimeFile(name + ".pid");
}

PidFile::PidFile(PidFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

PidFile& PidFile::operator=(PidFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

PidFile::~PidFile() {
    remove();
}

std::optional<PidFile> PidFile::create(const std::filesystem::path& path, const std::string& rest) {
    const std::string text = std::to_string(getpid()) + (rest.empty() ? "" : " " + rest) + "\n";
    if (!writePrivateFile(path, text))
        return std::nullopt;
    PidFile file;
    file.path_ = path;
    return file;
}

// Another process may have replaced the file since, so it is deleted only while it still holds
// this PID. The path is cleared either way, which makes a repeated call harmless.
void PidFile::remove() {
    if (path_.empty())
        return;
    if (readPidFile(path_) == getpid())
        ::unlink(path_.c_str());
    path_.clear();
}

std::optional<pid_t> readPidFile(const std::filesystem::path& path, std::string* rest) {
    const auto text = readPrivateFile(path);
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text->c_str(), &end, 10);
    // Excludes 0 and negative numbers, which kill takes as process groups, and 1, the init
    // process. A number too large for long comes back as LONG_MAX and fails the upper bound.
    if (end == text->c_str() || pid <= 1 || pid > 0x3FFFFFFF)
        return std::nullopt;
    if (rest)
        *rest = std::string(end);
    return static_cast<pid_t>(pid);
}

bool isProcessOf(pid_t pid, const std::filesystem::path& exe) {
    if (pid <= 1)
        return false;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != getuid())
        return false;
    std::error_code ec;
    const auto running = std::filesystem::read_symlink(proc / "exe", ec);
    if (ec)
        return false;
    // The kernel's link holds a resolved path, so symbolic links in exe must be resolved too
    // before the two can be equal.
    const auto wanted = std::filesystem::weakly_canonical(exe, ec);
    if (ec)
        return false;
    return running == wanted;
}

bool terminateVerified(pid_t pid, const std::filesystem::path& exe) {
    if (!isProcessOf(pid, exe))
        return false;
    return ::kill(pid, SIGTERM) == 0;
}

bool terminateWithParentProgram(const std::string& programName) {
    const pid_t parent = getppid();
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(parent) + "/exe", ec);
    if (ec || exe.filename() != programName)
        return false;
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        return false;
    if (getppid() != parent)
        ::kill(getpid(), SIGTERM);  // the parent ended before the request took hold
    return true;
}

}  // namespace ws::platform
