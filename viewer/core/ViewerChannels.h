#pragma once

#include <array>
#include <memory>

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/shell/ConfigBlock.h"

namespace ws::core {

// The sixteen channels' own objects: each one's media buffers and decoders, camera link
// and session. A channel outside 0 to 15 has none (nullptr).
class ViewerChannels {
  public:
    static constexpr int kChannels = ConfigBlock::kChannels;

    // Makes the channel's objects; its pictures go to output.
    void Create(int channel, MediaChannelServices services, TilePictureOutput* output);
    // Ends the sessions, then the media channels (they draw into the tiles); the links stay
    // until the object goes.
    void Release();

    AvsObject* session(int channel) const;
    MediaChannel* mediaChannel(int channel) const;
    CameraLink* cameraLink(int channel) const;

  private:
    static bool valid(int channel) { return channel >= 0 && channel < kChannels; }

    std::array<std::unique_ptr<MediaChannel>, kChannels> media_;
    std::array<std::unique_ptr<CameraLink>, kChannels> links_;
    std::array<std::unique_ptr<AvsObject>, kChannels> sessions_;
};

}  // namespace ws::core
