#pragma once

#include <atomic>
#include <functional>

#include "platform/WorkerThread.h"

namespace ws {

// How a stream thread ended: asked to stop, or its camera connection was lost.
enum class StreamEnd { Stopped, ConnectionLost };

// What a stream thread tells its channel session (the connect thread's side implements
// it): started just before the stream is read, ended as the thread's last act, with the
// session already torn down. Either may be empty.
struct StreamThreadEvents {
    std::function<void()> started;
    std::function<void(StreamEnd)> ended;
};

// A channel's stream thread: one worker whose waits all end at once when Stop is called.
class CameraStreamThread {
  public:
    CameraStreamThread() = default;
    virtual ~CameraStreamThread();
    CameraStreamThread(const CameraStreamThread&) = delete;
    CameraStreamThread& operator=(const CameraStreamThread&) = delete;

    // Clears the run flag and wakes the thread's receive (from any thread).
    void Stop();
    // Waits up to ms for the thread to end (true when it did).
    bool WaitFor(int ms) { return worker_.waitFor(ms); }
    bool Running() const { return worker_.running(); }

  protected:
    // Starts body on the worker with the run flag set; false while a thread still runs.
    bool StartBody(std::function<void(const std::atomic<bool>& stop)> body);
    // Wakes a receive blocked on the thread's socket.
    virtual void WakeReceiver() = 0;
    // Derived destructors call this before their members go.
    void StopAndJoin();

  private:
    platform::WorkerThread worker_;
    std::atomic<bool> stop_{false};
};

}  // namespace ws
