/*
 * Keeps the first repacked frame in the block, then merges the second in behind it, shifted by
 * half a byte.
 */
#include "viewer/recording/GsmBlockPacker.h"

#include "viewer/connections/GsmFrameRepack.h"

namespace ws::recording {

std::optional<GsmBlock> GsmBlockPacker::add(const GsmFrame& standard) {
    GsmFrame frame = standard;
    ws::GsmFrameRepack(frame.data());
    if (state_ == 0) {
        for (size_t i = 0; i < frame.size(); ++i) {
            block_[i] = frame[i];
        }
        state_ = 33;
        return std::nullopt;
    }
    // A frame fills 32.5 bytes, so byte 32 holds the first one's last nibble below the second's
    // first.
    block_[32] = static_cast<uint8_t>((block_[32] & 0x0F) | (frame[0] << 4));
    for (size_t k = 0; k < 32; ++k) {
        block_[33 + k] = static_cast<uint8_t>((frame[k] >> 4) | (frame[k + 1] << 4));
    }
    state_ = 0;
    return block_;
}

}  // namespace ws::recording
