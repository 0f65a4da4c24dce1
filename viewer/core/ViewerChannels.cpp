/*
 * Builds, binds and tears down the per-channel objects, which sit in parallel arrays under the
 * same index. Create must run before BindSessions, which joins a channel's session to its
 * neighbours in the other arrays. On the way out StopRelayThreads comes before Release, because
 * the relay threads still use the sessions that Release ends. The lookups hand out pointers that
 * stay owned here, so a session or media pointer must not be kept past Release.
 */
#include "viewer/core/ViewerChannels.h"

namespace ws::core {

void ViewerChannels::Create(int channel, MediaChannelServices services, TilePictureOutput* output) {
    if (!valid(channel)) {
        return;
    }
    const auto index = static_cast<size_t>(channel);
    auto media = std::make_unique<MediaChannel>(std::move(services));
    media->SetChannelIndex(channel);
    media->SetPictureOutput(output);
    media->OpenMjpegDecoder();
    media->CreateGsmStates();
    media_[index] = std::move(media);
    links_[index] = std::make_unique<CameraLink>();
    sessions_[index] = std::make_unique<AvsObject>();
    events_[index] = std::make_unique<ChannelEventSink>(channel, window_, messageBoxes_);
    controls_[index] = std::make_unique<ChannelController>(channel, window_);
    outputs_[index] = output;
}

void ViewerChannels::BindSessions(CameraConfig& config) {
    for (int channel = 0; channel < kChannels; ++channel) {
        const auto index = static_cast<size_t>(channel);
        if (sessions_[index]) {
            // Create fills the link, media and events along with the session, so a session that
            // exists means the three dereferences hold; a channel that was not created is skipped.
            sessions_[index]->BindChannel(channel, config, *links_[index], *media_[index],
                                          *events_[index], outputs_[index]);
        }
    }
}

void ViewerChannels::StopRelayThreads() {
    for (auto& control : controls_) {
        if (control) {
            control->WaitThreadEnd();
        }
    }
}

void ViewerChannels::Release() {
    for (auto& session : sessions_) {
        session.reset();  // the sessions use the links, media channels and events
    }
    for (auto& media : media_) {
        media.reset();
    }
}

AvsObject* ViewerChannels::session(int channel) const {
    return valid(channel) ? sessions_[static_cast<size_t>(channel)].get() : nullptr;
}

MediaChannel* ViewerChannels::mediaChannel(int channel) const {
    return valid(channel) ? media_[static_cast<size_t>(channel)].get() : nullptr;
}

CameraLink* ViewerChannels::cameraLink(int channel) const {
    return valid(channel) ? links_[static_cast<size_t>(channel)].get() : nullptr;
}

ChannelController* ViewerChannels::control(int channel) const {
    return valid(channel) ? controls_[static_cast<size_t>(channel)].get() : nullptr;
}

}  // namespace ws::core
