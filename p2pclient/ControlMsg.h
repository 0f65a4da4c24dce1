#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "p2pclient/TunnelCommand.h"

// Control opcodes to a camera over a window's control channel.
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;
struct windowInfo;

inline constexpr uint64_t kNoFrameLimitMs = 20000;

// Writes a control opcode's 44-byte plain message into out (at least 44 bytes): the header
// with the camera identifier, channelId at 9 and mediaId at 13, the sequence from the record
// plus one, and the body the request's variables give (the motion switch and camera switch
// also set the record's flags). The control channel and the media channel use it alike.
void BuildControlMsg(SockInfo& sockInfo, std::span<uint8_t> out, std::span<const uint8_t, 3> camId,
                     std::span<const uint8_t, 4> channelId, std::span<const uint8_t, 4> mediaId,
                     uint8_t opcode, const rxMsg* request);

// The state a tunnel-carried record awaits after the opcode instead of given.
uint8_t TunnelAwaitState(uint8_t opcode, uint8_t given);
// Puts the 10-byte tunnel prefix in front of the record's stored message.
void PrefixForTunnel(SockInfo& sockInfo, uint8_t opcode);

// Sends a control opcode (44-byte message) over the window's control channel and arms the
// record for the awaited state (newState 19: the record's state stays). addressType 2 puts
// the window's osr_id at byte 13 instead of its viewer id. The request's variables fill the
// bodies of the motion switch, pan/tilt, patrol and camera switch; frameCount is the body of
// the frame-count report. Returns 0, -1 (no such window), -2 (no control record), -3 (not in
// keep-alive state, or the send failed).
int ControlMsg2IPC(int window, uint8_t opcode, uint8_t addressType, uint8_t newState,
                   const rxMsg* request, uint8_t frameCount = 0);

}  // namespace ws::ovrac
