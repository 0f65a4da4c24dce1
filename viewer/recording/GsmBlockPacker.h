#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ws::recording {

using GsmFrame = std::array<uint8_t, 33>;
using GsmBlock = std::array<uint8_t, 65>;

// Joins standard GSM 06.10 frames in pairs into the 65-byte blocks of wave format 0x31
// (each frame repacked by GsmFrameRepack). State 0 (empty), 33 (first half in).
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
