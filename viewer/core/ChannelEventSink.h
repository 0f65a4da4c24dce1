/*
 * Ties the connection side's event interface to one channel of the viewer. The interface calls
 * carry no channel number, so the sink keeps its own and adds it where the window or the recording
 * side needs one. Besides that number it holds only two references, and no call changes any of
 * them.
 */
#pragma once

#include <string>

#include "viewer/connections/ChannelEvents.h"

namespace ws::core {

class ChannelWindow;

// What a channel's connection threads tell the windows, as posted window messages, and
// what they hand to the recording side. Thread-safe; lives as long as the window.
class ChannelEventSink : public ws::ChannelEvents {
  public:
    ChannelEventSink(int channel, ChannelWindow& window, MessageBoxService& messageBoxes)
        : channel_(channel), window_(window), messageBoxes_(messageBoxes) {}

    std::string Text(const std::string& section, const std::string& key) const override;
    void ShowMessage(const std::string& text) override;
    void SetCaption(const std::string& text) override;
    void PostRepaint() override;
    void PostStatus(int status) override;
    void AppendEventLine(const std::string& line, bool skipRepeat) override;
    bool SoundOn() const override;
    bool ShowsChannel() const override;
    // Nothing to do: the sink keeps no picture of its own that it could let go.
    void ReleaseLastPicture() override {}
    void ReconnectTile() override;

    void RecordVideoFrame(const uint8_t* data, std::size_t size, bool keyFrame) override;
    void RecordAudioPacket(const uint8_t* data, std::size_t size) override;
    void PlayPcm32k(const int16_t* samples, std::size_t count) override;
    void StartScheduleRecording() override;
    void StopScheduleRecording() override;
    void StopManualRecording() override;
    void MotionSignal() override;
    void StartAudioThread() override;
    void StopAudioThread() override;
    void StartAlawAudioThread() override;
    void StopAlawAudioThread() override;

  private:
    int channel_;
    // Held by reference, so the window and the message box service must both outlive the sink.
    ChannelWindow& window_;
    MessageBoxService& messageBoxes_;
};

}  // namespace ws::core
