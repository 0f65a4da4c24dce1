/*
 * Turns a TCP segment into a raw IPv4 datagram and back, keeping no state between calls. build
 * writes both headers with zero checksum fields, appends the data and then patches the checksums
 * in; parse checks one layer after the other and returns at the first fault. Both use the same two
 * sum functions. The data of a parsed segment is a view, so the receive buffer must stay unchanged
 * while the segment is in use.
 */
#include "viewer/connections/TcpouDatagram.h"

#include <algorithm>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"

namespace ws::connections {

namespace {

constexpr size_t kIpChecksumAt = 10;
constexpr size_t kTcpChecksumAt = 16;  // within the TCP header
constexpr uint8_t kOptionEnd = 0;
constexpr uint8_t kOptionNoOperation = 1;
constexpr uint8_t kOptionMss = 2;

// Reads the options between the fixed TCP header and the data; false when one runs past them.
bool parseOptions(std::span<const uint8_t> options, TcpSegment& segment) {
    size_t at = 0;
    // Every pass returns or moves forward by at least one byte, so the loop ends on any input.
    while (at < options.size()) {
        const uint8_t kind = options[at];
        if (kind == kOptionEnd)
            return true;
        if (kind == kOptionNoOperation) {
            ++at;
            continue;
        }
        if (at + 1 >= options.size())
            return false;
        const size_t length = options[at + 1];
        // at is below the size here, so the subtraction cannot wrap. The bytes 02 04 04 B0 pass
        // with length 4 and give an MSS of 1200.
        if (length < 2 || length > options.size() - at)
            return false;
        // An MSS option of another length is skipped like an unknown kind; a repeated one
        // overwrites the earlier value.
        if (kind == kOptionMss && length == 4) {
            ByteReader value(options.subspan(at + 2, 2));
            value.be16(segment.mss);
        }
        at += length;
    }
    return true;
}

}  // namespace

uint16_t TcpouDatagram::checksum(std::span<const uint8_t> bytes, uint32_t initialSum) {
    uint64_t sum = initialSum;
    size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (i < bytes.size())
        sum += static_cast<uint32_t>(bytes[i] << 8);
    // One fold may carry again: 0x1FFFF becomes 0x10000 and only then 0x0001.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    // Over bytes that already hold their right checksum the sum folds to 0xFFFF and this returns
    // 0, which is what parse tests for.
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint32_t TcpouDatagram::pseudoHeaderSum(uint32_t source, uint32_t destination, size_t tcpLength) {
    // The halves are added without folding, since checksum folds the whole sum at its end.
    return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) +
           kProtocolTcp + static_cast<uint32_t>(tcpLength);
}

std::vector<uint8_t> TcpouDatagram::build(const TcpSegment& segment, uint16_t identification,
                                          std::span<const uint8_t> data) {
    const size_t tcpHeader = kTcpHeaderLength + (segment.mss != 0 ? kMssOptionLength : 0);
    // A SYN with the MSS option and no data has a 24-byte TCP header and a total of 44; the
    // trailer makes 58 and padding brings it to 60.
    const size_t total = kIpHeaderLength + tcpHeader + data.size();
    ByteWriter w(std::max(total + kTrailerLength, kMinimumLength));
    w.u8(0x45).u8(segment.typeOfService).be16(static_cast<uint16_t>(total)).be16(identification);
    w.be16(0).u8(kTimeToLive).u8(kProtocolTcp).be16(0);
    w.be32(segment.sourceAddress).be32(segment.destinationAddress);
    w.be16(segment.sourcePort).be16(segment.destinationPort);
    w.be32(segment.sequence).be32(segment.acknowledgement);
    // The data offset counts 32-bit words in the high four bits: 24 bytes are 6 words, stored as
    // 0x60.
    w.u8(static_cast<uint8_t>((tcpHeader / 4) << 4)).u8(segment.flags).be16(segment.window);
    w.be16(0).be16(0);
    if (segment.mss != 0)
        w.u8(kOptionMss).u8(4).be16(segment.mss);
    w.bytes(data);

    const std::span<const uint8_t> packet(w.data());
    w.patchBe16(kIpChecksumAt, checksum(packet.first(kIpHeaderLength)));
    const uint32_t pseudo =
        pseudoHeaderSum(segment.sourceAddress, segment.destinationAddress, total - kIpHeaderLength);
    w.patchBe16(kIpHeaderLength + kTcpChecksumAt,
                checksum(std::span<const uint8_t>(w.data()).subspan(kIpHeaderLength), pseudo));

    // Added after the sums and outside the total length, so parse cuts these bytes off again.
    w.zeros(kTrailerLength);
    if (w.size() < kMinimumLength)
        w.zeros(kMinimumLength - w.size());
    return w.take();
}

ParsedDatagram TcpouDatagram::parse(std::span<const uint8_t> datagram) {
    ParsedDatagram out;
    TcpSegment& s = out.segment;
    if (datagram.size() < kIpHeaderLength) {
        out.fault = DatagramFault::Short;
        return out;
    }
    ByteReader ip(datagram);
    uint8_t versionAndLength = 0;
    ip.u8(versionAndLength);
    if (versionAndLength >> 4 != 4) {
        out.fault = DatagramFault::NotIpv4;
        return out;
    }
    // The low four bits count 32-bit words, so 0x45 means a header of 20 bytes.
    const size_t ipHeader = size_t{versionAndLength & 0x0Fu} * 4;
    if (ipHeader < kIpHeaderLength || ipHeader > datagram.size()) {
        out.fault = DatagramFault::BadHeaderLength;
        return out;
    }
    uint16_t total = 0;
    uint16_t identification = 0;
    uint16_t fragment = 0;
    uint8_t timeToLive = 0;
    uint8_t protocol = 0;
    uint16_t ipChecksum = 0;
    ip.u8(s.typeOfService);
    ip.be16(total);
    ip.be16(identification);
    ip.be16(fragment);
    ip.u8(timeToLive);
    ip.u8(protocol);
    ip.be16(ipChecksum);
    ip.be32(s.sourceAddress);
    ip.be32(s.destinationAddress);
    // The total may be smaller than what was received, because of the trailer, but not larger.
    if (total < ipHeader + kTcpHeaderLength || total > datagram.size()) {
        out.fault = DatagramFault::BadTotalLength;
        return out;
    }
    // The mask leaves out the don't-fragment bit 0x4000, so a datagram with that bit alone passes.
    if ((fragment & 0x3FFF) != 0) {  // more-fragments flag or an offset
        out.fault = DatagramFault::Fragment;
        return out;
    }
    if (protocol != kProtocolTcp) {
        out.fault = DatagramFault::NotTcp;
        return out;
    }
    if (ipChecksum != 0 && checksum(datagram.first(ipHeader)) != 0) {
        out.fault = DatagramFault::BadIpChecksum;
        return out;
    }

    // Cut at the total length, else the trailer would be taken as data and spoil the checksum.
    const std::span<const uint8_t> tcp = datagram.subspan(ipHeader, total - ipHeader);
    ByteReader t(tcp);
    uint8_t offset = 0;
    uint16_t tcpChecksum = 0;
    uint16_t urgent = 0;
    t.be16(s.sourcePort);
    t.be16(s.destinationPort);
    t.be32(s.sequence);
    t.be32(s.acknowledgement);
    t.u8(offset);
    t.u8(s.flags);
    t.be16(s.window);
    t.be16(tcpChecksum);
    t.be16(urgent);
    s.tcpHeaderLength = static_cast<size_t>(offset >> 4) * 4;
    if (t.failed() || s.tcpHeaderLength < kTcpHeaderLength || s.tcpHeaderLength > tcp.size()) {
        out.fault = DatagramFault::BadDataOffset;
        return out;
    }
    if (!parseOptions(tcp.subspan(kTcpHeaderLength, s.tcpHeaderLength - kTcpHeaderLength), s)) {
        out.fault = DatagramFault::BadOptions;
        return out;
    }
    if (tcpChecksum != 0 &&
        checksum(tcp, pseudoHeaderSum(s.sourceAddress, s.destinationAddress, tcp.size())) != 0) {
        out.fault = DatagramFault::BadTcpChecksum;
        return out;
    }
    s.data = tcp.subspan(s.tcpHeaderLength);
    return out;
}

}  // namespace ws::connections
