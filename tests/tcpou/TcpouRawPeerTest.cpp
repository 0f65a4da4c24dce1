// The engine against a peer that writes and reads raw datagrams: what goes on the wire, what
// is dropped, and how resets are sent and taken.

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "tests/tcpou/TcpouTestSupport.h"
#include "viewer/connections/TcpouEngine.h"

namespace {

using namespace tcpou_test;
using ws::connections::TcpouEngine;
using E = TcpouEngine;

constexpr uint32_t kOwn = 0x7F000002;   // the unit's inner address
constexpr uint32_t kPeer = 0x7F000001;  // the raw peer's inner address
constexpr uint16_t kListenPort = 65433;
constexpr int kUnit = 3;

// Runs one engine on a loopback UDP socket while the test thread plays the remote host through
// peer. The blocking engine calls (accept, read, write, connect) go through std::async, so that
// the test can send and receive meanwhile. The order is start(), listen(), handshake(); a test
// that only connects needs start() alone.
class TcpouRawPeer : public ::testing::Test {
  protected:
    void start(int resetEveryMs = 100) {
        E::Timing timing;
        timing.pollMs = 5;
        timing.resetEveryMs = resetEveryMs;
        engine = std::make_unique<E>(timing);
        ASSERT_EQ(engine->tcpou_init_mu(kUnit, &socket, kOwn), 0);
    }

    // A listener on kListenPort whose accept runs until the peer connects.
    void listen() {
        handle = engine->tcpou_socket_mu(kUnit, nullptr);
        ASSERT_GE(handle, 0);
        for (int option : {E::TCPOU_READ_TIMEOUT, E::TCPOU_OPEN_TIMEOUT, E::TCPOU_WRITE_TIMEOUT})
            engine->tcpou_setopt(handle, option, 10000);
        ASSERT_EQ(engine->tcpou_set_addr(handle, {0, kListenPort}), 0);
        ASSERT_EQ(engine->tcpou_listen_mu(kUnit, handle), 0);
        // Accept blocks, so it gets its own thread; handshake() later collects its result.
        accepted = std::async(std::launch::async,
                              [this] { return engine->tcpou_accept_mu(kUnit, handle, nullptr); });
    }

    void send(const Raw& r) { peer.send(build(r), socket.localEndpoint()); }

    // The starting point of the peer's segments: tests copy it and change flags, seq and ack. The
    // SYN itself takes sequence number 7000, so the peer's first data byte is 7001. A dport other
    // than kListenPort reaches a port where nothing listens.
    Raw syn(uint16_t sport, uint16_t dport = kListenPort, uint16_t mss = 0) {
        Raw r;
        r.src = kPeer;
        r.dst = kOwn;
        r.sport = sport;
        r.dport = dport;
        r.seq = 7000;
        r.flags = SYN;
        r.mss = mss;
        return r;
    }

    // Completes the handshake of a SYN sent from sport; the engine's SYN+ACK.
    Seen handshake(uint16_t sport, uint16_t mss = 0) {
        // The next datagram in the peer's queue must be the SYN+ACK, so this also proves that the
        // engine sent nothing unexpected before it.
        send(syn(sport, kListenPort, mss));
        const auto synAck = peer.receive();
        EXPECT_TRUE(synAck);
        EXPECT_EQ(synAck->flags, SYN | ACK);
        EXPECT_EQ(synAck->dport, sport);
        EXPECT_EQ(synAck->ack, 7001u);
        Raw ack = syn(sport);
        ack.seq = 7001;
        // The engine's SYN takes one sequence number, hence the + 1.
        ack.ack = synAck->seq + 1;
        ack.flags = ACK;
        send(ack);
        // Waits until the engine has taken the ACK, so callers go on with an accepted connection.
        // A future gives its result once, which allows one handshake for each listen().
        EXPECT_EQ(accepted.get(), 0);
        return *synAck;
    }

