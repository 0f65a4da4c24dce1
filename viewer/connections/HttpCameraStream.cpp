/*
 * Reads a camera's MJPEG pictures and GSM sound over HTTP and hands each whole part or frame to a
 * callback. Both Run loops open a connection, read until something fails, close it, pause and open
 * it again until stop is set. HttpStreamConnection joins the socket, the byte source and the
 * buffered reader, and StartDeadline has to be called before each unit that must arrive within the
 * receive limit. The picture loop can also end by itself after too many empty parts.
 */
#include "viewer/connections/HttpCameraStream.h"

#include <thread>

#include "common/Base64.h"
#include "viewer/connections/MjpegMultipartReader.h"
#include "viewer/shell/CameraConfig.h"

namespace ws {

namespace {

// Sleeps up to pause in short steps: false when a stop came first.
bool PauseUnlessStopped(std::chrono::milliseconds pause, const std::atomic<bool>& stop) {
    constexpr auto kStep = std::chrono::milliseconds(50);
    // Stop is looked at before every step, so it is noticed within about 50 ms. A pause of 120 ms
    // sleeps 50, 50 and 20; one of 30 ms sleeps once.
    for (auto left = pause; left.count() > 0; left -= kStep) {
        if (stop.load())
            return false;
        std::this_thread::sleep_for(std::min(left, kStep));
    }
    return !stop.load();
}

}  // namespace

std::string MakeBasicAuth(const std::string& login, const std::string& password) {
    return base64Encode(login + ":" + password);
}

std::string MjpegRequest(const HttpCameraAddress& camera) {
    if (camera.anonymous)
        return "GET /mjpg/video.mjpg HTTP/1.1\r\nAuthorization: Basic\r\n\r\n";
    return "GET /mjpg/video.mjpg HTTP/1.1\r\nAuthorization: Basic " +
           MakeBasicAuth(camera.login, camera.password) + "\r\n\r\n";
}

std::string GsmAudioRequest(const HttpCameraAddress& camera) {
    return "GET /camera-cgi/audio/receive.cgi HTTP/1.1\r\nAuthorization: Basic " +
           MakeBasicAuth(camera.login, camera.password) + "\r\n\r\n";
}

std::optional<HttpMjpegSessionSlot> HttpMjpegSessionSlot::Take(::CameraConfig& config) {
    if (!config.TryRaiseHttpMjpegStreamCount())
        return std::nullopt;
    return HttpMjpegSessionSlot(config);
}

// A slot object exists only after a successful raise, so this lowers exactly what Take raised. A
// moved-from object holds a null config_ and lowers nothing.
HttpMjpegSessionSlot::~HttpMjpegSessionSlot() {
    if (config_ != nullptr)
        config_->LowerHttpMjpegStreamCount();
}

// timeouts_ is a reference and the source gets a pointer to stop, so both must outlive the
// connection.
HttpStreamConnection::HttpStreamConnection(platform::TcpSocket& socket,
                                           const platform::Clock& clock,
                                           const HttpStreamTimeouts& timeouts,
                                           const std::atomic<bool>& stop)
    : socket_(socket),
      timeouts_(timeouts),
      source_(socket, clock, timeouts.receive, &stop),
      reader_(source_) {}

bool HttpStreamConnection::Open(const HttpCameraAddress& camera, const std::string& request) {
    // Bytes left from an earlier connection must go first, or they would be read as the start of
    // the new reply.
    reader_.Discard();
    if (!socket_.Connect(camera.host, camera.port, timeouts_.connect) ||
        socket_.SendAll(request.data(), request.size()) != static_cast<long>(request.size())) {
        Close();
        return false;
    }
    return true;
}

void HttpStreamConnection::Close() {
    socket_.Close();
    reader_.Discard();
}

HttpMjpegSession::HttpMjpegSession(platform::TcpSocket& socket, const platform::Clock& clock,
                                   HttpCameraAddress camera, PartSink part, ReconnectSink reconnect,
                                   HttpStreamTimeouts timeouts)
    : socket_(socket),
      clock_(clock),
      camera_(std::move(camera)),
      part_(std::move(part)),
      reconnect_(std::move(reconnect)),
      timeouts_(timeouts),
      jpeg_(new uint8_t[kJpegBufferBytes]) {}

bool HttpMjpegSession::Pause(std::chrono::milliseconds pause, const std::atomic<bool>& stop) const {
    return PauseUnlessStopped(pause, stop);
}

void HttpMjpegSession::Run(const std::atomic<bool>& stop) {
    HttpStreamConnection connection(socket_, clock_, timeouts_, stop);
    idle_ = 0;
    bool first = true;
    while (!stop.load()) {
        // The first attempt goes out at once; later ones are announced and paused, also when Open
        // itself failed.
        if (!first) {
            if (reconnect_)
                reconnect_();
            if (!Pause(timeouts_.reconnectPause, stop))
                break;
        }
        first = false;
        if (!connection.Open(camera_, MjpegRequest(camera_)))
            continue;
        const bool goOn = ReadParts(connection, stop);
        connection.Close();
        if (!goOn)
            break;
    }
    connection.Close();
}

bool HttpMjpegSession::ReadParts(HttpStreamConnection& connection, const std::atomic<bool>& stop) {
    MjpegMultipartReader reader(connection.Reader());
    while (!stop.load()) {
        bool motion = false;
        connection.StartDeadline();
        const long count = reader.ReadMJPEGFrame(jpeg_.get(), kJpegBufferBytes, motion);
        if (count == MjpegMultipartReader::kOversized)
            continue;  // drained and dropped
        if (count == 0) {
            // Each empty part adds 100 and the session ends above 60000, so the 601st without a
            // picture between ends it (60100). The sum survives reconnects, as only Run and a
            // delivered part reset it.
            idle_ += kIdleStep;
            if (idle_ > kIdleLimit)
                return false;
            continue;
        }
        if (count < 0)
            return true;  // reconnect
        // The span points into jpeg_, which the next read overwrites, so the sink must use or copy
        // the bytes before it returns.
        part_(std::span<const uint8_t>(jpeg_.get(), static_cast<std::size_t>(count)), motion);
        idle_ = 0;
        if (!Pause(timeouts_.partPause, stop))
            return false;
    }
    return false;
}

HttpGsmAudioSession::HttpGsmAudioSession(platform::TcpSocket& socket, const platform::Clock& clock,
                                         HttpCameraAddress camera, FrameSink frame,
                                         HttpStreamTimeouts timeouts)
    : socket_(socket),
      clock_(clock),
      camera_(std::move(camera)),
      frame_(std::move(frame)),
      timeouts_(timeouts) {}

void HttpGsmAudioSession::Run(const std::atomic<bool>& stop) {
    HttpStreamConnection connection(socket_, clock_, timeouts_, stop);
    uint8_t frame[kGsmFrameBytes];
    constexpr std::size_t kReplyLineBytes = 126;
    constexpr int kReplyLines = 3;
    bool first = true;
    while (!stop.load()) {
        if (!first && !PauseUnlessStopped(timeouts_.reconnectPause, stop))
            break;
        first = false;
        if (!connection.Open(camera_, GsmAudioRequest(camera_)))
            continue;
        std::string line;
        bool headRead = true;
        connection.StartDeadline();
        // One deadline covers all three reply lines, while each frame below gets a fresh one. A
        // failed line skips the frame loop and leads to a reconnect.
        for (int i = 0; i < kReplyLines && headRead; ++i)
            headRead = connection.Reader().ReadLine(line, kReplyLineBytes) > 0;
        while (headRead && !stop.load()) {
            connection.StartDeadline();
            // Frames are cut by byte count alone, so after a short read the boundary is lost and
            // only a new connection finds it again.
            if (connection.Reader().ReadExact(frame, sizeof frame) !=
                static_cast<long>(sizeof frame))
                break;
            frame_(std::span<const uint8_t>(frame, sizeof frame));
        }
        connection.Close();
    }
    connection.Close();
}

}  // namespace ws
