/*
 * Checks IPv4 address parsing, a datagram exchange between two loopback sockets, and that
 * shutdown() ends a wait in another thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/UdpSocket.h"
#include "tests/support/ThreadWait.h"

namespace {

using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;

TEST(Ipv4Endpoint, ParsesDottedQuadsOnly) {
    EXPECT_EQ(Ipv4Endpoint::parse("127.0.0.1", 5)->address, 0x7F000001u);
    EXPECT_TRUE(Ipv4Endpoint::parse("127.1.2.3", 5)->isLoopback());
    EXPECT_FALSE(Ipv4Endpoint::parse("10.0.0.1", 5)->isLoopback());
    EXPECT_FALSE(Ipv4Endpoint::parse("localhost", 5));
    EXPECT_FALSE(Ipv4Endpoint::parse("1.2.3.4.5", 5));
    EXPECT_FALSE(Ipv4Endpoint::parse("", 5));
    EXPECT_EQ(Ipv4Endpoint::loopback(1).addressText(), "127.0.0.1");
}

TEST(UdpSocket, SendsAndReceivesOnLoopbackWithTheSender) {
    // Port 0 lets the kernel pick a free port, which localEndpoint() then reports.
    auto a = UdpSocket::bound(Ipv4Endpoint::loopback(0));
    auto b = UdpSocket::bound(Ipv4Endpoint::loopback(0));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(fcntl(a->fd(), F_GETFD) & FD_CLOEXEC);
    const std::vector<uint8_t> data{1, 2, 3};
    ASSERT_EQ(a->sendTo(data, b->localEndpoint()), 3);
    // The buffer is one byte shorter than the datagram. The third byte is dropped and not kept for
    // the next read, so the later receiveFrom() finds nothing.
    std::vector<uint8_t> buffer(2);
    const auto got = b->receiveFrom(buffer, 1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size, 2u);  // cut to the buffer
    EXPECT_EQ(got->source, a->localEndpoint());
    EXPECT_FALSE(b->receiveFrom(buffer));  // nothing waiting: no block
    // A taken port cannot be bound twice.
    EXPECT_FALSE(UdpSocket::bound(a->localEndpoint()));
}

TEST(UdpSocket, ShutdownWakesABlockedReader) {
    auto s = UdpSocket::bound(Ipv4Endpoint::loopback(0));
    ASSERT_TRUE(s);
    // The start value 2 differs from the expected -1, so a reader that stored nothing is noticed.
    std::atomic<int> result{2};
    std::atomic<pid_t> readerId{0};
    std::thread reader([&] {
        readerId = wstest::CurrentThreadId();
        result = s->waitReadable(-1);
    });
    // The shutdown must meet a reader that already blocks. Sent earlier, it would only show that a
    // new wait returns at once.
    ASSERT_TRUE(wstest::WaitUntilThreadSleeps(readerId)) << "the reader never blocked";
    s->shutdown();
    reader.join();  // would hang without the wake-up
    EXPECT_EQ(result.load(), -1);
    EXPECT_TRUE(s->isShutDown());
}

}  // namespace
