/*
 * Wraps an IPv4 UDP socket, with host byte order on the caller's side and network order in the
 * sockaddr handed to the system. Datagrams come in through waitReadable and receiveFrom, which
 * both test shutDown_ before and after their system call, because a shut-down socket also looks
 * readable. One thread may call shutdown() while another waits; the descriptor itself stays open
 * until it is closed separately.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace ws::platform {

namespace {

sockaddr_in toSockaddr(const Ipv4Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(e.port);
    sa.sin_addr.s_addr = htonl(e.address);
    return sa;
}

}  // namespace

std::optional<Ipv4Endpoint> Ipv4Endpoint::parse(std::string_view address, uint16_t port) {
    if (address.empty() || address.size() > 15)
        return std::nullopt;
    const std::string text(address);
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;
    return Ipv4Endpoint{ntohl(a.s_addr), port};
}

std::string Ipv4Endpoint::addressText() const {
    in_addr a{};
    a.s_addr = htonl(address);
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The flag goes along with the descriptor, so a socket that was shut down still refuses to
        // receive under its new owner.
        shutDown_ = other.shutDown_.load();
        fd_ = std::move(other.fd_);
    }
    return *this;
}

std::optional<UdpSocket> UdpSocket::open() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    return UdpSocket(fd);
}

std::optional<UdpSocket> UdpSocket::bound(const Ipv4Endpoint& local) {
    auto s = open();
    // On a failed bind the local s closes the new descriptor as it goes out of scope.
    if (!s || !s->bind(local))
        return std::nullopt;
    return s;
}

bool UdpSocket::bind(const Ipv4Endpoint& local) {
    const sockaddr_in sa = toSockaddr(local);
    return ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool UdpSocket::setBroadcast(bool on) {
    const int v = on ? 1 : 0;
    return setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0;
}

bool UdpSocket::setReuseAddress(bool on) {
    const int v = on ? 1 : 0;
    return setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0;
}

bool UdpSocket::setSendBuffer(int bytes) {
    return setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}

bool UdpSocket::setReceiveBuffer(int bytes) {
    return setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool UdpSocket::setNonBlocking(bool on) {
    // Reads the current flags first, so that only O_NONBLOCK changes.
    const int flags = fcntl(fd_.get(), F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd_.get(), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

long UdpSocket::sendTo(std::span<const uint8_t> data, const Ipv4Endpoint& to) const {
    const sockaddr_in sa = toSockaddr(to);
    return ::sendto(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int UdpSocket::waitReadable(int timeoutMs) const {
    if (!fd_.isOpen() || shutDown_)
        return -1;
    pollfd p{fd_.get(), POLLIN, 0};
    int rc = 0;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0)
        return rc;
    // Shutdown makes poll report the socket readable, so this test must precede the one on
    // revents; otherwise the caller would be told 1 with no datagram there.
    if (shutDown_)
        return -1;
    return (p.revents & POLLIN) ? 1 : -1;
}

std::optional<Received> UdpSocket::receiveFrom(std::span<uint8_t> buffer) const {
    if (!fd_.isOpen() || shutDown_)
        return std::nullopt;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // MSG_DONTWAIT keeps this call from blocking, whatever setNonBlocking chose.
    const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sa), &len);
    // After a shutdown recvfrom can return 0, which would pass for an empty datagram; the flag
    // tells them apart. A real empty datagram yields a Received of size 0.
    if (n < 0 || shutDown_)
        return std::nullopt;
    Received r;
    r.size = static_cast<size_t>(n);
    if (sa.sin_family == AF_INET) {
        r.source = {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    }
    return r;
}

std::optional<Received> UdpSocket::receiveFrom(std::span<uint8_t> buffer, int timeoutMs) const {
    // Another reader may take the datagram between the two calls; the result is then nullopt, not
    // a longer wait.
    if (waitReadable(timeoutMs) != 1)
        return std::nullopt;
    return receiveFrom(buffer);
}

Ipv4Endpoint UdpSocket::localEndpoint() const {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (!fd_.isOpen() || getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return {};
    return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

void UdpSocket::shutdown() {
    if (!fd_.isOpen())
        return;
    // Set before the system call, so a reader woken by it already sees the flag.
    shutDown_ = true;
    // On an unconnected UDP socket Linux answers ENOTCONN but still marks the socket
    // shut down and wakes every thread polling or receiving on it.
    ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace ws::platform
