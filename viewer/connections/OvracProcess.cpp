/*
 * Starts one child process, matches the port file to its PID and ends it in stages. All waits poll
 * Running, which takes the mutex only briefly, so other threads can ask for the state between
 * polls.
 */
#include "viewer/connections/OvracProcess.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace ws::connections {

namespace {

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int OvracProcess::Start(const std::filesystem::path& program) {
    std::lock_guard lock(mutex_);
    // Cleared so that a failed spawn that sets no errno reports ENOENT and not an older error.
    errno = 0;
    child_ = platform::ChildProcess::spawn(program, {program.string()});
    if (!child_) {
        return errno != 0 ? errno : ENOENT;
    }
    return 0;
}

pid_t OvracProcess::Pid() const {
    std::lock_guard lock(mutex_);
    return child_ ? child_->pid() : -1;
}

bool OvracProcess::Running() {
    std::lock_guard lock(mutex_);
    return child_ && !child_->waitFor(0);
}

std::optional<platform::LinkPorts> OvracProcess::LearnLinkPorts(
    const std::filesystem::path& portFile) {
    const pid_t pid = Pid();
    for (int waited = 0; pid > 0; waited += timing_.pollMs) {
        const auto ports = platform::readLinkPortFile(portFile);
        // A file of an earlier Ovrac names another PID; this child may not have written
        // its own yet.
        if (ports && ports->pid == pid) {
            // Checked again after the match, so ports of a child that has just ended are not
            // handed out.
            return Running() ? ports : std::nullopt;
        }
        if (!Running() || waited >= timing_.portFileWaitMs) {
            break;
        }
        SleepMs(timing_.pollMs);
    }
    return std::nullopt;
}

bool OvracProcess::WaitEnded(int ms) {
    for (int waited = 0;; waited += timing_.pollMs) {
        if (!Running()) {
            return true;
        }
        if (waited >= ms) {
            return false;
        }
        SleepMs(timing_.pollMs);
    }
}

// Without a child, Running is false and the first wait returns at once, so child_ is only used
// below when set. By default SIGKILL comes after about 2 seconds, and the last wait has no limit.
void OvracProcess::End() {
    if (WaitEnded(timing_.closeWaitMs)) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        child_->signal(SIGTERM);
    }
    if (WaitEnded(timing_.terminateWaitMs)) {
        return;
    }
    std::lock_guard lock(mutex_);
    child_->signal(SIGKILL);
    child_->waitFor(-1);
}

}  // namespace ws::connections
