#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ws {

// The 28-byte header of each packet on the A/V data connection (little-endian).
struct AvsDataPacketHeader {
    static constexpr std::size_t kSize = 28;
    static constexpr uint8_t kVideo = 0;
    static constexpr uint8_t kAudio = 1;
    static constexpr uint8_t kSkip = 2;

    uint8_t kind = kVideo;  // any value other than the three above is a header error
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t payloadLength = 0;
    uint8_t motion = 0;  // 1 when the camera saw motion

    std::vector<uint8_t> Encode() const;
    // nullopt unless exactly kSize bytes are given; the kind is not judged here.
    static std::optional<AvsDataPacketHeader> Decode(std::span<const uint8_t> bytes);
};

}  // namespace ws
