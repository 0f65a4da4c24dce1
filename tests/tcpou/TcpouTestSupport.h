/*
 * Builds and parses IPv4/TCP datagrams by hand and moves them over loopback UDP sockets. A test
 * fills a Raw, build() turns it into bytes, and RawPeer sends them; what comes back goes through
 * read() into a Seen whose fields and checksum results the test compares. LossyRelay instead
 * stands between two sockets and forwards on its own thread, with faults chosen by counting, so
 * the fault pattern depends on datagram order and not on chance.
 */
#pragma once

// Helpers of the engine tests: an independent builder and reader of link datagrams (plain
// offsets, not the engine's codec), a raw peer socket and a loopback relay that loses,
// duplicates and reorders datagrams.

#include <poll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/UdpSocket.h"

namespace tcpou_test {

using Bytes = std::vector<uint8_t>;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;

constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10;

// Big-endian, as on the wire. at() throws on an offset outside the buffer, so a wrong offset fails
// the test instead of reading stray memory.
inline uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return uint32_t{get16(b, at)} << 16 | get16(b, at + 2);
}
// Writes only the low 16 bits of v; put32 relies on this by passing the upper half shifted down
// first.
inline void put16(Bytes& b, size_t at, uint32_t v) {
    b.at(at) = static_cast<uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<uint8_t>(v);
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    put16(b, at, v >> 16);
    put16(b, at + 2, v & 0xFFFF);
}

