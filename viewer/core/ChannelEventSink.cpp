/*
 * Passes the events of one channel to the window, the message boxes and the recording side.
 * Repaints and status changes go out as posted window messages; frames, sound and recorder
 * commands go straight to ViewerRecording with the channel number added. The recording side is
 * looked up on each call, and while there is none those calls do nothing.
 */
#include "viewer/core/ChannelEventSink.h"

#include "viewer/core/ChannelWindow.h"
#include "viewer/core/ViewerRecording.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/core/WindowMessages.h"

namespace ws::core {

std::string ChannelEventSink::Text(const std::string& section, const std::string& key) const {
    // Qualified, since the plain name would find this member and recurse.
    return core::Text(section, key);
}

void ChannelEventSink::ShowMessage(const std::string& text) {
    messageBoxes_.show(text, {}, MessageBoxButtons::Ok);
}

void ChannelEventSink::SetCaption(const std::string& text) {
    // The caption is set before the repaint is posted, so the tile finds the new text when it is
    // drawn.
    window_.SetTileCaption(channel_, text);
    PostWindowMessage(kMessageTileRepaint, channel_);
}

void ChannelEventSink::PostRepaint() {
    PostWindowMessage(kMessageRepaint);
}

void ChannelEventSink::PostStatus(int status) {
    // Addressed to the main window target, not to this channel's tile; the message carries the
    // status but no channel number.
    PostWindowMessage(kMessageStatus, kMainWindowTarget, status);
}

void ChannelEventSink::AppendEventLine(const std::string& line, bool skipRepeat) {
    // Only the current line is compared: with skipRepeat, the lines A, A, B, A come out as A, B,
    // A.
    if (skipRepeat && CurrentEventLine() == line) {
        return;
    }
    PostEventLine(line);
}

bool ChannelEventSink::SoundOn() const {
    return window_.soundAvailable();
}

bool ChannelEventSink::ShowsChannel() const {
    // In layout mode 1 only the selected channel counts as shown; in other modes each channel
    // does.
    return window_.layoutMode() != 1 || window_.selectedChannel() == channel_;
}

void ChannelEventSink::ReconnectTile() {
    window_.PostTileConnect(channel_);
}

void ChannelEventSink::RecordVideoFrame(const uint8_t* data, std::size_t size, bool keyFrame) {
    if (ViewerRecording* recording = window_.recording()) {
        recording->RecordVideoFrame(channel_, data, size, keyFrame);
    }
}

void ChannelEventSink::RecordAudioPacket(const uint8_t* data, std::size_t size) {
    if (ViewerRecording* recording = window_.recording()) {
        recording->RecordAudioPacket(channel_, data, size);
    }
}

void ChannelEventSink::PlayPcm32k(const int16_t* samples, std::size_t count) {
    if (ViewerRecording* recording = window_.recording()) {
        recording->PlayPcm32k(channel_, samples, count);
    }
}

void ChannelEventSink::StartScheduleRecording() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->StartScheduleThread(channel_);
    }
}

void ChannelEventSink::StopScheduleRecording() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->StopScheduleThread(channel_);
    }
}

void ChannelEventSink::StopManualRecording() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->Hub().stopManualRecording(channel_);
    }
}

void ChannelEventSink::MotionSignal() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->OnMotionSignal(channel_);
    }
}

void ChannelEventSink::StartAudioThread() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->StartAudioThread(channel_);
    }
}

void ChannelEventSink::StopAudioThread() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->StopAudioThread(channel_);
    }
}

void ChannelEventSink::StartAlawAudioThread() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->StartAudioThread(channel_, ViewerRecording::SoundCodec::Alaw);
    }
}

void ChannelEventSink::StopAlawAudioThread() {
    if (ViewerRecording* recording = window_.recording()) {
        // The stop call names no codec: it is the same one that StopAudioThread makes.
        recording->StopAudioThread(channel_);
    }
}

}  // namespace ws::core
