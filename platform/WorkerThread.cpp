#include "platform/WorkerThread.h"

#include <chrono>

namespace ws::platform {

WorkerThread::~WorkerThread() {
    if (!thread_.joinable())
        return;
    requestStop();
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
        thread_.join();
    }
    auto state = std::make_shared<State>();
    state->running = true;
    state_ = state;
    thread_ = std::thread([state, body = std::move(body)] {
        state->id = std::this_thread::get_id();
        body();
        {
            std::lock_guard lock(state->mutex);
            state->running = false;
        }
        state->changed.notify_all();
    });
    return true;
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
    if (!state_)
        return false;
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                    [this] { return state_->stop.load(); });
}

}  // namespace ws::platform
