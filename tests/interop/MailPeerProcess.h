/*
 * Starts the helper programs of the interop tests and handles the files they share.
 * MailPeerProcess spawns a script, blocks until it has announced its port, and ends and reaps it
 * on destruction. A test typically puts the peer's files in a TempDirectory, which must outlive
 * the peer, and reads the results back with the file helpers. RunProgram covers tools that simply
 * run to their end.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Base64.h"
#include "tests/support/Pipe.h"
#include "tests/support/SpawnedProcess.h"

extern char** environ;

namespace ws::test {

// A peer script run by Debian's python3 that prints "PORT <n>" once it listens.
class MailPeerProcess {
  public:
    // Returns once the port is known or can no longer come. A failed pipe, a failed spawn or a
    // silent script leaves the port at 0, so callers check Port() first.
    explicit MailPeerProcess(const std::vector<std::string>& arguments) {
        auto childOut = OpenPipe();
        if (!childOut) {
            return;
        }
        std::vector<std::string> all = {"/usr/bin/python3"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv = wstest::Argv(all);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childOut->writeEnd.get(), STDOUT_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end, or the pipe would never report end of file when
        // the child dies early or was not spawned, and ReadPort would wait its full 30 seconds.
        childOut->writeEnd.reset();
        port_ = ReadPort(childOut->readEnd.get());
    }

    // The zero timeout reaps a child that has already ended, so the signal goes only to one not
    // yet reaped, whose pid cannot have been reused. The blocking wait leaves no zombie.
    ~MailPeerProcess() {
        if (pid_ > 0 && !WaitExit(std::chrono::milliseconds(0))) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    // A copy would signal and reap the same pid a second time.
    MailPeerProcess(const MailPeerProcess&) = delete;
    MailPeerProcess& operator=(const MailPeerProcess&) = delete;

    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

    // Checks at least once, even with a zero timeout, then every 20 ms. Reaping frees the pid for
    // reuse by the system, so it is forgotten at once and the destructor leaves it alone.
    bool WaitExit(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    // Collects output until a newline, because the line may arrive in pieces. The 200 ms poll lets
    // the deadline be checked on a silent pipe. "PORT 4025" gives 4025: atoi starts after the five
    // characters of "PORT " and stops at the newline. Any other beginning gives 0.
    static uint16_t ReadPort(int fd) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 200) <= 0) {
                continue;
            }
            char buffer[128];
            ssize_t got = read(fd, buffer, sizeof(buffer));
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<size_t>(got));
        }
        if (text.rfind("PORT ", 0) != 0) {
            return 0;
        }
        return static_cast<uint16_t>(std::atoi(text.c_str() + 5));
    }

    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A fresh directory, removed with its contents.
class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-mail-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern then holds the real name. On
        // failure the path stays empty.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The "key<TAB>base64(value)" lines the aiosmtpd runner writes, in order.
inline std::vector<std::pair<std::string, std::string>> ReadFields(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& line : ReadLines(path)) {
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        auto value = ws::base64Decode(line.substr(tab + 1));
        // A value that does not decode is kept as an empty string, so its key and its place in the
        // order are not lost.
        fields.emplace_back(line.substr(0, tab),
                            value ? std::string(value->begin(), value->end()) : std::string());
    }
    return fields;
}

// Returns the values of a repeated key in file order, and an empty list for an absent key.
inline std::vector<std::string> FieldValues(
    const std::vector<std::pair<std::string, std::string>>& fields, const std::string& key) {
    std::vector<std::string> values;
    for (const auto& [name, value] : fields) {
        if (name == key) {
            values.push_back(value);
        }
    }
    return values;
}

}  // namespace ws::test

namespace ws::test {

// Runs a program to its end; true when it exited with 0.
inline bool RunProgram(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = arguments;
    std::vector<char*> argv = wstest::Argv(all);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    // A program ended by a signal counts as failed, since it has no exit code.
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ws::test
