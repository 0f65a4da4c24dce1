#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "viewer/recording/RecordSpace.h"

namespace ws::recording {

// The viewer-wide recording-allowed flag: 1 at start, written only by the watcher.
class RecordingAllowedFlag {
  public:
    bool get() const { return value_.load(std::memory_order_acquire) != 0; }
    void set(bool allowed) { value_.store(allowed ? 1 : 0, std::memory_order_release); }

  private:
    std::atomic<int32_t> value_{1};
};

// RecordSpaceThreadProc: once a period (first check at once) runs cyclic deletion or the
// plain space check, sets the recording-allowed flag from the result, and shows the
// space-full message the first time in its life that space runs short.
class RecordSpaceWatcher {
  public:
    using Message = std::function<void()>;

    RecordSpaceWatcher(RecordSpace& space, std::function<int()> recCycle,
                       RecordingAllowedFlag& allowed, Message spaceFull,
                       std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~RecordSpaceWatcher();

    void start();
    void stop();
    // One pass of the loop; the thread calls it, tests may too.
    void checkOnce();
    int passes() const { return passes_.load(); }

  private:
    void run();

    RecordSpace& space_;
    std::function<int()> recCycle_;
    RecordingAllowedFlag& allowed_;
    Message spaceFull_;
    const std::chrono::milliseconds period_;
    bool messageShown_ = false;
    std::atomic<int> passes_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ws::recording
