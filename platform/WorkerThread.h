#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ws::platform {

// A worker-thread record: one std::thread with an atomic running state and a stop
// request. waitFor() is the timed wait of a thread record: when the wait runs out the
// thread is detached (it finishes on its own, its state stays alive until it does).
// A thread that waits for itself returns at once. The body (with what it captured) is
// destroyed before the record reads as not running.
class WorkerThread {
  public:
    WorkerThread() = default;
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the body on a new thread; false when this record still runs a thread.
    bool start(std::function<void()> body);

    bool running() const { return state_ && state_->running.load(); }
    // True while a thread is attached to this record and has not been waited for.
    bool attached() const { return thread_.joinable(); }

    // Asks the body to end; the body polls stopRequested().
    void requestStop();
    bool stopRequested() const { return state_ && state_->stop.load(); }

    // Waits up to ms (-1 forever) for the thread to end: true when it ended (and was
    // joined), false when the wait ran out (the thread is then detached) or when called
    // from the thread itself.
    bool waitFor(int ms);

    // Sleeps up to ms, returning early (true) when a stop is requested.
    bool sleepUnlessStopped(int ms);

    bool isCurrentThread() const {
        return state_ && state_->id.load() == std::this_thread::get_id();
    }

    // Bodies of every record of the process that have not yet ended, whether their record
    // still waits for them or was detached (or destroyed) by now. A body counts until it
    // has returned and everything it captured is gone.
    static int liveCount();
    // Waits up to ms until liveCount() is at most remaining; true when it got there. An exit
    // waits for this before it frees what the threads use.
    static bool waitForLive(int remaining, int ms);

  private:
    struct State {
        std::atomic<bool> running{false};
        std::atomic<bool> stop{false};
        std::atomic<std::thread::id> id{};  // set by the thread itself
        std::mutex mutex;
        std::condition_variable changed;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace ws::platform
