/*
 * Writes and reads the 28-byte header that announces a JPEG picture, with the same big-endian
 * field order in both directions. Decode() returns the picture length as received, so a caller has
 * to judge it before using it as a size.
 */
#include "viewer/connections/AvsFrameHeader.h"

#include "common/ByteReader.h"
#include "common/ByteWriter.h"

namespace ws {

namespace {
// The used fields take 11 bytes, from offset 4 to 14, and 4 + 11 + 13 = 28.
constexpr std::size_t kLeadingUnused = 4;
constexpr std::size_t kTrailingUnused = 13;
}  // namespace

std::vector<uint8_t> AvsFrameHeader::Encode() const {
    ByteWriter out(kSize);
    out.zeros(kLeadingUnused)
        .be32(pictureLength)
        .be16(width)
        .be16(height)
        .u8(frameRate)
        .u8(static_cast<uint8_t>(userCount))
        .u8(static_cast<uint8_t>(motion))
        .zeros(kTrailingUnused);
    return out.take();
}

std::optional<AvsFrameHeader> AvsFrameHeader::Decode(std::span<const uint8_t> bytes) {
    if (bytes.size() != kSize) {
        return std::nullopt;
    }
    AvsFrameHeader header;
    ByteReader in(bytes);
    uint8_t users = 0;
    uint8_t motion = 0;
    in.skip(kLeadingUnused);
    in.be32(header.pictureLength);
    in.be16(header.width);
    in.be16(header.height);
    in.u8(header.frameRate);
    in.u8(users);
    in.u8(motion);
    if (in.failed()) {
        return std::nullopt;
    }
    // The reader delivers unsigned bytes, and the cast restores the sign: 0xFF becomes -1.
    header.userCount = static_cast<int8_t>(users);
    header.motion = static_cast<int8_t>(motion);
    return header;
}

}  // namespace ws
