#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/UdpSocket.h"

// The viewer's camera requests that go to a camera by its identifier: its settings, night
// mode, 3GPP settings and any setting by type. Each is sent to the camera's LAN address, or
// to the P2Pd server that holds the camera (which passes it on), or through an HTTP tunnel;
// the camera's answer comes back on the request's record (P2PChannel, CameraAnswers).
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;

inline constexpr size_t kSettingsRequestLength = 112;
inline constexpr size_t kNightModeRequestLength = 73;
inline constexpr size_t k3gppRequestLength = 82;
inline constexpr size_t kUpgradeRequestLength = 164;
inline constexpr size_t kUpgradeStatusRequestLength = 72;
inline constexpr int32_t kUpgradeSends = 3;
inline constexpr int32_t kUpgradeStatusSends = 10;
inline constexpr size_t kAnySettingsTlvOffset = 64;
inline constexpr size_t kMaxAnySettingsTlv = 1428;
inline constexpr uint16_t kCameraRequestLocalPort = 60000;
inline constexpr int32_t kCameraRequestSends = 10;
inline constexpr int kCameraRequestBindTries = 20;

// One request to a camera: its opcode, the state its record awaits and the message's body
// (the bytes after the header up to the pad byte).
struct CameraRequest {
    uint8_t opcode = 0;
    uint8_t awaitState = 0;
    uint8_t requestCode = 0;              // what a locate resumes (RequestCode)
    uint8_t replyType = 0;                // the viewer's reply type
    bool read = false;                    // a read (failures answer with reason 5, writes with 4)
    int32_t sends = kCameraRequestSends;  // ovrac.conf may give fewer
    std::vector<uint8_t> body;

    size_t length() const { return 13 + body.size() + 2; }
};

// The request a viewer message of a settings type asks for. variables: the message's
// variable block (the any-settings requests pass it on as camera TLVs). An empty body means
// the request cannot be built (an any-settings request without convertible settings).
CameraRequest MakeCameraRequest(const rxMsg& msg, std::span<const uint8_t> variables);

// Whether an any-settings reply type answers a read (89, 91, 95, ... 129); the others of
// 89 to 133 answer writes.
bool IsAnySettingsReadReply(uint8_t replyType);

// The firmware upgrade request of a viewer message (type 0x19): six texts at 13, 33, 63,
// 93, 111 and 129: variables 27, 28, 26, the administrator's name, the camera password and
// variable 29, each cut to leave room for its terminator.
CameraRequest MakeUpgradeRequest(const rxMsg& msg);

// The viewer's upgrade request on its upgrade window (18 + the viewer's window): sent at
// once, or after the locate of the camera's P2Pd server.
void StartUpgradeRequest(int window, const rxMsg& msg);
// The camera's answers on an upgrade window: the upgrade response (27) and the upgrade
// status (29). Returns a P2PResult.
int HandleUpgradeProgress(SockInfo& sockInfo, int window, uint8_t opcode,
                          std::span<const uint8_t> answer);

// Whether a camera at address (host order) is reached on this host's networks.
bool OnThisNetwork(uint32_t address);

// Sends the request of the settings window (16): 0 when it went out, -10 when it did not (the
// caller answers the viewer), -1 when no socket record was free.
int SendCameraRequest(int window, const CameraRequest& request);

// The settings-type request of the viewer (get and set settings, night mode, 3GPP,
// any-settings): the window is claimed; the request is sent, or waits in the window for the
// locate of the P2Pd server that holds the camera.
void StartCameraRequest(const rxMsg& msg, std::span<const uint8_t> variables);

// A locate for a waiting request ended with the camera found: sends the request kept in the
// window. False when the window holds no request of that code.
bool ResumeCameraRequest(int window, uint8_t requestCode);

// The HTTP tunnel that carries a camera request when no P2Pd server holds the camera over
// UDP: a tunnel to the tunnel service of the P2Pd servers from the window's index on, which
// passes the request kept in the window to the camera. 0 when a tunnel is being opened, -10
// when none could be.
int OpenCameraRequestTunnel(int window, const CameraRequest& request);
// The tunnel service of the window's P2Pd server could not be reached: the next one's, else
// the request's failure reply.
void ReopenCameraRequestTunnel(int window);
// The request's tunnel is up: the request kept in the window goes through it.
void SendCameraRequestThroughTunnel(SockInfo& sockInfo, int window);
// The camera's answer to it (tunnel states 165 to 178, 187, 188): the viewer's reply, and the
// window (with its tunnel) is closed, or the upgrade goes on. Returns a P2PResult.
int HandleTunnelCameraRequestAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                                    std::span<const uint8_t> message);
// The request or its tunnel ran out of sends: its failure reply, and the window is closed.
void TunnelCameraRequestTimedOut(SockInfo& sockInfo, int window);

}  // namespace ws::ovrac
