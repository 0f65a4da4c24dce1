#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Control messages on a fast-connect camera's media channel: the 4-byte magic 0x99999999
// (little-endian on the wire) followed by a 44-byte channel message, scrambled over UDP,
// plain behind the tunnel prefix through the HTTP tunnel.
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;
struct windowInfo;

inline constexpr size_t kControlOverMediaLength = 48;
inline constexpr int kWindowOfRecord = 0x80;  // window argument: find it from the record
inline constexpr int32_t kMediaKeepAliveSends = 10;
inline constexpr int32_t kTunnelKeepAliveSends = 20;

// Sends a control opcode on the record's media channel and arms it for awaitState (19:
// the control state stays). The request's variables fill the bodies as on the control
// channel. Returns 0, -1 (no window), -3 (nothing sent). A close frees the record.
int ControlMsg2IPCOverMediaCH(SockInfo& sockInfo, int window, uint8_t opcode, uint8_t awaitState,
                              const rxMsg* request);

// The id the camera knows the channel by: the window's control id once a control channel
// was opened, else the channel's own (a fast-connect camera gets no control channel).
std::array<uint8_t, 4> MediaChannelIdOf(const SockInfo& sockInfo, const windowInfo& window);

// A control message that arrived on the media channel (the caller checked its sender).
void HandleControlMsgOverMedia(SockInfo& sockInfo, std::span<const uint8_t> packet);

}  // namespace ws::ovrac
