#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2pclient/PortPrediction.h"
#include "platform/UdpSocket.h"

namespace ws::ovrac {

inline constexpr uint16_t kStunDefaultPort = 3478;
inline constexpr uint16_t kTestPortFirst = 20000;
inline constexpr uint16_t kTestPortLast = 50000;
inline constexpr int kNatTestWaitMs = 1005;
inline constexpr int kTestSocketSendBuffer = 32768;
inline constexpr int kUpnpMaxFailures = 3;
inline constexpr int kWanInfoWaitMs = 1000;

// One STUN server: its address and first port (host order). It is also asked at port + 1.
struct StunServer {
    platform::Ipv4Endpoint primary;
    platform::Ipv4Endpoint alternate() const {
        return {primary.address, static_cast<uint16_t>(primary.port + 1)};
    }
    bool operator==(const StunServer&) const = default;
};

// The STUN server table (at most 10): filled from the configured names, or replaced by a
// P2Pd server's list. Shared between threads behind its lock; readers take a copy.
class StunServerTable {
  public:
    std::vector<StunServer> snapshot() const;
    size_t size() const;
    // Replaces the table with up to 10 servers (an empty list leaves it as it is).
    void replace(const std::vector<StunServer>& servers, bool fromP2Pd);
    bool fromP2Pd() const;
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<StunServer> servers_;
    bool fromP2Pd_ = false;
};

StunServerTable& StunServers();

// "host[:port]" entries of the [STUN] settings resolved to servers (port default 3478);
// names that do not resolve are left out.
std::vector<StunServer> ResolveStunServerNames(const std::vector<std::string>& names);

// The next port of the test-port counter: 20000, +2 per use, back to 20000 past 50000.
uint16_t NextTestPort();

// What one NAT test saw.
struct NatTestReport {
    int32_t natType = NAT_UNPREDICTABLE;
    WanPortTable ports;
    size_t answersAtFirstPort = 0;
    std::optional<platform::Ipv4Endpoint> wanAddress;  // first mapped address seen
};

struct NatTestOptions {
    int waitMs = kNatTestWaitMs;
};

// The NAT test: -1 when a test is already running, -2 when no socket could be made, else
// the NAT type. Learns the WAN address (g_client.wanIp). report, when given, gets the detail.
int32_t GetNatType(const NatTestOptions& options = {}, NatTestReport* report = nullptr);

// UPnP is not offered here: availability reads as off. Counts failed mappings and switches
// availability off after more than three.
void NoteUpnpMappingResult(int result);

// The P2Pd servers asked for WAN information and the STUN list: each [P2Pd] name resolved,
// else its fall-back address (host order), in settings order.
std::vector<uint32_t> ConfiguredP2PdAddresses();
inline constexpr uint16_t kP2PdDefaultPort = 27540;
inline constexpr std::array<uint16_t, 4> kP2PdPorts = {27540, 123, 161, 53};
// The first P2Pd port known to answer (0 until the reachability check found one).
void SetP2PdWorkingPort(uint16_t port);
uint16_t P2PdWorkingPort();

// Asks the P2Pd servers what address and port (host order) a datagram from this socket
// shows: 0 with result filled; -1 no P2Pd port is known to answer (unless useBuiltInList);
// -2 socket; -41 bind; -42 send; -4 no answer; -5 an answer with a zero address or port;
// -3 no server address. Without a socket one is bound to localPort. Only answers from the
// server and port asked are taken.
int GetWanInfo(platform::Ipv4Endpoint& result, uint16_t localPort,
               const platform::UdpSocket* socket, bool useBuiltInList, int waitMs = kWanInfoWaitMs);

// Fills a channel message's WAN address, predicted port, NAT type and step for a new media
// socket: 0, -1 or -2 when the WAN-information request failed. UPnP is never offered here.
int predict_wan_port_for_known_nat_type(std::span<uint8_t> message,
                                        const platform::UdpSocket& mediaSocket,
                                        uint16_t localMediaPort, bool upnpNotAllowed);

// The STUN server list thread (started by main) and the interface watch run until
// StopNatThreads().
void StartStunListThread();
void StopNatThreads();

}  // namespace ws::ovrac
