/*
 * Carries framed requests to a tunnel server over two TCP connections, one for each direction.
 * Opening resolves one IPv4 address, connects and announces the output, then does the same for the
 * input and waits for that side's answer. From then on, reads go from the input socket through a
 * buffer into the request reader, and writes go out at once, with one unsent remainder kept for
 * later. Nothing here takes a lock, so one tunnel must be used by one thread at a time.
 */
#include "p2pclient/HttpTunnel.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/TunnelHttp.h"

namespace ws::ovrac {

namespace {

using std::chrono::milliseconds;

constexpr int kSendBuffer = 32768;
constexpr size_t kReadChunk = 4096;
// The longest single wait in readResponse: with the default 1500 ms, the first wait lasts at most
// 1000 ms and the next at most the 500 ms that remain.
constexpr int kResponseWaitSliceMs = 1000;

void setOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Two 16-bit draws form the number, so 0x1234 and then 0xABCD give 0x1234ABCD. The first is
// widened before the shift, which keeps the shift out of the sign bit of an int.
uint32_t newCrapNumber() {
    return (uint32_t{RandomU16()} << 16) | RandomU16();
}

}  // namespace

// One set for the whole process, handed out by reference: a changed value counts from the next
// connect or response wait. No lock guards it.
HttpTunnelTimings& TunnelTimings() {
    static HttpTunnelTimings timings;
    return timings;
}

std::unique_ptr<HttpTunnel> HttpTunnel::Open(const HttpTunnelTarget& target) {
    const bool viaProxy = !target.proxyHost.empty();
    const auto address =
        platform::TcpSocket::ResolveIpv4(viaProxy ? target.proxyHost : target.host);
    if (!address) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n couldn't create tunnel\n");
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. When a later step fails, the
    // pointer destroys the half-opened tunnel.
    std::unique_ptr<HttpTunnel> t(new HttpTunnel());
    t->port_ = viaProxy ? target.proxyPort : target.port;
    if (!target.proxyCredentials.empty())
        t->proxyAuthorization_ = TunnelProxyAuthorization(target.proxyCredentials);
    // The output must come first: it draws the number that both headers are built with, and it may
    // move port_ to 80, where the input then connects directly.
    if (!t->openOutput(*address, target) || !t->openInput(*address, target)) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n couldn't open tunnel\n");
        return nullptr;
    }
    return t;
}

HttpTunnel::~HttpTunnel() = default;

// A TCP connect to the tunnel's port; a refused port 8000 becomes port 80 for good.
bool HttpTunnel::connect(platform::TcpSocket& socket, const std::string& address) {
    // The limit counts for each attempt, so a refusal followed by the fallback starts a second
    // full limit.
    const milliseconds limit(TunnelTimings().connectMs);
    if (socket.Connect(address, port_, limit))
        return true;
    // errno must be read before any other call can change it. A connect that fails in another way,
    // such as by running out of time, does not try the fallback port.
    if (errno != ECONNREFUSED || port_ != kTunnelServicePort)
        return false;
    LogMsgIf(LOG_TUNNEL, "\n tunnel port %d refused, trying %d\n", port_, kTunnelFallbackPort);
    port_ = kTunnelFallbackPort;
    return socket.Connect(address, port_, limit);
}

bool HttpTunnel::sendHeader(platform::TcpSocket& socket, const char* method,
                            const HttpTunnelTarget& target) {
    TunnelHttpRequest r;
    r.method = method;
    r.host = target.host;
    r.port = port_;
    // With a proxy the socket leads to the proxy, while the header still names the target's host.
    r.viaProxy = !target.proxyHost.empty();
    r.crap = crap_;
    r.proxyAuthorization = proxyAuthorization_;
    r.userAgent = target.userAgent;
    const std::string header = BuildTunnelHttpHeader(r);
    // A header that was sent in part counts as a failure.
    return socket.SendAll(header.data(), header.size()) == static_cast<long>(header.size());
}

