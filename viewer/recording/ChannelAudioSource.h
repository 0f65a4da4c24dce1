/*
 * Lets the audio code read one MediaChannel through the AudioChannelSource interface. Frames are
 * popped straight from the channel, and each state question runs its callback when asked, so no
 * answer is cached.
 */
#pragma once

#include <functional>

#include "viewer/connections/MediaChannel.h"
#include "viewer/recording/AudioOutput.h"

namespace ws::recording {

// A channel's audio ring and settings as the audio threads read them.
class ChannelAudioSource : public AudioChannelSource {
  public:
    struct Flags {
        std::function<bool()> connected;
        std::function<bool()> muted;      // cam_mute
        std::function<bool()> videoOnly;  // cam_video_only
        std::function<bool()> heard;      // shown alone and selected
    };

    ChannelAudioSource(MediaChannel& media, Flags flags)
        : media_(media), flags_(std::move(flags)) {}

    bool popAudioFrame(std::vector<uint8_t>& frame) override { return media_.PopAudio(frame); }
    // As in the three below, an unset callback answers false instead of throwing
    // std::bad_function_call.
    bool connected() const override { return flags_.connected && flags_.connected(); }
    bool muted() const override { return flags_.muted && flags_.muted(); }
    bool videoOnly() const override { return flags_.videoOnly && flags_.videoOnly(); }
    bool heard() const override { return flags_.heard && flags_.heard(); }

  private:
    // Held by reference, so the channel must outlive this object.
    MediaChannel& media_;
    Flags flags_;
};

}  // namespace ws::recording
