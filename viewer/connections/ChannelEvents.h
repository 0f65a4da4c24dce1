#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "viewer/shell/MessageBoxService.h"

namespace ws {

// What a channel's connection threads tell the windows: captions, status, repaints,
// event lines, message boxes, and the tile's reconnect. Implemented by the shell
// (posting 0x500, 0x501, 0x510 and 0x520); headless in tests. Thread-safe.
//
// It is the message-box service of the channel's connection code: a channel's boxes have
// the one button and are modal to the calling thread (ShowMessage).
class ChannelEvents : public MessageBoxService {
  public:
    MessageBoxAnswer show(std::string_view text, std::string_view, MessageBoxButtons) final {
        ShowMessage(std::string(text));
        return MessageBoxAnswer::Ok;
    }
    void post(std::string_view text, std::string_view) final { ShowMessage(std::string(text)); }

    // A language text, section and key.
    virtual std::string Text(const std::string& section, const std::string& key) const = 0;
    // A message box, modal to the calling thread.
    virtual void ShowMessage(const std::string& text) = 0;
    // Sets the tile's caption and posts its repaint (0x520).
    virtual void SetCaption(const std::string& text) = 0;
    // Posts the main window's repaint (0x500).
    virtual void PostRepaint() = 0;
    // Posts the status change (0x510).
    virtual void PostStatus(int status) = 0;
    // Appends a line to the event list (0x501) unless it reads as the latest one when
    // skipRepeat is set.
    virtual void AppendEventLine(const std::string& line, bool skipRepeat) = 0;
    // The main window's sound switch.
    virtual bool SoundOn() const = 0;
    // True when the channel's pictures are drawn (grid view, or the single view of it).
    virtual bool ShowsChannel() const = 0;
    // Releases the tile's last picture buffer.
    virtual void ReleaseLastPicture() = 0;
    // CViewerElement::OnConnect of the tile: starts the channel again with its settings.
    virtual void ReconnectTile() = 0;

    // The channel's recording and sound; without a recording side they do nothing.
    // Writes one frame into every recorder of the channel that records.
    virtual void RecordVideoFrame(const uint8_t* /*data*/, std::size_t /*size*/,
                                  bool /*keyFrame*/) {}
    // Writes one MPEG audio packet, undecoded, into the channel's schedule and manual
    // recorders that record (a camera reached through Ovrac).
    virtual void RecordAudioPacket(const uint8_t* /*data*/, std::size_t /*size*/) {}
    // Plays decoded 32 kHz mono sound on the channel's sound output; nothing is heard
    // unless the channel is shown alone and the camera is not muted.
    virtual void PlayPcm32k(const int16_t* /*samples*/, std::size_t /*count*/) {}
    // The schedule recording thread that runs beside a stream thread.
    virtual void StartScheduleRecording() {}
    virtual void StopScheduleRecording() {}
    // Ends the channel's manual recording (the stream broke).
    virtual void StopManualRecording() {}
    // The camera saw motion: starts a motion event when the camera records on motion
    // and none runs yet.
    virtual void MotionSignal() {}
    // The GSM sound thread on the channel's sound output; Stop waits for it.
    virtual void StartAudioThread() {}
    virtual void StopAudioThread() {}
    // The A-law sound thread (RTSP cameras) on the channel's sound output; Stop waits for it.
    virtual void StartAlawAudioThread() {}
    virtual void StopAlawAudioThread() {}
};

}  // namespace ws
