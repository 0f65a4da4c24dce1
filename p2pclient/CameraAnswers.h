#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The camera's answers to settings, night-mode, 3GPP and any-settings requests, turned into
// the viewer's replies. The Build functions read a checked, unscrambled answer field by field
// (nothing past its end) and return the reply datagram; the Send functions send it to the
// settings window's requester.
namespace ws::ovrac {

struct SockInfo;

// The zero-terminated text of a fixed field of an answer (the part inside the answer only).
std::string TextField(std::span<const uint8_t> answer, size_t at, size_t chars);

// Settings reply 0x0C (opcode 17) or 3GPP reply 0x2C (opcode 43) of window. Empty when the
// answer is too short for its fields.
std::vector<uint8_t> BuildGetSettingsReply(uint8_t type, uint8_t window,
                                           std::span<const uint8_t> answer);
// Night-mode reply 0x28 (opcode 23). Empty when the answer is too short.
std::vector<uint8_t> BuildIRSettingsReply(uint8_t window, std::span<const uint8_t> answer);
// Any-settings reply of type (opcode 61, 62, 64 or 65): 9, 10 on failure, then the camera's
// TLVs (a 32-bit count at 64, the TLVs from 68) as viewer variables.
std::vector<uint8_t> BuildGetAnySettingsReply(uint8_t type, uint8_t window, uint8_t opcode,
                                              std::span<const uint8_t> answer);

int SendGetSettingsReply2OSR(uint8_t type, int window, std::span<const uint8_t> answer);
int SendIRSettingsReply2OSR(int window, std::span<const uint8_t> answer);
int SendGetAnySettingsReply2OSR(uint8_t type, int window, uint8_t opcode,
                                std::span<const uint8_t> answer);

// An answer that carries the camera's values (opcodes 17, 23, 43, 46, 48, 49, 61, 64) for the
// settings window: the viewer's reply, then window 16 is closed. Returns a P2PResult.
int HandleCameraRequestAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                              std::span<const uint8_t> answer);

}  // namespace ws::ovrac
