#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/UdpSocket.h"

// The P2Pd messages that tell Ovrac how it is seen from outside (channel message layout):
//   WAN information: opcode 6, 28 bytes, bytes 6-26 zero; answer opcode 7 with the address
//     (bytes 6-9) and port (10-11) the server saw, both network order.
//   STUN server list: opcode 8, 52 bytes, the rest zero; answer opcode 9 with a count in
//     byte 6 and that many 4-byte addresses (network order) from byte 7.
namespace ws::ovrac {

inline constexpr size_t kWanInfoMsgLength = 28;
inline constexpr size_t kStunListMsgLength = 52;
inline constexpr size_t kMaxListedStunServers = 10;

// Scrambled requests, ready to send.
std::vector<uint8_t> BuildWanInfoRequest(uint8_t key, uint8_t sequence);
std::vector<uint8_t> BuildStunListRequest(uint8_t key, uint8_t sequence);

// The address and port (host order) of an accepted WAN-information answer: it unscrambles
// with a good checksum, carries the request's sequence, opcode 7 and the P2Pd role.
// nullopt otherwise. The datagram is unscrambled in place.
std::optional<platform::Ipv4Endpoint> ParseWanInfoReply(std::span<uint8_t> datagram,
                                                        uint8_t sequence);

// The addresses (host order) of a STUN-list answer, at most 10 and never more than the
// datagram holds; nullopt when it is not an opcode 9 answer. Unscrambled in place.
std::optional<std::vector<uint32_t>> ParseStunListReply(std::span<uint8_t> datagram);

}  // namespace ws::ovrac
