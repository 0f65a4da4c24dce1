#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/tcpou/TcpouTestSupport.h"
#include "viewer/connections/TcpouEngine.h"

namespace {

using namespace tcpou_test;
using ws::connections::TcpouEngine;
using E = TcpouEngine;

constexpr uint32_t kAddressA = 0x7F000001;  // inner addresses only: datagrams go to loopback
constexpr uint32_t kAddressB = 0x7F000002;
constexpr uint16_t kPort = 65432;
constexpr int kLong = 20000;  // generous: the suites run in parallel on a loaded machine

// Reads until n bytes arrived or the connection ends.
Bytes readAll(E& engine, int unit, int handle, size_t n) {
    Bytes got;
    std::array<uint8_t, 1500> buffer{};
    while (got.size() < n) {
        const long r = engine.tcpou_read_mu(unit, handle, buffer);
        if (r <= 0)
            break;
        got.insert(got.end(), buffer.begin(), buffer.begin() + r);
    }
    return got;
}

// Two units of one engine on two loopback sockets; B listens, A connects.
class TcpouPair : public ::testing::Test {
  protected:
    static constexpr int A = 0;
    static constexpr int B = 1;

    void SetUp() override {
        if (std::getenv("TCPOU_TRACE"))
            engine.setTraceSink([](std::string_view line) {
                std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            });
        ASSERT_EQ(engine.tcpou_init_mu(A, &socketA, kAddressA), 0);
        ASSERT_EQ(engine.tcpou_init_mu(B, &socketB, kAddressB), 0);
    }

    void setTimeouts(int handle, int ms) {
        for (int option : {E::TCPOU_READ_TIMEOUT, E::TCPOU_OPEN_TIMEOUT, E::TCPOU_WRITE_TIMEOUT})
            ASSERT_EQ(engine.tcpou_setopt(handle, option, ms), 0);
    }

    // Opens one connection; aPeer and bPeer are where each unit's datagrams go.
    std::pair<int, int> open(const Ipv4Endpoint& aPeer, const Ipv4Endpoint* bPeer = nullptr,
                             uint16_t port = kPort) {
        const int b = engine.tcpou_socket_mu(B, bPeer);
        EXPECT_GE(b, 0);
        setTimeouts(b, kLong);
        EXPECT_EQ(engine.tcpou_set_addr(b, {0, port}), 0);
        EXPECT_EQ(engine.tcpou_listen_mu(B, b), 0);
        Ipv4Endpoint accepted;
        auto acceptor =
            std::async(std::launch::async, [&] { return engine.tcpou_accept_mu(B, b, &accepted); });
        const int a = engine.tcpou_socket_mu(A, &aPeer);
        EXPECT_GE(a, 0);
        setTimeouts(a, kLong);
        EXPECT_EQ(engine.tcpou_connect_mu(A, a, {kAddressB, port}), 0);
        EXPECT_EQ(acceptor.get(), 0);
        EXPECT_EQ(accepted.address, kAddressA);
        EXPECT_EQ(accepted.port, engine.localPort(a));
        return {a, b};
    }
    std::pair<int, int> openDirect() { return open(socketB.localEndpoint()); }

    // Sends data from one side while the other reads it; the bytes that arrived. The engine
    // advances only in blocking calls, so the writer then waits for the reader's one-byte
    // receipt (data still in its send buffer goes out meanwhile).
    Bytes transfer(int fromUnit, int from, int toUnit, int to, const Bytes& data) {
        auto writer = std::async(std::launch::async, [&] {
            const long written = engine.tcpou_write_mu(fromUnit, from, data);
            std::array<uint8_t, 1> receipt{};
            EXPECT_EQ(engine.tcpou_read_mu(fromUnit, from, receipt), 1);
            return written;
        });
        Bytes got = readAll(engine, toUnit, to, data.size());
        const uint8_t receipt = 1;
        EXPECT_EQ(engine.tcpou_write_mu(toUnit, to, std::span(&receipt, 1)), 1);
        EXPECT_EQ(writer.get(), static_cast<long>(data.size()));
        return got;
    }

