#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UdpSocket.h"

// Finding the P2Pd server that holds a camera identifier, and the model-id query of a camera
// on the LAN.
namespace ws::ovrac {

struct SockInfo;

// Request codes: what a locate resumes when it ends.
enum RequestCode : uint8_t {
    REQ_SET_SETTINGS = 13,
    REQ_GET_SETTINGS = 16,
    REQ_GET_NIGHT_MODE = 22,
    REQ_SET_NIGHT_MODE = 24,
    REQ_UPGRADE = 26,
    REQ_SET_3GPP = 39,
    REQ_GET_3GPP = 42,
    REQ_ANY_SETTINGS_WRITE = 60,
    REQ_ANY_SETTINGS_READ = 63,
    REQ_PLAY = 110,
};

// P2Pd ports in the order they are tried.
inline constexpr std::array<uint16_t, 4> kP2PdPorts = {27540, 123, 161, 53};
inline constexpr uint16_t kCameraLanPort = 11110;
inline constexpr size_t kLocateMsgLength = 44;
inline constexpr size_t kModelIdMsgLength = 112;
inline constexpr int32_t kLocateSends = 4;
inline constexpr uint64_t kLocateFirstWaitMs = 250;
inline constexpr int32_t kModelIdSends = 3;
inline constexpr uint64_t kModelIdIntervalMs = 300;
inline constexpr uint32_t kMaxRegistrationAgeSec = 40;

// The P2Pd server list (addresses in host order; 0 for an empty slot).
struct P2PdServerList {
    std::array<uint32_t, 3> resolved{};
    size_t resolvedCount = 0;
    bool fallbackInUse = false;
    std::array<uint32_t, 3> staticList{};  // the fall-back addresses
    std::vector<uint32_t> working;         // answered the reachability check
    bool allAnswered = false;
    std::vector<uint16_t> workingPorts;
};

P2PdServerList& P2PdServers();

// A camera that Ovrac's LAN search found (the located-camera cache). Addresses host order.
struct LocatedCamera {
    uint32_t address = 0;
    uint8_t mode = 0;
    std::array<uint8_t, 3> camId{};
    std::string modelName;
    std::string webPort;
    uint8_t modelId = 0;
    uint8_t functionVersion = 0;
    uint8_t functionUsage = 0;
    std::array<uint8_t, 7> features{};
};
// Adds a camera to the cache, or renews the entry of its identifier (the LAN search).
void AddCamIDToCheckList(const LocatedCamera& camera);
// The cached camera of an identifier; nullopt when the LAN search did not find it.
std::optional<LocatedCamera> FindCamIDInCheckList(std::span<const uint8_t, 3> identifier);
void FreeCamIDCheckList();

// "001002003" <-> {0, 1, 2}: each group of three digits minus 1 is one byte (wrapping).
std::array<uint8_t, 3> ConvertIPCID(std::string_view identifier);
std::string ConvertIPCID(std::span<const uint8_t, 3> identifier);

// Resolves the three server names of ovrac.conf (a name that does not resolve gives its
// slot's fall-back address) and takes the fall-back addresses as the static list.
void InitP2PdServerList();
// The servers loops go over: the working list, else the resolved list (non-zero entries).
std::vector<uint32_t> P2PdServersToTry();

// The reachability check: the WAN-information request to every configured P2Pd address on
// every P2Pd port, answers read for 2,000 ms. The servers and ports that answered become the
// working list and ports (handed to the main thread, TakeP2PdReachability), UDP to the P2Pd
// servers counts as working and an unknown WAN address is learned. 0, -1 (no socket, or no
// port answered), -2 (the socket cannot be made non-blocking). Runs on any thread.
int ConnectionBetweenP2PcAndP2PdCheck(int waitMs = 2000);
// On the main thread: takes the result of the last reachability check into the server list.
void TakeP2PdReachability();

// 27540 -> 123 -> 161 -> 53 on the record's peer port: 0, -1 (already 53), -2 (another port).
int Move2NextP2PdPort(SockInfo& sockInfo);

// Sends the non-blocking locate of the window's camera from the record to the static list:
// 0, or -1 when no socket could be made or a send failed.
int LocateP2PdForCamID_NB(int window, SockInfo& sockInfo, uint8_t requestCode);
// The next locate try to the servers that have not answered: 0, -1 (send failure), -2 (more
// than three tries).
int ReTryLocateCamID(SockInfo& sockInfo);
// One answer to a locate record: 0, or negative when it is ignored.
int ProcessLocateCamIDReply(SockInfo& sockInfo, std::span<const uint8_t> message,
                            const platform::Ipv4Endpoint& source);
// Ends a locate: resumes the waiting request, or fails it and closes the window.
void LocateCamIDNB_TimeUp_Handler(SockInfo& sockInfo);

// One P2Pd server's answer to a locate, read field by field.
struct LocateAnswer {
    std::array<uint8_t, 3> camId{};  // zeros: the camera is not registered there
    uint32_t camAddress = 0;         // host order; 0: not registered
    uint32_t updateAge = 0;
    uint8_t natType = 0;
    uint8_t modelId = 0;
    uint8_t flags = 0;  // bit 0 UPnP, bits 1-4 the not-allowed reason
    uint8_t functionVersion = 0;
    std::array<uint8_t, 7> features{};
};
// The answer in an unscrambled message from a P2Pd server; nullopt when it is too short or
// not a server's.
std::optional<LocateAnswer> ReadLocateAnswer(std::span<const uint8_t> message);
// The plain 44-byte locate of an identifier (opcode 200, version 2), before scrambling.
std::vector<uint8_t> BuildLocateRequest(std::span<const uint8_t, 3> identifier, uint8_t sequence);

// The model-id query to a camera's LAN address (UDP 11110): 0 or -1.
int QueryModelID(int window, SockInfo& sockInfo, uint8_t requestCode, uint32_t address);
int ProcessQueryModelIDReply(SockInfo& sockInfo, std::span<const uint8_t> message,
                             const platform::Ipv4Endpoint& source);
void QueryModelID_TimeUp_Handler(SockInfo& sockInfo);

// Fails a window's PLAY (the close indication instead during a quiet reconnect), reports the
// camera offline when asked, and closes the window.
void FailPlay(int window, uint8_t reason, bool reportOffline);

}  // namespace ws::ovrac
