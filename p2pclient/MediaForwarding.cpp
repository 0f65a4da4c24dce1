/*
 * Sends media bytes to one viewer endpoint over an unbound UDP socket and picks the port to aim
 * at. A forwarder must be opened before it can send, and closing or reopening it lifts a pause.
 * The port chooser only names a free port; the caller passes it to the forwarder itself.
 */
#include "p2pclient/MediaForwarding.h"

#include <cerrno>

#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

bool MediaForwarder::open(const platform::Ipv4Endpoint& target) {
    close();
    auto sock = platform::UdpSocket::open();
    if (!sock)
        return false;
    sock_ = std::move(*sock);
    target_ = target;
    return true;
}

void MediaForwarder::close() {
    sock_.close();
    paused_ = false;
}

int MediaForwarder::forward(std::span<const uint8_t> bytes) {
    if (!sock_.isOpen())
        return NO_SOCKET;
    if (bytes.empty())
        return SENT;
    if (paused_)
        return PAUSED;
    size_t total = 0;
    while (total < bytes.size()) {
        // 3000 bytes leave as datagrams of 1316, 1316 and 368.
        auto chunk = bytes.subspan(total, std::min(kMaxDatagram, bytes.size() - total));
        long sent = sock_.sendTo(chunk, target_);
        if (sent != static_cast<long>(chunk.size())) {
            // errno is saved before the log call, which could change it.
            int error = errno;
            lastError_ = error;
            LogMsgIf(LOG_ERROR,
                     "\n ForwardVideo2OSR failed! sent %ld bytes (%zu) from sockfd %d, total sent "
                     "%zu bytes. Err code = %d\n",
                     sent, chunk.size(), sock_.fd(), total, error);
            return SEND_FAILED;
        }
        total += chunk.size();
    }
    return SENT;
}

std::optional<uint16_t> ChooseStreamPort(const std::function<uint16_t()>& random,
                                         const std::function<bool(uint16_t)>& handedOut) {
    for (int failures = 0; failures <= 10;) {
        // The remainder keeps the port in range: a random 65535 gives 5535 + 40000 = 45535.
        uint16_t port = static_cast<uint16_t>(random() % kStreamPortCount + kFirstStreamPort);
        if (!(handedOut && handedOut(port)) && platform::UdpSocket::bound({0, port}))
            return port;
        ++failures;
        LogMsgIf(LOG_WARNING, "\n CreateBindingWithOSR - port %d is taken\n", port);
    }
    return std::nullopt;
}

}  // namespace ws::ovrac
