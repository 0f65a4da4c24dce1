#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/UdpSocket.h"

// The main thread's side of the HTTP tunnel: asking a P2Pd server for a relay, opening
// tunnel channels (records of kind 6 that talk to the tunnel thread), what follows when a
// tunnel is up, and the state machine that logs in to the camera through it.
namespace ws::ovrac {

struct SockInfo;

// What a tunnel record does once its tunnel is up or the awaited relay answer came.
enum TunnelCallback : uint8_t {
    TUNNEL_CB_NONE = 0,
    TUNNEL_CB_REQUEST,       // HttpTunnelRequestCallBack: ask the P2Pd server for a relay
    TUNNEL_CB_CONNECT,       // HttpTunnelEstablishedCallBack_ConnectTunnel
    TUNNEL_CB_PORT_QUERY,    // HttpTunnelEstablishedCallBack_PortQuery
    TUNNEL_CB_IPC_SETTINGS,  // HttpTunnelEstablishedCallBack_IPCsettings
    TUNNEL_CB_ANY_SETTINGS,  // HttpTunnelEstablishedCallBack_AnySettings
    TUNNEL_CB_NULL,          // HttpTunnelNullCallBack
};

inline constexpr uint8_t HTTP_TUNNEL_REQ_OP = 35;
inline constexpr uint8_t RELAY_CONNECT_OP = 37;
inline constexpr uint8_t RELAY_CONNECT_REP_OP = 38;
inline constexpr size_t kTunnelRequestLength = 40;
inline constexpr uint64_t kTunnelCreateWaitMs = 5000;
inline constexpr uint64_t kRelayRequestWaitMs = 2000;
inline constexpr int32_t kTunnelKeepAliveSendsLeft = 20;

// What OpenHttpTunnelChannle is asked to open.
struct TunnelChannelRequest {
    std::array<uint8_t, 3> camId{};               // zero: the window's camera
    std::optional<std::array<uint8_t, 4>> osrId;  // none: a random one
    uint8_t chType = 0;                           // CH_VIDEO (slot 0) or CH_CONTROL (slot 3)
    uint32_t tunnelId = 0;
    uint8_t operation = 0;  // TUNNEL_OP_CREATE or PORT_INFO_REQ_OP
    uint8_t state = 0;      // the state to await
    uint8_t callback = TUNNEL_CB_NONE;
    uint32_t server = 0;  // host order
    uint16_t port = 0;
    uint8_t serverKind = 0;
    bool allowRelayRequest = false;  // a P2Pd tunnel may become a relay request over UDP
};

// Asks the P2Pd server (host order) over UDP which relay to use for the window's camera: a
// record of kind 3 in state 150 that sent HTTP_TUNNEL_REQ_OP. nullptr when none could be made.
SockInfo* RequestHttpRelayServer(int window, std::span<const uint8_t, 3> camId,
                                 std::span<const uint8_t, 4> osrId, uint32_t p2pdAddress);
// Opens a record of the tunnel kind and sends its first command (create or port query); a
// P2Pd tunnel becomes a relay request while UDP to the P2Pd servers works and the request
// allows it. nullptr when nothing could be opened (no tunnel thread, no record, no socket).
SockInfo* OpenHttpTunnelChannle(int window, const TunnelChannelRequest& request);
// The channel set-up's way into the tunnel: the window's video channel through the P2Pd
// server at port. 0 when a record took it on, -10 when none could.
int OpenHttpTunnelChannel(int window, uint32_t server, uint16_t port);

// A P2Pd server's relay assignment (HTTP_TUNNEL_REP_OP, 36), over UDP or through a P2Pd
// tunnel: a tunnel to the relay, the next P2Pd server when this one does not hold the
// camera, or the failed PLAY reply when no relay is available.
int HandleTunnelLocateAnswer(SockInfo& sockInfo, std::span<const uint8_t> message);

// One datagram from the tunnel thread on a tunnel record, awaited one of the opcodes its
// state waits for: 0, -82 (not that opcode), -55 (the window was closed on a failure), other
// negatives when the message fails its checks.
int ProcessTunnelThreadPkt(SockInfo& sockInfo, std::span<const uint8_t> packet, uint8_t awaited);
// Every datagram of a tunnel record: only from the tunnel thread, by the record's state.
void ReceiveTunnelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                           const platform::Ipv4Endpoint& source);

// The P2Pd servers whose tunnel services are tried, in order: the working (else resolved)
// list, then the fall-back addresses not already in it.
std::vector<uint32_t> TunnelServers();
// A tunnel id for a new tunnel: random, never 0.
uint32_t NewTunnelId();
// Sends the record's plain stored message through its tunnel behind the tunnel prefix; it
// stays stored for sends - 1 resends, the first due in dueMs. 0, or P2P_SEND_FAILED.
int SendThroughTunnel(SockInfo& sockInfo, uint8_t opcode, int32_t sends, uint64_t dueMs);
// Sends the record's keep-alive copy (prefix and plain message) again with the current
// keep-alive sequence in it. 0, or -1 when there is no copy or the send failed.
int ResendTunnelKeepAlive(SockInfo& sockInfo);

// The time-up pass of a tunnel record whose next action is due.
void TunnelTimeUp(SockInfo& sockInfo, int window, uint64_t now);
// A record of the tunnel kind goes away: the tunnel thread forgets its port and releases its
// tunnel.
void ReleaseRecordTunnel(SockInfo& sockInfo);

}  // namespace ws::ovrac
