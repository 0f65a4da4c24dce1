/*
 * Writes the request header that opens a tunnel connection and reads the answer's header. Building
 * collects whole lines in a buffer of limited size and closes them with an empty line. For the
 * answer, a caller gathers bytes until the header length is no longer 0, then passes that header
 * on for its status.
 */
#include "p2pclient/TunnelHttp.h"

#include <cctype>
#include <charconv>

#include "common/Base64.h"

namespace ws::ovrac {

namespace {

constexpr std::string_view kEnd = "\r\n\r\n";

// The header under construction: lines that would pass the limit are left out.
class HeaderBuffer {
  public:
    // The empty line that ends the header always has its room.
    bool append(std::string_view line) {
        // The 2 keeps room for the line end that finish() adds. Capacity runs 200, 400, 800, 1600;
        // another doubling would give 3200, above 2000, so a line that does not fit within 1600 is
        // refused, while a shorter one after it may still go in.
        while (text_.size() + line.size() + 2 > capacity_) {
            if (capacity_ * 2 > kTunnelHeaderLimit)
                return false;
            capacity_ *= 2;
        }
        text_ += line;
        return true;
    }
    // Moves the text out, so it is called once, after the last append.
    std::string finish() { return std::move(text_) + "\r\n"; }

  private:
    std::string text_;
    size_t capacity_ = kTunnelHeaderStart;
};

std::string headerLine(std::string_view name, std::string_view value) {
    std::string line(name);
    line += ": ";
    line += value;
    line += "\r\n";
    return line;
}

}  // namespace

std::string BuildTunnelHttpHeader(const TunnelHttpRequest& r) {
    HeaderBuffer b;
    std::string target;
    if (r.viaProxy)
        target = "http://" + r.host + ":" + std::to_string(r.port);
    target += "/index.html?crap=" + std::to_string(r.crap);
    b.append(r.method + " " + target + " HTTP/1.1\r\n");
    b.append(headerLine("Host", r.host));
    b.append(headerLine("Connection", "close"));
    if (!r.proxyAuthorization.empty())
        b.append(headerLine("Proxy-Authorization", r.proxyAuthorization));
    if (!r.userAgent.empty())
        b.append(headerLine("User-Agent", r.userAgent));
    return b.finish();
}

std::string TunnelProxyAuthorization(std::string_view credentials) {
    return "Basic " + base64Encode(credentials);
}

size_t TunnelResponseHeaderLength(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t at = text.find(kEnd);
    // A header that was found has at least 4 bytes, so 0 cannot be mistaken for a length.
    return at == std::string_view::npos ? 0 : at + kEnd.size();
}

int TunnelResponseStatus(std::string_view header) {
    if (header.size() < 9 || header.substr(0, 7) != "HTTP/1." ||
        (header[7] != '0' && header[7] != '1') || header[8] != ' ') {
        return -1;
    }
    const std::string_view rest = header.substr(9);
    int status = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
    // The number must take exactly three characters: "200 OK" gives 200, "2000" gives -1.
    if (ec != std::errc() || end == rest.data() || end - rest.data() != 3)
        return -1;
    return status;
}

}  // namespace ws::ovrac