    E::Timing timing() {
        E::Timing t;
        t.pollMs = 5;
        return t;
    }

    UdpSocket socketA = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    UdpSocket socketB = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    E engine{timing()};
};

TEST_F(TcpouPair, ConnectsAndCarriesDataBothWays) {
    const auto [a, b] = openDirect();
    EXPECT_EQ(engine.connectionState(a), ws::connections::TCP_ESTABLISHED);
    EXPECT_EQ(engine.connectionState(b), ws::connections::TCP_ESTABLISHED);
    EXPECT_EQ(engine.localPort(a), E::kFirstLocalPort);
    // B learned where A is from A's segments.
    ASSERT_TRUE(engine.peerAddress(B));
    EXPECT_EQ(*engine.peerAddress(B), socketA.localEndpoint());

    // One small message each way, then far more than a window (4096) and than one segment.
    for (size_t size : {size_t{5}, size_t{1200}, size_t{100000}}) {
        const Bytes ab = pattern(size, 1);
        EXPECT_EQ(transfer(A, a, B, b, ab), ab) << size;
        const Bytes ba = pattern(size, 2);
        EXPECT_EQ(transfer(B, b, A, a, ba), ba) << size;
    }
}

TEST_F(TcpouPair, EitherSideCloses) {
    for (const bool connectorCloses : {true, false}) {
        SCOPED_TRACE(connectorCloses ? "connector closes" : "acceptor closes");
        const auto [a, b] = openDirect();
        const int closerUnit = connectorCloses ? A : B;
        const int closer = connectorCloses ? a : b;
        const int otherUnit = connectorCloses ? B : A;
        const int other = connectorCloses ? b : a;
        // Data written just before the close still arrives whole.
        const Bytes last = pattern(10000, 3);
        auto reader = std::async(std::launch::async, [&, other, otherUnit] {
            return readAll(engine, otherUnit, other, last.size() + 1);
        });
        EXPECT_EQ(engine.tcpou_write_mu(closerUnit, closer, last), static_cast<long>(last.size()));
        engine.tcpou_close_mu(closerUnit, closer);
        EXPECT_EQ(reader.get(), last);
        EXPECT_EQ(engine.connectionState(closer), -1);
        std::array<uint8_t, 16> buffer{};
        EXPECT_EQ(engine.tcpou_read_mu(otherUnit, other, buffer), 0);
        EXPECT_EQ(engine.tcpou_write_mu(otherUnit, other, buffer), 0);
        EXPECT_EQ(engine.connectionState(other), -1);
        EXPECT_FALSE(engine.lastMessage(other).empty());
        engine.tcpou_close_mu(otherUnit, other);
    }
}

TEST_F(TcpouPair, ReadTimeOutClosesTheConnection) {
    const auto [a, b] = openDirect();
    ASSERT_EQ(engine.tcpou_setopt(b, E::TCPOU_READ_TIMEOUT, 300), 0);
    std::array<uint8_t, 16> buffer{};
    EXPECT_EQ(engine.tcpou_read_mu(B, b, buffer), -1);
    EXPECT_EQ(engine.lastMessage(b), "Connection timed out");
    EXPECT_NE(engine.connectionState(b), ws::connections::TCP_ESTABLISHED);
    // A sees the end of the connection.
    EXPECT_EQ(engine.tcpou_read_mu(A, a, buffer), 0);
}

TEST_F(TcpouPair, WriteTimesOutWhenThePeerNeverAdvances) {
    const auto [a, b] = openDirect();
    (void)b;  // nothing steps B from now on: nothing is acknowledged
    ASSERT_EQ(engine.tcpou_setopt(a, E::TCPOU_WRITE_TIMEOUT, 500), 0);
    EXPECT_EQ(engine.tcpou_write_mu(A, a, pattern(20000, 4)), -1);
    EXPECT_EQ(engine.lastMessage(a), "Write timed out");
}

TEST_F(TcpouPair, OpenTimesOut) {
    // Connect to a socket that never answers.
    UdpSocket silent = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    const Ipv4Endpoint silentEnd = silent.localEndpoint();
    const int a = engine.tcpou_socket_mu(A, &silentEnd);
    ASSERT_EQ(engine.tcpou_setopt(a, E::TCPOU_OPEN_TIMEOUT, 300), 0);
    EXPECT_EQ(engine.tcpou_connect_mu(A, a, {kAddressB, kPort}), -1);
    EXPECT_EQ(engine.lastMessage(a), "Open timed out");
    EXPECT_EQ(engine.connectionState(a), -1);

    // Nobody connects to a listener.
    const int b = engine.tcpou_socket_mu(B, nullptr);
    ASSERT_EQ(engine.tcpou_setopt(b, E::TCPOU_OPEN_TIMEOUT, 300), 0);
    ASSERT_EQ(engine.tcpou_set_addr(b, {0, kPort}), 0);
    ASSERT_EQ(engine.tcpou_listen_mu(B, b), 0);
    EXPECT_EQ(engine.tcpou_accept_mu(B, b, nullptr), -1);
    EXPECT_EQ(engine.connectionState(b), -1);
}

TEST_F(TcpouPair, ConnectToAPortWithoutListenerIsRefused) {
    const Ipv4Endpoint to = socketB.localEndpoint();
    // B must be stepping to answer: it waits for a connection on another port.
    const int listener = engine.tcpou_socket_mu(B, nullptr);
    setTimeouts(listener, 3000);
    engine.tcpou_set_addr(listener, {0, 65433});
    engine.tcpou_listen_mu(B, listener);
    auto acceptor = std::async(std::launch::async,
                               [&] { return engine.tcpou_accept_mu(B, listener, nullptr); });
    const int a = engine.tcpou_socket_mu(A, &to);
    setTimeouts(a, kLong);
    EXPECT_EQ(engine.tcpou_connect_mu(A, a, {kAddressB, kPort}), -1);
    EXPECT_EQ(engine.lastMessage(a), "Host refused connection");
    acceptor.get();
}

TEST_F(TcpouPair, LocalPortsFollowTheRules) {
    const auto [a, b] = openDirect();
    EXPECT_EQ(engine.localPort(a), 1025);
    (void)b;
    // 1025 is taken on unit A: a connection of unit 2 takes 1026.
    UdpSocket socketC = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    UdpSocket socketD = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
    ASSERT_EQ(engine.tcpou_init_mu(2, &socketC, kAddressA), 0);
    ASSERT_EQ(engine.tcpou_init_mu(3, &socketD, kAddressB), 0);
    struct Case {
        uint16_t request;
        uint16_t expected;
    };
    for (const Case c : {Case{0, 1026}, Case{E::kLowPortRequest, 513}, Case{4000, 4000}}) {
        const int d = engine.tcpou_socket_mu(3, nullptr);
        setTimeouts(d, kLong);
        engine.tcpou_set_addr(d, {0, kPort});
        ASSERT_EQ(engine.tcpou_listen_mu(3, d), 0);
        auto acceptor =
            std::async(std::launch::async, [&] { return engine.tcpou_accept_mu(3, d, nullptr); });
        const Ipv4Endpoint toD = socketD.localEndpoint();
        const int c2 = engine.tcpou_socket_mu(2, &toD);
        setTimeouts(c2, kLong);
        engine.tcpou_set_addr(c2, {0, c.request});
        ASSERT_EQ(engine.tcpou_connect_mu(2, c2, {kAddressB, kPort}), 0);
        ASSERT_EQ(acceptor.get(), 0);
        EXPECT_EQ(engine.localPort(c2), c.expected);
        engine.tcpou_close_mu(2, c2);
        engine.tcpou_close_mu(3, d);
    }
}

TEST_F(TcpouPair, BadHandlesAndOptionsAreRefused) {
    const int a = engine.tcpou_socket_mu(A, nullptr);
    ASSERT_EQ(a, A * E::kSlotsPerUnit);
    std::array<uint8_t, 8> buffer{};
    EXPECT_EQ(engine.tcpou_setopt(a, 4, 100), -1);
    EXPECT_EQ(engine.tcpou_setopt(a, 0, 100), -1);
    EXPECT_EQ(engine.tcpou_read_mu(B, a, buffer), -1);  // a handle of another unit
    EXPECT_EQ(engine.tcpou_write_mu(A, 999, buffer), -1);
    EXPECT_EQ(engine.tcpou_read_mu(A, -1, buffer), -1);
    EXPECT_EQ(engine.tcpou_close_mu(A, a + 1), -1);  // a slot not taken
    EXPECT_EQ(engine.tcpou_listen_mu(A, a), -1);     // no port set
    EXPECT_EQ(engine.tcpou_init_mu(E::kUnits, nullptr, 0), -1);
    EXPECT_EQ(engine.tcpou_socket_mu(5, nullptr), -1);  // not initialised
    EXPECT_EQ(engine.tcpou_socket_mu(-1, nullptr), -1);
    // A read on a connection that was never opened is "not established".
    EXPECT_EQ(engine.tcpou_read_mu(A, a, buffer), 0);
    // Sixteen slots per unit.
    for (int i = 1; i < E::kSlotsPerUnit; ++i)
        EXPECT_GE(engine.tcpou_socket_mu(A, nullptr), 0);
    EXPECT_EQ(engine.tcpou_socket_mu(A, nullptr), -1);
    // A closed slot whose connection is gone is free again.
    engine.tcpou_close_mu(A, a);
    EXPECT_EQ(engine.tcpou_socket_mu(A, nullptr), a);
    // A new initialisation clears the slots.
    ASSERT_EQ(engine.tcpou_init_mu(A, &socketA, kAddressA), 0);
    EXPECT_EQ(engine.tcpou_read_mu(A, a, buffer), -1);
}

TEST_F(TcpouPair, ExitAbortsTheUnitsConnections) {
    const auto [a, b] = openDirect();
    ASSERT_EQ(engine.tcpou_exit_mu(A), 0);
    EXPECT_EQ(engine.connectionState(a), -1);
    std::array<uint8_t, 8> buffer{};
    EXPECT_EQ(engine.tcpou_read_mu(B, b, buffer), 0);  // B got the reset
    EXPECT_EQ(engine.lastMessage(b), "Remote reset connection");
    EXPECT_EQ(engine.tcpou_socket_mu(A, nullptr), -1);
}

// Sixteen units on sixteen threads: eight connections carrying data at once.
TEST(TcpouEngineUnits, CarryDataOnManyThreadsAtOnce) {
    E::Timing timing;
    timing.pollMs = 5;
    E engine(timing);
    constexpr int kPairs = 8;
    std::vector<UdpSocket> sockets;
    for (int i = 0; i < 2 * kPairs; ++i) {
        sockets.push_back(*UdpSocket::bound(Ipv4Endpoint::loopback(0)));
    }
    for (int i = 0; i < 2 * kPairs; ++i)
        ASSERT_EQ(engine.tcpou_init_mu(i, &sockets[static_cast<size_t>(i)],
                                       i % 2 ? kAddressB : kAddressA),
                  0);
    auto side = [&](int unit) {
        const bool connects = unit % 2 == 0;
        const Ipv4Endpoint other = sockets[static_cast<size_t>(unit ^ 1)].localEndpoint();
        const int h = engine.tcpou_socket_mu(unit, connects ? &other : nullptr);
        for (int option : {E::TCPOU_READ_TIMEOUT, E::TCPOU_OPEN_TIMEOUT, E::TCPOU_WRITE_TIMEOUT})
            engine.tcpou_setopt(h, option, kLong);
        if (connects) {
            EXPECT_EQ(engine.tcpou_connect_mu(unit, h, {kAddressB, kPort}), 0);
        } else {
            engine.tcpou_set_addr(h, {0, kPort});
            EXPECT_EQ(engine.tcpou_listen_mu(unit, h), 0);
            EXPECT_EQ(engine.tcpou_accept_mu(unit, h, nullptr), 0);
        }
        // The connector sends, the acceptor answers with what it got; both check.
        const Bytes data = pattern(20000, static_cast<uint8_t>(unit));
        if (connects) {
            EXPECT_EQ(engine.tcpou_write_mu(unit, h, data), 20000);
            EXPECT_EQ(readAll(engine, unit, h, data.size()), data);
        } else {
            const Bytes got = readAll(engine, unit, h, data.size());
            EXPECT_EQ(got, pattern(20000, static_cast<uint8_t>(unit - 1)));
            EXPECT_EQ(engine.tcpou_write_mu(unit, h, got), 20000);
            std::array<uint8_t, 4> end{};
            EXPECT_EQ(engine.tcpou_read_mu(unit, h, end), 0);  // the connector closed
        }
        engine.tcpou_close_mu(unit, h);
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * kPairs; ++i)
        threads.emplace_back(side, i);
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 2 * kPairs; ++i)
        engine.tcpou_exit_mu(i);
}

