#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The datagrams between Ovrac's main thread and its tunnel thread (both ends ours, on
// loopback). Towards the tunnel thread every datagram starts with a 10-byte prefix:
//   0x22 | operation | channel type | 0 | tunnel id (4, little-endian) | server kind | media flag
// followed by the payload: a plain channel message, a media packet, or the create body.
// Towards the main thread come the create answers (prefixed), plain channel messages and
// media as the relay sent them.
namespace ws::ovrac {

inline constexpr size_t kTunnelPrefixLength = 10;
inline constexpr uint8_t kTunnelPrefixMark = 0x22;
inline constexpr size_t kTunnelCreateLength = 40;  // prefix and the 30-byte body
inline constexpr size_t kTunnelCloseConfirmLength = 40;

// Operations of the prefix beside the channel opcodes.
enum TunnelOperation : uint8_t {
    TUNNEL_OP_MEDIA_ACK = 0xD5,  // acknowledgements and resend requests of the media path
    TUNNEL_OP_CREATE = 208,
    TUNNEL_OP_CREATED = 209,
    TUNNEL_OP_FAILED = 210,
    TUNNEL_OP_RELEASE = 211,  // the record that sends it is gone: so is its tunnel
};

// Which server a tunnel goes to: a P2Pd server's own tunnel service, or a relay server that a
// P2Pd server assigned. Tags of this program only.
enum TunnelServerKind : uint8_t {
    TUNNEL_SERVER_P2PD = 1,
    TUNNEL_SERVER_RELAY = 2,
};

struct TunnelPrefix {
    uint8_t operation = 0;
    uint8_t chType = 0;
    uint32_t tunnelId = 0;
    uint8_t serverKind = 0;
    uint8_t mediaFlag = 0;

    bool operator==(const TunnelPrefix&) const = default;
};

std::array<uint8_t, kTunnelPrefixLength> EncodeTunnelPrefix(const TunnelPrefix& prefix);
// nullopt when the datagram is shorter than the prefix or does not begin with 0x22.
std::optional<TunnelPrefix> DecodeTunnelPrefix(std::span<const uint8_t> datagram);
// The prefix followed by the payload.
std::vector<uint8_t> PrefixedTunnelDatagram(const TunnelPrefix& prefix,
                                            std::span<const uint8_t> payload);

// The body of a create request (208) and of its answers (209 up, 210 failed):
//   key | 40 | sequence | opcode | 1 | direction | 0 | camera id (3) | osr_id (4) |
//   relay IPv4 (4, network order) | relay port (2, big-endian) | 10 zero bytes
struct TunnelCreateBody {
    uint8_t key = 0;
    uint8_t sequence = 0;
    uint8_t opcode = TUNNEL_OP_CREATE;
    uint8_t direction = 0;
    std::array<uint8_t, 3> camId{};
    std::array<uint8_t, 4> osrId{};
    uint32_t relayAddress = 0;  // host order
    uint16_t relayPort = 0;

    bool operator==(const TunnelCreateBody&) const = default;
};

// The 40-byte create datagram (or answer).
std::vector<uint8_t> TunnelCreateDatagram(const TunnelPrefix& prefix, const TunnelCreateBody& body);
// The body of a 40-byte create datagram; nullopt when it is shorter.
std::optional<TunnelCreateBody> DecodeTunnelCreateBody(std::span<const uint8_t> datagram);

// The message the tunnel thread hands the main thread when the relay ended the tunnel: a
// plain 32-byte close (opcode 123, direction 0x22); with the media flag the control magic
// followed by the same message with length byte 48 (48 bytes in all).
std::vector<uint8_t> TunnelClosedMessage(uint8_t key, std::span<const uint8_t, 3> camId,
                                         std::span<const uint8_t, 4> osrId, bool mediaFlag);
// The confirmation the tunnel thread gives for a close it wrote: a plain 40-byte
// CONTROL_CONF_OP (126) with the close's sequence, direction 0x22.
std::vector<uint8_t> TunnelCloseConfirmation(uint8_t key, uint8_t sequence,
                                             std::span<const uint8_t, 3> camId,
                                             std::span<const uint8_t, 4> osrId);

}  // namespace ws::ovrac
