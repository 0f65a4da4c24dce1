#pragma once

#include <string>

#include "viewer/shell/ChannelStatus.h"

namespace ws {

// A worker thread as the tile's menu sees it: readable when its record exists and its
// exit state can be read, running while that state reads still active.
enum class ThreadState { Absent, Unreadable, Running, Ended };

inline bool IsReadable(ThreadState s) {
    return s == ThreadState::Running || s == ThreadState::Ended;
}

// Everything the context menu of a tile depends on.
struct TileMenuState {
    int status = kStatusNoSignal;
    int kind = kKindNone;
    bool cameraConfigured = false;
    // Connected: the channel's data thread (relay thread for kind 3, the forwarded
    // stream thread for kind 1, the path's receive thread for kind 0).
    ThreadState dataThread = ThreadState::Absent;
    // Kind 0, connected: the family's auto-reconnect mark and the connect thread.
    bool autoReconnectMark = false;
    ThreadState connectThread = ThreadState::Absent;
    // Kind 0, connected: a dual-mode model with a stream mode other than 0, 1, 2.
    bool dualModeInvalid = false;
    // Not connected: kind 3 the relay thread, kind 1 the forwarded-stream connect
    // thread, kind 0 the thread to test (MJPEG reader or connect thread).
    ThreadState waitingThread = ThreadState::Absent;
    bool manualRecording = false;
};

// The channel's connection threads, session and settings as a tile drives them.
// Implemented by the camera connections; every call may come from the user-interface
// thread, a stream thread or the link thread, and none may wait for its own thread.
class ChannelControl {
  public:
    virtual ~ChannelControl() = default;

    virtual int Status() const = 0;
    virtual void SetStatus(int status) = 0;
    virtual int Kind() const = 0;
    virtual TileMenuState MenuState() const = 0;

    // Connect paths (the tile sets status and caption around them).
    virtual void ConnectDirect() = 0;     // stops the forwarded stream, starts the connect thread
    virtual void ConnectQx() = 0;         // stops the forwarded stream, starts its connect thread
    virtual void StartRelayThread() = 0;  // only when the tile has no relay thread
    // Kind 2: stop the forwarded stream, close the control socket, refresh the address.
    virtual void DropConnection() = 0;

    // Stop paths. StopChannel returns true when a pending reconnect asks the tile to
    // connect again at once.
    virtual bool StopChannel() = 0;
    // Stops the forwarded stream and recording threads and closes the Ovrac channel.
    virtual void ResetConnectInfo() = 0;
    // Ends the relay thread with a bound and clears the relay fields.
    virtual void WaitThreadEnd() = 0;
    virtual bool TakeReconnectNeeded() = 0;
    // Clears the camera's settings, schedules and motion record and saves the file.
    virtual void ResetCameraSettings() = 0;

    // Manual recording.
    virtual void StartManualRecord() = 0;
    virtual void StopManualRecord() = 0;

    // Click-to-pan.
    virtual bool ClickSuppressed() const = 0;  // auto-reconnect running
    virtual bool SupportsPanTilt() const = 0;
    virtual bool SupportsZoom() const = 0;
    virtual void SendPanTilt(const std::string& parameter) = 0;  // never blocks the caller
    virtual bool CameraAddressConfigured() const = 0;

    // Picture path (read on the drawing thread).
    virtual bool AnyRecorderRecording() const = 0;
    virtual bool ShowsClock() const = 0;     // model kinds 9 and 10
    virtual bool TakeSnapshotRequest() = 0;  // clears it when set
    virtual std::string CameraName() const = 0;
};

}  // namespace ws