    // Members are destroyed in reverse order: accepted first, whose destructor waits for the
    // accept thread, then the engine that thread uses, and the socket last, because the engine was
    // given its address.
    UdpSocket socket = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    RawPeer peer;
    std::unique_ptr<E> engine;
    int handle = -1;
    std::future<int> accepted;
};

// Nothing of a malformed or misaddressed datagram is taken or answered: the first answer the
// peer gets is the SYN+ACK to the well-formed SYN sent after them.
TEST_F(TcpouRawPeer, AnswersOnlyTheWellFormedSyn) {
    start(0);
    listen();
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    // The unspoiled SYN is 60 bytes: 20 of IP header, 20 of TCP header, 20 zeros. So IHL 15 claims
    // a 60-byte header in a datagram cut to 50, total length 30 has no room for two headers, and
    // data offset 14 means 56 bytes where the IP length leaves 20. The checksum cases change a
    // byte that the sum covers and leave the sum as it was.
    const Case cases[] = {
        {"short", [](Bytes& d) { d.resize(12); }},
        {"ihl 3", [](Bytes& d) { d[0] = 0x43; }},
        {"ihl past the end", [](Bytes& d) { d[0] = 0x4F, d.resize(50); }},
        {"lying total length", [](Bytes& d) { put16(d, 2, 1400); }},
        {"total length too small", [](Bytes& d) { put16(d, 2, 30); }},
        {"not tcp", [](Bytes& d) { d[9] = 17; }},
        {"fragment", [](Bytes& d) { d[6] = 0x20; }},
        {"ip checksum", [](Bytes& d) { d[1] ^= 4; }},
        {"tcp checksum", [](Bytes& d) { d[26] ^= 1; }},
        {"data offset 2", [](Bytes& d) { d[32] = 2 << 4; }},
        {"data offset past the packet", [](Bytes& d) { d[32] = 14 << 4; }},
        {"another destination", [](Bytes& d) { d[19] = 9, put16(d, 10, 0), put16(d, 36, 0); }},
    };
    uint16_t port = 40000;
    for (const Case& c : cases) {
        // A source port for each case, from 40000 up, so that a wrong answer would show in its
        // dport which datagram caused it.
        Bytes d = build(syn(port++));
        c.spoil(d);
        peer.send(d, socket.localEndpoint());
    }
    const Seen synAck = handshake(50000);
    EXPECT_EQ(synAck.dport, 50000);  // no answer to any of the spoiled ones came first
}

TEST_F(TcpouRawPeer, SendsAtMostOneResetPerInterval) {
    start(60000);  // the interval outlasts the test
    listen();
    // Port 80 has no listener. Sequence 5000 differs from the 7000 of the second SYN, so the
    // acknowledgement tells which of the two was answered.
    Raw first = syn(41000, 80);
    first.seq = 5000;
    send(first);
    send(syn(41001, 81));  // within the interval: no reset
    const auto reset = peer.receive();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->flags, RST | ACK);
    // A SYN carries no acknowledgement to take a sequence from, so the reset uses 0 and
    // acknowledges the SYN instead: 5000 + 1.
    EXPECT_EQ(reset->seq, 0u);
    EXPECT_EQ(reset->ack, 5001u);
    EXPECT_EQ(reset->window, 0);
    EXPECT_EQ(reset->sport, 80);
    EXPECT_EQ(reset->dport, 41000);
    EXPECT_EQ(reset->src, kOwn);
    EXPECT_EQ(reset->dst, kPeer);
    EXPECT_TRUE(reset->tcpChecksumOk);
    // A second reset would be queued ahead of the SYN+ACK and fail the checks in handshake().
    EXPECT_EQ(handshake(50001).dport, 50001);
}

TEST_F(TcpouRawPeer, ResetsSegmentsOfUnknownConnectionsButNeverAReset) {
    start(0);
    listen();
    Raw reset = syn(42000, 90);
    reset.flags = RST;
    send(reset);  // never answered
    Raw data = syn(42001, 91);
    data.flags = ACK | PSH;
    data.ack = 777;
    data.data = {1, 2, 3, 4};
    send(data);
    // If the RST had been answered, that answer would come first and carry dport 42000.
    const auto answer = peer.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dport, 42001);
    EXPECT_EQ(answer->flags, RST);
    // The offending segment has an ACK, so the reset takes its sequence from there (777) and needs
    // no ACK flag of its own.
    EXPECT_EQ(answer->seq, 777u);
    EXPECT_EQ(handshake(50002).dport, 50002);
}

