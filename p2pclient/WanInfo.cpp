/*
 * Asks the configured P2Pd servers which address and port they see for a local UDP port, and turns
 * the answer into a port prediction for a media socket. GetWanInfo sends numbered requests one at
 * a time and lets awaitWanInfo filter what comes back; predict_wan_port_for_known_nat_type calls
 * it on the media socket and writes the outcome into a message. The working port and the request
 * sequence are shared process-wide. While no working port is set, GetWanInfo gives up at once
 * unless useBuiltInList is true, and then it asks on kP2PdDefaultPort.
 */
#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/WanInfoMsg.h"
#include "platform/TcpSocket.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using platform::UdpSocket;

constexpr int kSendsPerAddress = 2;
// Caps the waits over all servers when GetWanInfo opened the socket itself: with two silent
// servers, two sends go to the first and one to the second. A caller's socket has no such cap.
constexpr int kOwnSocketWaits = 3;
constexpr size_t kReplyBuffer = 512;

std::atomic<uint16_t> g_p2pdWorkingPort{0};
std::atomic<uint8_t> g_wanInfoSequence{0};

// Waits up to waitMs for an accepted answer from the server asked.
std::optional<Ipv4Endpoint> awaitWanInfo(const UdpSocket& s, const Ipv4Endpoint& server,
                                         uint8_t sequence, int waitMs) {
    std::array<uint8_t, kReplyBuffer> buffer{};
    const uint64_t deadline = GetMonotonicMs() + static_cast<uint64_t>(waitMs);
    for (uint64_t now = GetMonotonicMs(); now < deadline; now = GetMonotonicMs()) {
        const auto got = s.receiveFrom(buffer, static_cast<int>(deadline - now));
        if (!got)
            break;  // the wait ran out (or the socket failed): no answer came
        // Other traffic can arrive on a caller's media socket. Such a datagram is dropped and the
        // wait goes on with the time left.
        if (got->source != server)
            continue;
        if (auto wan = ParseWanInfoReply(std::span(buffer.data(), got->size), sequence))
            return wan;
    }
    return std::nullopt;
}

}  // namespace

std::vector<uint32_t> ConfiguredP2PdAddresses() {
    std::vector<uint32_t> out;
    for (const P2PdServerSetting& server : g_client.conf.p2pdServers) {
        std::optional<std::string> text;
        if (!server.hostName.empty())
            text = platform::TcpSocket::ResolveIpv4(server.hostName);
        // The fallback is used only when the name gave nothing. A server whose text does not
        // parse, or parses to address 0, is left out, so the list may come back empty.
        if (!text && !server.fallbackAddress.empty())
            text = server.fallbackAddress;
        if (const auto a = text ? Ipv4Endpoint::parse(*text, 0) : std::nullopt; a && a->address)
            out.push_back(a->address);
    }
    return out;
}

void SetP2PdWorkingPort(uint16_t port) {
    g_p2pdWorkingPort = port;
}

uint16_t P2PdWorkingPort() {
    return g_p2pdWorkingPort;
}

int GetWanInfo(Ipv4Endpoint& result, uint16_t localPort, const UdpSocket* socket,
               bool useBuiltInList, int waitMs) {
    const uint16_t knownPort = g_p2pdWorkingPort;
    if (!useBuiltInList && knownPort == 0) {
        LogMsgIf(LOG_WARNING, "\n don't waste time getting WAN info\n");
        return -1;
    }
    const std::vector<uint32_t> servers = ConfiguredP2PdAddresses();
    if (servers.empty())
        return -3;
    std::optional<UdpSocket> own;
    if (!socket) {
        own = OpenSocket("GetWanInfo");
        if (!own)
            return -2;
        // Binding to localPort makes the request leave from that port, so the port the server
        // reports belongs to it.
        if (!own->bind({0, localPort}))
            return -41;
        socket = &*own;
    }
    const uint16_t port = knownPort != 0 ? knownPort : kP2PdDefaultPort;
    int waits = 0;
    for (uint32_t address : servers) {
        const Ipv4Endpoint server{address, port};
        for (int send = 0; send < kSendsPerAddress; ++send) {
            // Each send gets a new number, so a late answer to the first send is refused while
            // waiting for the second. The counter wraps from 255 to 0.
            const uint8_t sequence = ++g_wanInfoSequence;
            const auto request = BuildWanInfoRequest(static_cast<uint8_t>(RandomU16()), sequence);
            if (socket->sendTo(request, server) < 0) {
                LogMsgIf(LOG_ERROR, "\n Err - GetWanInfo send to 0x%x:%d failed(%d)\n", address,
                         port, errno);
                return -42;
            }
            if (auto wan = awaitWanInfo(*socket, server, sequence, waitMs)) {
                // A zero address or port ends the whole search with -5 and no further server is
                // asked. As on every failure, result stays untouched.
                if (wan->address == 0 || wan->port == 0)
                    return -5;
                result = *wan;
                g_client.udpConnection2P2PdOk = 3;
                return 0;
            }
            if (own && ++waits >= kOwnSocketWaits) {
                LogMsgIf(LOG_WARNING, "\n no response. time out!\n");
                return -4;
            }
        }
    }
    LogMsgIf(LOG_WARNING, "\n Found NO response from any port of any P2Pd\n");
    return -4;
}

int predict_wan_port_for_known_nat_type(std::span<uint8_t> message, const UdpSocket& mediaSocket,
                                        uint16_t localMediaPort, bool /*upnpNotAllowed*/) {
    // UPnP availability is always off here, so no mapping is asked for.
    const int32_t natType = g_client.natType;
    PortPrediction prediction;
    prediction.natType = natType < 0 ? NAT_UNPREDICTABLE : natType;
    if (natType == NAT_LOCAL_PORT) {
        prediction.port = localMediaPort;
    } else {
        Ipv4Endpoint wan;
        if (GetWanInfo(wan, localMediaPort, &mediaSocket, false) != 0) {
            const int err = natType == NAT_RISING ? 1 : 2;
            LogMsgIf(LOG_ERROR,
                     "\n Err %d - predict_wan_port_for_known_nat_type, GetWanInfo failed!\n", err);
            return -err;
        }
        if (natType == NAT_RISING) {
            // A rising NAT is expected to give the next mapping one port higher: an answer of
            // 40000 predicts 40001 with step 1.
            prediction.port = static_cast<uint16_t>(wan.port + 1);
            prediction.step = 1;
        } else {
            prediction.port = wan.port;
        }
    }
    // Only the port comes from the exchange above; the address is the stored g_client.wanIp, held
    // in network order and turned to host order here.
    WritePortPrediction(message, ntohl(g_client.wanIp), prediction);
    LogMsgIf(LOG_INFO, "\n SSSSS predicted wan_port = %d, local_media_port = %d, g_nat_type = %d\n",
             prediction.port, localMediaPort, natType);
    return 0;
}

}  // namespace ws::ovrac
