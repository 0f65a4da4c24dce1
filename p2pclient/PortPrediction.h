#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ws::ovrac {

// NAT types.
enum NatType : int32_t {
    NAT_UNKNOWN = -1,
    NAT_UNPREDICTABLE = 0,  // too few answers, or ports within a small range without order
    NAT_RISING = 1,         // public ports rise by a fixed step
    NAT_FALLING = 2,        // public ports fall by a fixed step
    NAT_SAME_MAPPING = 3,   // one mapping for every destination
    NAT_TWO_CLUSTERS = 4,   // public ports in two clusters
    NAT_PORT_BY_DEST = 5,   // the public port differs by destination port
    NAT_LOCAL_PORT = 6,     // the public port equals the local port
    NAT_NONE_OR_UPNP = 10,  // public address is the local address, or a UPnP mapping
};

inline constexpr size_t kMaxStunServers = 10;
inline constexpr size_t kNatTestSockets = 7;

// The public ports a NAT test saw; 0 where no answer came. Server i answered the main
// socket at its first port (P), at its second port (Q), and test socket i (R).
struct WanPortTable {
    size_t servers = 0;  // n, at most 10
    std::array<uint16_t, kMaxStunServers> P{};
    std::array<uint16_t, kMaxStunServers> Q{};
    std::array<uint16_t, kMaxStunServers> R{};
    std::array<uint16_t, kMaxStunServers> testLocalPorts{};  // local port of test socket i
};

struct PortPrediction {
    int32_t natType = NAT_UNPREDICTABLE;
    uint16_t port = 0;  // predicted public port; 0 for "use the local port"
    uint16_t step = 0;
    bool operator==(const PortPrediction&) const = default;
};

// Classifies the answers of a NAT test (mediaPort: the current media port, for type 5).
PortPrediction PredictWanPort(const WanPortTable& table, uint16_t mediaPort);

// Offsets of the prediction in a channel message.
inline constexpr size_t kOffPredictedWanIp = 15;
inline constexpr size_t kOffPredictedWanPort = 19;
inline constexpr size_t kOffPredictedNatType = 27;
inline constexpr size_t kOffPredictedStep = 28;

// Writes the WAN address (host order, written big-endian), predicted port, NAT type and
// step into a plain channel message; false when it is shorter than 30 bytes.
bool WritePortPrediction(std::span<uint8_t> message, uint32_t wanAddress,
                         const PortPrediction& prediction);

}  // namespace ws::ovrac