bool HttpTunnel::openOutput(const std::string& address, const HttpTunnelTarget& target) {
    if (!connect(out_, address))
        return false;
    setOption(out_.Fd(), SOL_SOCKET, SO_SNDBUF, kSendBuffer);
    setOption(out_.Fd(), SOL_SOCKET, SO_KEEPALIVE, 1);
    // Drawn before the header is built, and not drawn again for the input, so the GET is built
    // with the same number as the POST.
    crap_ = newCrapNumber();
    return sendHeader(out_, "POST", target);
}

bool HttpTunnel::openInput(const std::string& address, const HttpTunnelTarget& target) {
    if (!connect(in_, address))
        return false;
    setOption(in_.Fd(), SOL_SOCKET, SO_RCVLOWAT, 1);
    // The server's answer is awaited on the input alone; nothing reads an answer to the POST.
    return sendHeader(in_, "GET", target) && readResponse();
}

// The answer to the GET: a header that ends within 2048 bytes and the response time, with
// status 200. Bytes behind the header already belong to the framing.
bool HttpTunnel::readResponse() {
    std::vector<uint8_t> head;
    // One deadline covers the whole header, so a server that sends it in small pieces gains no
    // extra time.
    const auto deadline =
        std::chrono::steady_clock::now() + milliseconds(TunnelTimings().responseMs);
    std::array<uint8_t, kTunnelResponseLimit> chunk{};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        // A wait that merely runs out is no failure: the loop goes on to Receive and comes back
        // here until the deadline has passed. Less than one millisecond left rounds down to 0 and
        // ends it.
        if (left.count() <= 0 ||
            in_.WaitReadable(std::min(left, milliseconds(kResponseWaitSliceMs))) ==
                platform::TcpSocket::Wait::Failed) {
            LogMsgIf(LOG_TUNNEL | LOG_ERROR,
                     "\n tunnel_in_connect: no response; peer closed connection\n");
            return false;
        }
        // Asks for no more than the room left, so head cannot outgrow the limit. The room is at
        // least one byte, because a full head has already left the loop below.
        const long got = in_.Receive(chunk.data(), kTunnelResponseLimit - head.size());
        if (got == 0 || got == -1) {
            LogMsgIf(LOG_TUNNEL | LOG_ERROR,
                     "\n tunnel_in_connect: no response; peer closed connection\n");
            return false;
        }
        if (got > 0)
            head.insert(head.end(), chunk.begin(), chunk.begin() + got);
        // Tested before the size limit, so a header that ends exactly at byte 2048 is still
        // accepted.
        if (const size_t length = TunnelResponseHeaderLength(head); length > 0) {
            const int status = TunnelResponseStatus(
                std::string_view(reinterpret_cast<const char*>(head.data()), length));
            if (status != 200) {
                LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n tunnel_in_connect: HTTP error %d\n", status);
                return false;
            }
            // If 200 bytes arrived and the header takes 180, the last 20 go to the request reader
            // first.
            inBuffer_.assign(head.begin() + static_cast<long>(length), head.end());
            inTaken_ = 0;
            return true;
        }
        if (head.size() >= kTunnelResponseLimit) {
            LogMsgIf(LOG_TUNNEL | LOG_ERROR,
                     "\n tunnel_in_connect: no end of header in %zu bytes\n", head.size());
            return false;
        }
    }
}

// The next event of the bytes already read: the data length, 0 for more, -1 for the end.
int HttpTunnel::readFromBuffer() {
    // NeedMore leaves the switch but not the loop, which runs until the buffer is used up. On
    // Data, inTaken_ already stands behind the request, so with two requests in one chunk the next
    // call returns the second without touching the socket.
    while (inTaken_ < inBuffer_.size()) {
        size_t consumed = 0;
        const auto event = reader_.feed(std::span(inBuffer_).subspan(inTaken_), consumed);
        inTaken_ += consumed;
        switch (event) {
            case TunnelRequestReader::Event::NeedMore:
                break;
            case TunnelRequestReader::Event::Data:
                return static_cast<int>(reader_.data().size());
            case TunnelRequestReader::Event::Closed:
                LogMsgIf(LOG_TUNNEL, "\n tunnel_read: return -1, req = 0x%x\n", reader_.code());
                return -1;
            case TunnelRequestReader::Event::TooLong:
                LogMsgIf(LOG_TUNNEL | LOG_ERROR,
                         "\n !!!! Tunnel buffer size %d error !!!! req = %d~\n", reader_.length(),
                         reader_.code());
                return -1;
            case TunnelRequestReader::Event::UnknownCode:
                LogMsgIf(LOG_TUNNEL | LOG_ERROR,
                         "\n tunnel_read: protocol error: unknown request 0x%02x\n",
                         reader_.code());
                return -1;
        }
    }
    inBuffer_.clear();
    inTaken_ = 0;
    return 0;
}

