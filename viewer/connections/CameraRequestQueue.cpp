/*
 * Runs posted requests in order on one thread; Post, Drain and the destructor meet it through
 * lock_ and the shared condition changed_.
 */
#include "viewer/connections/CameraRequestQueue.h"

namespace ws {

// thread_ is the last member, so Run finds the others constructed.
CameraRequestQueue::CameraRequestQueue() : thread_([this] { Run(); }) {}

CameraRequestQueue::~CameraRequestQueue() {
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
        pending_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

bool CameraRequestQueue::Post(std::function<void()> request) {
    {
        std::lock_guard lock(lock_);
        if (stopping_ || pending_.size() >= kMaxPending) {
            return false;
        }
        pending_.push_back(std::move(request));
    }
    changed_.notify_all();
    return true;
}

void CameraRequestQueue::Drain() {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return stopping_ || (pending_.empty() && !busy_); });
}

void CameraRequestQueue::Run() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (stopping_) {
            return;
        }
        std::function<void()> request = std::move(pending_.front());
        pending_.pop_front();
        busy_ = true;
        // Released while the request runs, so that Post need not wait for it.
        lock.unlock();
        request();
        lock.lock();
        busy_ = false;
        // Wakes Drain, which waits on the same condition as Run.
        changed_.notify_all();
    }
}

}  // namespace ws
