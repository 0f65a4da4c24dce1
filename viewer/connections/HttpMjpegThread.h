#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/Clock.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/CameraStreamThread.h"
#include "viewer/connections/HttpCameraStream.h"
#include "viewer/connections/MediaChannel.h"

namespace ws {

// One part as the reader saw it: the JPEG bytes, the part's motion mark, and the size of
// its picture when it decoded (0 x 0 when it did not).
struct MjpegPart {
    std::span<const uint8_t> jpeg;
    bool motion = false;
    int width = 0;
    int height = 0;
    bool decoded() const { return width > 0 && height > 0; }
};

// The HTTP MJPEG reader of one channel on the link's MJPEG socket: every part decoded
// and drawn through the channel's MediaChannel, then handed to onPart (recorders,
// snapshot, motion). Holds its session slot, when it has one, to the end.
class HttpMjpegThread final : public CameraStreamThread {
  public:
    using PartSink = std::function<void(const MjpegPart&)>;

    explicit HttpMjpegThread(const platform::Clock& clock) : clock_(clock) {}
    ~HttpMjpegThread() override { StopAndJoin(); }

    bool Start(CameraLink& link, MediaChannel& media, HttpCameraAddress camera,
               std::optional<HttpMjpegSessionSlot> slot, PartSink onPart,
               HttpMjpegSession::ReconnectSink onReconnect, StreamThreadEvents events,
               HttpStreamTimeouts timeouts = {});

  private:
    void WakeReceiver() override;

    const platform::Clock& clock_;
    std::atomic<CameraLink*> link_{nullptr};
};

// The GSM sound receiver of one channel on the link's audio socket: whole 33-byte frames
// into the channel's audio ring; the rings are cleared at its start and end.
class HttpGsmAudioThread final : public CameraStreamThread {
  public:
    explicit HttpGsmAudioThread(const platform::Clock& clock) : clock_(clock) {}
    ~HttpGsmAudioThread() override { StopAndJoin(); }

    bool Start(CameraLink& link, MediaChannel& media, HttpCameraAddress camera,
               HttpStreamTimeouts timeouts = {});

  private:
    void WakeReceiver() override;

    const platform::Clock& clock_;
    std::atomic<CameraLink*> link_{nullptr};
};

}  // namespace ws
