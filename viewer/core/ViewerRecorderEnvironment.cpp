#include "viewer/core/ViewerRecorderEnvironment.h"

#include "viewer/connections/AvsObject.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/recording/RecordingConfig.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws::core {

namespace {

bool validChannel(int channel) {
    return channel >= 0 && channel < ConfigBlock::kChannels;
}

}  // namespace

ViewerRecorderEnvironment::ViewerRecorderEnvironment(
    RecordingWindow& window, MessageBoxService& messageBoxes,
    const ws::recording::RecordingAllowedFlag& allowed)
    : window_(window), messageBoxes_(messageBoxes), allowed_(allowed) {}

void ViewerRecorderEnvironment::setChannelRecording(std::function<bool(int)> channelRecording) {
    channelRecording_ = std::move(channelRecording);
}

ws::recording::CameraTraits ViewerRecorderEnvironment::cameraTraits(int channel) const {
    if (!validChannel(channel)) {
        return {};
    }
    // The picture size of the channel's session: a header that disagrees with the pictures
    // makes players take the frames for interlaced fields.
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    if (const ws::AvsObject* session = window_.session(channel)) {
        if (session->width.load() > 0 && session->height.load() > 0) {
            width = session->width.load();
            height = session->height.load();
        }
    }
    // MPEG-4 family cameras in an RTSP stream mode send A-law sound; the others GSM.
    const bool rtsp = IsMpeg4Model(channel) && StreamMode(channel) != 0;
    return ws::recording::CameraTraitsFrom(m_CameraConfig, channel, rtsp, width, height);
}

std::optional<std::filesystem::path> ViewerRecorderEnvironment::recordFolder() {
    ws::recording::RecordSpace* space = space_.load();
    if (space == nullptr) {
        return std::nullopt;
    }
    if (std::optional<std::string> folder = space->GetRecordPath()) {
        return std::filesystem::path(*folder);
    }
    return std::nullopt;
}

std::time_t ViewerRecorderEnvironment::now() const {
    return std::time(nullptr);
}

void ViewerRecorderEnvironment::postEventLine(std::string line) {
    window_.PostRecordingEvent(std::move(line));
}

void ViewerRecorderEnvironment::showMessage(std::string section, std::string key) {
    // Posted: the recording threads never wait on the user, and the exit may join them.
    messageBoxes_.post(Text(section, key), {});
}

void ViewerRecorderEnvironment::recordingStateChanged(int channel, ws::recording::RecordKind,
                                                      bool recording) {
    ws::AvsObject* session = window_.session(channel);
    if (session == nullptr) {
        return;
    }
    const bool anyRecording = recording || (channelRecording_ && channelRecording_(channel));
    const int status = session->status.load();
    if (status == kStatusConnected || status == kStatusRecording) {
        // A disconnect in the meantime keeps its own status.
        int expected = status;
        session->status.compare_exchange_strong(expected,
                                                anyRecording ? kStatusRecording : kStatusConnected);
    }
    window_.RepaintTile(channel);  // the recording marker follows
}

}  // namespace ws::core
