#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/TcpSocket.h"

namespace ws::recording {

// The byte stream under the SMTP dialogue: TCP, optionally switched to TLS.
// Every wait ends at its deadline or when the stop flag is raised.
class SmtpTransport {
  public:
    using Clock = std::chrono::steady_clock;

    bool Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);
    // TLS client handshake with certificate and server-name checks against the
    // system's store, plus extraCaFile when not empty. error gets the reason on failure.
    bool StartTls(const std::string& serverName, const std::string& extraCaFile,
                  Clock::time_point deadline, std::string& error);
    bool SendAll(std::string_view data, Clock::time_point deadline);
    // Bytes read (> 0), 0 when the peer closed, -1 on error, time-out or stop.
    long Receive(char* buffer, size_t size, Clock::time_point deadline);
    void Close();

    bool IsOpen() const { return socket_.IsOpen(); }
    bool IsTls() const { return ssl_ != nullptr; }
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

  private:
    struct SslContextDeleter {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    // Waits for readability (or writability) until the deadline in short slices.
    bool WaitFor(bool writable, Clock::time_point deadline) const;
    bool Stopped() const { return stop_ != nullptr && stop_->load(); }

    platform::TcpSocket socket_;
    std::unique_ptr<SSL_CTX, SslContextDeleter> context_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    const std::atomic<bool>* stop_ = nullptr;
};

}  // namespace ws::recording
