#pragma once

// Sockets on loopback for the tests of Ovrac's records: a bound one, and one datagram read.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/UdpSocket.h"

namespace ws::test {

// A socket bound to a free loopback port.
inline platform::UdpSocket BoundLoopback() {
    auto s = platform::UdpSocket::bound(platform::Ipv4Endpoint::loopback(0));
    EXPECT_TRUE(s);
    return s ? std::move(*s) : platform::UdpSocket();
}

// The next datagram within timeoutMs; nullopt when none came.
inline std::optional<std::vector<uint8_t>> ReceiveDatagram(const platform::UdpSocket& sock,
                                                           int timeoutMs) {
    std::vector<uint8_t> buffer(8192);
    auto got = sock.receiveFrom(buffer, timeoutMs);
    if (!got)
        return std::nullopt;
    buffer.resize(got->size);
    return buffer;
}

}  // namespace ws::test
