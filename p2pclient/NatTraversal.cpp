/*
 * Finds out how the NAT in front of this host assigns ports, by asking STUN servers from several
 * sockets and comparing the mapped ports. GetNatType drives one test: it takes the server list,
 * opens the sockets, sends, collects the answers into the P, Q and R port tables and has them
 * classified. The server table is guarded by a mutex and copied for each test, while the running
 * mark, the test port counter and the UPnP failure count are atomics. The WAN address learned on
 * the way is stored in g_client.
 */
#include "p2pclient/NatTraversal.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/StunMsg.h"
#include "platform/TcpSocket.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using platform::UdpSocket;

constexpr int kTestPortTries = 100;
constexpr uint16_t kTestPortStep = 2;
constexpr size_t kStunReceiveBuffer = 1500;

std::atomic<bool> g_natTestRunning{false};
std::atomic<uint16_t> g_testPort{kTestPortFirst};
std::atomic<int> g_upnpFailures{0};

// Clears the running mark on every return.
class RunningMark {
  public:
    // exchange returns the old value, so of several callers only the one that found the mark clear
    // takes it.
    explicit RunningMark(std::atomic<bool>& mark) : mark_(mark), taken_(!mark.exchange(true)) {}
    ~RunningMark() {
        // A caller that was refused must leave the mark alone, or it would release the test that
        // is still running.
        if (taken_)
            mark_.store(false);
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
    bool taken() const { return taken_; }

  private:
    std::atomic<bool>& mark_;
    bool taken_;
};

// The transaction ids of the requests sent to one server.
struct AskedServer {
    StunServer server;
    StunTransactionId first{};      // main socket to the first port
    StunTransactionId alternate{};  // main socket to port + 1
    StunTransactionId test{};       // test socket i to the first port
};

// localPort is written only on success, so after 100 failed tries the caller's value stays.
std::optional<UdpSocket> openTestSocket(uint16_t& localPort) {
    for (int tries = 0; tries < kTestPortTries; ++tries) {
        const uint16_t port = NextTestPort();
        auto s = UdpSocket::bound({0, port});
        if (s) {
            s->setSendBuffer(kTestSocketSendBuffer);
            s->setNonBlocking(true);
            localPort = port;
            return s;
        }
    }
    return std::nullopt;
}

void sendRequest(const UdpSocket& from, const Ipv4Endpoint& to, StunTransactionId& id) {
    // The id is stored before sending and kept even if the send fails; the missing answer then
    // simply leaves a port of 0 in the table.
    id = NewStunTransactionId();
    if (from.sendTo(BuildStunBindingRequest(id), to) < 0) {
        LogMsgIf(LOG_WARNING, "\n Err - stun request to 0x%x:%d failed(%d)\n", to.address, to.port,
                 errno);
    }
}

// A Binding Response with a mapped address and the expected transaction id, or nullopt.
std::optional<Ipv4Endpoint> mappedAddressOf(std::span<const uint8_t> datagram,
                                            const StunTransactionId& expected) {
    const auto msg = ParseStunMsg(datagram);
    if (!msg) {
        LogMsgIf(LOG_WARNING, "\n parse stun msg error !\n");
        return std::nullopt;
    }
    // The transaction id ties the answer to one request, so a late answer to an earlier test or a
    // stray datagram is not taken for a result.
    if (msg->type != STUN_BINDING_RESPONSE || msg->transactionId != expected ||
        !msg->mappedAddress) {
        return std::nullopt;
    }
    return msg->mappedAddress;
}

class NatTest {
  public:
    NatTest(std::vector<StunServer> servers, UdpSocket mainSocket) : main_(std::move(mainSocket)) {
        // The index in asked_ is also the index in the P, Q and R tables and, for the test
        // requests, in tests_. Servers past kMaxStunServers are ignored.
        for (size_t i = 0; i < servers.size() && i < kMaxStunServers; ++i)
            asked_.push_back({servers[i], {}, {}, {}});
        report_.ports.servers = asked_.size();
    }

    void openTestSockets() {
        for (size_t i = 0; i < kNatTestSockets; ++i) {
            uint16_t port = 0;
            auto s = openTestSocket(port);
            if (!s) {
                LogMsgIf(LOG_WARNING, "\n Err - no port for NAT test socket %d\n",
                         static_cast<int>(i));
            }
            tests_[i] = std::move(s);
            report_.ports.testLocalPorts[i] = port;
        }
    }

    void sendRequests() {
        // P comes from the main socket to a server's first port, Q from the same socket to its
        // alternate port, and R from test socket i to server i. Comparing P with Q shows the
        // effect of a new destination port, comparing P with R that of a new local socket.
        for (AskedServer& a : asked_)
            sendRequest(main_, a.server.primary, a.first);
        for (AskedServer& a : asked_)
            sendRequest(main_, a.server.alternate(), a.alternate);
        for (size_t i = 0; i < asked_.size() && i < kNatTestSockets; ++i) {
            // A test socket that could not be opened leaves its R entry at 0.
            if (tests_[i])
                sendRequest(*tests_[i], asked_[i].server.primary, asked_[i].test);
        }
    }

