#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/UdpSocket.h"

// Ovrac's own LAN search for cameras (UDP 11111, one search record per local interface) and
// the start-up notices that cameras broadcast (UDP 11109). Found cameras go to the viewer and
// into the located-camera cache, so that requests reach them at their LAN address.
namespace ws::ovrac {

struct SockInfo;

inline constexpr uint16_t kLanSearchPort = 11111;
inline constexpr uint16_t kStartupNoticePort = 11109;
inline constexpr uint16_t kLanSearchLocalPort = 54321;
inline constexpr size_t kLanSearchMsgLength = 72;
inline constexpr uint64_t kLanSearchCollectMs = 1500;
inline constexpr uint64_t kLanSearchPeriodMs = 90000;

// One camera of a search answer or start-up notice, read field by field.
struct LanCameraAnswer {
    uint8_t modelId = 0;
    uint8_t mode = 0;  // 1 or 2
    std::string modelName;
    std::array<uint8_t, 3> camId{};
    uint16_t webPort = 80;
    uint8_t functionVersion = 0;
    uint8_t functionUsage = 0;
    bool hasLanFields = false;
    uint32_t lanAddress = 0;
    uint16_t lanPort = 0;
    uint8_t lanFlag = 0;
};

// The plain search message of an interface (mask, gateway, host order), before scrambling.
std::vector<uint8_t> BuildLanSearchMessage(uint8_t sequence, uint32_t mask, uint32_t gateway,
                                           uint32_t searchId);
// The camera in an unscrambled answer or notice (opcode 2); nullopt when it is another
// opcode, shorter than its fields or its length byte does not match.
std::optional<LanCameraAnswer> ReadLanCameraAnswer(std::span<const uint8_t> message);
// The viewer's text of a found camera: identifier, address, model name, web port, mode digit,
// then model id, function version and function usage ("-" between each).
std::string SearchResultText(const LanCameraAnswer& camera, uint32_t address);

// Opens the start-up notice record (kind 5) on UDP 11109, all addresses, broadcast allowed.
void ListenForIpcamStartupNotification();
// Starts a search on every interface, remembering the requester (none: the registered
// viewer hears the result). 0, or -1 without an interface.
int GoAutoSearch(const SockInfo* requester, const platform::Ipv4Endpoint& requesterAddress);
// A datagram on a search record (kind 4) or the notice record (kind 5), already unscrambled.
void ProcessAutoSearchResponse(std::span<const uint8_t> answer,
                               const platform::Ipv4Endpoint& source);
void ProcessIPCamStartupNotify(std::span<const uint8_t> notice,
                               const platform::Ipv4Endpoint& source);
// The search's timers, each main-loop pass: the result to the viewer 1.5 s after a search
// began, and a new search every 90 s.
void LanSearchTimers();
// Frees the search records and forgets the results (tests and shut-down).
void ResetLanSearch();

}  // namespace ws::ovrac
