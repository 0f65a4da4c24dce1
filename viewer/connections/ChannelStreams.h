#pragma once

#include "platform/Clock.h"
#include "viewer/connections/HttpMjpegThread.h"
#include "viewer/connections/RtspClient.h"
#include "viewer/connections/RtspDataThread.h"

namespace ws {

class CameraLink;

// The stream threads of one channel's RTSP and HTTP paths, and the RTSP client the data
// thread reads (it holds the bytes that followed the PLAY reply, so it outlives the thread).
class ChannelStreams {
  public:
    ChannelStreams(CameraLink& link, MessageBoxService& messageBoxes)
        : rtspClient(link, clock_, messageBoxes) {}

    // Asks every thread to end; each wakes at once.
    void Stop();
    // Waits up to ms for each thread; true when all ended.
    bool WaitFor(int ms);

  private:
    platform::SystemClock clock_;

  public:
    RtspClient rtspClient;
    RtspDataThread rtspData;
    HttpMjpegThread httpMjpeg{clock_};
    HttpGsmAudioThread httpAudio{clock_};
};

}  // namespace ws
