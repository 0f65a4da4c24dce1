#pragma once

#include <memory>
#include <string>

#include "viewer/shell/ChannelControl.h"

namespace ws::connections {
class RemoteViewThread;
}

namespace ws::core {

class ChannelWindow;

// A tile's channel as the window holds it: the session of a directly addressed camera or
// of one reached through Ovrac, or the remote view thread of a camera reached through the
// relay service, its recorders and its settings. Lives as long as the window.
class ChannelController : public ws::ChannelControl {
  public:
    ChannelController(int channel, ChannelWindow& window);
    ~ChannelController() override;

    int Status() const override;
    void SetStatus(int status) override;
    int Kind() const override;
    TileMenuState MenuState() const override;

    void ConnectDirect() override;
    void ConnectQx() override;
    void StartRelayThread() override;
    void DropConnection() override;

    // Ends the recording and sound threads first, then the stream threads (which close
    // their decoders themselves), so no decoder goes away under a thread that uses it.
    // A direct camera's pending reconnect that no ending thread took is taken here: true,
    // and the tile connects again at once.
    bool StopChannel() override;
    void ResetConnectInfo() override;
    void WaitThreadEnd() override;
    bool TakeReconnectNeeded() override;
    void ResetCameraSettings() override;

    void StartManualRecord() override;
    void StopManualRecord() override;

    bool ClickSuppressed() const override;
    bool SupportsPanTilt() const override;
    bool SupportsZoom() const override;
    void SendPanTilt(const std::string& parameter) override;
    bool CameraAddressConfigured() const override;

    bool AnyRecorderRecording() const override;
    bool ShowsClock() const override;
    bool TakeSnapshotRequest() override;
    std::string CameraName() const override;

  private:
    void stopRecordingThreads();

    ThreadState relayThreadState() const;

    int channel_;
    ChannelWindow& window_;
    std::unique_ptr<ws::connections::RemoteViewThread> relayThread_;
};

}  // namespace ws::core
