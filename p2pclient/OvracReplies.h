#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UdpSocket.h"

namespace ws::ovrac {

struct SockInfo;

// Failed reasons (variable 10).
enum FailedReason : uint8_t {
    REASON_LOGIN_REFUSED = 1,
    REASON_PLAY_NOT_CONFIRMED = 2,
    REASON_CAMERA_UNREACHABLE = 3,
    REASON_WRITE_FAILED = 4,
    REASON_READ_FAILED = 5,
    REASON_CAMERA_ERROR = 8,
    REASON_PLAYBACK_NOT_LOCATED = 16,
    REASON_PLAYBACK_DEADLINE = 17,
    REASON_SETTINGS_REFUSED = 26,
};

// Sends a built message through the record's socket (sockfd2ap when none) to the address:
// 0, or -1 when it could not be sent (logged with the builder's name).
int SendMessage2OSR(const char* builder, const SockInfo* via, const platform::Ipv4Endpoint& to,
                    const std::vector<uint8_t>& message);

// Variables 1, 9, and 10 when the code is not 0.
int SendNormalReply2OSR(const SockInfo* via, const platform::Ipv4Endpoint& to, uint8_t type,
                        uint8_t window, uint8_t code, uint8_t reason);
// Type 0x02 without variables.
int SendP2PcAck2OSR(const SockInfo* via, const platform::Ipv4Endpoint& to);
// The PLAY reply of a window: 1, 40, 9, 2, then 8 and 17 (success: port and the camera's
// confirmation) or 10 (failure). Type 0x4F for a window in playback mode. Returns the window
// or a negative number.
int SendPlayReply2OSR(uint16_t port, std::span<const uint8_t> cameraMessage, uint8_t code,
                      int window, uint8_t reason);
// The camera's online status (0x14) to the registered viewer address.
int SendCamIDOnlineStatus2OSR(std::string_view identifier, char status, int modelId,
                              int functionVersion, int functionUsage,
                              std::string_view digits = "0000000");
// Upgrade status 0x1A or 0x1B of a window to the registered viewer address.
int SendUpgradeStatusOSR(int window, uint8_t type, std::string_view identifier, uint8_t status,
                         uint8_t percentage);
// 0x1F (motor indication) or 0x57 (motor state of the window) to the registered address.
int Send2OstrelListenPort(int window, uint8_t type, uint8_t onViewer, uint8_t modelId,
                          uint8_t speed);
// Motion recording reply 0x1D (29: 9 and 35), motion event 0x1E (30) or camera switch reply
// 0x46 (70: 9 and 88), to the registered viewer address.
int SendMDRecordingReply2OSR(uint8_t type, int window, uint8_t code, uint8_t flag);
// Camera time reply 0x16 of a window: 9 and, with code 0, 17 from bytes 20 to 25 of the
// camera's message.
int SendIPCTimeInfo2OSR(std::span<const uint8_t> cameraMessage, uint8_t code, int window);
// Recording status 0x3C or 0x3D of a window (71) to the registered viewer address.
int SendRecordingStatus2OSR(int window, uint8_t type, uint8_t recording);
// LAN search reply 0x10: 9 = 0 with one 12 per camera found, else 9 = 1; adding stops before
// the message passes 1,950 bytes.
int SendAutoSearchReply2OSR(const SockInfo* via, const platform::Ipv4Endpoint& to,
                            const std::vector<std::string>& cameras);
// Patrol reply 0x22 (to the registered viewer address) or 0x24 (to the window's viewer) from
// the camera's answer; -1 when the answer is too short for its fields.
int SendPatrolReply2OSR(std::span<const uint8_t> cameraMessage, uint8_t type, int window);
// The same for the camera's patrol answer (set or get): the reply of its kind.
int SendPatrolAnswer2OSR(std::span<const uint8_t> cameraMessage, int window);
// Digital-input event 0x47 of a window (variable 1) to the registered viewer address.
int SendDigitalInput2OSR(int window);
// Close-channel indication 0xF2 for a window.
int CloseWindow2OSR(int window, bool toRequester);

}  // namespace ws::ovrac
