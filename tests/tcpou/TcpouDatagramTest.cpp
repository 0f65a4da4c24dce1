/*
 * Pins the wire format of TcpouDatagram from both ends: what build() writes byte for byte, and
 * which fields or fault parse() gives back. An expected layout is an IPv4 header, a TCP header and
 * the data, followed by a zero trailer that the IP total length leaves out. Built datagrams are
 * also checked through the support code's read(), while parse() is mostly fed packets from the
 * support code's own build(), so a mistake shared by both directions of TcpouDatagram does not
 * cancel itself out.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/tcpou/TcpouTestSupport.h"
#include "viewer/connections/TcpouDatagram.h"

namespace {

using namespace tcpou_test;
using ws::connections::DatagramFault;
using ws::connections::TcpouDatagram;
using ws::connections::TcpSegment;

TEST(TcpouChecksum, MatchesAKnownIpv4Header) {
    const Bytes header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                          0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
    // The checksum field (bytes 10 and 11) is zero in the input. The 16-bit words add up to
    // 0x2479C; folding the carry gives 0x479E, whose complement is 0xB861.
    EXPECT_EQ(TcpouDatagram::checksum(header), 0xb861);
}

TEST(TcpouDatagramBuild, SynIsSixtyBytesWithTheMssOption) {
    TcpSegment syn;
    syn.sourceAddress = 0x7F000001;
    syn.destinationAddress = 0x7F000002;
    syn.sourcePort = 1025;
    syn.destinationPort = 65432;
    syn.sequence = 0x01020304;
    syn.flags = ws::connections::TCP_SYN;
    syn.window = 4096;
    syn.mss = 1200;
    const Bytes d = TcpouDatagram::build(syn, 1, {});
    ASSERT_EQ(d.size(), 60u);
    // Total length 0x2C is 44: 20 bytes of IP header and 24 of TCP header. The identification is
    // build()'s second argument, 1.
    const Bytes head = {0x45, 0x00, 0x00, 0x2C, 0x00, 0x01, 0x00, 0x00, 0xFE, 0x06};
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 10), head);
    // Starts at 12 to step over the IP checksum, which read() verifies below. 0x60 is a data
    // offset of 6 words, the 24 bytes that the MSS option needs.
    const Bytes rest = {0x7F, 0, 0, 1, 0x7F, 0, 0, 2, 0x04, 0x01, 0xFF, 0x98,
                        1,    2, 3, 4, 0,    0, 0, 0, 0x60, 0x02, 0x10, 0x00};
    EXPECT_EQ(Bytes(d.begin() + 12, d.begin() + 36), rest);
    // Bytes 36 and 37, the TCP checksum, are skipped too. After the zero urgent pointer comes the
    // option: kind 2, length 4, 0x04B0 = 1200.
    EXPECT_EQ(Bytes(d.begin() + 38, d.begin() + 44), (Bytes{0, 0, 2, 4, 0x04, 0xB0}));
    // The packet ends at 44; a 14-byte trailer reaches 58, and two more zeros bring the datagram
    // to 60.
    EXPECT_EQ(Bytes(d.begin() + 44, d.end()), Bytes(16, 0));
    const auto seen = read(d);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->ipChecksumOk);
    EXPECT_TRUE(seen->tcpChecksumOk);
}

TEST(TcpouDatagramBuild, DataSegmentCarriesItsDataAndTheTrailer) {
    TcpSegment s;
    s.sourceAddress = 0x7F000001;
    s.destinationAddress = 0x7F000002;
    s.flags = ws::connections::TCP_ACK | ws::connections::TCP_PSH;
    const Bytes data = pattern(1200, 9);
    const Bytes d = TcpouDatagram::build(s, 2, data);
    ASSERT_EQ(d.size(), 20u + 20u + 1200u + 14u);
    const auto seen = read(d);
    ASSERT_TRUE(seen);
    // 1240 of the 1254 bytes: the trailer is not part of the IP packet, so parse() must not return
    // it as data.
    EXPECT_EQ(seen->ipTotal, 1240u);
    EXPECT_EQ(seen->data, data);
    EXPECT_TRUE(seen->tcpChecksumOk);

    const auto parsed = TcpouDatagram::parse(d);
    ASSERT_EQ(parsed.fault, DatagramFault::None);
    EXPECT_EQ(Bytes(parsed.segment.data.begin(), parsed.segment.data.end()), data);
}

TEST(TcpouDatagramParse, ReadsTheFieldsAndTheOptions) {
    Raw r;
    r.sport = 1234;
    r.dport = 65433;
    r.seq = 0xA1B2C3D4;
    r.ack = 0x01020304;
    r.flags = SYN | ACK;
    r.window = 0x7123;
    r.mss = 536;
    r.data = {1, 2, 3};
    const Bytes datagram = build(r);  // the parsed data points into it
    const auto p = TcpouDatagram::parse(datagram);
    ASSERT_EQ(p.fault, DatagramFault::None);
    const TcpSegment& s = p.segment;
    EXPECT_EQ(s.sourceAddress, r.src);
    EXPECT_EQ(s.destinationAddress, r.dst);
    EXPECT_EQ(s.sourcePort, 1234);
    EXPECT_EQ(s.destinationPort, 65433);
    EXPECT_EQ(s.sequence, r.seq);
    EXPECT_EQ(s.acknowledgement, r.ack);
    EXPECT_EQ(s.flags, SYN | ACK);
    EXPECT_EQ(s.window, 0x7123);
    EXPECT_EQ(s.mss, 536);
    EXPECT_EQ(s.tcpHeaderLength, 24u);
    EXPECT_EQ(Bytes(s.data.begin(), s.data.end()), r.data);

    // Zero checksums (not computed) are taken as they are.
    r.checksums = false;
    // The temporary datagram is gone after this statement, so only the fault may be read from the
    // result, not the data.
    EXPECT_EQ(TcpouDatagram::parse(build(r)).fault, DatagramFault::None);
}

TEST(TcpouDatagramParse, SkipsOptionsItDoesNotUse) {
    // A SYN as a full TCP stack sends it: MSS, SACK permitted, time stamps, NOP, window scale.
    Raw r;
    // The edits below would make computed checksums stale, and parse() would report that instead
    // of reading the options.
    r.checksums = false;
    Bytes d = build(r);
    const Bytes options = {2, 4, 0x05, 0xB4, 4, 2, 8, 10, 0, 0, 0, 1, 0, 0, 0, 0, 1, 3, 3, 7};
    d.insert(d.begin() + 40, options.begin(), options.end());
    // 20 bytes of IP header, 20 of TCP header and 20 of options; the data offset below becomes 10
    // words, 40 bytes, to match.
    put16(d, 2, 60);
    d[32] = 10 << 4;
    const auto p = TcpouDatagram::parse(d);
    ASSERT_EQ(p.fault, DatagramFault::None);
    EXPECT_EQ(p.segment.mss, 1460);
    EXPECT_EQ(p.segment.tcpHeaderLength, 40u);
    EXPECT_TRUE(p.segment.data.empty());
}

TEST(TcpouDatagramParse, DropsMalformedDatagrams) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        DatagramFault fault;
    };
    // Offsets refer to a 64-byte packet: TCP header at 20, MSS option at 40, data at 44. Header
    // edits leave the checksums stale, yet the structural fault is expected, so parse() has to
    // check structure before the checksum concerned. The last case zeroes the IP checksum, which
    // counts as not computed, so that the changed address is caught by the TCP checksum alone.
    const Case cases[] = {
        {"empty", [](Bytes& d) { d.clear(); }, DatagramFault::Short},
        {"short ip header", [](Bytes& d) { d.resize(19); }, DatagramFault::Short},
        {"ipv6", [](Bytes& d) { d[0] = 0x65; }, DatagramFault::NotIpv4},
        {"ihl 4", [](Bytes& d) { d[0] = 0x44; }, DatagramFault::BadHeaderLength},
        {"ihl past the end", [](Bytes& d) { d[0] = 0x4F, d.resize(40); },
         DatagramFault::BadHeaderLength},
        {"total length past the datagram", [](Bytes& d) { put16(d, 2, 2000); },
         DatagramFault::BadTotalLength},
        {"total length below the headers", [](Bytes& d) { put16(d, 2, 39); },
         DatagramFault::BadTotalLength},
        {"truncated datagram", [](Bytes& d) { d.resize(45); }, DatagramFault::BadTotalLength},
        {"more fragments", [](Bytes& d) { d[6] = 0x20; }, DatagramFault::Fragment},
        {"fragment offset", [](Bytes& d) { d[7] = 0x01; }, DatagramFault::Fragment},
        {"udp", [](Bytes& d) { d[9] = 17; }, DatagramFault::NotTcp},
        {"ip checksum", [](Bytes& d) { d[8] ^= 1; }, DatagramFault::BadIpChecksum},
        {"data offset 4", [](Bytes& d) { d[32] = 4 << 4; }, DatagramFault::BadDataOffset},
        {"data offset past the packet", [](Bytes& d) { d[32] = 15 << 4; },
         DatagramFault::BadDataOffset},
        {"option past the header", [](Bytes& d) { d[41] = 10; }, DatagramFault::BadOptions},
        {"option length 0", [](Bytes& d) { d[41] = 0; }, DatagramFault::BadOptions},
        {"tcp checksum", [](Bytes& d) { d[50] ^= 0x40; }, DatagramFault::BadTcpChecksum},
        {"tcp checksum over the addresses", [](Bytes& d) { d[19] ^= 1, put16(d, 10, 0); },
         DatagramFault::BadTcpChecksum},
    };
    Raw r;
    r.flags = ACK | PSH;
    r.mss = 1200;  // a 24-byte header, so the option cases have one to spoil
    r.data = pattern(20, 3);
    for (const Case& c : cases) {
        Bytes d = build(r);
        // Proves that the datagram is good before it is spoiled, so the fault below comes from the
        // one change.
        ASSERT_EQ(TcpouDatagram::parse(d).fault, DatagramFault::None);
        c.spoil(d);
        EXPECT_EQ(TcpouDatagram::parse(d).fault, c.fault) << c.name;
    }
}

}  // namespace
