#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ws {

// The 28-byte header in front of each JPEG picture on the command connection
// (big-endian on the wire).
struct AvsFrameHeader {
    static constexpr std::size_t kSize = 28;

    uint32_t pictureLength = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t frameRate = 0;
    int8_t userCount = 0;
    int8_t motion = 0;

    std::vector<uint8_t> Encode() const;
    // nullopt unless exactly kSize bytes are given.
    static std::optional<AvsFrameHeader> Decode(std::span<const uint8_t> bytes);
};

}  // namespace ws
