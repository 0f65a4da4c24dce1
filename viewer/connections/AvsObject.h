#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "platform/WorkerThread.h"
#include "viewer/connections/AvsCommandMessage.h"
#include "viewer/connections/HttpCameraStream.h"
#include "viewer/shell/ChannelStatus.h"

class CameraConfig;
struct CameraEntry;

namespace ws {

class CameraLink;
class ChannelEvents;
class ChannelStreams;
class MediaChannel;
class TilePictureOutput;
namespace connections {
class OvraLink;
}

// Limits of the connect, pull and A/V threads; tests shorten them.
struct SessionTimings {
    int idleLimitMs = 60000;         // idle counter limit of the pull and A/V threads
    int reconnectLimit = 30000;      // KX2864_AUTO_RECONNECT_TIME, KX7752_MPEG4_AUTO_RECONNECT_TIME
    int retryPauseMs = 1000;         // least time between two connect attempts
    int loginRefusedPauseMs = 3000;  // after a refused JPEG-pull login
    int pullSpacingMs = 46;          // least time between two frame requests
    int stopWaitMs = 500;            // wait for each thread at a stop
    int qxPlayWaitMs = 5000;         // after each PLAY through Ovrac
    int qxStartPauseMs = 1000;       // before the forwarded stream is opened
    HttpStreamTimeouts httpStreams;  // the HTTP MJPEG and GSM sound readers
};

// One channel's camera session: what its connection threads share. Numbers that cross
// threads are atomic; texts are copied under the session's lock.
class AvsObject {
  public:
    static constexpr std::size_t kPictureBufferBytes = 131072;
    static constexpr std::size_t kAvBufferBytes = 1966080;

    AvsObject();
    ~AvsObject();
    AvsObject(const AvsObject&) = delete;
    AvsObject& operator=(const AvsObject&) = delete;

    // Wires the channel's objects; -1 when cam_ip is empty or not a dotted IPv4
    // address (address, port and login stay unchanged), else 0.
    int BindChannel(int channel, CameraConfig& config, CameraLink& link, MediaChannel& media,
                    ChannelEvents& events, TilePictureOutput* picture = nullptr);
    int UpdateCameraAddress();
    void EnableReconnectState();

    // Starts the connect thread (connect run flag to 1); false while a stop is under way
    // or a connect thread still runs.
    bool StartConnectThread();
    // Stops every thread the session started, waiting up to the stop wait for each;
    // true when all ended.
    bool StopThreads();
    // Allows starts again after a stop.
    void AllowStarts();

    CameraEntry& Entry() const;
    CameraConfig& Config() const { return *config_; }
    CameraLink& Link() const { return *link_; }
    MediaChannel& Media() const { return *media_; }
    ChannelEvents& Events() const { return *events_; }
    TilePictureOutput* Picture() const { return picture_; }
    // The RTSP and HTTP stream threads of the channel (after BindChannel).
    ChannelStreams& Streams() const { return *streams_; }
    int Channel() const { return channel_; }
    // The link to Ovrac of the channel's QX threads (the program's link unless set).
    connections::OvraLink& Ovra() const;
    void SetOvraLink(connections::OvraLink* link) { ovraLink_ = link; }

    // Starts a worker on a record unless a stop is under way (run flag set first).
    enum class Role { Connect, Pull, AvData, Mpeg4Decode, H264Decode, QxConnect, QxData, Count };
    bool StartWorker(Role role, std::atomic<int>& runFlag, void (*body)(AvsObject&));
    // Clears the run flag and waits up to the stop wait (not for the calling thread).
    void StopWorker(Role role, std::atomic<int>& runFlag);
    bool WorkerRunning(Role role) const;

    std::string UserName() const;
    std::string Password() const;

    SessionTimings timings;

    std::atomic<int> reportedModelKind{0};
    std::atomic<uint32_t> cameraAddress{0};  // network byte order
    std::atomic<uint16_t> cameraPort{0};
    std::atomic<int> controlConnected{0};
    std::atomic<int> motion{0};
    std::atomic<uint8_t> frameRate{0};
    std::atomic<int> reportedVendorCode{0};
    std::atomic<int> status{kStatusDisconnected};
    std::atomic<int> connectRun{0};
    std::atomic<uint8_t> snapshotRequest{0};
    std::atomic<int> pullRun{0};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    std::atomic<int> streamMode{0};
    std::atomic<int> avDataRun{0};
    std::atomic<int> mpeg4DecodeRun{0};
    std::atomic<int> h264DecodeRun{0};
    std::atomic<int> audioPlaybackRun{0};
    std::atomic<uint8_t> KX2864_AutoReConnect{0};
    std::atomic<int> KX2864_Connect_RetryNum{0};
    std::atomic<int> kx2864LastError{0};
    std::atomic<uint8_t> KX7752_MPEG4_AutoReConnect{0};
    std::atomic<int> KX7752_MPEG4_Connect_RetryNum{0};
    std::atomic<int> kx7752LastError{0};
    std::atomic<int> rtspSessionUp{0};
    // Set when an RTSP stream was lost: the next connects retry while the camera's RTSP
    // port cannot be reached; cleared by a session that plays or by a stop.
    std::atomic<int> rtspReconnectPending{0};
    std::atomic<int> rtspReconnectAttempts{0};
    // When the latest connect attempt of the channel began (steady clock, ms; none yet:
    // the lowest value). Kept across connect threads, so that a camera that fails at once,
    // each time a fresh connect thread takes over, still gets one attempt per retry pause.
    std::atomic<int64_t> lastConnectAttemptMs{std::numeric_limits<int64_t>::min() / 2};
    // The threads of a camera reached through Ovrac: their run flags, the Ovrac channel
    // index (the link's channel entry in use; -1 when none) and the number of the latest
    // QX connect, so that a thread of an earlier one never touches the entry of a newer.
    std::atomic<int> qxConnectRun{0};
    std::atomic<int> qxDataRun{0};
    std::atomic<int> ovracChannel{-1};
    std::atomic<uint32_t> qxGeneration{0};

    // The video parameter block last agreed with the camera.
    VideoParameterBlock VideoParameters() const;
    void SetVideoParameters(const VideoParameterBlock& block);

  private:
    int StoreAddress(const std::string& ip);

    int channel_ = 0;
    CameraConfig* config_ = nullptr;
    CameraLink* link_ = nullptr;
    MediaChannel* media_ = nullptr;
    ChannelEvents* events_ = nullptr;
    TilePictureOutput* picture_ = nullptr;
    connections::OvraLink* ovraLink_ = nullptr;

    mutable std::mutex lock_;
    std::string userName_;
    std::string password_;
    VideoParameterBlock videoParameters_;
    bool stopping_ = false;
    std::array<platform::WorkerThread, static_cast<std::size_t>(Role::Count)> workers_;
    std::unique_ptr<ChannelStreams> streams_;  // after workers_: its threads end first
};

}  // namespace ws
