#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/TcpSocket.h"

namespace ws {

// Where a stream reader's bytes come from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Up to size bytes: the count, 0 when the peer closed, -1 on an error, a time-out or a stop.
    virtual long Read(uint8_t* buffer, std::size_t size) = 0;
};

// A camera connection's receives: waits in short steps so that a stop request is seen
// at once, and fails when nothing arrived for the silence limit.
class SocketByteSource final : public ByteSource {
  public:
    static constexpr std::chrono::milliseconds kWaitStep{200};

    SocketByteSource(platform::TcpSocket& socket, const platform::Clock& clock,
                     std::chrono::milliseconds silenceLimit,
                     const std::atomic<bool>* stop = nullptr)
        : socket_(socket), clock_(clock), silenceLimit_(silenceLimit), stop_(stop) {}

    void SetSilenceLimit(std::chrono::milliseconds limit) { silenceLimit_ = limit; }
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }
    // From now on every read fails once the silence limit has passed since this call, however
    // slowly the bytes come in the meantime: what is read next (a picture) must arrive whole
    // within it. Until the next call.
    void StartDeadline();
    long Read(uint8_t* buffer, std::size_t size) override;

  private:
    platform::TcpSocket& socket_;
    const platform::Clock& clock_;
    std::chrono::milliseconds silenceLimit_;
    const std::atomic<bool>* stop_;
    std::optional<uint64_t> deadlineMs_;  // monotonic
};

// Buffered line and block reads over a byte source: a few large receives instead of one
// receive per header byte. Every read is bounded by the caller's size.
class BufferedStreamReader {
  public:
    static constexpr std::size_t kBufferSize = 65536;

    explicit BufferedStreamReader(ByteSource& source);

    // Reads one line into line (replaced), ending after a line feed (kept) or after
    // maxBytes bytes. The count read; 0 when the peer closed before any byte, -1 when a
    // receive failed before any byte. A close or failure inside a line ends that line.
    long ReadLine(std::string& line, std::size_t maxBytes);
    // Exactly size bytes into out (null: dropped): size, 0 when the peer closed first,
    // -1 when a receive failed first.
    long ReadExact(uint8_t* out, std::size_t size);
    long Skip(std::size_t size) { return ReadExact(nullptr, size); }
    // The next byte without taking it: false when none comes.
    bool Peek(uint8_t& byte);
    // Forgets buffered bytes (a new connection).
    void Discard() { begin_ = end_ = 0; }

  private:
    // Ensures at least one buffered byte: 1, or the source's 0 / -1.
    long Fill();

    ByteSource& source_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace ws
