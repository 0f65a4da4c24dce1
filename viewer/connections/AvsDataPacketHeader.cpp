/*
 * Writes and reads the 28-byte packet header in little-endian order. Both directions use the same
 * gaps, which put the width at offset 3, the height at 5, the payload length at 11 and the motion
 * byte at 27. Unused bytes are sent as zero and ignored when read.
 */
#include "viewer/connections/AvsDataPacketHeader.h"

#include "common/ByteReader.h"
#include "common/ByteWriter.h"

namespace ws {

std::vector<uint8_t> AvsDataPacketHeader::Encode() const {
    ByteWriter out(kSize);
    out.u8(kind)
        .zeros(2)
        .le16(width)
        .le16(height)
        .zeros(4)
        .le32(payloadLength)
        .zeros(12)
        .u8(motion);
    return out.take();
}

std::optional<AvsDataPacketHeader> AvsDataPacketHeader::Decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize) {
        return std::nullopt;
    }
    AvsDataPacketHeader header;
    ByteReader in(bytes);
    in.u8(header.kind);
    in.skip(2);
    in.le16(header.width);
    in.le16(header.height);
    in.skip(4);
    in.le32(header.payloadLength);
    in.skip(12);
    in.u8(header.motion);
    if (in.failed()) {
        return std::nullopt;
    }
    return header;
}

}  // namespace ws
