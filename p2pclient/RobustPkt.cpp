/*
 * Converts robust packets to and from bytes: a little-endian magic, big-endian fields, then the
 * payload. DecodeRobustPkt and EncodeRobustPkt go through the fields in the same order, so a
 * layout change must be made in both. Acknowledgements and resend requests are packets without
 * payload, built through the same encoder.
 */
#include "p2pclient/RobustPkt.h"

#include "common/ByteReader.h"
#include "common/ByteWriter.h"

namespace ws::ovrac {

std::optional<uint32_t> LeadingMagic(std::span<const uint8_t> datagram) {
    ByteReader reader(datagram);
    uint32_t magic = 0;
    if (!reader.le32(magic))
        return std::nullopt;
    return magic;
}

std::optional<RobustPkt> DecodeRobustPkt(std::span<const uint8_t> datagram, int& error) {
    ByteReader reader(datagram);
    uint32_t magic = 0;
    if (!reader.le32(magic) || magic != kRobustMagic) {
        error = ROBUST_BAD_MAGIC;
        return std::nullopt;
    }
    RobustPkt pkt;
    uint16_t payloadLength = 0;
    // The chain stops at the first failed read, and the skipped bytes are the ones the encoder
    // writes as 0.
    bool ok = reader.be32(pkt.offset) && reader.be32(pkt.ackFrom) && reader.be32(pkt.ackTo) &&
              reader.be32(pkt.timestampMs) && reader.be16(pkt.frameNo) &&
              reader.u8(pkt.resendCount) && reader.skip(1) && reader.u8(pkt.fileId) &&
              reader.skip(3) && reader.u8(pkt.flags) && reader.u8(pkt.windowSizeCode) &&
              reader.be16(payloadLength);
    // The length must match exactly: a stated length of 100 is refused with 99 or with 101 bytes
    // left.
    if (!ok || reader.remaining() != payloadLength) {
        error = ROBUST_BAD_LENGTH;
        return std::nullopt;
    }
    reader.view(pkt.payload, payloadLength);
    error = 0;
    return pkt;
}

std::vector<uint8_t> EncodeRobustPkt(const RobustPkt& pkt) {
    ByteWriter writer(kRobustHeaderSize + pkt.payload.size());
    writer.le32(kRobustMagic)
        .be32(pkt.offset)
        .be32(pkt.ackFrom)
        .be32(pkt.ackTo)
        .be32(pkt.timestampMs)
        .be16(pkt.frameNo)
        .u8(pkt.resendCount)
        .u8(0)
        .u8(pkt.fileId)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(pkt.flags)
        .u8(pkt.windowSizeCode)
        .be16(static_cast<uint16_t>(pkt.payload.size()))
        .bytes(pkt.payload);
    return writer.take();
}

// Both ends of the range carry the same offset, so one packet is acknowledged.
std::vector<uint8_t> EncodeRobustAck(uint32_t offset) {
    RobustPkt pkt;
    pkt.ackFrom = offset;
    pkt.ackTo = offset;
    pkt.flags = ROBUST_ACK;
    return EncodeRobustPkt(pkt);
}

// Names the gap through the same two fields as an acknowledgement, but without setting ROBUST_ACK.
std::vector<uint8_t> EncodeRobustResend(uint32_t gapStart, uint32_t gapEnd, uint8_t resendCount) {
    RobustPkt pkt;
    pkt.ackFrom = gapStart;
    pkt.ackTo = gapEnd;
    pkt.resendCount = resendCount;
    return EncodeRobustPkt(pkt);
}

// Codes up to 248 are the unit count itself, so 10 gives 10 * 1128 + 288768 = 300048, and 249
// stands for 384 units, giving 721920. Codes 251 and 252 use 1024 units; higher codes get the same
// size, but known is false.
size_t RobustRingSize(uint8_t windowSizeCode, bool& known) {
    known = windowSizeCode <= 252;
    size_t units = 1024;
    if (windowSizeCode <= 248)
        units = windowSizeCode;
    else if (windowSizeCode == 249)
        units = 384;
    else if (windowSizeCode == 250)
        units = 512;
    return units * 1128 + 288768;
}

}  // namespace ws::ovrac