TEST_F(TcpouRawPeer, HonoursTheSmallerMssOfThePeer) {
    start();
    listen();
    const Seen synAck = handshake(43000, 536);
    // The engine still announces its own 1200; the peer's 536 limits only what the engine sends.
    EXPECT_EQ(synAck.mss, 1200);
    const Bytes payload = pattern(2000, 7);
    auto side = std::async(std::launch::async, [&] {
        EXPECT_EQ(engine->tcpou_write_mu(kUnit, handle, payload), 2000);
        std::array<uint8_t, 8> buffer{};
        return engine->tcpou_read_mu(kUnit, handle, buffer);  // keeps the engine stepping
    });
    Bytes got;
    size_t largest = 0;
    uint32_t next = synAck.seq + 1;
    // Plays a receiver that accepts data in order only. With at most 536 bytes in a segment, the
    // 2000 bytes need at least four.
    while (got.size() < payload.size()) {
        const auto s = peer.receive();
        ASSERT_TRUE(s);
        // Skips repeated, early and empty segments, so that got holds each byte once and in order.
        if (s->seq != next || s->data.empty())
            continue;
        largest = std::max(largest, s->data.size());
        got.insert(got.end(), s->data.begin(), s->data.end());
        next += static_cast<uint32_t>(s->data.size());
        Raw ack = syn(43000);
        ack.seq = 7001;
        // The acknowledgement is cumulative: it names the next byte expected, which covers all
        // taken so far.
        ack.ack = next;
        ack.flags = ACK;
        send(ack);
    }
    EXPECT_EQ(got, payload);
    EXPECT_EQ(largest, 536u);
    // Two bytes of data end the read in the other thread; without them side.get() would wait for
    // the read to give up.
    Raw done = syn(43000);
    done.seq = 7001;
    done.ack = next;
    done.flags = ACK | PSH;
    done.data = {'o', 'k'};
    send(done);
    EXPECT_EQ(side.get(), 2);
}

TEST_F(TcpouRawPeer, TakesResetsOnlyFromThePeerAndInTheWindow) {
    start();
    listen();
    handshake(44000);
    auto read = [&] {
        return std::async(std::launch::async, [&] {
            std::array<uint8_t, 16> buffer{};
            return engine->tcpou_read_mu(kUnit, handle, buffer);
        });
    };
    auto reading = read();
    Raw reset = syn(44000);
    reset.flags = RST;
    // 107001 lies far beyond the 4096 bytes of window that start at 7001.
    reset.seq = 7001 + 100000;  // outside the window
    send(reset);
    RawPeer stranger(0x7F000003);  // another host: its datagrams are not looked at
    // This sequence would be acceptable, and the inner source address is still the peer's. Only
    // the UDP address it comes from differs, so that alone must get it dropped.
    reset.seq = 7001;
    stranger.send(build(reset), socket.localEndpoint());
    Raw data = syn(44000);
    data.seq = 7001;
    data.flags = ACK | PSH;
    data.data = {'h', 'i'};
    send(data);
    // Getting the data shows that neither reset ended the connection. The two bytes move the next
    // expected sequence to 7003, which the last reset uses.
    EXPECT_EQ(reading.get(), 2);
    EXPECT_EQ(engine->connectionState(handle), ws::connections::TCP_ESTABLISHED);
    EXPECT_EQ(*engine->peerAddress(kUnit), peer.endpoint());

    reading = read();
    reset.seq = 7003;
    send(reset);
    EXPECT_EQ(reading.get(), 0);
    EXPECT_EQ(engine->lastMessage(handle), "Remote reset connection");
}

// A window probe (an empty segment just before the next byte, which a peer sends while the
// window it was told is closed) is answered with the window as it is now: a lost window
// update would otherwise stall the connection until its time-outs.
TEST_F(TcpouRawPeer, AnswersAWindowProbeWithItsWindow) {
    start();
    listen();
    const Seen synAck = handshake(46000);
    auto reading = std::async(std::launch::async, [&] {
        std::array<uint8_t, 16> buffer{};
        return engine->tcpou_read_mu(kUnit, handle, buffer);  // keeps the engine stepping
    });
    Raw probe = syn(46000);
    probe.seq = 7000;
    probe.ack = synAck.seq + 1;
    probe.flags = ACK;
    send(probe);
    const auto answer = peer.receive();
    ASSERT_TRUE(answer) << "the probe went unanswered";
    EXPECT_EQ(answer->flags, ACK);
    // The answer carries no data, so it sits at the engine's next unsent sequence number, just
    // after its SYN.
    EXPECT_EQ(answer->seq, synAck.seq + 1);
    EXPECT_EQ(answer->ack, 7001u);
    EXPECT_EQ(answer->window, 4096);
    Raw data = probe;
    // Real data at the expected sequence lets the pending read return, so that its thread ends.
    data.seq = 7001;
    data.flags = ACK | PSH;
    data.data = {'o', 'k'};
    send(data);
    EXPECT_EQ(reading.get(), 2);
}

