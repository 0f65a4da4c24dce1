/*
 * Connects to a host by trying its addresses in turn under one deadline, then moves bytes with
 * single calls (Receive, Send) or loops built on them (ReceiveExact, SendAll). The descriptor is
 * fetched through Fd(), which holds closeLock_ only for the read and not during the wait or
 * transfer. That is what lets Shutdown on another thread take the lock and wake the owner, and why
 * only the owner may close or replace the socket.
 */
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace ws::platform {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Keeps the resolver's order within each group. The pointers lead into list, which must outlive
// the result.
std::vector<const addrinfo*> ipv4First(const addrinfo* list) {
    std::vector<const addrinfo*> ordered;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            ordered.push_back(a);
        }
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET) {
            ordered.push_back(a);
        }
    }
    return ordered;
}

TcpSocket::Wait waitFor(int fd, short events, std::chrono::milliseconds timeout) {
    if (fd < 0) {
        return TcpSocket::Wait::Failed;
    }
    pollfd entry{fd, events, 0};
    // A negative time-out becomes 0, a single check, since poll would take it as waiting forever.
    int millis = static_cast<int>(std::max<int64_t>(0, timeout.count()));
    int result;
    do {
        result = poll(&entry, 1, millis);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return TcpSocket::Wait::Failed;
    }
    if (result == 0) {
        return TcpSocket::Wait::TimedOut;
    }
    // poll reports errors and hang-ups even when they were not asked for. If nothing in events
    // came with them, the wait has failed.
    if ((entry.revents & events) != 0) {
        return TcpSocket::Wait::Ready;
    }
    return TcpSocket::Wait::Failed;
}

// Waits for a non-blocking connect to finish: true when it succeeded, else errno tells why.
bool connected(int fd, std::chrono::milliseconds timeout) {
    const TcpSocket::Wait ready = waitFor(fd, POLLOUT, timeout);
    // This value stands unless SO_ERROR replaces it. A refused connect also makes the socket
    // writable, so Ready alone does not mean connected: the option then yields ECONNREFUSED.
    int error = ready == TcpSocket::Wait::TimedOut ? ETIMEDOUT : EIO;
    socklen_t length = sizeof(error);
    if (ready == TcpSocket::Wait::Ready &&
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
        return true;
    }
    errno = error;
    return false;
}

}  // namespace

TcpSocket::~TcpSocket() {
    Close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept {
    std::lock_guard lock(other.closeLock_);
    socket_ = std::move(other.socket_);
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        // The two locks are taken one after the other, never together, so two threads moving
        // sockets crosswise cannot deadlock.
        FileDescriptor taken;
        {
            std::lock_guard lock(other.closeLock_);
            taken = std::move(other.socket_);
        }
        std::lock_guard lock(closeLock_);
        socket_ = std::move(taken);
    }
    return *this;
}

int TcpSocket::Fd() const {
    std::lock_guard lock(closeLock_);
    return socket_.get();
}

bool TcpSocket::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    Close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        return false;
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    // The deadline is set after the name lookup and shared by all addresses: with 3000 ms, a first
    // address that fails after 1000 ms leaves 2000 ms for the next.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (const addrinfo* address : ipv4First(list.get())) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const int fd =
            socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                   address->ai_protocol);
        if (fd < 0) {
            continue;
        }
        // The socket is this object's while it connects, so that Shutdown from another
        // thread ends the wait at once.
        {
            std::lock_guard lock(closeLock_);
            socket_.reset(fd);
        }
        if (connect(fd, address->ai_addr, address->ai_addrlen) == 0 ||
            (errno == EINPROGRESS && connected(fd, left))) {
            return true;
        }
        // Closing may change errno, so the reason for the failed connect is kept across it.
        const int error = errno;
        Close();
        errno = error;
    }
    return false;
}

TcpSocket::Wait TcpSocket::WaitReadable(std::chrono::milliseconds timeout) const {
    // Hang-up and error count as readable here, so the caller goes on to Receive and learns there
    // whether the peer closed or the connection failed.
    return waitFor(Fd(), POLLIN | POLLHUP | POLLERR, timeout);
}

TcpSocket::Wait TcpSocket::WaitWritable(std::chrono::milliseconds timeout) const {
    return waitFor(Fd(), POLLOUT, timeout);
}

long TcpSocket::Receive(void* buffer, size_t size) {
    const int fd = Fd();
    if (fd < 0) {
        return -1;
    }
    ssize_t got;
    do {
        got = recv(fd, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // In blocking mode, -2 means that the receive time-out ran out.
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
    return static_cast<long>(got);
}

long TcpSocket::Send(const void* data, size_t size) {
    const int fd = Fd();
    if (fd < 0) {
        return -1;
    }
    ssize_t sent;
    do {
        // Without this flag, sending to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default; with it, send fails with EPIPE.
        sent = send(fd, data, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    }
    return static_cast<long>(sent);
}

void TcpSocket::Close() {
    std::lock_guard lock(closeLock_);
    if (socket_.isOpen()) {
        shutdown(socket_.get(), SHUT_RDWR);
        socket_.reset();
    }
}

// Leaves the descriptor open on purpose: if it were closed here, the system could give its number
// to another file while the owner still uses it in poll or recv.
void TcpSocket::Shutdown() {
    std::lock_guard lock(closeLock_);
    if (socket_.isOpen()) {
        shutdown(socket_.get(), SHUT_RDWR);
    }
}

std::optional<std::string> TcpSocket::ResolveIpv4(const std::string& host) {
    if (host.empty()) {
        return std::nullopt;
    }
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

bool TcpSocket::CanConnect(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout) {
    TcpSocket probe;
    return probe.Connect(host, port, timeout);
}

bool TcpSocket::SetBlocking(bool blocking) {
    const int fd = Fd();
    // Without a socket, flags becomes -1 and the method fails before changing anything. Otherwise
    // only O_NONBLOCK changes and the other flags are kept.
    const int flags = fd < 0 ? -1 : fcntl(fd, F_GETFL, 0);
    if (flags < 0) {
        return false;
    }
    return fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

// 1500 ms becomes 1 s and 500000 µs. A time-out of 0 means no limit to the system, so a blocking
// receive would then wait forever.
bool TcpSocket::SetReceiveTimeout(std::chrono::milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(Fd(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0;
}

// The 10 seconds apply to each wait for room, not to the whole transfer. After -1 part of the data
// may already have gone out, and the count is lost, so the caller cannot resume where it stopped.
long TcpSocket::SendAll(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < size) {
        const long result = Send(bytes + sent, size - sent);
        if (result == -2) {
            if (WaitWritable(std::chrono::milliseconds(10000)) != Wait::Ready) {
                return -1;
            }
            continue;
        }
        if (result <= 0) {
            return -1;
        }
        sent += static_cast<size_t>(result);
    }
    return static_cast<long>(sent);
}

// Ten bytes that arrive as 4 and 6 take two turns of the loop. Bytes received before a close or an
// error stay in buffer, but their count is not returned. An empty non-blocking socket also gives
// -1, since Receive's -2 is not waited out here.
long TcpSocket::ReceiveExact(void* buffer, size_t size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    size_t received = 0;
    while (received < size) {
        const long result = Receive(bytes + received, size - received);
        if (result == 0) {
            return 0;
        }
        if (result < 0) {
            return -1;  // an error, or the receive time-out of a blocking socket
        }
        received += static_cast<size_t>(result);
    }
    return static_cast<long>(received);
}

}  // namespace ws::platform
