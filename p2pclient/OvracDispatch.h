#pragma once

#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

namespace ws::ovrac {

struct SockInfo;
struct rxMsg;

// Dispatches one parsed viewer request that arrived on the link record from source:
// 0, or -2 for a Wi-Fi request whose camera is not known.
int ProcessRxInternalMsg(SockInfo* link, const rxMsg& msg, std::span<const uint8_t> datagram,
                         const platform::Ipv4Endpoint& source);

// Whether a request from source may be handled: after the registration only the
// registered viewer port may send anything but a registration or a close request.
bool AcceptRequestFrom(uint8_t type, const platform::Ipv4Endpoint& source);

}  // namespace ws::ovrac