TEST_F(TcpouRawPeer, CloseOfASilentPeerEndsWithAReset) {
    start();
    listen();
    const Seen synAck = handshake(45000);
    // The peer never acknowledges the FIN, so close has to run out of time. What the engine sent
    // meanwhile waits in the peer's socket and is read afterwards.
    EXPECT_EQ(engine->tcpou_close_mu(kUnit, handle), E::WAIT_TIMED_OUT);
    EXPECT_EQ(engine->lastMessage(handle), "Close timed out");
    const auto fin = peer.receive();
    ASSERT_TRUE(fin);
    EXPECT_EQ(fin->flags, FIN | ACK);
    EXPECT_EQ(fin->seq, synAck.seq + 1);
    EXPECT_EQ(fin->ack, 7001u);
    const auto reset = peer.receive();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->flags, RST | ACK);
    // The FIN takes one sequence number: it went out at synAck.seq + 1, so the reset follows at +
    // 2.
    EXPECT_EQ(reset->seq, synAck.seq + 2);  // after the FIN
}

TEST_F(TcpouRawPeer, ConnectSendsItsSynAndTakesEitherFormOfReset) {
    struct Case {
        const char* name;
        uint8_t flags;
        int ackOffset;  // from the SYN's sequence
        const char* message;
    };
    // Offset 1 acknowledges exactly the SYN. Offset 24 is the length of the SYN's TCP header, 20
    // bytes plus 4 of MSS option, and is accepted for a bare RST. Offset 1000 fits neither form,
    // so the reset is ignored and the connect runs into its open time-out.
    const Case cases[] = {
        {"reset acknowledging the SYN", RST | ACK, 1, "Host refused connection"},
        {"bare reset over the SYN's header", RST, 24, "Host refused connection"},
        {"reset acknowledging something else", RST | ACK, 1000, "Open timed out"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No peer address: the datagram goes to the connect's address and port.
        const int h = engine->tcpou_socket_mu(kUnit, nullptr);
        engine->tcpou_setopt(h, E::TCPOU_OPEN_TIMEOUT, 1000);
        auto connecting = std::async(std::launch::async, [&] {
            return engine->tcpou_connect_mu(kUnit, h, {kPeer, peer.endpoint().port});
        });
        const auto s = peer.receive();
        ASSERT_TRUE(s);
        // 20 bytes of IP header and 24 of TCP make 44; the 14 trailing zeros give 58, which is
        // padded to 60. The last 16 bytes must therefore be zero, as checked below.
        EXPECT_EQ(s->datagramSize, 60u);
        EXPECT_EQ(s->ipTotal, 44u);
        EXPECT_EQ(s->ttl, 254);
        EXPECT_EQ(s->tcpHeader, 24u);
        EXPECT_EQ(s->mss, 1200);
        EXPECT_EQ(s->flags, SYN);
        EXPECT_EQ(s->window, 4096);
        EXPECT_EQ(s->src, kOwn);
        EXPECT_EQ(s->sport, 1025);
        EXPECT_EQ(s->dport, peer.endpoint().port);
        EXPECT_TRUE(s->ipChecksumOk);
        EXPECT_TRUE(s->tcpChecksumOk);
        EXPECT_EQ(Bytes(s->raw.begin() + 44, s->raw.end()), Bytes(16, 0));
        Raw reset;
        reset.src = kPeer;
        reset.dst = kOwn;
        reset.sport = s->dport;
        reset.dport = s->sport;
        // The peer has given no sequence number yet, so the engine can judge this reset only by
        // its acknowledgement.
        reset.seq = 0;
        reset.ack = s->seq + static_cast<uint32_t>(c.ackOffset);
        reset.flags = c.flags;
        send(reset);
        EXPECT_EQ(connecting.get(), -1);
        EXPECT_EQ(engine->lastMessage(h), c.message);
        engine->tcpou_close_mu(kUnit, h);
        // Empties the queue until 200 ms pass in silence; otherwise the next case could take a
        // leftover datagram for its own SYN.
        while (peer.receive(200)) {
        }  // repeated SYNs and the abort's reset
    }
}

}  // namespace
