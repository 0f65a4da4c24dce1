#pragma once

// Sockets on loopback for the tests of Ovrac's records: a bound one, one datagram read, the
// record of the link to the viewer and a window the viewer plays over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "p2pclient/OvracCore.h"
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

// Ovrac's record of the link to the viewer, its socket bound to a free loopback port.
inline ovrac::SockInfo* ViewerLinkRecord() {
    ovrac::SockInfo* link = ovrac::GetFreeSockInfo("link");
    link->direction = ovrac::DIR_VIEWER_LINK;
    link->sockfd_type = ovrac::SOCK_VIEWER_LINK;
    link->sock = BoundLoopback();
    return link;
}

// The window as the viewer's PLAY of camera 001002003 over the link record leaves it.
inline ovrac::windowInfo& ViewerWindow(int window, const ovrac::SockInfo* link,
                                       const platform::Ipv4Endpoint& viewer) {
    ovrac::windowInfo& w = ovrac::g_windowInfo[static_cast<size_t>(window)];
    w.viewerSock = ovrac::IndexOfSockInfo(link);
    w.viewerAddress = viewer;
    w.windowNo = static_cast<uint8_t>(window);
    w.camId = {0, 1, 2};
    w.camIdText = "001002003";
    return w;
}

}  // namespace ws::test