// Lost, duplicated and reordered datagrams in both directions: retransmission recovers.
TEST_F(TcpouPair, RecoversFromLossDuplicatesAndReordering) {
    struct Case {
        const char* name;
        LossyRelay::Faults faults;
    };
    for (const Case& c : {Case{"all", {7, 5, 6}}, Case{"loss", {5, 0, 0}},
                          Case{"duplicates", {0, 3, 0}}, Case{"reordering", {0, 0, 4}}}) {
        SCOPED_TRACE(c.name);
        LossyRelay relay(socketA.localEndpoint(), socketB.localEndpoint(), c.faults);
        const Ipv4Endpoint toB = relay.sideA();
        const Ipv4Endpoint toA = relay.sideB();
        // One connection per direction. The sender then waits for the receiver's receipt
        // and its close, so that both keep stepping until the last segment is through.
        for (const bool fromA : {true, false}) {
            // The engine steps only in blocking calls, and nothing of A blocks between its
            // connect and its first write: a handshake ACK lost there would never be sent
            // again. The faults therefore start with the data.
            relay.arm(false);
            const auto [a, b] = open(toB, &toA);
            relay.arm(true);
            const int fromUnit = fromA ? A : B, from = fromA ? a : b;
            const int toUnit = fromA ? B : A, to = fromA ? b : a;
            const Bytes data = pattern(12000, fromA ? 5 : 6);
            auto sender = std::async(std::launch::async, [&, fromUnit, from] {
                EXPECT_EQ(engine.tcpou_write_mu(fromUnit, from, data),
                          static_cast<long>(data.size()));
                std::array<uint8_t, 4> receipt{};
                EXPECT_EQ(engine.tcpou_read_mu(fromUnit, from, receipt), 1);
                EXPECT_EQ(engine.tcpou_read_mu(fromUnit, from, receipt), 0);
                engine.tcpou_close_mu(fromUnit, from);
            });
            EXPECT_EQ(readAll(engine, toUnit, to, data.size()), data);
            const uint8_t receipt = 1;
            EXPECT_EQ(engine.tcpou_write_mu(toUnit, to, std::span(&receipt, 1)), 1);
            const int closed = engine.tcpou_close_mu(toUnit, to);
            EXPECT_TRUE(closed == 0 || closed == 255) << closed;
            sender.get();
        }
        EXPECT_GT(relay.dropped() + relay.duplicated() + relay.reordered(), 0);
    }
}

}  // namespace
