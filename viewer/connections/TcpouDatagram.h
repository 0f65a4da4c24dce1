#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ws::connections {

// TCP flag bits.
enum TcpFlag : uint8_t {
    TCP_FIN = 0x01,
    TCP_SYN = 0x02,
    TCP_RST = 0x04,
    TCP_PSH = 0x08,
    TCP_ACK = 0x10,
    TCP_URG = 0x20,
};

// One TCP segment as carried by a link datagram: the IPv4 and TCP header fields the engine
// uses (addresses and ports in host order) and a view of its data.
struct TcpSegment {
    uint8_t typeOfService = 0;
    uint32_t sourceAddress = 0;
    uint32_t destinationAddress = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint32_t sequence = 0;
    uint32_t acknowledgement = 0;
    uint8_t flags = 0;
    uint16_t window = 0;
    uint16_t mss = 0;  // the MSS option; 0 when absent
    size_t tcpHeaderLength = 20;
    std::span<const uint8_t> data;

    bool has(uint8_t flag) const { return (flags & flag) != 0; }
};

// Why a datagram was not taken as a segment.
enum class DatagramFault {
    None,
    Short,            // shorter than an IPv4 header
    NotIpv4,          // version is not 4
    BadHeaderLength,  // IHL below 5 or past the datagram
    BadTotalLength,   // total length shorter than the headers or longer than the datagram
    Fragment,         // a fragment (no reassembly)
    NotTcp,           // protocol is not 6
    BadIpChecksum,    // a header checksum that is set and wrong
    BadDataOffset,    // TCP data offset below 5 or past the packet
    BadOptions,       // a TCP option running past the header
    BadTcpChecksum,   // a TCP checksum that is set and wrong
};

struct ParsedDatagram {
    DatagramFault fault = DatagramFault::None;
    TcpSegment segment;  // valid only without a fault; its data points into the datagram
};

// The link datagram: a raw IPv4 packet carrying one TCP segment, followed by 14 zero bytes
// and padded to at least 60 bytes.
class TcpouDatagram {
  public:
    static constexpr size_t kIpHeaderLength = 20;
    static constexpr size_t kTcpHeaderLength = 20;
    static constexpr size_t kMssOptionLength = 4;
    static constexpr size_t kTrailerLength = 14;
    static constexpr size_t kMinimumLength = 60;
    static constexpr size_t kMaximumReceive = 1500;
    static constexpr uint8_t kTimeToLive = 254;
    static constexpr uint8_t kProtocolTcp = 6;

    // Builds the datagram of a segment; an MSS option is added when segment.mss is not 0.
    // Both checksums are filled in.
    static std::vector<uint8_t> build(const TcpSegment& segment, uint16_t identification,
                                      std::span<const uint8_t> data);

    // Checks every length before reading the field behind it. A checksum of 0 is taken as
    // not computed; any other must be right.
    static ParsedDatagram parse(std::span<const uint8_t> datagram);

    // The Internet checksum (RFC 1071) of the bytes, folded and complemented.
    static uint16_t checksum(std::span<const uint8_t> bytes, uint32_t initialSum = 0);
    // The sum of the TCP pseudo-header, to start the TCP checksum with.
    static uint32_t pseudoHeaderSum(uint32_t source, uint32_t destination, size_t tcpLength);
};

}  // namespace ws::connections
