#pragma once

#include <array>
#include <memory>

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/core/ChannelController.h"
#include "viewer/core/ChannelEventSink.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ConfigBlock.h"

namespace ws::core {

class ChannelWindow;

// The sixteen channels' own objects: each one's media buffers and decoders, camera link,
// session, the events its threads tell the window and the control its tile drives. A
// channel outside 0 to 15 has none (nullptr).
class ViewerChannels {
  public:
    static constexpr int kChannels = ConfigBlock::kChannels;

    // The channels' events and controls serve window; their boxes go to messageBoxes.
    ViewerChannels(ChannelWindow& window, MessageBoxService& messageBoxes)
        : window_(window), messageBoxes_(messageBoxes) {}

    // Makes the channel's objects; its pictures go to output.
    void Create(int channel, MediaChannelServices services, TilePictureOutput* output);
    // Binds every session to the settings and to its channel's link, media and events.
    void BindSessions(CameraConfig& config);
    // Ends the relay threads (they use the sessions and the recorders).
    void StopRelayThreads();
    // Ends the sessions, then the media channels (they draw into the tiles); the links,
    // events and controls stay until the object goes.
    void Release();

    AvsObject* session(int channel) const;
    MediaChannel* mediaChannel(int channel) const;
    CameraLink* cameraLink(int channel) const;
    ChannelController* control(int channel) const;

  private:
    static bool valid(int channel) { return channel >= 0 && channel < kChannels; }

    ChannelWindow& window_;
    MessageBoxService& messageBoxes_;
    std::array<TilePictureOutput*, kChannels> outputs_{};
    std::array<std::unique_ptr<ChannelEventSink>, kChannels> events_;
    std::array<std::unique_ptr<ChannelController>, kChannels> controls_;

    std::array<std::unique_ptr<MediaChannel>, kChannels> media_;
    std::array<std::unique_ptr<CameraLink>, kChannels> links_;
    std::array<std::unique_ptr<AvsObject>, kChannels> sessions_;
};

}  // namespace ws::core
