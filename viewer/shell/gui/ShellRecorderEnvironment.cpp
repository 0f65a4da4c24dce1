#include "viewer/shell/gui/ShellRecorderEnvironment.h"

#include "viewer/connections/AvsObject.h"
#include "viewer/recording/RecordingConfig.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/gui/MessageBoxService.h"
#include "viewer/shell/gui/ShellServices.h"
#include "viewer/shell/gui/WardenscopeDlg.h"
#include "viewer/shell/gui/WindowMessages.h"

namespace ws::gui {

namespace {

bool validChannel(int channel) {
    return channel >= 0 && channel < kChannelCount;
}

}  // namespace

ShellRecorderEnvironment::ShellRecorderEnvironment(
    WardenscopeDlg& window, const ws::recording::RecordingAllowedFlag& allowed)
    : window_(window), allowed_(allowed) {}

void ShellRecorderEnvironment::setChannelRecording(std::function<bool(int)> channelRecording) {
    channelRecording_ = std::move(channelRecording);
}

ws::recording::CameraTraits ShellRecorderEnvironment::cameraTraits(int channel) const {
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
    const bool rtsp = shell::IsMpeg4Model(channel) && shell::StreamMode(channel) != 0;
    return ws::recording::CameraTraitsFrom(m_CameraConfig, channel, rtsp, width, height);
}

std::optional<std::filesystem::path> ShellRecorderEnvironment::recordFolder() {
    ws::recording::RecordSpace* space = space_.load();
    if (space == nullptr) {
        return std::nullopt;
    }
    if (std::optional<std::string> folder = space->GetRecordPath()) {
        return std::filesystem::path(*folder);
    }
    return std::nullopt;
}

std::time_t ShellRecorderEnvironment::now() const {
    return std::time(nullptr);
}

void ShellRecorderEnvironment::postEventLine(std::string line) {
    PostEventLine(std::move(line));
}

void ShellRecorderEnvironment::showMessage(std::string section, std::string key) {
    // Posted: the recording threads never wait on the user, and the exit may join them.
    PostMessageBox(shell::Text(section, key));
}

void ShellRecorderEnvironment::recordingStateChanged(int channel, ws::recording::RecordKind,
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
    PostWindowMessage(kMessageTileRepaint, channel);  // the recording marker follows
}

}  // namespace ws::gui
