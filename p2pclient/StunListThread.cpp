/*
 * Keeps the list of STUN servers fresh on a background thread: it asks one configured P2Pd server
 * after another over UDP and hands a received list to the shared StunServers() store.
 * GetStunSrvIpAddrThread runs the loop and picks the target, askForList sends the request and
 * awaitList waits for the reply. Pauses go through g_stunList, whose stop request the loops also
 * test, so StopNatThreads can end the thread in the middle of a round.
 */
#include <array>
#include <atomic>
#include <cerrno>
#include <optional>

#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/UpnpPortMapping.h"
#include "p2pclient/WanInfoMsg.h"
#include "platform/WorkerThread.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using platform::UdpSocket;

constexpr int kAnswerWaitMs = 1000;
constexpr int kSendsPerTarget = 3;
constexpr int kListRefreshMs = 600000;
constexpr int kNextTargetMs = 1000;
constexpr int kAllPortsTriedMs = 10000;
constexpr int kNoTargetMs = 5000;
constexpr int kSendFailedMs = 1000;
constexpr size_t kReplyBuffer = 512;

platform::WorkerThread g_stunList;

// Waits for the list from the server asked; nullopt when none came in time.
std::optional<std::vector<uint32_t>> awaitList(const UdpSocket& s, const Ipv4Endpoint& server) {
    std::array<uint8_t, kReplyBuffer> buffer{};
    const uint64_t deadline = GetMonotonicMs() + kAnswerWaitMs;
    // The time left is worked out anew on each turn, so datagrams from other senders, or ones that
    // do not parse, use up the same second instead of extending it.
    for (uint64_t now = GetMonotonicMs(); now < deadline && !g_stunList.stopRequested();
         now = GetMonotonicMs()) {
        const auto got = s.receiveFrom(buffer, static_cast<int>(deadline - now));
        if (!got || got->source != server)
            continue;
        if (auto list = ParseStunListReply(std::span(buffer.data(), got->size)))
            return list;
    }
    return std::nullopt;
}

void takeList(const std::vector<uint32_t>& addresses) {
    LogMsgIf(LOG_INFO, "got stun ip list, count = %d", static_cast<int>(addresses.size()));
    std::vector<StunServer> servers;
    // Zero entries are dropped but still counted in the log line: a list of three with one zero
    // logs 3 and stores two servers.
    for (uint32_t a : addresses) {
        if (a != 0)
            servers.push_back({{a, kStunDefaultPort}});
    }
    StunServers().replace(servers, true);
}

// Asks one server on one port, up to three times a second apart: true when a list came.
bool askForList(const UdpSocket& s, const Ipv4Endpoint& server, uint8_t& sequence) {
    for (int send = 0; send < kSendsPerTarget && !g_stunList.stopRequested(); ++send) {
        // The sequence belongs to the caller and moves on with every send, across targets and
        // rounds; it wraps from 255 to 0.
        const auto request = BuildStunListRequest(static_cast<uint8_t>(RandomU16()), ++sequence);
        if (s.sendTo(request, server) < 0) {
            LogMsgIf(LOG_ERROR, "\n Err - stun list request to 0x%x:%d failed(%d)\n",
                     server.address, server.port, errno);
            g_stunList.sleepUnlessStopped(kSendFailedMs);
            continue;
        }
        if (auto list = awaitList(s, server)) {
            takeList(*list);
            return true;
        }
    }
    return false;
}

// Which P2Pd ports answer, asked again while none is known.
void checkP2PdPortsUnlessKnown() {
    if (P2PdWorkingPort() == 0 && !g_stunList.stopRequested())
        ConnectionBetweenP2PcAndP2PdCheck();
}

void GetStunSrvIpAddrThread() {
    ConnectionBetweenP2PcAndP2PdCheck();
    g_client.upnpAvailable = UPnPDiscoverIGD(DefaultGatewayText());
    LogMsgIf(LOG_INFO, "UPnP available = %d", g_client.upnpAvailable.load());
    // The socket exists only while a server is to be asked, so that between rounds (and
    // without any server) no one's datagrams wait in it.
    std::optional<UdpSocket> s;
    uint8_t sequence = static_cast<uint8_t>(RandomU16());
    size_t address = 0, port = 0;
    while (!g_stunList.stopRequested()) {
        const std::vector<uint32_t> servers = ConfiguredP2PdAddresses();
        if (servers.empty()) {
            s.reset();
            g_stunList.sleepUnlessStopped(kNoTargetMs);
            continue;
        }
        if (!s) {
            s = OpenSocket("GetStunSrvIpAddrThread");
            if (s && !s->bind({0, 0})) {
                LogMsgIf(LOG_ERROR, "\n Err - GetStunSrvIpAddrThread bind failed(%d)\n", errno);
                s.reset();
            }
            if (!s) {
                g_stunList.sleepUnlessStopped(kSendFailedMs);
                continue;
            }
        }
        // The configured list is read again each round and may have shrunk since the index was
        // set.
        if (address >= servers.size())
            address = 0;
        checkP2PdPortsUnlessKnown();
        const Ipv4Endpoint server{servers[address], kP2PdPorts[port]};
        if (askForList(*s, server, sequence)) {
            checkP2PdPortsUnlessKnown();
            // address and port stay as they are, so the refresh ten minutes later starts with the
            // server that answered.
            s.reset();
            g_stunList.sleepUnlessStopped(kListRefreshMs);
            continue;
        }
        g_stunList.sleepUnlessStopped(kNextTargetMs);
        // Addresses turn fastest: servers A and B are both asked on the first port, then both on
        // the second. The long pause comes once every pair has failed.
        if (++address < servers.size())
            continue;
        address = 0;
        if (++port < kP2PdPorts.size())
            continue;
        port = 0;
        g_stunList.sleepUnlessStopped(kAllPortsTriedMs);
        checkP2PdPortsUnlessKnown();
    }
}

}  // namespace

void StartStunListThread() {
    g_stunList.start(GetStunSrvIpAddrThread);
}

void StopNatThreads() {
    constexpr int kStopWaitMs = 2000;
    // The stop request comes before the cancel, so a thread coming back from discovery finds it
    // set and skips the loop. The wait outlasts a receive in awaitList, which can hold the thread
    // for up to a second.
    g_stunList.requestStop();
    CancelUPnPDiscovery();
    StopInterfaceWatch();
    g_stunList.waitFor(kStopWaitMs);
}

}  // namespace ws::ovrac
