#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// UPnP port mapping on the gateway of this host's network (miniupnpc). The SOAP calls run on
// the UPnP thread; the main thread asks it over loopback with 36-byte requests:
//   magic 0x65432178 (4, little-endian) | 0 | sequence | code | result |
//   external port (4, little-endian) | internal port (4, little-endian) |
//   description (16, zero-terminated) | protocol (0 TCP, 1 UDP) | 0 0 0
// and gets the same request back with its result filled in.
namespace ws::ovrac {

inline constexpr uint32_t kUpnpMagic = 0x65432178;
inline constexpr size_t kUpnpRequestLength = 36;
inline constexpr size_t kUpnpDescriptionLength = 16;
inline constexpr uint16_t kUpnpThreadPort = 11131;
inline constexpr uint16_t kUpnpRequesterPort = 11130;
inline constexpr uint8_t kUpnpTcp = 0;
inline constexpr uint8_t kUpnpUdp = 1;

enum UpnpRequestCode : uint8_t {
    UPNP_DISCOVER = 0,
    UPNP_LIST_MAPPINGS = 1,
    UPNP_ADD_MAPPING = 2,
    UPNP_DELETE_MAPPING = 3,
    UPNP_CLEAR_BY_DESCRIPTION = 4,
};

struct UpnpRequest {
    uint8_t sequence = 0;
    uint8_t code = 0;
    uint8_t result = 0;
    uint32_t externalPort = 0;
    uint32_t internalPort = 0;
    std::string description;  // at most 15 characters are carried
    uint8_t protocol = kUpnpUdp;
};

std::array<uint8_t, kUpnpRequestLength> EncodeUpnpRequest(const UpnpRequest& request);
// nullopt unless the datagram is at least 36 bytes and begins with the magic.
std::optional<UpnpRequest> DecodeUpnpRequest(std::span<const uint8_t> datagram);

// Discovers the gateway (SSDP, then its description) and keeps it: 1 when a connected
// internet gateway was found, else 0. The gateway text names the default gateway (logged).
int UPnPDiscoverIGD(const std::string& gatewayText);
// Ends a discovery under way at its next 100 ms step (the process is ending).
void CancelUPnPDiscovery();
// The SOAP calls on the kept gateway: 1 on success, 0 on failure or without a gateway.
int uPnPAddPortMapping(uint16_t externalPort, uint16_t internalPort, const std::string& description,
                       uint8_t protocol);
int uPnPDelPortMapping(uint16_t externalPort, uint8_t protocol);
// Deletes every mapping of the gateway with that description; the number deleted.
int upnp_device_clear_specified_mappings(const std::string& description);

// The UPnP thread: serves requests on 127.0.0.1:11131 until stopped. false when it runs
// already or its socket could not be bound (logged).
bool StartUPnPThread();
void StopUPnPThread();

// One request to the UPnP thread, waiting up to limitMs for its answer: the thread's result;
// -1 when the time limit passed, -2 after 20 waits, 0 when the requesting socket cannot be
// opened.
int SendUPnPRequest(uint8_t code, uint16_t externalPort, uint16_t internalPort,
                    const std::string& description, int limitMs, uint8_t protocol);
// Maps a local media port: 1 with externalPort set (the same port, else a random higher one
// when the gateway refused it), 0 when the gateway refused both, negative when the UPnP
// thread did not answer (a new discovery is then asked for).
int MapMediaPort(uint16_t localPort, uint16_t& externalPort, const std::string& description,
                 uint8_t protocol);
// Deletes a mapping (time limit 2000 ms).
int RequestUPnPDelete(uint16_t externalPort, uint8_t protocol);
// Deletes the UDP mapping a record or window holds (port 0: none) and forgets it.
void ReleasePortMapping(uint16_t& externalPort);

}  // namespace ws::ovrac
