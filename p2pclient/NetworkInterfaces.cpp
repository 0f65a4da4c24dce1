/*
 * Keeps the list of usable local IPv4 interfaces current and derives the client's local address,
 * broadcast address and gateway from it. A watch thread calls CheckNewNic in rounds: it reads the
 * system's addresses, merges them into the shared list and passes a copy to FindBestIP, which
 * stores the choice. A changed gateway or an unknown NAT type leads to a NAT test on the watch
 * thread, handed over through g_natTestPending when another thread finds it. One mutex guards the
 * list, the removed records and the gateway text, and is released before the address probe and the
 * NAT test.
 */
#include "p2pclient/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/UpnpPortMapping.h"
#include "platform/UdpSocket.h"
#include "platform/WorkerThread.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;

constexpr int kArpEther = 1;  // Ethernet and Wi-Fi
constexpr int kArpPpp = 512;
constexpr uint16_t kProbePort = 80;

// Guards the three variables below it; g_natTestPending is atomic and works without it. The mutex
// is not recursive, so code holding it must not call InterfaceList, DefaultGatewayText or the
// other functions here that lock it.
std::mutex g_listMutex;
std::vector<NetworkInterface> g_interfaces;
std::vector<int> g_removedRecords;
std::string g_gatewayText;
std::atomic<bool> g_natTestPending{false};
platform::WorkerThread g_watch;

std::string readSysFile(const std::string& name, const char* what) {
    std::ifstream in("/sys/class/net/" + name + "/" + what);
    std::string value;
    std::getline(in, value);
    return value;
}

bool hardwareAddressSet(const std::string& name) {
    const std::string mac = readSysFile(name, "address");
    if (mac.empty())
        return false;
    // An address such as 00:00:00:00:00:00 has only zeros and colons and counts as not set.
    for (char c : mac) {
        if (c != '0' && c != ':')
            return true;
    }
    return false;
}

// Hardware type and address of each interface, from the link-layer entries of the list
// (these follow the network namespace, which /sys/class/net need not).
struct LinkInfo {
    std::string name;
    int type = 0;
    bool hardwareAddressSet = false;
};

std::vector<LinkInfo> linkInfos(const ifaddrs* all) {
    std::vector<LinkInfo> out;
    for (const ifaddrs* ifa = all; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_PACKET || !ifa->ifa_name)
            continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
        LinkInfo info{ifa->ifa_name, ll->sll_hatype, false};
        // sll_halen can name more bytes than sll_addr holds, so both limits apply.
        for (size_t i = 0; i < ll->sll_halen && i < sizeof ll->sll_addr; ++i)
            info.hardwareAddressSet = info.hardwareAddressSet || ll->sll_addr[i] != 0;
        out.push_back(std::move(info));
    }
    return out;
}

bool interfaceTaken(const std::string& name, const std::vector<LinkInfo>& links) {
    // Stays -1 when no link-layer entry has this name; only then are the /sys files read. An
    // unreadable type file gives an empty string, which atoi turns into 0, so the interface is
    // refused.
    int type = -1;
    bool hardwareSet = false;
    for (const LinkInfo& l : links) {
        if (l.name == name) {
            type = l.type;
            hardwareSet = l.hardwareAddressSet;
        }
    }
    if (type < 0) {
        type = std::atoi(readSysFile(name, "type").c_str());
        hardwareSet = hardwareAddressSet(name);
    }
    // PPP links have no hardware address to check, so the type alone is enough for them. Loopback
    // has neither type and drops out here.
    return type == kArpPpp || (type == kArpEther && hardwareSet);
}

// A null pointer gives 0, which covers interfaces listed without a netmask. The caller must
// already know that a non-null address is AF_INET.
uint32_t hostOrder(const sockaddr* sa) {
    return sa ? ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) : 0;
}

std::string dottedQuad(uint32_t address) {
    return Ipv4Endpoint{address, 0}.addressText();
}

// With several default routes on one interface the first in table order wins. 0 stands for no
// default route.
uint32_t gatewayOf(const std::vector<DefaultGateway>& routes, const std::string& name) {
    for (const DefaultGateway& r : routes) {
        if (r.interfaceName == name)
            return r.gateway;
    }
    return 0;
}

bool isPrivate(uint32_t a) {
    return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8;
}
bool isLinkLocal(uint32_t a) {
    return (a >> 16) == 0xA9FE;
}
constexpr uint32_t kMulticastFirst = 0xE0000000u;

