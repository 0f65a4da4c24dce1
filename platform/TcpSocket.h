#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ws::platform {

// A connected TCP client socket: non-blocking, close-on-exec, closed with the object.
class TcpSocket {
  public:
    enum class Wait { Ready, TimedOut, Failed };

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // Resolves host (IPv4 addresses first) and connects within the time-out.
    bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }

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

  private:
    int fd_ = -1;
};

}  // namespace ws::platform
