#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ws {

// Camera requests that the user-interface thread hands off (pan/tilt commands): run one
// after another, in the order given, on a thread of their own, so a slow camera never
// holds up the window. A full queue drops new requests; the destructor lets the request
// that runs finish and drops the rest.
class CameraRequestQueue {
  public:
    static constexpr std::size_t kMaxPending = 64;

    CameraRequestQueue();
    ~CameraRequestQueue();
    CameraRequestQueue(const CameraRequestQueue&) = delete;
    CameraRequestQueue& operator=(const CameraRequestQueue&) = delete;

    // False when the queue is full.
    bool Post(std::function<void()> request);
    // Waits until every request given so far has run (for tests and the exit).
    void Drain();

  private:
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ws
