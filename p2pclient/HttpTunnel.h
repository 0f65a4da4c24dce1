#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "p2pclient/TunnelFraming.h"
#include "platform/TcpSocket.h"
#include "platform/UdpSocket.h"

// One HTTP tunnel to a tunnel server: a POST connection that carries Ovrac's output and a GET
// connection that carries its input, both in the request framing of TunnelFraming.h.
namespace ws::ovrac {

inline constexpr uint16_t kTunnelServicePort = 8000;
inline constexpr uint16_t kTunnelFallbackPort = 80;
inline constexpr size_t kTunnelContentLength = 102400;

// How long a tunnel waits for its server; tests shorten them.
struct HttpTunnelTimings {
    int connectMs = 2500;   // each TCP connect
    int responseMs = 1500;  // the answer to the GET
};
HttpTunnelTimings& TunnelTimings();

struct HttpTunnelTarget {
    std::string host;  // dotted address or host name
    uint16_t port = kTunnelServicePort;
    std::string proxyHost;  // empty: no proxy
    uint16_t proxyPort = 0;
    std::string proxyCredentials;  // "user:password" for the proxy, empty: none
    std::string userAgent;
};

class HttpTunnel {
  public:
    // OpenHttpTunnel: resolves the server (the proxy when one is set), connects the POST
    // connection (a refused port 8000 becomes port 80 for good) and sends its header, then
    // the GET connection, whose answer must be a 200 within 2048 bytes and the response time.
    // nullptr when any of it failed (logged).
    static std::unique_ptr<HttpTunnel> Open(const HttpTunnelTarget& target);

    ~HttpTunnel();
    HttpTunnel(const HttpTunnel&) = delete;
    HttpTunnel& operator=(const HttpTunnel&) = delete;

    // tunnel_read: reads what the input connection has (without waiting) and returns the
    // length of a complete data request, now in code() and data() (call again for the next
    // one); 0 when more must arrive; -1 on an error, the end of the connection, a closing
    // request, a length above 2048 or an unknown code (logged).
    int tunnel_read();
    uint8_t code() const { return reader_.code(); }
    std::span<const uint8_t> data() const { return reader_.data(); }

    // Writes one request on the output connection: a pending remainder of an earlier write
    // goes first, and while it cannot go the new request waits (0, nothing written). The
    // request's length when it was taken (what the send did not take becomes the remainder),
    // -1 when the output is closed or broke (it is then closed).
    int write_request(uint8_t code, std::span<const uint8_t> data = {});
    // TunnelWriteData: a 0x02 request.
    int TunnelWriteData(std::span<const uint8_t> data) { return write_request(TUNNEL_DATA, data); }
    // Sends what is left of a partial write: true when nothing is left.
    bool flush();
    bool hasPending() const { return pendingLength_ > 0; }

    // tunnel_close: a CLOSE request, then both connections are closed.
    void tunnel_close();

    int inputFd() const { return in_.Fd(); }
    int outputFd() const { return out_.Fd(); }
    void closeOutput() { out_.Close(); }
    uint16_t port() const { return port_; }

  private:
    HttpTunnel() = default;
    bool connect(platform::TcpSocket& socket, const std::string& address);
    bool openOutput(const std::string& address, const HttpTunnelTarget& target);
    bool openInput(const std::string& address, const HttpTunnelTarget& target);
    bool sendHeader(platform::TcpSocket& socket, const char* method,
                    const HttpTunnelTarget& target);
    bool readResponse();
    int readFromBuffer();

    platform::TcpSocket out_;
    platform::TcpSocket in_;
    uint16_t port_ = 0;
    uint32_t crap_ = 0;
    std::string proxyAuthorization_;
    TunnelRequestReader reader_;
    std::vector<uint8_t> inBuffer_;  // read but not yet taken by the reader
    size_t inTaken_ = 0;
    std::array<uint8_t, 3 + kTunnelMaxData> pending_{};
    size_t pendingAt_ = 0;
    size_t pendingLength_ = 0;
    size_t bytesWritten_ = 0;
    bool contentLengthPassed_ = false;
};

}  // namespace ws::ovrac
