/*
 * Drives one camera's RTSP session over a single TCP connection that carries replies and media
 * packets alike. SetupRTSP connects, builds the byte source and the reader on top of it, and sends
 * its requests through Exchange, which pairs each with the next reply. Once PLAY succeeds, the
 * same reader serves ReadInterleavedPacket, so the stream goes on exactly where the last reply
 * ended. TeardownRTSP ends the session and drops the reader. Session identifier, parameter sets
 * and the playing state live in the shared CameraLink.
 */
#include "viewer/connections/RtspClient.h"

#include <charconv>
#include <thread>

namespace ws {

namespace {
constexpr std::size_t kMaxJunkBytes = 65536;  // between packets before the stream is lost
}

RtspClient::RtspClient(CameraLink& link, const platform::Clock& clock,
                       MessageBoxService& messageBoxes, RtspTimeouts timeouts)
    : link_(link), clock_(clock), messageBoxes_(messageBoxes), timeouts_(timeouts) {}

// Only the pointer is kept, so the flag must live until it is replaced or cleared with null. It is
// stored for the source a later SetupRTSP creates and also handed to the one in use.
void RtspClient::SetStopFlag(const std::atomic<bool>* stop) {
    stop_ = stop;
    if (source_)
        source_->SetStopFlag(stop);
}

// The path is stored without its leading slash: path "live" and suffix "/track0" end the address
// in "/live/track0".
std::string RtspClient::Url(const std::string& suffix) const {
    return "rtsp://" + link_.rtspHost + ":" + link_.rtspPort + "/" + link_.rtspPath + suffix;
}

// A partly sent request counts as a failure, since the camera could not answer it.
bool RtspClient::SendRequest(const std::string& request) {
    return link_.rtspSocket.IsOpen() && link_.rtspSocket.SendAll(request.data(), request.size()) ==
                                            static_cast<long>(request.size());
}

int RtspClient::Exchange(const std::string& request, std::string* body, bool takeSession) {
    if (!SendRequest(request))
        return 0;
    std::string reply;
    const bool ok = ReadRTSPReply(reply, body);
    // The session is taken whatever the status. After a failed read the reply may be empty or cut
    // short, and without a Session line the link keeps what it had.
    if (takeSession)
        ParseSession(reply);
    return ok ? 1 : 0;
}

bool RtspClient::ReadRTSPReply(std::string& reply, std::string* body) {
    reply.clear();
    if (!reader_)
        return false;
    std::string line;
    bool lineStart = true;  // a long line comes in pieces; only a whole line can be blank
    // The limit counts pieces as ReadLine returns them, so one very long line uses up several of
    // the 64.
    for (std::size_t count = 0; count < kMaxReplyLines; ++count) {
        if (reader_->ReadLine(line, kReplyLineBytes) <= 0)
            return false;
        reply += line;
        // The tail of a split line can be a bare CR LF too; without lineStart it would pass for
        // the end of the head, and the remaining header lines would be read as body.
        const bool blank = lineStart && (line == "\r\n" || line == "\n");
        lineStart = line.back() == '\n';
        if (blank) {
            const RtspReplyHead head = ParseRtspReplyHead(reply);
            if (!head.lengthValid)
                return false;
            // The body is read even when the caller does not want it or the status is an error;
            // left in the stream, it would be taken for the start of the next reply.
            std::string content(head.contentLength, '\0');
            if (head.contentLength > 0 &&
                reader_->ReadExact(reinterpret_cast<uint8_t*>(content.data()), content.size()) <= 0)
                return false;
            if (body != nullptr)
                *body = std::move(content);
            return head.ok;
        }
    }
    return false;  // a head without end
}

void RtspClient::ParseSession(const std::string& reply) {
    if (auto session = ParseRtspReplyHead(reply).session)
        link_.rtspSession = std::move(*session);
}

void RtspClient::ParseDescribe(const std::string& body) {
    const H264ParameterSets sets = ParseSpropParameterSets(body);
    const auto copyText = [](const std::string& text, std::array<uint8_t, 128>& out) {
        // Filling with zeros first and copying at most 127 characters keeps the text
        // zero-terminated and leaves no rest of a longer earlier one.
        out.fill(0);
        std::copy_n(text.begin(), std::min(text.size(), out.size() - 1), out.begin());
    };
    copyText(sets.spsText, link_.spsText);
    copyText(sets.ppsText, link_.ppsText);
    link_.sps = sets.sps;
    link_.pps = sets.pps;
    link_.spsLength = static_cast<int32_t>(sets.spsLength);
    link_.ppsLength = static_cast<int32_t>(sets.ppsLength);
}

int RtspClient::SetupRTSP(const std::string& host, const std::string& port, const std::string& path,
                          const std::string& clientPort) {
    link_.rtspHost = host;
    link_.rtspPort = port;
    link_.rtspPath = path;
    link_.rtspPlaying = 0;
    link_.rtspSession.clear();
    // Zero lengths mark the parameter sets of an earlier session as absent until a DESCRIBE
    // succeeds.
    link_.spsLength = link_.ppsLength = 0;
    uint16_t portNumber = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    // Assumed until the connection stands, so both early returns below report an unreachable
    // camera.
    lastSetupUnreachable_ = true;
    if (!platform::TcpSocket::ResolveIpv4(host)) {
        if (!quietWhenUnreachable_)
            messageBoxes_.show("Can't create connection to IPCam", {}, MessageBoxButtons::Ok);
        return 0;
    }
    // The whole text must be a number from 1 to 65535: "554x" stops before its end and "70000"
    // overflows the 16-bit value, and both are refused without a connection attempt.
    if (error != std::errc() || end != port.data() + port.size() || portNumber == 0 ||
        !link_.rtspSocket.Connect(host, portNumber, timeouts_.connect)) {
        if (!quietWhenUnreachable_)
            messageBoxes_.show("Fail to connect RTSP server", {}, MessageBoxButtons::Ok);
        return 0;
    }
    lastSetupUnreachable_ = false;
    source_ = std::make_unique<SocketByteSource>(link_.rtspSocket, clock_, timeouts_.reply, stop_);
    reader_ = std::make_unique<BufferedStreamReader>(*source_);

    // This is the first request and the one that stores the session identifier, which the later
    // requests quote. From here success is a running product: one 0 keeps it 0, so the later steps
    // still send their requests but show their boxes, and the result is 0.
    int success = Exchange("SETUP " + Url("/track0") +
                               " RTSP/1.0\r\nCSeq: 0\r\nTransport: "
                               "RTP/AVP/TCP;unicast;interleaved=0-1;client_port=" +
                               clientPort + "\r\n\r\n",
                           nullptr, true);
    if (!success)
        messageBoxes_.show("Fail to setup RTSP video socket", {}, MessageBoxButtons::Ok);
    success *= Exchange("SETUP " + Url("/track1") +
                        " RTSP/1.0\r\nCSeq: 0\r\nTransport: "
                        "RTP/AVP/TCP;unicast;interleaved=2-3;client_port=" +
                        clientPort + "\r\nSession: " + link_.rtspSession + "\r\n\r\n");
    if (!success)
        messageBoxes_.show("Fail to setup RTSP audio socket", {}, MessageBoxButtons::Ok);
    if (link_.h264Stream) {
        std::this_thread::sleep_for(timeouts_.describePause);
        std::string body;
        success *= Exchange("DESCRIBE " + Url("/") + " RTSP/1.0\r\nCSeq: 1\r\nSession: " +
                                link_.rtspSession + "\r\n\r\n",
                            &body);
        if (success)
            ParseDescribe(body);
        if (!success)
            messageBoxes_.show("option RTSP video socket failed", {}, MessageBoxButtons::Ok);
    }
    success *=
        Exchange("PLAY " + Url("") + " RTSP/1.0\r\nCSeq: 0\r\nSession: " + link_.rtspSession +
                 "\r\nRange: npt=0-\r\n\r\n");
    if (!success) {
        messageBoxes_.show("Fail to play RTSP video", {}, MessageBoxButtons::Ok);
        return 0;
    }
    // Replies had to come within the shorter reply limit; from here the source allows the longer
    // silence of a playing stream.
    source_->SetSilenceLimit(timeouts_.stream);
    link_.rtspPlaying = 1;
    link_.connected = 1;
    return 1;
}

RtspClient::PacketResult RtspClient::ReadInterleavedPacket(InterleavedHead& head,
                                                           std::vector<uint8_t>& body) {
    if (!reader_)
        return PacketResult::Lost;
    std::size_t junk = 0;
    std::string line;
    for (;;) {
        uint8_t first = 0;
        if (!reader_->Peek(first))
            return PacketResult::Lost;
        // Peek leaves the marker in the reader, so the four-byte read below still gets the whole
        // head.
        if (first == InterleavedHead::kMarker)
            break;
        const long skipped = reader_->ReadLine(line, kReplyLineBytes);  // a stray reply line
        if (skipped <= 0)
            return PacketResult::Lost;
        junk += static_cast<std::size_t>(skipped);
        if (junk > kMaxJunkBytes)
            return PacketResult::Lost;
    }
    uint8_t raw[InterleavedHead::kSize];
    if (reader_->ReadExact(raw, sizeof raw) <= 0)
        return PacketResult::Lost;
    // The optional always holds a value here: the marker was just seen and all four bytes were
    // read.
    head = *ParseInterleavedHead(raw);
    // The 16-bit length bounds the body to 65535 bytes, and the caller's vector is reused from
    // packet to packet.
    body.resize(head.length);
    if (head.length > 0 && reader_->ReadExact(body.data(), body.size()) <= 0)
        return PacketResult::Lost;
    return PacketResult::Packet;
}

void RtspClient::TeardownRTSP() {
    // A set-up that failed halfway has no playing session to end, but its socket is still closed
    // below. A second call sends nothing.
    if (link_.rtspPlaying) {
        SendRequest("TEARDOWN " + Url("") +
                    " RTSP/1.0\r\nCSeq: 3\r\nSession: " + link_.rtspSession + "\r\n\r\n");
    }
    link_.rtspPlaying = 0;
    link_.rtspSocket.Close();
    link_.connected = 0;
    // The reader refers to the source, so it goes first.
    reader_.reset();
    source_.reset();
}

}  // namespace ws
