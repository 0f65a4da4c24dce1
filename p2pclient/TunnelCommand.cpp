/*
 * Converts tunnel commands between structs and their byte layouts, holding no state between calls
 * and sending nothing itself. A datagram is a fixed-length prefix followed by a payload, so
 * creation commands are built as a body first and then passed through the prefixing step. Decoding
 * runs in the same field order and yields nullopt when the input is too short or, for the prefix,
 * bears the wrong mark. Close messages and their confirmations are returned without a prefix.
 */
#include "p2pclient/TunnelCommand.h"

#include <algorithm>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"

namespace ws::ovrac {

namespace {

constexpr size_t kCreateBodyLength = kTunnelCreateLength - kTunnelPrefixLength;
// Bytes the fields of a create body fill: 7 single bytes, 3 of camId, 4 of osrId, 4 of address and
// 2 of port make 20. Adding a field means raising this, or the zero fill makes the body too long.
constexpr size_t kCreateBodyUsed = 20;
constexpr size_t kClosedLength = kShortMsgLength;
constexpr uint8_t kClosedOverMediaLength = 48;

// The header takes 13 bytes, so length must be at least 13; below that the unsigned subtraction
// for the zero fill would wrap. lengthByte is separate because a wrapped message can announce a
// size other than its own.
std::vector<uint8_t> plainMessage(size_t length, uint8_t lengthByte, uint8_t key, uint8_t sequence,
                                  uint8_t opcode, std::span<const uint8_t, 3> camId,
                                  std::span<const uint8_t, 4> osrId) {
    ByteWriter w(length);
    w.u8(key)
        .u8(lengthByte)
        .u8(sequence)
        .u8(opcode)
        .u8(kOvracVersion)
        .u8(ROLE_RELAY)
        .bytes(camId.data(), camId.size())
        .bytes(osrId.data(), osrId.size());
    w.zeros(length - w.size());
    return w.take();
}

}  // namespace

// The tunnel id goes out low byte first: 0x01020304 becomes 04 03 02 01.
std::array<uint8_t, kTunnelPrefixLength> EncodeTunnelPrefix(const TunnelPrefix& p) {
    return {kTunnelPrefixMark,
            p.operation,
            p.chType,
            0,
            static_cast<uint8_t>(p.tunnelId),
            static_cast<uint8_t>(p.tunnelId >> 8),
            static_cast<uint8_t>(p.tunnelId >> 16),
            static_cast<uint8_t>(p.tunnelId >> 24),
            p.serverKind,
            p.mediaFlag};
}

std::optional<TunnelPrefix> DecodeTunnelPrefix(std::span<const uint8_t> datagram) {
    ByteReader r(datagram);
    uint8_t mark = 0, zero = 0;
    TunnelPrefix p;
    r.u8(mark);
    r.u8(p.operation);
    r.u8(p.chType);
    r.u8(zero);
    r.le32(p.tunnelId);
    r.u8(p.serverKind);
    r.u8(p.mediaFlag);
    // One check covers all the reads above, since a short datagram leaves the reader failed. Bytes
    // after the prefix are ignored.
    if (r.failed() || mark != kTunnelPrefixMark)
        return std::nullopt;
    return p;
}

std::vector<uint8_t> PrefixedTunnelDatagram(const TunnelPrefix& prefix,
                                            std::span<const uint8_t> payload) {
    const auto head = EncodeTunnelPrefix(prefix);
    ByteWriter w(head.size() + payload.size());
    w.bytes(head.data(), head.size()).bytes(payload);
    return w.take();
}

// The length byte counts the whole datagram, prefix included, not just this body. Relay address
// and port are big-endian, unlike the tunnel id in the prefix.
std::vector<uint8_t> TunnelCreateDatagram(const TunnelPrefix& prefix, const TunnelCreateBody& b) {
    ByteWriter w(kCreateBodyLength);
    w.u8(b.key)
        .u8(static_cast<uint8_t>(kTunnelCreateLength))
        .u8(b.sequence)
        .u8(b.opcode)
        .u8(kOvracVersion)
        .u8(b.direction)
        .u8(0)
        .bytes(b.camId.data(), b.camId.size())
        .bytes(b.osrId.data(), b.osrId.size())
        .be32(b.relayAddress)
        .be16(b.relayPort)
        .zeros(kCreateBodyLength - kCreateBodyUsed);
    return PrefixedTunnelDatagram(prefix, w.data());
}

std::optional<TunnelCreateBody> DecodeTunnelCreateBody(std::span<const uint8_t> datagram) {
    // Must precede subspan, whose offset may not exceed the span's size.
    if (datagram.size() < kTunnelCreateLength)
        return std::nullopt;
    ByteReader r(datagram.subspan(kTunnelPrefixLength));
    TunnelCreateBody b;
    // Read only to move the reader on to the next field; their values are not returned.
    uint8_t length = 0, version = 0, zero = 0;
    r.u8(b.key);
    r.u8(length);
    r.u8(b.sequence);
    r.u8(b.opcode);
    r.u8(version);
    r.u8(b.direction);
    r.u8(zero);
    r.bytes(b.camId.data(), b.camId.size());
    r.bytes(b.osrId.data(), b.osrId.size());
    r.be32(b.relayAddress);
    r.be16(b.relayPort);
    if (r.failed())
        return std::nullopt;
    return b;
}

std::vector<uint8_t> TunnelClosedMessage(uint8_t key, std::span<const uint8_t, 3> camId,
                                         std::span<const uint8_t, 4> osrId, bool mediaFlag) {
    if (!mediaFlag)
        return plainMessage(kClosedLength, kClosedLength, key, 0, CLOSE_OP, camId, osrId);
    // Over media, the magic comes first and the length byte inside the message is 48, not
    // kLongMsgLength.
    ByteWriter w(kClosedOverMediaLength);
    w.le32(kControlOverMediaMagic);
    w.bytes(plainMessage(kLongMsgLength, kClosedOverMediaLength, key, 0, CLOSE_OP, camId, osrId));
    return w.take();
}

// Echoes the caller's sequence, whereas a closed message carries 0.
std::vector<uint8_t> TunnelCloseConfirmation(uint8_t key, uint8_t sequence,
                                             std::span<const uint8_t, 3> camId,
                                             std::span<const uint8_t, 4> osrId) {
    return plainMessage(kTunnelCloseConfirmLength, kTunnelCloseConfirmLength, key, sequence,
                        CONTROL_CONF_OP, camId, osrId);
}

}  // namespace ws::ovrac
