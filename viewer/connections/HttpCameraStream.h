#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/Clock.h"
#include "platform/TcpSocket.h"
#include "viewer/connections/BufferedStreamReader.h"

class CameraConfig;

namespace ws {

// Where and as whom a camera's HTTP streams are opened.
struct HttpCameraAddress {
    std::string host;
    uint16_t port = 80;
    std::string login;
    std::string password;
    bool anonymous = false;  // the camera allows anonymous viewing
};

// Limits of the HTTP stream readers; tests shorten them.
struct HttpStreamTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds receive{45000};
    std::chrono::milliseconds reconnectPause{1000};  // between attempts, so a refusal does not spin
    std::chrono::milliseconds partPause{30};         // after each shown picture
};

// Base64 of "login:password" (UTF-8 bytes), RFC 4648 alphabet with '=' padding.
std::string MakeBasicAuth(const std::string& login, const std::string& password);
// The request lines of the two streams.
std::string MjpegRequest(const HttpCameraAddress& camera);
std::string GsmAudioRequest(const HttpCameraAddress& camera);

// A slot among the eight HTTP MJPEG sessions that may run at once, held for the life of
// the object and given back on every exit path.
class HttpMjpegSessionSlot {
  public:
    // Nullopt when eight sessions already run.
    static std::optional<HttpMjpegSessionSlot> Take(::CameraConfig& config);
    HttpMjpegSessionSlot(HttpMjpegSessionSlot&& other) noexcept : config_(other.config_) {
        other.config_ = nullptr;
    }
    HttpMjpegSessionSlot& operator=(HttpMjpegSessionSlot&&) = delete;
    ~HttpMjpegSessionSlot();

  private:
    explicit HttpMjpegSessionSlot(::CameraConfig& config) : config_(&config) {}
    ::CameraConfig* config_;
};

// One HTTP stream connection of a camera: connect, send the request, buffered reads
// that wake at a stop and fail after the receive limit.
class HttpStreamConnection {
  public:
    HttpStreamConnection(platform::TcpSocket& socket, const platform::Clock& clock,
                         const HttpStreamTimeouts& timeouts, const std::atomic<bool>& stop);
    // Connects and sends request: false (socket closed) when either failed.
    bool Open(const HttpCameraAddress& camera, const std::string& request);
    void Close();
    BufferedStreamReader& Reader() { return reader_; }
    // What is read next (one picture, one sound frame) must come whole within the receive
    // limit, not only each of its bytes.
    void StartDeadline() { source_.StartDeadline(); }

  private:
    platform::TcpSocket& socket_;
    const HttpStreamTimeouts& timeouts_;
    SocketByteSource source_;
    BufferedStreamReader reader_;
};

// The MJPEG reader loop: connect, read parts, reconnect after failures, end when stopped
// or after the idle limit of empty parts.
class HttpMjpegSession {
  public:
    static constexpr std::size_t kJpegBufferBytes = 393216;
    static constexpr int kIdleStep = 100;
    static constexpr int kIdleLimit = 60000;
    // Handed every part: the JPEG bytes and the part's motion mark.
    using PartSink = std::function<void(std::span<const uint8_t> jpeg, bool motion)>;
    // Told before each new connection attempt after a failure ("Reconnect..." line).
    using ReconnectSink = std::function<void()>;

    HttpMjpegSession(platform::TcpSocket& socket, const platform::Clock& clock,
                     HttpCameraAddress camera, PartSink part, ReconnectSink reconnect,
                     HttpStreamTimeouts timeouts = {});
    // Runs until stop is set or the idle limit passed.
    void Run(const std::atomic<bool>& stop);

  private:
    // Reads parts until the connection breaks: false when the session should end.
    bool ReadParts(HttpStreamConnection& connection, const std::atomic<bool>& stop);
    bool Pause(std::chrono::milliseconds pause, const std::atomic<bool>& stop) const;

    platform::TcpSocket& socket_;
    const platform::Clock& clock_;
    HttpCameraAddress camera_;
    PartSink part_;
    ReconnectSink reconnect_;
    HttpStreamTimeouts timeouts_;
    std::unique_ptr<uint8_t[]> jpeg_;
    int idle_ = 0;
};

// The GSM sound loop: three reply lines dropped, then 33-byte GSM 06.10 frames handed on
// whole; a short read reconnects.
class HttpGsmAudioSession {
  public:
    static constexpr std::size_t kGsmFrameBytes = 33;
    using FrameSink = std::function<void(std::span<const uint8_t> frame)>;

    HttpGsmAudioSession(platform::TcpSocket& socket, const platform::Clock& clock,
                        HttpCameraAddress camera, FrameSink frame,
                        HttpStreamTimeouts timeouts = {});
    void Run(const std::atomic<bool>& stop);

  private:
    platform::TcpSocket& socket_;
    const platform::Clock& clock_;
    HttpCameraAddress camera_;
    FrameSink frame_;
    HttpStreamTimeouts timeouts_;
};

}  // namespace ws
