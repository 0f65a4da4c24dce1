/*
 * Finds out over UDP which configured servers and ports answer a WAN information request. The
 * check sends one request to each server and port, gathers replies until a deadline, updates the
 * working port and g_client, and leaves the address and port lists in a mutex-guarded slot.
 * TakeP2PdReachability later moves those lists into the shared server list, so nothing shows up
 * there until it is called.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/WanInfoMsg.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;

constexpr size_t kReplyBuffer = 512;
constexpr int32_t kUdpWorks = 3;

// The two lists are independent: entry i of one does not belong to entry i of the other.
struct Reachability {
    std::vector<uint32_t> addresses;  // in the order of the configured list
    std::vector<uint16_t> ports;      // in the order of their answers
};

std::mutex g_pendingMutex;
// Holds one result at most; a newer check replaces one that was not taken yet.
std::optional<Reachability> g_pending;

bool contains(const auto& list, auto value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Reads answers until the deadline: the servers and ports that answered.
Reachability collectAnswers(const platform::UdpSocket& s, const std::vector<uint32_t>& servers,
                            uint8_t sequence, int waitMs, std::optional<Ipv4Endpoint>& wan) {
    std::vector<uint32_t> answered;
    Reachability r;
    std::vector<std::pair<uint32_t, uint16_t>> pairs;  // every server and port that answered
    // Upper bound on distinct answers, which ends the wait early. With three servers and two
    // ports, the sixth distinct pair stops the loop.
    const size_t asked = servers.size() * kP2PdPorts.size();
    std::array<uint8_t, kReplyBuffer> buffer{};
    const uint64_t deadline = GetMonotonicMs() + static_cast<uint64_t>(waitMs);
    // Each wait gets only the time left to one fixed deadline, so stray datagrams cannot prolong
    // the check. Testing now < deadline also keeps the unsigned subtraction below from wrapping.
    for (uint64_t now = GetMonotonicMs(); now < deadline && pairs.size() < asked;
         now = GetMonotonicMs()) {
        const auto got = s.receiveFrom(buffer, static_cast<int>(deadline - now));
        if (!got)
            break;  // time-out (or an error): nothing more comes
        // Only a server and port that were asked are heard.
        if (!contains(servers, got->source.address) || !contains(kP2PdPorts, got->source.port))
            continue;
        const auto seen = ParseWanInfoReply(std::span(buffer.data(), got->size), sequence);
        if (!seen)
            continue;
        // The first valid reply settles the public address; later ones do not change it.
        if (!wan)
            wan = seen;
        const std::pair<uint32_t, uint16_t> pair{got->source.address, got->source.port};
        // Repeated replies must not count twice, or the loop could end before the other servers
        // were heard.
        if (!contains(pairs, pair))
            pairs.push_back(pair);
        if (!contains(answered, got->source.address))
            answered.push_back(got->source.address);
        if (!contains(r.ports, got->source.port))
            r.ports.push_back(got->source.port);
    }
    // Walking the configured list restores its order: if C answers before A, the result is still
    // A, C.
    for (uint32_t a : servers) {
        if (contains(answered, a))
            r.addresses.push_back(a);
    }
    return r;
}

void logPorts(const std::vector<uint16_t>& ports) {
    std::string text;
    for (uint16_t p : ports)
        text += " " + std::to_string(p);
    LogMsgIf(LOG_INFO, "\n available port cnt = %d, port =%s\n", static_cast<int>(ports.size()),
             text.c_str());
}

}  // namespace

// Returns 0 on success, -1 when the socket cannot be opened or bound or no port answered, and -2
// when it cannot be made non-blocking. A failed check leaves an earlier pending result in place.
int ConnectionBetweenP2PcAndP2PdCheck(int waitMs) {
    auto s = OpenSocket("check connection between p2pc and p2pd");
    if (!s || !s->bind({0, 0}))
        return -1;
    if (!s->setNonBlocking(true))
        return -2;
    const std::vector<uint32_t> servers = ConfiguredP2PdAddresses();
    const auto sequence = static_cast<uint8_t>(RandomU16() + 1);
    const auto request = BuildWanInfoRequest(static_cast<uint8_t>(RandomU16()), sequence);
    for (uint32_t server : servers) {
        for (uint16_t port : kP2PdPorts) {
            // A failed send is only logged, since the other servers and ports may still answer.
            if (s->sendTo(request, {server, port}) < 0) {
                LogMsgIf(LOG_ERROR,
                         "\n Err - ConnectionBetweenP2PcAndP2PdCheck - failed to send query to "
                         "0x%x:%d\n",
                         server, port);
            }
        }
    }
    std::optional<Ipv4Endpoint> wan;
    Reachability r = collectAnswers(*s, servers, sequence, waitMs, wan);
    if (r.ports.empty()) {
        LogMsgIf(LOG_WARNING, "\n No available port can be used!!!!\n");
        return -1;
    }
    // Ports are kept in order of arrival, so the front one answered first.
    SetP2PdWorkingPort(r.ports.front());
    g_client.udpConnection2P2PdOk = kUdpWorks;
    // An address that is already known is kept. The reply holds it in host order while wanIp is in
    // network order, hence htonl. If it equals the local address, no translation lies in between.
    if (g_client.wanIp == 0 && wan) {
        g_client.wanIp = htonl(wan->address);
        if (g_client.wanIp == g_client.localIp)
            g_client.natType = NAT_NONE_OR_UPNP;
    }
    logPorts(r.ports);
    // Comes after logPorts because the move empties r.
    const std::lock_guard lock(g_pendingMutex);
    g_pending = std::move(r);
    return 0;
}

void TakeP2PdReachability() {
    std::optional<Reachability> taken;
    {
        // The swap empties the slot under the lock, so each result is applied once, and the list
        // is updated with the lock already released.
        const std::lock_guard lock(g_pendingMutex);
        taken.swap(g_pending);
    }
    if (!taken)
        return;
    P2PdServerList& list = P2PdServers();
    list.working = std::move(taken->addresses);
    list.allAnswered = list.working.size() == 3;
    list.workingPorts = std::move(taken->ports);
}

}  // namespace ws::ovrac
