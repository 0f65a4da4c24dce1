#pragma once

#include <cstddef>
#include <cstdint>

// Control opcodes to a camera over a window's control channel.
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;
struct windowInfo;

inline constexpr size_t kTunnelPrefixLength = 10;
inline constexpr uint8_t kTunnelPrefixMark = 0x22;
inline constexpr uint64_t kNoFrameLimitMs = 20000;

// Writes a control opcode's 44-byte message into the record's stored message: header with the
// window's camera identifier and osr_id, at 13 the window's viewer id (its osr_id for address
// type 2), and the body the request's variables give. The media channel uses the same bodies.
void BuildControlMsg(SockInfo& sockInfo, const windowInfo& window, uint8_t opcode,
                     uint8_t addressType, const rxMsg* request);

// Sends a control opcode (44-byte message) over the window's control channel and arms the
// record for the awaited state (newState 19: the record's state stays). addressType 2 puts
// the window's osr_id at byte 13 instead of its viewer id. The request's variables fill the
// bodies of the motion switch, pan/tilt, patrol and camera switch; frameCount is the body of
// the frame-count report. Returns 0, -1 (no such window), -2 (no control record), -3 (not in
// keep-alive state, or the send failed).
int ControlMsg2IPC(int window, uint8_t opcode, uint8_t addressType, uint8_t newState,
                   const rxMsg* request, uint8_t frameCount = 0);

}  // namespace ws::ovrac