// The local address the system would use towards the probe address; 0 when unknown.
uint32_t probeLocalAddress() {
    const auto target = Ipv4Endpoint::parse(g_client.conf.publicProbeAddress, kProbePort);
    if (!target)
        return 0;
    auto s = OpenSocket("FindBestIP");
    if (!s || !s->setNonBlocking(true))
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target->port);
    to.sin_addr.s_addr = htonl(target->address);
    // Connecting a UDP socket sends nothing; it makes the system choose a route and bind the
    // matching source address, which localEndpoint then reads back.
    if (::connect(s->fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return 0;
    return s->localEndpoint().address;
}

// A negative result (a test already running, or no socket) leaves the stored NAT type alone. The
// UPnP search runs either way and uses the stored gateway text, so FindBestIP has to store a new
// gateway before calling this.
void runNatTest() {
    const int32_t type = GetNatType();
    if (type >= 0) {
        g_client.natType = type;
        LogMsgIf(LOG_INFO, "\n updated nat type = %d\n", type);
    }
    g_client.upnpAvailable = UPnPDiscoverIGD(DefaultGatewayText());
    LogMsgIf(LOG_INFO, "\n updated upnp available = %d\n", g_client.upnpAvailable.load());
}

// Sleeps up to ms; returns early when a stop is asked or a NAT test is handed over.
void watchSleep(int ms) {
    // Sleeping in slices lets a handed-over test start within about 200 ms rather than after the
    // full 30 s.
    constexpr int kSliceMs = 200;
    for (int slept = 0; slept < ms && !g_natTestPending; slept += kSliceMs) {
        if (g_watch.sleepUnlessStopped(std::min(kSliceMs, ms - slept)))
            return;
    }
}

void watchLoop() {
    while (!g_watch.stopRequested()) {
        // The exchange reads and clears the request in one step, so a request made while the test
        // runs is kept for the next round.
        if (g_natTestPending.exchange(false)) {
            runNatTest();
            continue;
        }
        if (g_client.interfaceCheckRunning) {
            watchSleep(kInterfaceWatchMs);
            continue;
        }
        const int count = CheckNewNic();
        watchSleep(count > 0 ? kInterfaceWatchMs : kInterfaceWatchEmptyMs);
    }
}

}  // namespace

std::vector<DefaultGateway> ParseDefaultGateways(std::string_view routeTable) {
    std::vector<DefaultGateway> out;
    std::istringstream in{std::string(routeTable)};
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        // Only a destination of 00000000 is a default route; short lines fail the extraction and
        // are skipped too.
        if (!(fields >> name >> destination >> gateway) || destination != "00000000")
            continue;
        char* end = nullptr;
        const unsigned long raw = std::strtoul(gateway.c_str(), &end, 16);
        // Refuses a gateway field with no hex digits or with trailing characters.
        if (end == gateway.c_str() || *end != '\0')
            continue;
        // The table prints the address as the host's view of its network-order word.
        out.push_back({name, ntohl(static_cast<uint32_t>(raw))});
    }
    return out;
}

// An interface with several IPv4 addresses gives one entry for each, and the limit counts accepted
// entries only. If the route table cannot be read, the text is empty and the entries simply have
// no default route.
std::vector<NetworkInterface> GetLocalIPList() {
    std::vector<NetworkInterface> list;
    std::ifstream routeFile("/proc/net/route");
    std::stringstream routeText;
    routeText << routeFile.rdbuf();
    const auto routes = ParseDefaultGateways(routeText.str());

    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return list;
    const std::vector<LinkInfo> links = linkInfos(all);
    for (const ifaddrs* ifa = all; ifa && list.size() < kMaxInterfaces; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_name)
            continue;
        NetworkInterface nic;
        nic.name = ifa->ifa_name;
        nic.address = hostOrder(ifa->ifa_addr);
        if (nic.address == 0 || !interfaceTaken(nic.name, links))
            continue;
        nic.mask = hostOrder(ifa->ifa_netmask);
        nic.subnet = nic.address & nic.mask;
        nic.broadcast = nic.subnet | ~nic.mask;
        nic.gateway = gatewayOf(routes, nic.name);
        if (nic.gateway == 0 && nic.mask == 0xFFFFFFFFu)
            nic.gateway = nic.address;
        if (nic.gateway != 0)
            nic.gatewayText = dottedQuad(nic.gateway);
        list.push_back(std::move(nic));
    }
    freeifaddrs(all);
    return list;
}

BestIpChoice ChooseBestIP(const std::vector<NetworkInterface>& interfaces, uint32_t probedLocal) {
    if (probedLocal != 0) {
        for (size_t i = 0; i < interfaces.size(); ++i) {
            if (interfaces[i].address == probedLocal)
                return {0, static_cast<int>(i)};
        }
        // The probe's address is not in the list, so nothing is chosen and the ranking is not
        // tried.
        return {};
    }
    int linkLocal = -1, privateAddress = -1, publicAddress = -1;
    // A kept entry gives way only if it has no gateway and the new one has; otherwise the earlier
    // entry stays.
    auto better = [&](int kept, size_t i) {
        return kept < 0 ||
               (interfaces[static_cast<size_t>(kept)].gateway == 0 && interfaces[i].gateway != 0);
    };
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const NetworkInterface& nic = interfaces[i];
        const uint32_t a = nic.address;
        if (a == 0 || a >= kMulticastFirst)
            continue;
        if (isLinkLocal(a)) {
            if (linkLocal < 0)
                linkLocal = static_cast<int>(i);
        } else if (nic.broadcast == 0) {
            continue;
        } else if (isPrivate(a)) {
            if (better(privateAddress, i))
                privateAddress = static_cast<int>(i);
        } else if (better(publicAddress, i)) {
            publicAddress = static_cast<int>(i);
        }
    }
    if (publicAddress >= 0)
        return {1, publicAddress};
    if (privateAddress >= 0)
        return {2, privateAddress};
    if (linkLocal >= 0)
        return {3, linkLocal};
    return {};
}

