/*
 * Runs a body on a thread whose flags live in a State shared by the record and the thread, so a
 * detached thread can finish after its record is gone. When the body ends, running turns false
 * first and the process-wide live count drops after it, each followed by a notification.
 * requestStop, waitFor and sleepUnlessStopped meet on the State's mutex and condition variable;
 * stopping is a request that the body has to poll.
 */
#include "platform/WorkerThread.h"

#include <chrono>
#include <system_error>

namespace ws::platform {

namespace {

// The count of bodies that have not ended; never destroyed, since threads may end while
// the process's statics are being destroyed.
struct LiveBodies {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

LiveBodies& liveBodies() {
    static auto* bodies = new LiveBodies;
    return *bodies;
}

}  // namespace

WorkerThread::~WorkerThread() {
    if (!thread_.joinable())
        return;
    requestStop();
    // A thread cannot join itself, and joining a running body would block the destructor, so both
    // cases detach. A std::thread destroyed while still joinable would terminate the process.
    if (isCurrentThread() || running()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool WorkerThread::start(std::function<void()> body) {
    if (running())
        return false;
    if (thread_.joinable()) {
        if (isCurrentThread())
            return false;
        // An ended body still leaves a joinable thread, and assigning over one terminates the
        // process.
        thread_.join();
    }
    // A fresh State for each start keeps an earlier, detached thread from changing this run's
    // flags.
    auto state = std::make_shared<State>();
    state->running = true;
    state_ = state;
    LiveBodies& live = liveBodies();
    {
        std::lock_guard lock(live.mutex);
        // Counted before the thread exists, so its decrement cannot come first.
        ++live.count;
    }
    try {
        thread_ = std::thread([state, body = std::move(body), &live]() mutable {
            state->id = std::this_thread::get_id();
            {
                // Moving the body into this inner scope is what frees its captures before the flag
                // below changes.
                const std::function<void()> run = std::move(body);
                run();
            }
            {
                // Changing the flag under the mutex keeps waitFor from missing the notification
                // between its check and its sleep.
                std::lock_guard lock(state->mutex);
                state->running = false;
            }
            state->changed.notify_all();
            {
                std::lock_guard lock(live.mutex);
                --live.count;
            }
            live.changed.notify_all();
        });
    } catch (const std::system_error&) {
        state->running = false;
        std::lock_guard lock(live.mutex);
        --live.count;
        return false;
    }
    return true;
}

int WorkerThread::liveCount() {
    LiveBodies& live = liveBodies();
    std::lock_guard lock(live.mutex);
    return live.count;
}

bool WorkerThread::waitForLive(int remaining, int ms) {
    LiveBodies& live = liveBodies();
    std::unique_lock lock(live.mutex);
    return live.changed.wait_for(lock, std::chrono::milliseconds(ms),
                                 [&] { return live.count <= remaining; });
}

void WorkerThread::requestStop() {
    if (!state_)
        return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
}

bool WorkerThread::waitFor(int ms) {
    // The thread itself must not touch thread_: its creator may still be assigning it.
    if (isCurrentThread())
        return false;
    if (!thread_.joinable())
        return !running();
    {
        std::unique_lock lock(state_->mutex);
        auto ended = [this] { return !state_->running.load(); };
        if (ms < 0) {
            state_->changed.wait(lock, ended);
        } else if (!state_->changed.wait_for(lock, std::chrono::milliseconds(ms), ended)) {
            lock.unlock();
            thread_.detach();
            return false;
        }
    }
    thread_.join();
    return true;
}

bool WorkerThread::sleepUnlessStopped(int ms) {
    // With no body started yet, this returns false at once instead of sleeping.
    if (!state_)
        return false;
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                    [this] { return state_->stop.load(); });
}

}  // namespace ws::platform
