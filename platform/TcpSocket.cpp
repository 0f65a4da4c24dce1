#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ws::platform {

namespace {

bool SetNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

int PollFor(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int result = poll(&entry, 1, static_cast<int>(timeout.count()));
        if (result < 0 && errno == EINTR) {
            continue;
        }
        return result;
    }
}

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_.store(other.Release());
    }
    return *this;
}

std::optional<std::string> TcpSocket::ResolveIpv4(const std::string& host) {
    if (host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    if (!ok) {
        return std::nullopt;
    }
    return std::string(text);
}

TcpSocket TcpSocket::Connect(const std::string& dottedAddress, uint16_t port,
                             std::chrono::milliseconds timeout, int* errorCode) {
    auto fail = [errorCode](int code) {
        if (errorCode != nullptr) {
            *errorCode = code;
        }
        return TcpSocket();
    };
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (inet_pton(AF_INET, dottedAddress.c_str(), &peer.sin_addr) != 1) {
        return fail(EINVAL);
    }
    TcpSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) {
        return fail(errno);
    }
    const int fd = socket.Fd();
    if (!SetNonBlocking(fd, true)) {
        return fail(errno);
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            return fail(errno);
        }
        const int ready = PollFor(fd, POLLOUT, timeout);
        if (ready <= 0) {
            return fail(ready == 0 ? ETIMEDOUT : errno);
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return fail(error != 0 ? error : errno);
        }
    }
    if (!SetNonBlocking(fd, false)) {
        return fail(errno);
    }
    return socket;
}

bool TcpSocket::CanConnect(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout) {
    const auto address = ResolveIpv4(host);
    return address && Connect(*address, port, timeout).Valid();
}

bool TcpSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(Fd(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

long TcpSocket::SendAll(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        const ssize_t result = send(Fd(), bytes + sent, length - sent, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            return -1;
        }
        sent += static_cast<std::size_t>(result);
    }
    return static_cast<long>(sent);
}

long TcpSocket::ReceiveSome(void* data, std::size_t length) {
    for (;;) {
        const ssize_t result = recv(Fd(), data, length, 0);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        return result < 0 ? -1 : static_cast<long>(result);
    }
}

long TcpSocket::ReceiveExact(void* data, std::size_t length) {
    auto* bytes = static_cast<uint8_t*>(data);
    std::size_t received = 0;
    while (received < length) {
        const long result = ReceiveSome(bytes + received, length - received);
        if (result <= 0) {
            return result;
        }
        received += static_cast<std::size_t>(result);
    }
    return static_cast<long>(received);
}

int TcpSocket::WaitReadable(std::chrono::milliseconds timeout) {
    const int result = PollFor(Fd(), POLLIN, timeout);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

void TcpSocket::Shutdown() {
    std::lock_guard lock(closeLock_);
    const int fd = fd_.load();
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
    }
}

void TcpSocket::Close() {
    std::lock_guard lock(closeLock_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
}

int TcpSocket::Release() {
    std::lock_guard lock(closeLock_);
    return fd_.exchange(-1);
}

}  // namespace ws::platform
