/*
 * Passes the events of one channel on to the window, its message queue and the recording side.
 * Each call adds channel_ where the receiver needs to know the source. The recording calls ask the
 * window for its recording object every time and do nothing while there is none, so they may
 * arrive before it exists. Tile and status changes are posted as window messages rather than
 * painted here.
 */
#include "viewer/shell/gui/ShellChannelEvents.h"

#include <QMetaObject>

#include "viewer/core/ViewerRecording.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/gui/CViewerElement.h"
#include "viewer/shell/gui/WardenscopeDlg.h"
#include "viewer/shell/gui/WindowMessages.h"

namespace ws::gui {

std::string ShellChannelEvents::Text(const std::string& section, const std::string& key) const {
    return core::Text(section, key);
}

void ShellChannelEvents::ShowMessage(const std::string& text) {
    ShowMessageBox(text);
}

void ShellChannelEvents::SetCaption(const std::string& text) {
    // The caption is stored before the repaint is posted, so that the repaint finds the new text.
    window_.SetTileCaption(channel_, QString::fromStdString(text));
    PostWindowMessage(kMessageTileRepaint, channel_);
}

void ShellChannelEvents::PostRepaint() {
    PostWindowMessage(kMessageRepaint);
}

void ShellChannelEvents::PostStatus(int status) {
    PostWindowMessage(kMessageStatus, kMainWindowTarget, status);
}

void ShellChannelEvents::AppendEventLine(const std::string& line, bool skipRepeat) {
    // Only the current line is compared: with B current, an earlier A is posted again, while a
    // second B is dropped if skipRepeat is set.
    if (skipRepeat && CurrentEventLine() == line) {
        return;
    }
    PostEventLine(line);
}

bool ShellChannelEvents::SoundOn() const {
    // The answer holds for the window as a whole, not for this channel.
    return window_.soundAvailable();
}

bool ShellChannelEvents::ShowsChannel() const {
    // In layout mode 1 only the selected channel counts as shown; in every other mode each channel
    // does.
    return window_.layoutMode() != 1 || window_.selectedChannel() == channel_;
}

void ShellChannelEvents::ReconnectTile() {
    if (CViewerElement* tile = window_.tile(channel_)) {
        // Queued, so OnConnect runs later on the tile's own thread and not inside the caller. The
        // tile is also the context object: if it is destroyed first, Qt drops the call and the
        // captured pointer is not used.
        QMetaObject::invokeMethod(
            tile, [tile] { tile->OnConnect(); }, Qt::QueuedConnection);
    }
}

void ShellChannelEvents::RecordVideoFrame(const uint8_t* data, std::size_t size, bool keyFrame) {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->RecordVideoFrame(channel_, data, size, keyFrame);
    }
}

void ShellChannelEvents::RecordAudioPacket(const uint8_t* data, std::size_t size) {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->RecordAudioPacket(channel_, data, size);
    }
}

void ShellChannelEvents::PlayPcm32k(const int16_t* samples, std::size_t count) {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->PlayPcm32k(channel_, samples, count);
    }
}

void ShellChannelEvents::StartScheduleRecording() {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->StartScheduleThread(channel_);
    }
}

void ShellChannelEvents::StopScheduleRecording() {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->StopScheduleThread(channel_);
    }
}

void ShellChannelEvents::StopManualRecording() {
    if (core::ViewerRecording* recording = window_.recording()) {
        // Manual recording is stopped through the hub, while the schedule has its own thread calls
        // on the recording object.
        recording->Hub().stopManualRecording(channel_);
    }
}

void ShellChannelEvents::MotionSignal() {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->OnMotionSignal(channel_);
    }
}

void ShellChannelEvents::StartAudioThread() {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->StartAudioThread(channel_);
    }
}

void ShellChannelEvents::StopAudioThread() {
    if (core::ViewerRecording* recording = window_.recording()) {
        recording->StopAudioThread(channel_);
    }
}

void ShellChannelEvents::StartAlawAudioThread() {
    if (core::ViewerRecording* recording = window_.recording()) {
        // Differs from StartAudioThread only in naming the codec.
        recording->StartAudioThread(channel_, core::ViewerRecording::SoundCodec::Alaw);
    }
}

void ShellChannelEvents::StopAlawAudioThread() {
    if (core::ViewerRecording* recording = window_.recording()) {
        // Stopping needs no codec, so this is the same call as in StopAudioThread.
        recording->StopAudioThread(channel_);
    }
}

}  // namespace ws::gui
