#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ws::platform {

// An owned IPv4 TCP socket (close-on-exec, no SIGPIPE on send). "No socket" is -1.
// Only the owning thread reads, writes and closes; Shutdown may be called from any
// thread to wake a reader blocked in a receive.
class TcpSocket {
  public:
    TcpSocket() = default;
    explicit TcpSocket(int fd) : fd_(fd) {}
    ~TcpSocket() { Close(); }
    TcpSocket(TcpSocket&& other) noexcept : fd_(other.Release()) {}
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // The dotted form of the first IPv4 address of a host name or dotted text.
    static std::optional<std::string> ResolveIpv4(const std::string& host);
    // Connects with a time-out (non-blocking connect, then back to blocking).
    // On failure the socket is invalid and errorCode (when given) holds errno.
    static TcpSocket Connect(const std::string& dottedAddress, uint16_t port,
                             std::chrono::milliseconds timeout, int* errorCode = nullptr);
    // A TCP connect to host:port that succeeds within the time-out.
    static bool CanConnect(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout);

    bool Valid() const { return fd_.load() >= 0; }
    int Fd() const { return fd_.load(); }

    bool SetReceiveTimeout(std::chrono::milliseconds timeout);
    // Sends all bytes: the count, or -1 when a send failed.
    long SendAll(const void* data, std::size_t length);
    // One receive call: bytes received, 0 when the peer closed, -1 on failure or time-out.
    long ReceiveSome(void* data, std::size_t length);
    // Receives exactly length bytes: length, 0 when the peer closed, -1 on failure or
    // time-out. A length of 0 returns 0 at once.
    long ReceiveExact(void* data, std::size_t length);
    // 1 when readable (or closed), 0 after the time-out, -1 on failure.
    int WaitReadable(std::chrono::milliseconds timeout);

    // Ends both directions so that a blocked receive returns; the descriptor stays open.
    void Shutdown();
    void Close();
    int Release();

  private:
    std::atomic<int> fd_{-1};
    std::mutex closeLock_;
};

}  // namespace ws::platform
