#pragma once

// A program started by posix_spawn with the test's environment; killed with SIGKILL and
// reaped by its PID when stopped or when the object goes.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace wstest {

// The argv of the arguments, which must outlive it, ended by a null pointer.
inline std::vector<char*> Argv(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

class SpawnedProcess {
  public:
    // arguments[0] is the program's full path.
    explicit SpawnedProcess(std::vector<std::string> arguments) {
        std::vector<char*> argv = Argv(arguments);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~SpawnedProcess() { Stop(); }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
};

}  // namespace wstest
