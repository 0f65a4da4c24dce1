#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The HTTP around a tunnel's two connections: the request header that opens each (POST for
// Ovrac's output, GET for its input) and the relay's answer to the GET.
namespace ws::ovrac {

inline constexpr size_t kTunnelHeaderStart = 200;
inline constexpr size_t kTunnelHeaderLimit = 2000;
inline constexpr size_t kTunnelResponseLimit = 2048;

struct TunnelHttpRequest {
    std::string method;     // "POST" or "GET"
    std::string host;       // the tunnel server's host
    uint16_t port = 0;      // its port
    bool viaProxy = false;  // the target then names the server: "http://host:port/..."
    uint32_t crap = 0;      // the number in the target, new for each POST, reused by the GET
    std::string proxyAuthorization;  // left out when empty
    std::string userAgent;           // left out when empty
};

// "METHOD /index.html?crap=N HTTP/1.1\r\n", then "Host", "Connection: close",
// "Proxy-Authorization" and "User-Agent" lines and an empty line; no content length. The
// header grows from 200 bytes by doubling up to 2000: a header line that does not fit then is
// left out.
std::string BuildTunnelHttpHeader(const TunnelHttpRequest& request);

// "Basic " and the RFC 4648 Base64 of the credentials ("user:password").
std::string TunnelProxyAuthorization(std::string_view credentials);

// The length of a response header up to and including its empty line; 0 while none is in
// bytes.
size_t TunnelResponseHeaderLength(std::span<const uint8_t> bytes);

// The status of a response header: its status line must be "HTTP/1.0" or "HTTP/1.1", a
// space and a number. -1 for anything else.
int TunnelResponseStatus(std::string_view header);

}  // namespace ws::ovrac