int HttpTunnel::tunnel_read() {
    if (reader_.ended() || !in_.IsOpen())
        return -1;
    // Buffered bytes come first: poll knows nothing of them, and the assign below replaces the
    // whole buffer, so it must be used up by then.
    if (const int buffered = readFromBuffer(); buffered != 0)
        return buffered;
    std::array<uint8_t, kReadChunk> chunk{};
    const long got = in_.Receive(chunk.data(), chunk.size());
    if (got == -2)
        return 0;  // nothing yet
    if (got <= 0) {
        LogMsgIf(LOG_TUNNEL, "\n tunnel_read: connection ended (%ld)\n", got);
        return -1;
    }
    inBuffer_.assign(chunk.begin(), chunk.begin() + got);
    inTaken_ = 0;
    return readFromBuffer();
}

bool HttpTunnel::flush() {
    // The remainder is the window of pendingLength_ bytes from pendingAt_. If 60 of 100 bytes go
    // out, the window starts at 60 and holds 40. A full socket leaves it as it is; an error closes
    // the output and drops it.
    while (pendingLength_ > 0) {
        const long sent = out_.Send(pending_.data() + pendingAt_, pendingLength_);
        if (sent == -2)
            return false;
        if (sent < 0) {
            LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n send failed , err code = %d\n", errno);
            out_.Close();
            pendingLength_ = 0;
            return false;
        }
        pendingAt_ += static_cast<size_t>(sent);
        pendingLength_ -= static_cast<size_t>(sent);
    }
    return true;
}

int HttpTunnel::write_request(uint8_t code, std::span<const uint8_t> data) {
    if (!out_.IsOpen())
        return -1;
    // The remainder has to leave before the next request, or the two would mix in the stream. This
    // also means there is at most one remainder, and pending_ needs room for a single request.
    if (!flush())
        return out_.IsOpen() ? 0 : -1;
    // A request that cannot be encoded gives -1 too, with the connection left open.
    const auto request = EncodeTunnelRequest(code, data);
    if (request.empty())
        return -1;
    const long sent = out_.Send(request.data(), request.size());
    if (sent == -1) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n send failed , err code = %d\n", errno);
        out_.Close();
        return -1;
    }
    // A full socket (-2) counts as 0 bytes taken, so the whole request becomes the remainder. If
    // 40 of 103 bytes were taken, 63 are kept and the result is still 103.
    const size_t taken = sent < 0 ? 0 : static_cast<size_t>(sent);
    if (taken < request.size()) {
        pendingAt_ = 0;
        pendingLength_ = request.size() - taken;
        std::copy(request.begin() + static_cast<long>(taken), request.end(), pending_.begin());
    }
    bytesWritten_ += request.size();
    // Reached at 102400 bytes, remainders included. It is logged once, and writing goes on as
    // before.
    if (!contentLengthPassed_ && bytesWritten_ > kTunnelContentLength - 1) {
        contentLengthPassed_ = true;
        LogMsgIf(LOG_TUNNEL, "\n tunnel POST passed its content length of %zu bytes\n",
                 kTunnelContentLength);
    }
    return static_cast<int>(request.size());
}

void HttpTunnel::tunnel_close() {
    if (out_.IsOpen()) {
        // One attempt without waiting: if the remainder still does not go, the CLOSE request is
        // not written and the connections close without it.
        flush();
        write_request(TUNNEL_CLOSE);
    }
    out_.Close();
    in_.Close();
}

}  // namespace ws::ovrac
