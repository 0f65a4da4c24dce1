#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The camera's sequenced media packet and the receiver's acknowledgement and resend request.
namespace ws::ovrac {

inline constexpr uint32_t kRobustMagic = 0x87654321u;  // little-endian on the wire
inline constexpr uint32_t kControlOverMediaMagic = 0x99999999u;
inline constexpr size_t kRobustHeaderSize = 32;
inline constexpr size_t kTsPacketSize = 188;
inline constexpr uint32_t kStreamStartOffset = 0xFFFF0000u;

enum RobustFlag : uint8_t {
    ROBUST_ACK = 0x80,
    ROBUST_FIRST = 0x40,
    ROBUST_LAST = 0x20,
    ROBUST_KEY = 0x10,
    ROBUST_STREAM_KIND = 0x08,
    ROBUST_END_OF_FILE = 0x02,
};

enum RobustDecodeError : int {
    ROBUST_BAD_MAGIC = -2,
    ROBUST_BAD_LENGTH = -3,
};

struct RobustPkt {
    uint32_t offset = 0;
    uint32_t ackFrom = 0;
    uint32_t ackTo = 0;
    uint32_t timestampMs = 0;
    uint16_t frameNo = 0;
    uint8_t resendCount = 0;
    uint8_t fileId = 0;
    uint8_t flags = 0;
    uint8_t windowSizeCode = 0;
    std::span<const uint8_t> payload;  // points into the datagram

    bool has(RobustFlag flag) const { return (flags & flag) != 0; }
};

// Reads the first 32-bit word as the magic is compared (host order, little-endian on the wire).
std::optional<uint32_t> LeadingMagic(std::span<const uint8_t> datagram);
// Decodes a datagram; error is set to ROBUST_BAD_MAGIC or ROBUST_BAD_LENGTH on failure.
std::optional<RobustPkt> DecodeRobustPkt(std::span<const uint8_t> datagram, int& error);
std::vector<uint8_t> EncodeRobustPkt(const RobustPkt& pkt);
std::vector<uint8_t> EncodeRobustAck(uint32_t offset);
std::vector<uint8_t> EncodeRobustResend(uint32_t gapStart, uint32_t gapEnd, uint8_t resendCount);
// Ring bytes for a window-size code; unknown codes are reported through known = false.
size_t RobustRingSize(uint8_t windowSizeCode, bool& known);

}  // namespace ws::ovrac
