#pragma once

#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

namespace ws::ovrac {

struct SockInfo;

// The opcodes a record's state awaits, in the order they are tried; empty for states whose
// datagrams ProcessP2PMsg does not handle.
std::span<const uint8_t> ExpectedOpcodes(uint8_t state);

// Handles one datagram that arrived on a channel record (any record but the viewer link):
// unscrambles it, takes a media datagram in the play state as the camera's signal that media
// flows, and passes it to ProcessP2PMsg with each opcode the record's state awaits.
void ReceiveChannelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                            const platform::Ipv4Endpoint& source);

}  // namespace ws::ovrac
