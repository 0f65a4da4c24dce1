#pragma once

// Waiting until a thread of this process sleeps in the kernel (a blocking receive, poll or
// connect), so that a test that then wakes it tests the wake-up, instead of sleeping for a
// while and hoping that the thread got there first.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace wstest {

// The calling thread's id; a thread stores it for the test to wait on.
inline pid_t CurrentThreadId() {
    return ::gettid();
}

// True while the thread sleeps in a system call other than a futex wait (a lock or a
// condition variable is not the wait a test means).
inline bool ThreadSleepsInTheKernel(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream statFile(task + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
        return false;
    }
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    syscallFile >> number;
    constexpr long kFutex = 202;  // x86_64
    return number >= 0 && number != kFutex;
}

// Waits until the thread whose id is stored in tid (0 until it is) sleeps in the kernel.
inline bool WaitUntilThreadSleeps(const std::atomic<pid_t>& tid,
                                  std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t id = tid.load();
        if (id > 0 && ThreadSleepsInTheKernel(id)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace wstest
