#include "viewer/recording/GsmBlockPacker.h"

namespace ws::recording {

namespace {

// Bit widths of the 76 parameters of one frame, in frame order.
constexpr std::array<uint8_t, 76> kParameterBits = [] {
    std::array<uint8_t, 76> bits{};
    const uint8_t lar[8] = {6, 6, 5, 5, 4, 4, 3, 3};
    size_t n = 0;
    for (uint8_t b : lar) {
        bits[n++] = b;
    }
    for (int sub = 0; sub < 4; ++sub) {
        bits[n++] = 7;  // Nc
        bits[n++] = 2;  // bc
        bits[n++] = 2;  // Mc
        bits[n++] = 6;  // xmaxc
        for (int i = 0; i < 13; ++i) {
            bits[n++] = 3;  // xmc
        }
    }
    return bits;
}();

}  // namespace

GsmFrame GsmFrameRepack(const GsmFrame& standard) {
    GsmFrame out{};
    size_t in = 4;  // after the signature nibble
    size_t outBit = 0;
    for (uint8_t width : kParameterBits) {
        unsigned value = 0;
        for (uint8_t i = 0; i < width; ++i, ++in) {
            value = value << 1 | ((standard[in / 8] >> (7 - in % 8)) & 1u);
        }
        for (uint8_t i = 0; i < width; ++i, ++outBit) {
            if ((value >> i) & 1u) {
                out[outBit / 8] |= static_cast<uint8_t>(1u << (outBit % 8));
            }
        }
    }
    return out;
}

std::optional<GsmBlock> GsmBlockPacker::add(const GsmFrame& standard) {
    const GsmFrame frame = GsmFrameRepack(standard);
    if (state_ == 0) {
        for (size_t i = 0; i < frame.size(); ++i) {
            block_[i] = frame[i];
        }
        state_ = 33;
        return std::nullopt;
    }
    block_[32] = static_cast<uint8_t>((block_[32] & 0x0F) | (frame[0] << 4));
    for (size_t k = 0; k < 32; ++k) {
        block_[33 + k] = static_cast<uint8_t>((frame[k] >> 4) | (frame[k + 1] << 4));
    }
    state_ = 0;
    return block_;
}

}  // namespace ws::recording
