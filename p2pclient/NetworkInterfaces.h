#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ws::ovrac {

inline constexpr size_t kMaxInterfaces = 10;
inline constexpr int kInterfaceWatchMs = 30000;
inline constexpr int kInterfaceWatchEmptyMs = 5000;

// One local interface address. Addresses are in host byte order.
struct NetworkInterface {
    std::string name;
    uint32_t address = 0;
    uint32_t broadcast = 0;  // subnet | ~mask
    uint32_t mask = 0;
    uint32_t subnet = 0;
    uint32_t gateway = 0;
    std::string gatewayText;  // dotted quad, empty without a gateway
    int lanSearchSock = -1;   // pool index of the interface's LAN search record, -1 if none

    bool sameAddress(const NetworkInterface& o) const {
        return address == o.address && mask == o.mask && name == o.name;
    }
};

// The default gateway of each interface in a /proc/net/route text (host order).
struct DefaultGateway {
    std::string interfaceName;
    uint32_t gateway = 0;
};
std::vector<DefaultGateway> ParseDefaultGateways(std::string_view routeTable);

// The system's IPv4 interface addresses in its order: Ethernet or Wi-Fi interfaces with a
// hardware address that is not all zero, and PPP interfaces, each with a non-zero address;
// at most 10. The gateway is the interface's default route (the address itself for a
// point-to-point /32 without one).
std::vector<NetworkInterface> GetLocalIPList();

// The choice of the local address: result 0 when the address the system picked for the
// probe is one of the interfaces, else 1, 2 or 3 for a public, private or link-local pick;
// -1 when nothing qualifies (index -1).
struct BestIpChoice {
    int result = -1;
    int index = -1;
};
BestIpChoice ChooseBestIP(const std::vector<NetworkInterface>& interfaces, uint32_t probedLocal);

// Picks the local address and stores it with its broadcast address and gateway. When the
// gateway changed (or the NAT type is still unknown) and refresh is set, the NAT type is
// determined again: at once on the interface watch thread, else handed to it.
int FindBestIP(const std::vector<NetworkInterface>& interfaces, bool refresh);

// Refreshes the interface list: -1 when a refresh is already running, else the count.
// Removed interfaces' LAN search records go to the main thread (TakeRemovedInterfaceRecords).
int CheckNewNic();
// The pool indices of records whose interface went away, for the main thread to free.
std::vector<int> TakeRemovedInterfaceRecords();
// A copy of the current list.
std::vector<NetworkInterface> InterfaceList();
// The default gateway text of the chosen interface.
std::string DefaultGatewayText();

// The interface watch thread: refreshes every 30 s (5 s while there is no interface).
void StartInterfaceWatch();
void StopInterfaceWatch();
// Empties the list and the stored gateway (tests and start-up).
void ResetInterfaceState();

}  // namespace ws::ovrac
