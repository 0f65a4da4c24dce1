#pragma once

// Waiting on a condition that another thread or process brings about: checked every 20 ms
// until it holds or the limit (an upper bound for a loaded machine, not a speed check) passes.

#include <chrono>
#include <functional>
#include <thread>

namespace wstest {

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace wstest
