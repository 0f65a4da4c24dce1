/*
 * Decodes the two nested heads of interleaved RTSP data, the four-byte '$' head and the RTP header
 * behind it. Nothing is copied: payload and padding are views into the caller's packet, so that
 * buffer must outlive the result.
 */
#include "viewer/connections/RtpPacket.h"

#include "common/ByteReader.h"

namespace ws {

std::optional<InterleavedHead> ParseInterleavedHead(std::span<const uint8_t> head) {
    ByteReader reader(head);
    uint8_t marker = 0;
    InterleavedHead parsed;
    if (!reader.u8(marker) || marker != InterleavedHead::kMarker || !reader.u8(parsed.channel) ||
        !reader.be16(parsed.length))
        return std::nullopt;
    return parsed;
}

std::optional<RtpPacket> ParseRtpPacket(std::span<const uint8_t> packet) {
    ByteReader reader(packet);
    uint8_t first = 0;
    uint8_t second = 0;
    RtpPacket parsed;
    uint32_t source = 0;
    if (!reader.u8(first) || !reader.u8(second) || !reader.be16(parsed.sequence) ||
        !reader.be32(parsed.timestamp) || !reader.be32(source))
        return std::nullopt;
    if ((first >> 6) != 2)
        return std::nullopt;
    // A first byte of 0xB2 reads as version 2, padding and extension both set, and 2 CSRC entries,
    // so 8 bytes are skipped before the extension.
    const bool padded = (first & 0x20) != 0;
    const bool extended = (first & 0x10) != 0;
    const std::size_t csrcCount = first & 0x0F;
    parsed.marker = (second & 0x80) != 0;
    parsed.payloadType = second & 0x7F;
    if (!reader.skip(csrcCount * 4))
        return std::nullopt;
    if (extended) {
        uint16_t profile = 0;
        uint16_t words = 0;
        if (!reader.be16(profile) || !reader.be16(words) ||
            !reader.skip(static_cast<std::size_t>(words) * 4))
            return std::nullopt;
    }
    std::span<const uint8_t> body = packet.subspan(reader.position());
    if (padded) {
        if (body.empty())
            return std::nullopt;
        // The last byte counts the padding, itself included: a 10-byte body ending in 4 gives 6
        // payload bytes and 4 of padding. Zero would contradict the padding bit.
        const std::size_t padding = body.back();
        if (padding == 0 || padding > body.size())
            return std::nullopt;
        parsed.padding = body.subspan(body.size() - padding);
        body = body.first(body.size() - padding);
    }
    parsed.payload = body;
    return parsed;
}

}  // namespace ws
