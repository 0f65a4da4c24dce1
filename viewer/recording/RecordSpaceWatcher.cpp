/*
 * A single background thread repeats the space check, turns its result into the recording-allowed
 * flag, and then waits out the period unless stop() wakes it sooner.
 */
#include "viewer/recording/RecordSpaceWatcher.h"

namespace ws::recording {

RecordSpaceWatcher::RecordSpaceWatcher(RecordSpace& space, std::function<int()> recCycle,
                                       RecordingAllowedFlag& allowed, Message spaceFull,
                                       std::chrono::milliseconds period)
    : space_(space),
      recCycle_(std::move(recCycle)),
      allowed_(allowed),
      spaceFull_(std::move(spaceFull)),
      period_(period) {}

RecordSpaceWatcher::~RecordSpaceWatcher() {
    stop();
}

void RecordSpaceWatcher::start() {
    // The thread stays joinable until stop() joins it, so a second start() cannot launch another
    // loop.
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void RecordSpaceWatcher::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the loop cannot miss it between testing the flag and going to
        // sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RecordSpaceWatcher::checkOnce() {
    const int result = recCycle_() >= 1 ? space_.CycleRecording() : space_.CheckRecordingSpace();
    allowed_.set(result == 1);
    if (result != 1 && !messageShown_) {
        messageShown_ = true;
        if (spaceFull_) {
            spaceFull_();
        }
    }
    ++passes_;
}

void RecordSpaceWatcher::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The check runs unlocked, so stop() can raise the flag meanwhile and then waits in join()
        // for that pass to end.
        lock.unlock();
        checkOnce();
        lock.lock();
        wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
}

}  // namespace ws::recording
