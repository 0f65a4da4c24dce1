#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/WorkerThread.h"

// The main window's thread records: per channel one record for every worker role, so that
// stop code can wait for the threads it did not start. Free of Qt.
namespace ws::gui {

enum class ThreadRole : int {
    JpegPullData = 0,   // DataThreadProc
    Connect,            // ConnectThreadProc (ConnectThread)
    ScheduleRecording,  // ScheduleRecordThreadProc
    MotionRecording,    // motion recording thread
    ManualRecording,    // ManualRecordThreadProc
    AvData,             // KX7752_DataThreadProc
    Mpeg4Decode,        // VideoThreadProc
    HttpMjpeg,          // HTTP_MJPEG_ThreadProc
    AudioPlayback,      // AudioThreadProc
    HttpGsmAudio,       // HTTP_AudioGSM_ThreadProc
    RtspData,           // RTSP_DataThreadProc
    H264Decode,         // H264DecThreadProc
    QxConnect,          // QX_ConnectThreadProc
    QxData,             // QX_DataThreadProc
};

inline constexpr int kThreadRoles = 14;
inline constexpr int kThreadRecordChannels = 16;
inline constexpr int kExitWaitMs = 500;

class ThreadRecords {
  public:
    using Record = ws::platform::WorkerThread;

    // Starts body on a new thread and keeps its record in the slot; false when the slot's
    // thread still runs or the channel is out of range.
    bool start(ThreadRole role, int channel, std::function<void()> body);
    // Asks the slot's thread to stop, waits at most waitMs for it and clears the slot.
    // True when there was no thread or it ended within the wait.
    bool stop(ThreadRole role, int channel, int waitMs = kExitWaitMs);
    // Clears the slot without waiting (a thread still running is detached by its record).
    void clear(ThreadRole role, int channel);
    void clearRole(ThreadRole role);

    // The record is set (a thread was started and not yet waited for).
    bool isSet(ThreadRole role, int channel) const;
    int runningCount() const;
    int setCount(ThreadRole role) const;

  private:
    using Slot = std::shared_ptr<Record>;
    Slot* slot(ThreadRole role, int channel);
    const Slot* slot(ThreadRole role, int channel) const;

    mutable std::mutex mutex_;
    std::array<std::array<Slot, kThreadRecordChannels>, kThreadRoles> slots_;
};

}  // namespace ws::gui
