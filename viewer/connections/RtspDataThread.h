#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "viewer/connections/CameraStreamThread.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/RtspClient.h"
#include "viewer/connections/RtspStreamSession.h"

namespace ws {

// The RTSP data thread of one channel: reads the playing session of an RtspClient into
// the channel's rings until stopped or lost, then tears the session down.
class RtspDataThread final : public CameraStreamThread {
  public:
    RtspDataThread() = default;
    ~RtspDataThread() override { StopAndJoin(); }

    // Starts on a client whose SetupRTSP gave 1. The rings are cleared first; width and
    // height (the camera's picture size, 640 x 480 when unknown) go with every frame.
    bool Start(RtspClient& client, MediaChannel& media, int32_t width, int32_t height,
               StreamThreadEvents events);
    // The last started session (null before the first start): its motion mark and counters.
    RtspStreamSession* Session() { return session_.get(); }

  private:
    void WakeReceiver() override;

    std::atomic<RtspClient*> client_{nullptr};
    std::unique_ptr<RtspStreamSession> session_;
};

}  // namespace ws
