#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "platform/TcpSocket.h"
#include "viewer/connections/AvsCommandMessage.h"
#include "viewer/connections/AvsControlMessage.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws {

// Receive and connect limits of the camera connections; tests shorten them.
struct CameraLinkTimeouts {
    std::chrono::milliseconds commandReceive{10000};  // each receive on the command port
    std::chrono::milliseconds avReceive{45000};       // A/V control and data connections
    std::chrono::milliseconds connect{10000};
};

// What a JPEG-pull camera answered to the login.
struct CommandLoginReply {
    VideoParameterBlock video;  // copied whenever a full reply arrived
    int8_t modelKind = 0;
    int8_t vendorCode = 0;
};

// Receives exactly n bytes within the time-out (for all n, however slowly they come):
// n, 0 when the peer closed, -1 on failure or time-out; n of 0 or less returns n.
long tcp_recv(platform::TcpSocket& socket, void* buffer, long n,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
// Sends all n bytes: n, or -1 when a send failed.
long tcp_send(platform::TcpSocket& socket, const void* buffer, long n);

// One channel's network connections to its camera and the state that goes with them.
// The command lock serialises the exchanges on the command connection. Every path
// sets 'connected' on success and clears it on failure or close. Shutdown may be
// called from any thread to wake the channel's blocked receivers.
class CameraLink {
  public:
    CameraLink();
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;

    int Init(int channel);
    // Where the link's failures are shown (none: not shown).
    void SetMessageBoxes(MessageBoxService* messageBoxes) { messageBoxes_ = messageBoxes; }
    void SetTimeouts(const CameraLinkTimeouts& timeouts) { timeouts_ = timeouts; }
    const CameraLinkTimeouts& Timeouts() const { return timeouts_; }

    // 1 with the dotted form of host, else 0 (message box "gethostbyname error").
    int ResolveHost(const std::string& host, std::string& dotted);

    // JPEG-pull command protocol.
    // Opens the command connection: 1 with the dotted address the connection went to,
    // or -1 (empty host, resolution or connect failure).
    int ConnectControlPort(const std::string& host, uint16_t port, std::string& dottedAddress);
    // 1 when the camera accepted the login; 0 when it refused it (type 99), when the
    // exchange broke or when no host is set. 'reply' receives the camera's video
    // parameter block whenever a full reply arrived.
    int Login(const std::string& user, const std::string& password, CommandLoginReply& reply);
    std::mutex& CommandLock() { return commandLock_; }
    platform::TcpSocket& ControlSocket() { return controlSocket_; }
    void CloseControlSocket();

    // A/V control protocol; each request is one short connection.
    int SendDataPortKey(uint16_t port, const std::string& host,
                        AvsControlMessage::Variant variant = AvsControlMessage::Variant::Standard);
    int LoginAVControl(const std::string& user, const std::string& password,
                       AvsControlMessage::Variant variant = AvsControlMessage::Variant::Standard);
    int Create_TCP_Data_Connection(uint16_t port, const std::string& host);
    platform::TcpSocket& DataSocket() { return dataSocket_; }
    // n, or the last receive result (0 or negative) when the connection closed or failed.
    long RecvExact(platform::TcpSocket& socket, void* buffer, long n);

    void CloseDataSocket();
    void CloseMJPEGSocket();
    void CloseAudioSocket();
    // Wakes every receive blocked on one of the link's sockets (used by a stop).
    void Shutdown();

    int Channel() const { return channel_; }
    std::atomic<uint8_t> administrator{0};
    std::atomic<uint8_t> connected{0};
    std::atomic<uint8_t> initialised{0};

    // The A/V control address stored by the data-port key request.
    uint16_t AvControlPort() const { return avControlPort_; }

    // Sockets and state of the RTSP client and the HTTP stream readers.
    platform::TcpSocket httpAudioSocket;
    platform::TcpSocket httpMjpegSocket;
    platform::TcpSocket rtspSocket;
    std::string streamAddress;
    std::string rtspSession;
    int32_t rtpPayloadLength = 0;
    int32_t rtpSequence = 0;
    std::string rtspHost;
    int32_t rtspPlaying = 0;
    std::array<int32_t, 3> rtpPacketState{};
    std::array<uint8_t, 128> spsText{};
    std::array<uint8_t, 128> ppsText{};
    std::array<uint8_t, 128> sps{};
    std::array<uint8_t, 128> pps{};
    int32_t spsLength = 0;
    int32_t ppsLength = 0;
    std::string rtspPort;
    std::string rtspPath;
    int32_t h264Stream = 0;

  private:
    // One A/V control exchange: the reply's type byte, or -1 when it broke.
    int AvControlRequest(const AvsControlMessage& request, AvsControlMessage::Variant variant);
    // Shows a box once until the link next succeeds, so an outage raises it once.
    void ShowOnce(const std::string& text);
    void Succeeded();

    int channel_ = 0;
    platform::TcpSocket controlSocket_;
    std::mutex commandLock_;
    std::string avControlHost_;
    uint16_t avControlPort_ = 0;
    uint16_t avDataPort_ = 0;
    platform::TcpSocket dataSocket_;
    platform::TcpSocket avControlSocket_;  // during one A/V control exchange
    CameraLinkTimeouts timeouts_;
    MessageBoxService* messageBoxes_ = nullptr;
    std::mutex boxLock_;
    std::string lastBox_;
    std::mt19937 random_;
};

}  // namespace ws
