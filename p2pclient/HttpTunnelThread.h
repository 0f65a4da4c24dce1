#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

// The tunnel thread: it owns every HTTP tunnel of Ovrac. The main thread's tunnel records
// send it command datagrams (TunnelCommand.h) on loopback; it writes their payloads into the
// tunnels and hands what the relays send back to the records, checked.
namespace ws::ovrac {

inline constexpr uint16_t kTunnelCommandPort = 6040;
inline constexpr int kTunnelCommandBindFailures = 20;

// Starts the thread with its command socket on 127.0.0.1 at 6040 or the next free port up;
// false when it is running already or no port could be bound.
bool StartHttpTunnelThread();
// Closes every tunnel and ends the thread.
void StopHttpTunnelThread();
// Where the records send their commands; port 0 while no thread runs.
platform::Ipv4Endpoint TunnelCommandEndpoint();

// The local port of a main-thread record that is about to send commands. Commands from ports
// that were never named, or whose record released them (TUNNEL_OP_RELEASE), are dropped:
// no other process on the host can steer the tunnels.
void RegisterTunnelRequester(uint16_t port);

}  // namespace ws::ovrac
