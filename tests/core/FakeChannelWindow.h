/*
 * Stands in for the main window in tests of channel code. A test sets the public fields that the
 * getters report, runs the code, then reads what the setters recorded. Sessions, the recording
 * side and relay commands are answered as absent, so code under test takes its path without them.
 */
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/connections/CameraRequestQueue.h"
#include "viewer/core/ChannelWindow.h"

namespace ws::core::testing {

// A window without tiles' widgets: no sessions and no recording side; it keeps what the
// channel code sets and asks for.
class FakeChannelWindow : public ChannelWindow {
  public:
    ws::AvsObject* session(int) const override { return nullptr; }
    void SetChannelStatus(int, int status) override { lastStatus = status; }
    ViewerRecording* recording() const override { return nullptr; }
    ws::CameraRequestQueue& cameraRequests() override { return requests_; }
    ws::CameraHttpTarget cameraHttpTarget(int) const override { return {}; }

    void SetTileCaption(int channel, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        // Captions and connect requests are appended under the mutex, since channel threads may
        // call in. The test reads the public vectors without it, so those calls must be over by
        // then.
        captions.push_back({channel, caption});
    }
    std::optional<ws::connections::RemoteViewTile> tileRelayCommands(int) override {
        return std::nullopt;
    }
    void PostTileConnect(int channel) override {
        std::lock_guard lock(mutex_);
        tileConnects.push_back(channel);
    }

    int layoutMode() const override { return layout; }
    int selectedChannel() const override { return selected; }
    bool soundAvailable() const override { return sound; }

    struct Caption {
        int channel;
        std::string text;
    };
    std::vector<Caption> captions;
    std::vector<int> tileConnects;
    // Stays -1 until the first SetChannelStatus, then holds the latest status whatever its
    // channel.
    int lastStatus = -1;
    int layout = 16;
    int selected = 0;
    bool sound = true;

  private:
    std::mutex mutex_;
    ws::CameraRequestQueue requests_;
};

}  // namespace ws::core::testing
