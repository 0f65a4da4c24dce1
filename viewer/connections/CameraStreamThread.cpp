/*
 * Runs a stream body on one worker and ends it by raising a flag, then waking its blocked receive.
 */
#include "viewer/connections/CameraStreamThread.h"

namespace ws {

CameraStreamThread::~CameraStreamThread() = default;

void CameraStreamThread::Stop() {
    stop_ = true;
    worker_.requestStop();
    WakeReceiver();
}

void CameraStreamThread::StopAndJoin() {
    if (!worker_.attached())
        return;
    Stop();
    worker_.waitFor(-1);
}

bool CameraStreamThread::StartBody(std::function<void(const std::atomic<bool>& stop)> body) {
    if (worker_.running())
        return false;
    if (worker_.attached())
        worker_.waitFor(-1);
    // Bodies share this flag, so it is cleared only after the earlier worker was waited for.
    stop_ = false;
    return worker_.start([this, run = std::move(body)] { run(stop_); });
}

}  // namespace ws
