#pragma once

#include <atomic>
#include <functional>

#include "viewer/core/RecordingWindow.h"
#include "viewer/recording/AviRecorder.h"
#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordSpaceWatcher.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws::core {

// What the recorders ask of the viewer: the event list, message boxes with language texts,
// the tile's status and marker, the clock, the recording folder and the recording-allowed
// flag. Thread-safe; the recorders call it from every stream and recording thread.
class ViewerRecorderEnvironment : public ws::recording::RecorderEnvironment {
  public:
    ViewerRecorderEnvironment(RecordingWindow& window, MessageBoxService& messageBoxes,
                              const ws::recording::RecordingAllowedFlag& allowed);

    // The space account that knows the recording folder; set before the first recording.
    void setRecordSpace(ws::recording::RecordSpace* space) { space_.store(space); }
    // Whether any recorder of the channel still writes; set once the recorders exist.
    void setChannelRecording(std::function<bool(int)> channelRecording);

    ws::recording::CameraTraits cameraTraits(int channel) const override;
    std::optional<std::filesystem::path> recordFolder() override;
    bool recordingAllowed() const override { return allowed_.get(); }
    std::time_t now() const override;
    void postEventLine(std::string line) override;
    void showMessage(std::string section, std::string key) override;
    void recordingStateChanged(int channel, ws::recording::RecordKind kind,
                               bool recording) override;

  private:
    // The frame size of a recording before the channel's stream reported its pictures.
    static constexpr int kDefaultWidth = 640;
    static constexpr int kDefaultHeight = 480;

    RecordingWindow& window_;
    MessageBoxService& messageBoxes_;
    std::atomic<ws::recording::RecordSpace*> space_{nullptr};
    const ws::recording::RecordingAllowedFlag& allowed_;
    std::function<bool(int)> channelRecording_;
};

}  // namespace ws::core
