#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "viewer/connections/BufferedStreamReader.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/RtpPacket.h"
#include "viewer/connections/RtspReply.h"

namespace ws {

// Time limits of the RTSP client; tests shorten them.
struct RtspTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds reply{15000};        // silence allowed while a reply comes
    std::chrono::milliseconds stream{60000};       // silence allowed while playing
    std::chrono::milliseconds describePause{200};  // before DESCRIBE
};

// The RTSP session of one channel, on the RTSP fields of its CameraLink: set-up
// (SETUP, SETUP, DESCRIBE for H.264, PLAY), the interleaved packet reader, teardown.
class RtspClient {
  public:
    static constexpr std::size_t kReplyLineBytes = 126;
    static constexpr std::size_t kMaxReplyLines = 64;

    RtspClient(CameraLink& link, const platform::Clock& clock, MessageBoxService& messageBoxes,
               RtspTimeouts timeouts = {});
    RtspClient(const RtspClient&) = delete;
    RtspClient& operator=(const RtspClient&) = delete;

    // 1 when the session plays; every step runs even after a failure, with one box per
    // failed step. Sets the link's host, port and path texts.
    int SetupRTSP(const std::string& host, const std::string& port, const std::string& path,
                  const std::string& clientPort);
    // Reads one reply head into reply (and drops its body, unless body is given): true
    // when its status was 200.
    bool ReadRTSPReply(std::string& reply, std::string* body = nullptr);
    // Stores the reply's session identifier when it has one.
    void ParseSession(const std::string& reply);
    // Decodes the parameter sets of a DESCRIBE body into the link.
    void ParseDescribe(const std::string& body);
    // While set, a camera whose RTSP port cannot be reached shows no box (a reconnect that
    // will try again).
    void SetQuietWhenUnreachable(bool quiet) { quietWhenUnreachable_ = quiet; }
    // True when the last SetupRTSP failed before any request: no address or no connection.
    bool LastSetupUnreachable() const { return lastSetupUnreachable_; }
    // Sends TEARDOWN when the session is up (no reply awaited), closes the socket.
    void TeardownRTSP();

    enum class PacketResult { Packet, Lost };
    // The next interleaved packet: its channel and body. Bytes that are not a packet
    // (a stray reply) are skipped; a closed, failed, silent or stopped stream is Lost.
    PacketResult ReadInterleavedPacket(InterleavedHead& head, std::vector<uint8_t>& body);

    // A stop request makes every wait of the session return at once.
    void SetStopFlag(const std::atomic<bool>* stop);
    CameraLink& Link() { return link_; }

  private:
    bool SendRequest(const std::string& request);
    // One request and its reply: 1 on status 200, else 0.
    int Exchange(const std::string& request, std::string* body = nullptr, bool takeSession = false);
    std::string Url(const std::string& suffix) const;

    CameraLink& link_;
    const platform::Clock& clock_;
    MessageBoxService& messageBoxes_;
    RtspTimeouts timeouts_;
    const std::atomic<bool>* stop_ = nullptr;
    bool quietWhenUnreachable_ = false;
    bool lastSetupUnreachable_ = false;
    std::unique_ptr<SocketByteSource> source_;
    std::unique_ptr<BufferedStreamReader> reader_;
};

}  // namespace ws
