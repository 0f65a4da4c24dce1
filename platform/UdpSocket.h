#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/FileDescriptor.h"

namespace ws::platform {

// An IPv4 address and port, both in host byte order.
struct Ipv4Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;

    static constexpr uint32_t kLoopback = 0x7F000001u;  // 127.0.0.1
    static Ipv4Endpoint loopback(uint16_t port) { return {kLoopback, port}; }
    // Dotted-quad text only (no name lookup); nullopt for anything else.
    static std::optional<Ipv4Endpoint> parse(std::string_view address, uint16_t port);

    bool isLoopback() const { return (address >> 24) == 127; }
    std::string addressText() const;
    bool operator==(const Ipv4Endpoint&) const = default;
};

// One received datagram's size and sender.
struct Received {
    size_t size = 0;
    Ipv4Endpoint source;
};

// RAII IPv4 UDP socket: close-on-exec, closed by the destructor. "No socket" is -1.
// A stop path calls shutdown() first, which wakes a thread blocked in poll or receive
// on this socket; the socket is closed only after that thread has let go of it.
class UdpSocket {
  public:
    UdpSocket() = default;
    ~UdpSocket() { close(); }
    UdpSocket(UdpSocket&& other) noexcept
        : fd_(std::move(other.fd_)), shutDown_(other.shutDown_.load()) {}
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new unbound socket; nullopt with errno set on failure.
    static std::optional<UdpSocket> open();
    // A new socket bound to the endpoint (port 0: any free port). SO_REUSEADDR is not set,
    // so a taken port fails; errno tells why.
    static std::optional<UdpSocket> bound(const Ipv4Endpoint& local);

    bool bind(const Ipv4Endpoint& local);
    bool setBroadcast(bool on);
    bool setReuseAddress(bool on);
    bool setSendBuffer(int bytes);
    bool setReceiveBuffer(int bytes);
    bool setNonBlocking(bool on);

    // Sends one datagram; the number of bytes sent or -1 (errno set). Never raises SIGPIPE.
    long sendTo(std::span<const uint8_t> data, const Ipv4Endpoint& to) const;
    // Waits up to timeoutMs (-1 forever) until a datagram can be read: 1 ready, 0 time-out,
    // -1 error or the socket was shut down or is not open.
    int waitReadable(int timeoutMs) const;
    // Receives one datagram without blocking; nullopt when none is waiting or on error.
    // A datagram longer than the buffer is cut to it.
    std::optional<Received> receiveFrom(std::span<uint8_t> buffer) const;
    // waitReadable + receiveFrom.
    std::optional<Received> receiveFrom(std::span<uint8_t> buffer, int timeoutMs) const;

    // The bound local endpoint (port 0 when unbound or on error).
    Ipv4Endpoint localEndpoint() const;

    // Wakes readers: receive returns at once from now on. The descriptor stays open.
    void shutdown();
    bool isShutDown() const { return shutDown_; }
    void close() { fd_.reset(); }
    int fd() const { return fd_.get(); }
    bool isOpen() const { return fd_.isOpen(); }
    int release() { return fd_.release(); }

  private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    FileDescriptor fd_;
    std::atomic<bool> shutDown_{false};
};

}  // namespace ws::platform
