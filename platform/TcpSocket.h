#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/FileDescriptor.h"

namespace ws::platform {

// A connected TCP client socket: non-blocking, close-on-exec, closed with the object.
// Only the owning thread receives, sends and closes; Shutdown may be called from any
// thread to wake a receive blocked on the socket. "No socket" is -1.
class TcpSocket {
  public:
    enum class Wait { Ready, TimedOut, Failed };

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // Resolves host (IPv4 addresses first) and connects within the time-out. A Shutdown
    // from another thread ends the connect at once (a failure). On failure errno tells why
    // the last address failed (ECONNREFUSED, ETIMEDOUT, ...).
    bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
    bool IsOpen() const { return Fd() >= 0; }
    int Fd() const;

    // Waits until the socket is readable (or writable), at most timeout.
    Wait WaitReadable(std::chrono::milliseconds timeout) const;
    Wait WaitWritable(std::chrono::milliseconds timeout) const;

    // One non-blocking receive: bytes read, 0 when the peer closed, -1 on error,
    // -2 when nothing is waiting.
    long Receive(void* buffer, size_t size);
    // One non-blocking send without SIGPIPE: bytes sent, -1 on error, -2 when it would block.
    long Send(const void* data, size_t size);

    // Shuts both directions down (waking a blocked reader) and closes.
    void Close();

    // The dotted form of the first IPv4 address of a host name or dotted text.
    static std::optional<std::string> ResolveIpv4(const std::string& host);
    // A TCP connect to host:port succeeds within the time-out.
    static bool CanConnect(const std::string& host, uint16_t port,
                           std::chrono::milliseconds timeout);

    // Blocking mode, for receives bounded by SetReceiveTimeout instead of waits.
    bool SetBlocking(bool blocking);
    bool SetReceiveTimeout(std::chrono::milliseconds timeout);
    // Sends all bytes (waiting while a non-blocking socket is full): the count, or -1.
    long SendAll(const void* data, size_t size);
    // Receives exactly size bytes: size, 0 when the peer closed first, -1 on an error
    // or a time-out. A size of 0 returns 0.
    long ReceiveExact(void* buffer, size_t size);
    // Ends both directions so that a blocked receive returns; the descriptor stays
    // open until its owner closes it. Safe from any thread.
    void Shutdown();

  private:
    // The socket is replaced and closed only under the lock, so that a Shutdown from
    // another thread never meets a descriptor that is being closed.
    FileDescriptor socket_;
    mutable std::mutex closeLock_;
};

}  // namespace ws::platform
