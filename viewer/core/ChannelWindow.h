#pragma once

#include <optional>
#include <string>

#include "viewer/connections/CameraCgiClient.h"
#include "viewer/connections/RemoteViewTile.h"

namespace ws {
class AvsObject;
class CameraRequestQueue;
}  // namespace ws

namespace ws::core {

class ViewerRecording;

// What a channel's control and its connection threads' events ask of the window that shows
// the channels: the channel's session and status, the recording side, camera requests, the
// tile's caption, relay commands and reconnect, and how the channels are laid out.
// Thread-safe where the events call it (any thread).
class ChannelWindow {
  public:
    virtual ~ChannelWindow() = default;

    // The channel's session (nullptr before the channels are made).
    virtual ws::AvsObject* session(int channel) const = 0;
    virtual void SetChannelStatus(int channel, int status) = 0;
    // The recorders, recording threads and sound outputs (nullptr before start-up).
    virtual ViewerRecording* recording() const = 0;
    // Camera requests that must not hold up the window (pan/tilt commands).
    virtual ws::CameraRequestQueue& cameraRequests() = 0;
    // A directly connected camera's web interface and the session's login.
    virtual ws::CameraHttpTarget cameraHttpTarget(int channel) const = 0;

    // Sets the tile's caption; a worker then posts the tile's repaint.
    virtual void SetTileCaption(int channel, const std::string& caption) = 0;
    // The tile's pending pan/tilt command for a relay camera; none without a tile.
    virtual std::optional<ws::connections::RemoteViewTile> tileRelayCommands(int channel) = 0;
    // Starts the channel again with its settings on the tile's own thread.
    virtual void PostTileConnect(int channel) = 0;

    // Tiles in view, 1 for the single view of selectedChannel().
    virtual int layoutMode() const = 0;
    virtual int selectedChannel() const = 0;
    // The main window's sound switch.
    virtual bool soundAvailable() const = 0;
};

}  // namespace ws::core
