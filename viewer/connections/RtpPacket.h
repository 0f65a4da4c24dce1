#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace ws {

// Channels of the interleaved RTSP connection.
enum class InterleavedChannel : uint8_t {
    VideoRtp = 0,
    VideoRtcp = 1,
    AudioRtp = 2,
    AudioRtcp = 3
};

// The 4-byte head of one packet interleaved on the RTSP connection: '$', the channel
// and the length of what follows.
struct InterleavedHead {
    static constexpr uint8_t kMarker = '$';
    static constexpr std::size_t kSize = 4;
    uint8_t channel = 0;
    uint16_t length = 0;
};

// Nullopt unless the head starts with '$'.
std::optional<InterleavedHead> ParseInterleavedHead(std::span<const uint8_t> head);

// One RTP packet (RFC 3550), its payload and padding lying inside the parsed buffer.
struct RtpPacket {
    static constexpr std::size_t kFixedHeaderSize = 12;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    std::span<const uint8_t> payload;
    std::span<const uint8_t> padding;  // empty unless the padding bit is set

    // The camera marks motion with padding whose first byte is 1.
    bool MotionMarked() const { return padding.size() >= 2 && padding[0] == 1; }
};

// Nullopt when the packet is not version 2, is shorter than its header (CSRC list and
// extension included) or announces more padding than it carries.
std::optional<RtpPacket> ParseRtpPacket(std::span<const uint8_t> packet);

}  // namespace ws
