#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/UdpSocket.h"

// The Wi-Fi settings of a camera the LAN search found: read (0x48) and written (0x4A) at the
// camera's LAN address (UDP 11110) through the settings window.
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;

inline constexpr size_t kWiFiRequestLength = 198;

// The plain body (bytes 13 to 195) of a Wi-Fi request: the administrator's name and password,
// and for a write the Wi-Fi settings: 89 and 90 at 63-64, the network name at 65 (32), 92 and
// 93 at 97-98, the key at 99 (26), 95 at 127 and the passphrase at 128 (63).
std::vector<uint8_t> WiFiRequestBody(const rxMsg& msg, bool write);

// The viewer's Wi-Fi request: -2 when the camera is not in the located-camera cache (no
// reply), else 0 (the camera's answer or the time-out answers the viewer).
int SendWiFiReq2IPC(SockInfo* link, const rxMsg& msg, const platform::Ipv4Endpoint& source);

// The Wi-Fi reply from the camera's answer (opcodes 46, 48, 49); empty when the answer is too
// short for its fields.
std::vector<uint8_t> BuildWiFiReply(std::span<const uint8_t> answer, uint8_t opcode,
                                    std::span<const uint8_t, 3> camId);
// The answer to the settings window's requester, then window 16 is closed. Returns a
// P2PResult.
int HandleWiFiAnswer(uint8_t opcode, std::span<const uint8_t> answer);
// The camera never answered: 0x49 with code 1 for a read, 0x4B with code 19 for a write.
void WiFiRequestTimedOut(SockInfo& sockInfo);

}  // namespace ws::ovrac