    void collect(int waitMs) {
        std::vector<pollfd> fds;
        fds.push_back({main_.fd(), POLLIN, 0});
        // owner runs parallel to fds: -1 stands for the main socket, other values are test socket
        // indexes.
        std::vector<int> owner{-1};
        for (size_t i = 0; i < kNatTestSockets; ++i) {
            if (tests_[i]) {
                fds.push_back({tests_[i]->fd(), POLLIN, 0});
                owner.push_back(static_cast<int>(i));
            }
        }
        // Each server can answer three requests, so four servers allow at most 12 waits. waitMs
        // applies to each wait, not to the whole, and the first wait without an answer ends the
        // collection. An interrupted poll uses up one round.
        for (size_t wait = 0; wait < 3 * asked_.size(); ++wait) {
            const int ready = ::poll(fds.data(), fds.size(), waitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            for (size_t k = 0; k < fds.size(); ++k) {
                if (fds[k].revents & POLLIN)
                    drain(owner[k] < 0 ? main_ : *tests_[static_cast<size_t>(owner[k])], owner[k]);
            }
        }
    }

    void closeTestSockets() {
        for (auto& s : tests_)
            s.reset();
    }

    NatTestReport& report() { return report_; }

  private:
    void drain(const UdpSocket& socket, int testIndex) {
        std::array<uint8_t, kStunReceiveBuffer> buffer{};
        // Reads until nothing is left, so the sockets must be non-blocking; a blocking one would
        // hang here after its last datagram.
        while (auto got = socket.receiveFrom(buffer)) {
            const std::span<const uint8_t> datagram(buffer.data(), got->size);
            if (testIndex < 0) {
                onMainAnswer(datagram, got->source);
            } else {
                onTestAnswer(datagram, got->source, static_cast<size_t>(testIndex));
            }
        }
    }

    void onMainAnswer(std::span<const uint8_t> datagram, const Ipv4Endpoint& source) {
        for (size_t i = 0; i < asked_.size(); ++i) {
            const AskedServer& a = asked_[i];
            // The source address tells which of the two requests is answered, and so which
            // transaction id must match and whether the port belongs in P or Q.
            const bool fromFirst = source == a.server.primary;
            if (!fromFirst && source != a.server.alternate())
                continue;
            const auto mapped = mappedAddressOf(datagram, fromFirst ? a.first : a.alternate);
            if (!mapped)
                return;
            uint16_t& slot = fromFirst ? report_.ports.P[i] : report_.ports.Q[i];
            // Checked before the port is stored, so a repeated answer from the same server is not
            // counted twice.
            if (slot == 0 && fromFirst)
                ++report_.answersAtFirstPort;
            store(slot, *mapped);
            return;
        }
    }

    void onTestAnswer(std::span<const uint8_t> datagram, const Ipv4Endpoint& source, size_t i) {
        // Test socket i asked only server i, at its first port, so an answer from elsewhere is
        // dropped.
        if (i >= asked_.size() || source != asked_[i].server.primary)
            return;
        if (const auto mapped = mappedAddressOf(datagram, asked_[i].test))
            store(report_.ports.R[i], *mapped);
    }

    void store(uint16_t& slot, const Ipv4Endpoint& mapped) {
        slot = mapped.port;
        // The first accepted answer sets the WAN address; later ones fill in ports only.
        if (!report_.wanAddress)
            report_.wanAddress = mapped;
    }

    UdpSocket main_;
    std::array<std::optional<UdpSocket>, kNatTestSockets> tests_;
    std::vector<AskedServer> asked_;
    NatTestReport report_;
};

// Fills the table from the configured names while it holds fewer servers than there are
// names and no P2Pd server has given a list.
void resolveConfiguredServers() {
    StunServerTable& table = StunServers();
    const auto& names = g_client.conf.stunServers;
    if (table.fromP2Pd() || table.size() >= std::min(names.size(), kMaxStunServers))
        return;
    // The table is replaced only by a longer list, so a name lookup that partly fails does not
    // shrink it: with two servers known, resolving just one changes nothing.
    if (auto resolved = ResolveStunServerNames(names); resolved.size() > table.size())
        table.replace(resolved, false);
}

void logPortTable(const WanPortTable& t) {
    // The line is not built when nobody would see it.
    if (!LogWants(LOG_INFO))
        return;
    std::string line = "\n TEST wan_ports(" + std::to_string(t.servers) + ") : ";
    for (size_t i = 0; i < t.servers; ++i) {
        line += std::to_string(t.P[i]) + "/" + std::to_string(t.Q[i]) + "/" +
                std::to_string(t.R[i]) + " ";
    }
    LogMsg("%s\n", line.c_str());
}

bool wanIsLocal() {
    const uint32_t wan = g_client.wanIp;
    // A wanIp of 0 counts as unknown, not as local.
    return wan != 0 && wan == g_client.localIp;
}

}  // namespace

std::vector<StunServer> StunServerTable::snapshot() const {
    // Returns a copy, so a test can run for its whole duration without holding the lock.
    std::lock_guard lock(mutex_);
    return servers_;
}

size_t StunServerTable::size() const {
    std::lock_guard lock(mutex_);
    return servers_.size();
}

void StunServerTable::replace(const std::vector<StunServer>& servers, bool fromP2Pd) {
    // An empty list leaves both the servers and their origin unchanged; emptying the table takes
    // clear.
    if (servers.empty())
        return;
    std::lock_guard lock(mutex_);
    servers_.assign(servers.begin(),
                    servers.begin() + static_cast<long>(std::min(servers.size(), kMaxStunServers)));
    fromP2Pd_ = fromP2Pd;
}

bool StunServerTable::fromP2Pd() const {
    std::lock_guard lock(mutex_);
    return fromP2Pd_;
}

void StunServerTable::clear() {
    std::lock_guard lock(mutex_);
    servers_.clear();
    fromP2Pd_ = false;
}

StunServerTable& StunServers() {
    // Made on first use; the language guarantees that concurrent first calls construct it once.
    static StunServerTable table;
    return table;
}

std::vector<StunServer> ResolveStunServerNames(const std::vector<std::string>& names) {
    std::vector<StunServer> out;
    for (const std::string& entry : names) {
        if (out.size() >= kMaxStunServers)
            break;
        std::string host = entry;
        uint16_t port = kStunDefaultPort;
        if (const size_t colon = entry.rfind(':'); colon != std::string::npos) {
            host = entry.substr(0, colon);
            const long p = std::strtol(entry.c_str() + colon + 1, nullptr, 10);
            // The upper limit is 65534 because the alternate request goes to port + 1, which must
            // still fit. Text that is not a number parses as 0, and the entry is skipped.
            if (p < 1 || p > 65534)
                continue;
            port = static_cast<uint16_t>(p);
        }
        const auto text = platform::TcpSocket::ResolveIpv4(host);
        const auto address = text ? Ipv4Endpoint::parse(*text, port) : std::nullopt;
        if (!address || address->address == 0) {
            LogMsgIf(LOG_WARNING, "\n Err - cannot resolve stun server %s\n", host.c_str());
            continue;
        }
        out.push_back({*address});
    }
    return out;
}

uint16_t NextTestPort() {
    uint16_t current = g_testPort.load();
    uint16_t next = 0;
    do {
        next = static_cast<uint16_t>(current + kTestPortStep);
        // Returns the present port and moves the counter on by two, going back to the first port
        // past the end. If another thread moved it meanwhile, the exchange fails, reloads current
        // and the step is worked out again, so two callers do not get the same turn.
        if (next > kTestPortLast)
            next = kTestPortFirst;
    } while (!g_testPort.compare_exchange_weak(current, next));
    return current;
}

// Returns -1 while another test runs and -2 without a main socket, in both cases leaving report
// untouched; otherwise the NAT type.
int32_t GetNatType(const NatTestOptions& options, NatTestReport* report) {
    RunningMark mark(g_natTestRunning);
    if (!mark.taken())
        return -1;
    // An address already known to be local needs no test, so no request is sent.
    if (wanIsLocal()) {
        if (report)
            report->natType = NAT_NONE_OR_UPNP;
        return NAT_NONE_OR_UPNP;
    }
    auto mainSocket = OpenSocket("NAT test");
    if (!mainSocket)
        return -2;
    mainSocket->setNonBlocking(true);
    resolveConfiguredServers();

    NatTest test(StunServers().snapshot(), std::move(*mainSocket));
    test.openTestSockets();
    test.sendRequests();
    test.collect(options.waitMs);
    test.closeTestSockets();

    NatTestReport& r = test.report();
    // The mapped address is in host byte order, while wanIp is kept in network order.
    if (r.wanAddress)
        g_client.wanIp = htonl(r.wanAddress->address);
    // Asked again because the answers may just have changed wanIp.
    if (wanIsLocal()) {
        r.natType = NAT_NONE_OR_UPNP;
    } else {
        logPortTable(r.ports);
        // Fewer than three servers answering at their first port give too little to predict from.
        // With an empty server table nothing is sent, and the result is likewise
        // NAT_UNPREDICTABLE.
        r.natType = r.answersAtFirstPort >= 3
                        ? PredictWanPort(r.ports, g_client.lastMediaPort).natType
                        : NAT_UNPREDICTABLE;
    }
    if (report)
        *report = r;
    return r.natType;
}

void NoteUpnpMappingResult(int result) {
    if (result > 0) {
        // A success resets the count, so only an unbroken run of more than kUpnpMaxFailures
        // failures turns UPnP off.
        g_upnpFailures = 0;
        return;
    }
    const int failures = ++g_upnpFailures;
    LogMsgIf(LOG_UPNP, "UPnP add port mapping failed! ret = %d, fail_count = %d", result, failures);
    if (failures > kUpnpMaxFailures)
        g_client.upnpAvailable = 0;
}

}  // namespace ws::ovrac