int FindBestIP(const std::vector<NetworkInterface>& interfaces, bool refresh) {
    const BestIpChoice choice = ChooseBestIP(interfaces, probeLocalAddress());
    // Without a choice the stored address, broadcast address and gateway stay as they were.
    if (choice.index < 0)
        return -1;
    const NetworkInterface& nic = interfaces[static_cast<size_t>(choice.index)];
    // g_client holds its addresses in network byte order, unlike NetworkInterface.
    const uint32_t local = htonl(nic.address);
    bool gatewayChanged = false;
    {
        std::lock_guard lock(g_listMutex);
        gatewayChanged = g_gatewayText != nic.gatewayText;
        g_gatewayText = nic.gatewayText;
    }
    if (g_client.localIp.exchange(local) != local) {
        LogMsgIf(LOG_INFO, "\n Updated local_ip = 0x%x, Updated default gw = %s\n", local,
                 nic.gatewayText.c_str());
    }
    g_client.broadcastIp = htonl(nic.broadcast);
    if (refresh && (gatewayChanged || g_client.natType == NAT_UNKNOWN)) {
        if (g_watch.isCurrentThread()) {
            runNatTest();
        } else {
            g_natTestPending = true;
        }
    }
    return choice.result;
}

int CheckNewNic() {
    // Only the caller that turns the flag from false to true goes on. The flag stays set through
    // FindBestIP, including a NAT test run there, and an exit added in between must clear it or
    // later calls would all return -1.
    if (g_client.interfaceCheckRunning.exchange(true))
        return -1;
    const std::vector<NetworkInterface> fresh = GetLocalIPList();
    std::vector<NetworkInterface> list;
    {
        std::lock_guard lock(g_listMutex);
        auto& known = g_interfaces;
        for (size_t k = 0; k < known.size();) {
            // A surviving entry is left in place rather than overwritten, so its LAN search record
            // index is not lost.
            const bool present = std::any_of(
                fresh.begin(), fresh.end(), [&](const auto& f) { return f.sameAddress(known[k]); });
            if (present) {
                ++k;
                continue;
            }
            if (known[k].lanSearchSock >= 0)
                g_removedRecords.push_back(known[k].lanSearchSock);
            // The last entry fills the gap, so k does not advance and that entry is checked next.
            // List order is therefore not stable.
            known[k] = std::move(known.back());
            known.pop_back();
        }
        for (const NetworkInterface& f : fresh) {
            const bool isKnown = std::any_of(known.begin(), known.end(),
                                             [&](const auto& k) { return k.sameAddress(f); });
            if (isKnown)
                continue;
            if (known.size() >= kMaxInterfaces) {
                LogMsgIf(LOG_ERROR, "\n Err - CheckNewNic, too many interfaces. new_cnt = %d\n",
                         static_cast<int>(fresh.size()));
                break;
            }
            known.push_back(f);
            LogMsgIf(LOG_INFO, "\n add one more interface, nic_count = %d, updated_cnt = %d\n",
                     static_cast<int>(known.size()), static_cast<int>(fresh.size()));
        }
        // Copying under the lock lets FindBestIP probe and test without holding it.
        list = known;
    }
    FindBestIP(list, true);
    g_client.interfaceCheckRunning = false;
    return static_cast<int>(list.size());
}

std::vector<int> TakeRemovedInterfaceRecords() {
    std::lock_guard lock(g_listMutex);
    // Swapping in an empty list under the lock hands out each stored index once.
    return std::exchange(g_removedRecords, {});
}

std::vector<NetworkInterface> InterfaceList() {
    std::lock_guard lock(g_listMutex);
    return g_interfaces;
}

std::string DefaultGatewayText() {
    std::lock_guard lock(g_listMutex);
    return g_gatewayText;
}

void StartInterfaceWatch() {
    g_watch.start(watchLoop);
}

void StopInterfaceWatch() {
    // The request comes first because watchLoop ends only after seeing it, which it does between
    // rounds; a NAT test in progress is finished first.
    g_watch.requestStop();
    g_watch.waitFor(2000);
}

void ResetInterfaceState() {
    std::lock_guard lock(g_listMutex);
    g_interfaces.clear();
    // Indices not yet collected are dropped here, so a caller that still needs them must take them
    // beforehand.
    g_removedRecords.clear();
    g_gatewayText.clear();
    g_natTestPending = false;
}

}  // namespace ws::ovrac
