#pragma once

#include <string>

namespace ws {
class AvsObject;
class MediaChannel;
}  // namespace ws

namespace ws::core {

// What the recording side asks of the window that shows the channels: their sessions and
// media buffers, whether a channel is shown alone (its sound is heard), the motion e-mail,
// the event list and the tile's recording marker. Thread-safe: the recorders call it from
// every stream and recording thread.
class RecordingWindow {
  public:
    virtual ~RecordingWindow() = default;

    virtual ws::AvsObject* session(int channel) const = 0;
    virtual ws::MediaChannel* mediaChannel(int channel) const = 0;
    virtual bool ShowsChannelAlone(int channel) const = 0;
    // Sends the motion e-mail with the file on a thread of its own; always 0.
    virtual int SendMotionMail(const std::string& filePath) = 0;
    // Appends a line to the event list.
    virtual void PostRecordingEvent(std::string line) = 0;
    // Repaints the channel's tile (its recording marker follows the recorders).
    virtual void RepaintTile(int channel) = 0;
    // Every manual recording was stopped by the recording side (the space watcher); the
    // window's record buttons follow on its own thread.
    virtual void PostManualRecordingsStopped() = 0;
};

}  // namespace ws::core
