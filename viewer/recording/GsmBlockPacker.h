#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ws::recording {

using GsmFrame = std::array<uint8_t, 33>;
using GsmBlock = std::array<uint8_t, 65>;

// Re-packs a standard GSM 06.10 frame (0xD signature, parameters MSB first) into the
// LSB-first bit order of the 65-byte two-frame block of wave format 0x31: 260 bits from
// bit 0, the four top bits of byte 32 left zero.
GsmFrame GsmFrameRepack(const GsmFrame& standard);

// Joins repacked frames in pairs into 65-byte blocks. State 0 (empty), 33 (first half in).
class GsmBlockPacker {
  public:
    // Takes one standard frame; returns the block when it completes one.
    std::optional<GsmBlock> add(const GsmFrame& standard);
    void reset() { state_ = 0; }
    int state() const { return state_; }

  private:
    GsmBlock block_{};
    int state_ = 0;
};

}  // namespace ws::recording
