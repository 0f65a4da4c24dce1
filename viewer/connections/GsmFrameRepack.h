#pragma once

#include <cstdint>

namespace ws {

constexpr int kGsmFrameBytes = 33;
constexpr int kGsmMsBlockBytes = 65;

// Repacks one 33-byte GSM 06.10 frame (signature 0xD, parameters most significant
// bit first) in place into the first half of a 65-byte GSM 6.10 WAVE block (format tag
// 0x31): the same 76 parameters, least significant bit first from bit 0 of byte 0,
// 260 bits; the top four bits of byte 32 become 0.
void GsmFrameRepack(uint8_t* frame);

}  // namespace ws