// One's complement sum over 16-bit words, folded.
inline uint32_t onesSum(const uint8_t* p, size_t n, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    // An odd last byte counts as the high half of a word, as if a zero byte followed.
    if (n % 2)
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    // One fold may carry again: 0x1FFFF becomes 0x10000, and only the second pass gives 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// A segment as the tests write and read it; addresses and ports in host order.
struct Raw {
    uint32_t src = 0x7F000001, dst = 0x7F000002;
    uint16_t sport = 40000, dport = 65433;
    uint32_t seq = 1000, ack = 0;
    uint8_t flags = SYN;
    uint16_t window = 4096;
    uint16_t mss = 0;  // 0: no option
    Bytes data;
    // When false, both checksum fields stay zero.
    bool checksums = true;
};

// IPv4 + TCP (+ MSS option) + data, 14 zero bytes, padded to 60.
inline Bytes build(const Raw& r) {
    const size_t tcpHeader = r.mss ? 24 : 20;
    const size_t total = 20 + tcpHeader + r.data.size();
    Bytes b(total, 0);
    b[0] = 0x45;
    put16(b, 2, static_cast<uint32_t>(total));
    put16(b, 4, 7);
    b[8] = 64;
    b[9] = 6;
    put32(b, 12, r.src);
    put32(b, 16, r.dst);
    put16(b, 20, r.sport);
    put16(b, 22, r.dport);
    put32(b, 24, r.seq);
    put32(b, 28, r.ack);
    // The header length goes in the upper four bits, in 4-byte words: 24 bytes are 6 words, stored
    // as 0x60.
    b[32] = static_cast<uint8_t>((tcpHeader / 4) << 4);
    b[33] = r.flags;
    put16(b, 34, r.window);
    if (r.mss) {
        b[40] = 2;
        b[41] = 4;
        put16(b, 42, r.mss);
    }
    std::copy(r.data.begin(), r.data.end(), b.begin() + static_cast<long>(20 + tcpHeader));
    // Has to come after all other fields and the data are in place, and while the checksum fields
    // are still zero, since the sums cover them too.
    if (r.checksums) {
        put16(b, 10, ~onesSum(b.data(), 20) & 0xFFFF);
        const size_t tcpLength = total - 20;
        // The TCP checksum also covers a pseudo header that is not sent: both addresses, protocol
        // 6 and the TCP length. It enters as the starting value of the sum.
        uint32_t pseudo = (r.src >> 16) + (r.src & 0xFFFF) + (r.dst >> 16) + (r.dst & 0xFFFF) + 6 +
                          static_cast<uint32_t>(tcpLength);
        put16(b, 36, ~onesSum(b.data() + 20, tcpLength, pseudo) & 0xFFFF);
    }
    // The trailer lies outside the IP total length and both checksums. A bare SYN has 40 + 14 = 54
    // bytes and is padded to 60.
    b.resize(total + 14, 0);
    if (b.size() < 60)
        b.resize(60, 0);
    return b;
}

// Reads a datagram of the engine back; nullopt when it is not an IPv4 TCP datagram.
struct Seen {
    size_t datagramSize = 0, ipTotal = 0, tcpHeader = 0;
    uint8_t ttl = 0, flags = 0;
    uint32_t src = 0, dst = 0, seq = 0, ack = 0;
    uint16_t sport = 0, dport = 0, window = 0, mss = 0;
    bool ipChecksumOk = false, tcpChecksumOk = false;
    Bytes data;
    Bytes raw;
};

inline std::optional<Seen> read(const Bytes& b) {
    if (b.size() < 40 || b[0] != 0x45 || b[9] != 6)
        return std::nullopt;
    Seen s;
    s.raw = b;
    s.datagramSize = b.size();
    s.ipTotal = get16(b, 2);
    // The IP length may be smaller than the datagram, because the trailer follows it, but never
    // larger.
    if (s.ipTotal > b.size() || s.ipTotal < 40)
        return std::nullopt;
    s.ttl = b[8];
    s.src = get32(b, 12);
    s.dst = get32(b, 16);
    s.sport = get16(b, 20);
    s.dport = get16(b, 22);
    s.seq = get32(b, 24);
    s.ack = get32(b, 28);
    // The inverse of build(): 0x60 >> 4 is 6 words, << 2 is 24 bytes.
    s.tcpHeader = size_t{b[32]} >> 4 << 2;
    s.flags = b[33];
    s.window = get16(b, 34);
    // Finds the MSS only as the first option; otherwise mss stays 0.
    if (s.tcpHeader >= 24 && b[40] == 2 && b[41] == 4)
        s.mss = get16(b, 42);
    // Summed together with its stored checksum, an intact header gives 0xFFFF.
    s.ipChecksumOk = onesSum(b.data(), 20) == 0xFFFF;
    const size_t tcpLength = s.ipTotal - 20;
    uint32_t pseudo = (s.src >> 16) + (s.src & 0xFFFF) + (s.dst >> 16) + (s.dst & 0xFFFF) + 6 +
                      static_cast<uint32_t>(tcpLength);
    s.tcpChecksumOk = onesSum(b.data() + 20, tcpLength, pseudo) == 0xFFFF;
    // Ends at the IP total length, so the trailer does not count as data.
    s.data.assign(b.begin() + static_cast<long>(20 + s.tcpHeader),
                  b.begin() + static_cast<long>(s.ipTotal));
    return s;
}

// A test's own end of the link: sends raw datagrams and reads the engine's.
class RawPeer {
  public:
    explicit RawPeer(uint32_t bindAddress = Ipv4Endpoint::kLoopback)
        : socket_(*UdpSocket::bound({bindAddress, 0})) {}
    Ipv4Endpoint endpoint() const { return socket_.localEndpoint(); }
    void send(const Bytes& b, const Ipv4Endpoint& to) { socket_.sendTo(b, to); }
    // Empty means that nothing was received in time. A datagram that read() refuses comes back as
    // a Seen of zeros, so a test sees that something arrived and its field checks fail.
    std::optional<Seen> receive(int timeoutMs = 5000) {
        Bytes buffer(2048);
        auto got = socket_.receiveFrom(buffer, timeoutMs);
        if (!got)
            return std::nullopt;
        buffer.resize(got->size);
        auto seen = read(buffer);
        return seen ? seen : std::optional<Seen>(Seen{});
    }

  private:
    UdpSocket socket_;
};

// Forwards datagrams between two engine sockets: A sends to sideA(), B to sideB(). Every
// dropEvery-th datagram of a direction is lost, every duplicateEvery-th sent twice, and every
// reorderEvery-th held back until the next one has gone; only while armed (from the start).
class LossyRelay {
  public:
    // A value of 0 turns that fault off.
    struct Faults {
        int dropEvery = 0;
        int duplicateEvery = 0;
        int reorderEvery = 0;
    };

    LossyRelay(const Ipv4Endpoint& a, const Ipv4Endpoint& b, Faults faults)
        : facingA_(*UdpSocket::bound(Ipv4Endpoint::loopback(0))),
          facingB_(*UdpSocket::bound(Ipv4Endpoint::loopback(0))),
          a_(a),
          b_(b),
          faults_(faults) {
        // Started in the body, when all members that run() uses are initialised.
        thread_ = std::thread([this] { run(); });
    }
    // run() looks at stop_ after each poll of at most 20 ms, so the join is short. The thread must
    // end before the sockets it uses are destroyed.
    ~LossyRelay() {
        stop_ = true;
        thread_.join();
    }
    // A disarmed relay forwards everything as it comes.
    void arm(bool on) { armed_ = on; }
    Ipv4Endpoint sideA() const { return facingA_.localEndpoint(); }
    Ipv4Endpoint sideB() const { return facingB_.localEndpoint(); }
    int dropped() const { return dropped_; }
    int duplicated() const { return duplicated_; }
    int reordered() const { return reordered_; }

  private:
    // Each direction counts for itself. Only the relay thread touches these, so they need no lock.
    struct Direction {
        int count = 0;
        std::optional<Bytes> held;
    };

    void forward(Direction& d, const UdpSocket& out, const Ipv4Endpoint& to, Bytes datagram) {
        // A datagram held from the armed time goes first, so that it is not overtaken any further.
        // Disarmed traffic does not advance the count.
        if (!armed_) {
            flush(d, out, to);
            out.sendTo(datagram, to);
            return;
        }
        ++d.count;
        // Counting starts at 1, so dropEvery 3 loses the 3rd, 6th and so on. Dropping is checked
        // first and wins when a number is due for several faults.
        if (faults_.dropEvery && d.count % faults_.dropEvery == 0) {
            ++dropped_;
            return;
        }
        // Holds one datagram at a time. With reorderEvery 4 alone, the order becomes 1, 2, 3, 5,
        // 4.
        if (faults_.reorderEvery && d.count % faults_.reorderEvery == 0 && !d.held) {
            ++reordered_;
            d.held = std::move(datagram);
            return;
        }
        out.sendTo(datagram, to);
        if (faults_.duplicateEvery && d.count % faults_.duplicateEvery == 0) {
            ++duplicated_;
            out.sendTo(datagram, to);
        }
        flush(d, out, to);
    }
    void flush(Direction& d, const UdpSocket& out, const Ipv4Endpoint& to) {
        if (d.held) {
            out.sendTo(*d.held, to);
            d.held.reset();
        }
    }
    void run() {
        Direction toB, toA;
        Bytes buffer(2048);
        while (!stop_) {
            pollfd p[2] = {{facingA_.fd(), POLLIN, 0}, {facingB_.fd(), POLLIN, 0}};
            // After 20 ms without traffic held datagrams are released; otherwise the last one of
            // an exchange would wait for a successor that may never come.
            if (::poll(p, 2, 20) <= 0) {
                flush(toB, facingB_, b_);
                flush(toA, facingA_, a_);
                continue;
            }
            if (p[0].revents & POLLIN) {
                if (auto got = facingA_.receiveFrom(buffer))
                    forward(toB, facingB_, b_, Bytes(buffer.begin(), buffer.begin() + got->size));
            }
            if (p[1].revents & POLLIN) {
                if (auto got = facingB_.receiveFrom(buffer))
                    forward(toA, facingA_, a_, Bytes(buffer.begin(), buffer.begin() + got->size));
            }
        }
    }

    UdpSocket facingA_, facingB_;
    Ipv4Endpoint a_, b_;
    Faults faults_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> armed_{true};
    std::atomic<int> dropped_{0}, duplicated_{0}, reordered_{0};
    std::thread thread_;
};

// Bytes 0, 1, 2, ... of a recognisable pattern.
inline Bytes pattern(size_t n, uint8_t seed) {
    // 31 is odd, so 256 bytes in a row within a block all differ, and i >> 8 changes the pattern
    // from block to block. With seed 7, index 0 gives 7 but index 256 gives 6, so data misplaced
    // by 256 bytes shows up.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 8));
    return b;
}

}  // namespace tcpou_test
