/*
 * Carries a window's camera channels through an HTTP tunnel, as a state machine kept in one
 * SockInfo record per channel. OpenHttpTunnelChannle fills a record, puts it in a window slot and
 * sends the first message to the tunnel command endpoint. Answers enter at ReceiveTunnelDatagram,
 * which looks up the opcodes the record's state awaits and lets ProcessTunnelThreadPkt check and
 * dispatch them; each handler builds the next message, sets the next state and sends. TunnelTimeUp
 * drives the same record when answers stay away, first by resending, then by falling back or
 * closing. Many steps free the record or the window, so a caller must not use either after a step
 * without checking.
 */
#include "p2pclient/TunnelChannel.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/CameraPlayback.h"
#include "p2pclient/CameraRequests.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/HttpTunnel.h"
#include "p2pclient/HttpTunnelThread.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TunnelCommand.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using Bytes = std::vector<uint8_t>;

constexpr int P2P_WINDOW_CLOSED = -55;
constexpr int P2P_NO_STREAM_PORT = -6;
constexpr uint8_t kRelayRequestMark = 17;
constexpr size_t kOffRequestCamId = 7;
constexpr size_t kOffRequestOsrId = 10;
// Both stand in the locate answer and are read big-endian: four address bytes at 14 to 17, two
// port bytes at 18 and 19, so a usable answer has at least 20 bytes.
constexpr size_t kOffRelayAddress = 14;
constexpr size_t kOffRelayPort = 18;
// In the locate answer this byte is the function version; the request carries its mark 17 at the
// same place.
constexpr size_t kOffFunctionVersion = 6;
constexpr size_t kPortQueryLength = 44;
constexpr size_t kOffQueryNatMark = 27;
constexpr uint8_t kQueryNatMark = 9;
constexpr size_t kOffQueryOsrId = 30;
// The query writes its mark here, and the answer brings the function version at the same offset,
// where portAnswered reads it.
constexpr size_t kOffQueryVersion = 38;
constexpr uint8_t kQueryMark = 17;
// Create answers arrive with the tunnel prefix still in front, so their opcode lies one prefix
// length further in than that of other messages.
constexpr size_t kOffCreateOpcode = kTunnelPrefixLength + kOffOpcode;
constexpr size_t kMagicLength = 4;
constexpr uint8_t kKeepAliveOverMediaLength = 48;
constexpr uint64_t kTunnelResendMs = 2000;
constexpr uint64_t kTunnelQueryWaitMs = 1000;
// The limit itself still counts as classic: 0x21 gives no media flag, 0x22 is the first value that
// can.
constexpr uint8_t kClassicVersionLimit = 0x21;

// The index must be valid: the cast would turn a negative window into a huge offset. Both entry
// points that look the window up with FindWindowNo therefore return on a negative result before
// they come here.
windowInfo& windowOf(int window) {
    return g_windowInfo[static_cast<size_t>(window)];
}

// An all-zero camera id means "none": the open functions replace it by the window's own, and a
// locate answer uses it for a camera the server does not hold.
bool isZero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Decides between the short and the classic login. The version must pass CheckFunctionVersion as
// well as lie above the limit, so a high but rejected value still leads to the classic path.
bool mediaFlagOf(uint8_t functionVersion) {
    return CheckFunctionVersion(functionVersion) && functionVersion > kClassicVersionLimit;
}

// A 40-byte request for a relay (35) or for the relay's camera (37):
//   key | 40 | sequence | opcode | 1 | 0x88 | 17 | camera id (3) | osr_id (4) | zeros
size_t buildRelayRequest(SockInfo& s, uint8_t opcode, std::span<const uint8_t, 3> camId) {
    // The message is built at the start of outMsg without a prefix. SendThroughTunnel puts the
    // prefix in afterwards, while RequestHttpRelayServer sends the message as it stands.
    const auto m = std::span(s.outMsg).first(kTunnelRequestLength);
    // outMsg still holds the previous message; without the clearing its bytes would go out in the
    // fields that are not set below.
    std::fill(m.begin(), m.end(), uint8_t{0});
    m[kOffKey] = RandomKeyByte();
    m[kOffLength] = static_cast<uint8_t>(kTunnelRequestLength);
    m[kOffSequence] = ++s.sequence;
    m[kOffOpcode] = opcode;
    m[kOffVersion] = kOvracVersion;
    m[kOffRole] = ROLE_OVRAC;
    m[kOffCameraId] = kRelayRequestMark;
    std::copy(camId.begin(), camId.end(), m.begin() + kOffRequestCamId);
    std::copy(s.osr_id.begin(), s.osr_id.end(), m.begin() + kOffRequestOsrId);
    s.outLength = static_cast<uint16_t>(kTunnelRequestLength);
    return kTunnelRequestLength;
}

// The port query (4): key | 44 | sequence | 4 | 1 | 0x88 | camera id | ... 27: 9 ...
// 30-33 osr_id ... 38: 17.
void buildPortQuery(SockInfo& s, std::span<const uint8_t, 3> camId) {
    // As with the relay request, the buffer is built bare and must be cleared first, because just
    // a few of the 44 bytes are set.
    const auto m = std::span(s.outMsg).first(kPortQueryLength);
    std::fill(m.begin(), m.end(), uint8_t{0});
    m[kOffKey] = RandomKeyByte();
    m[kOffLength] = static_cast<uint8_t>(kPortQueryLength);
    m[kOffSequence] = ++s.sequence;
    m[kOffOpcode] = PORT_INFO_REQ_OP;
    m[kOffVersion] = kOvracVersion;
    m[kOffRole] = ROLE_OVRAC;
    std::copy(camId.begin(), camId.end(), m.begin() + kOffCameraId);
    m[kOffQueryNatMark] = kQueryNatMark;
    std::copy(s.osr_id.begin(), s.osr_id.end(), m.begin() + kOffQueryOsrId);
    m[kOffQueryVersion] = kQueryMark;
    s.outLength = static_cast<uint16_t>(kPortQueryLength);
}

// A login or control message of the channel (32 or 44 bytes) through the tunnel.
int sendLoginMessage(SockInfo& s, int window, uint8_t opcode, int32_t sends = kRequestSends,
                     uint64_t dueMs = kTunnelResendMs) {
    const windowInfo& w = windowOf(window);
    // The header goes into outMsg before SendThroughTunnel runs, since that call wraps and sends
    // whatever message the record holds.
    BuildP2PMsgHeader(s, opcode, w.camId, w.viewerId);
    return SendThroughTunnel(s, opcode, sends, dueMs);
}

// The viewer's PLAY has no answer yet: a tunnel that cannot go on fails it; once it played,
// the window's close is told instead.
void endWindow(int window, uint8_t reason) {
    windowInfo& w = windowOf(window);
    // Several paths can end the same window; one already released must not be reported or closed a
    // second time.
    if (!w.inUse())
        return;
    if (!w.playReplied && IsViewerWindow(window)) {
        // No relay could carry the channel: as with no path at all, the camera is offline.
        FailPlay(window, reason, reason == REASON_CAMERA_UNREACHABLE);
        return;
    }
    // The viewer is told first, while the window still has the data that the notice needs.
    CloseWindow2OSR(window, false);
    CloseWindowInfo(window);
}

// Ends the window and returns the matching code, so that a handler can leave with "return
// failTunnel(...)". The record that led here may be gone afterwards and must not be touched.
int failTunnel(int window, uint8_t reason) {
    LogMsgIf(LOG_TUNNEL | LOG_PLAY, "\n Disconnect window %d, time = %s. rv = %d\n", window,
             FormatTimeHMS(0).c_str(), reason);
    endWindow(window, reason);
    return P2P_WINDOW_CLOSED;
}

// The create request of the window's video channel through the P2Pd tunnel service of
// server at port, whose tunnel first asks that server for a relay.
TunnelChannelRequest p2pdTunnelRequest(int window, uint32_t server, uint16_t port) {
    windowInfo& w = windowOf(window);
    TunnelChannelRequest r;
    r.camId = w.camId;
    // The viewer's id becomes the record's osr_id, against which the create answer and the later
    // answers are compared.
    r.osrId = w.viewerId;
    r.chType = CH_VIDEO;
    r.tunnelId = NewTunnelId();
    r.operation = TUNNEL_OP_CREATE;
    r.state = STATE_TUNNEL_CREATE;
    // When the tunnel is up, runCallback finds this value and sends the relay request through it.
    r.callback = TUNNEL_CB_REQUEST;
    r.server = server;
    r.port = port;
    r.serverKind = TUNNEL_SERVER_P2PD;
    // Kept so that tunnelCreated can return to this server's own tunnel service if the relay it
    // names cannot be reached.
    w.tunnelP2Pd = server;
    return r;
}

// The window's video channel through the P2Pd tunnel service of server at port.
bool tunnelThroughP2Pd(int window, uint32_t server, uint16_t port) {
    // True means that a record was set up and the create request handed over, not that the tunnel
    // stands; a refusal comes later, to tunnelCreated.
    return OpenHttpTunnelChannle(window, p2pdTunnelRequest(window, server, port)) != nullptr;
}

// A P2Pd tunnel service from the window's next server on: true when one record took it on.
bool tunnelThroughNextServer(int window) {
    windowInfo& w = windowOf(window);
    const auto servers = TunnelServers();
    // The index is raised before the first try, so the server that just failed is skipped, and it
    // stays on the one that took the request, so the next failure goes on behind it. With three
    // servers and index 0, servers 1 and 2 are tried; at the end of the list the result is false.
    for (++w.p2pdIndex; w.p2pdIndex < servers.size(); ++w.p2pdIndex) {
        if (tunnelThroughP2Pd(window, servers[w.p2pdIndex], kTunnelServicePort))
            return true;
    }
    return false;
}

// First step inside a fresh P2Pd tunnel: the server is asked over it for a relay that can reach
// the camera.
void HttpTunnelRequestCallBack(SockInfo& s, int window) {
    buildRelayRequest(s, HTTP_TUNNEL_REQ_OP, windowOf(window).camId);
    // In this state ReceiveTunnelDatagram passes the answer to ProcessP2PMsg, just as it would for
    // a relay request sent over plain UDP.
    s.state = STATE_TUNNEL_LOCATE;
    s.tunnelCallback = TUNNEL_CB_CONNECT;
    SendThroughTunnel(s, HTTP_TUNNEL_REQ_OP, kControlSends, kResendIntervalMs);
}

// Runs once the relay has answered for the camera, or directly as the first step where the
// callback says so; portAnswered takes the reply.
void HttpTunnelEstablishedCallBack_PortQuery(SockInfo& s, int window) {
    buildPortQuery(s, windowOf(window).camId);
    s.state = STATE_TUNNEL_PORT_QUERY;
    SendThroughTunnel(s, PORT_INFO_REQ_OP, kRequestSends, kTunnelResendMs);
}

// The relay tunnel is up: the relay is asked for the camera.
void HttpTunnelEstablishedCallBack_ConnectTunnel(SockInfo& s, int window) {
    buildRelayRequest(s, RELAY_CONNECT_OP, windowOf(window).camId);
    s.state = STATE_TUNNEL_RELAY_CONNECT;
    // The relay's answer calls runCallback again in STATE_TUNNEL_RELAY_CONNECT; the callback has
    // to be moved on here, or that answer would repeat the connect request instead of asking for
    // the port.
    s.tunnelCallback = TUNNEL_CB_PORT_QUERY;
    SendThroughTunnel(s, RELAY_CONNECT_OP, kControlSends, kResendIntervalMs);
}

// A tunnel that carries a camera request rather than a channel.
bool isCameraRequestTunnel(const SockInfo& s) {
    // Such a tunnel has its own failure handling: a refused create reopens it and a time-out goes
    // to TunnelCameraRequestTimedOut, instead of failing the window's PLAY.
    return s.tunnelCallback == TUNNEL_CB_IPC_SETTINGS || s.tunnelCallback == TUNNEL_CB_ANY_SETTINGS;
}

// Takes the step stored in the record once the tunnel or the relay has answered. The steps chain
// themselves: the request callback stores the connect one, and the connect callback on a relay
// tunnel stores the port query.
void runCallback(SockInfo& s, int window, std::span<const uint8_t> message) {
    switch (s.tunnelCallback) {
        case TUNNEL_CB_REQUEST:
            HttpTunnelRequestCallBack(s, window);
            return;
        case TUNNEL_CB_CONNECT:
            // One callback value covers two cases, told apart by who is at the far end: a relay is
            // asked for the camera, a P2Pd server's reply is read as a locate answer, which frees
            // the record.
            if (s.tunnelServerKind == TUNNEL_SERVER_RELAY) {
                HttpTunnelEstablishedCallBack_ConnectTunnel(s, window);
            } else {
                HandleTunnelLocateAnswer(s, message);
            }
            return;
        case TUNNEL_CB_PORT_QUERY:
            HttpTunnelEstablishedCallBack_PortQuery(s, window);
            return;
        case TUNNEL_CB_IPC_SETTINGS:
        case TUNNEL_CB_ANY_SETTINGS:
            SendCameraRequestThroughTunnel(s, window);
            return;
        default:
            return;  // HttpTunnelNullCallBack
    }
}

// A create answer (209, 210) in state 149.
int tunnelCreated(SockInfo& s, int window, std::span<const uint8_t> packet) {
    const auto prefix = DecodeTunnelPrefix(packet);
    const auto body = DecodeTunnelCreateBody(packet);
    // The two decode results are tested before they are dereferenced. Tunnel id and osr_id must
    // both match, so that a late answer to an earlier attempt is not taken for this one.
    if (!prefix || !body || prefix->tunnelId != s.tunnelId || body->osrId != s.osr_id) {
        LogMsgIf(LOG_TUNNEL, "\n Mismatched Ostrel ID!!\n");
        return P2P_WRONG_OSR_ID;
    }
    // The table lets just two opcodes through in this state, so whatever is not "created" is the
    // refusal handled below.
    if (body->opcode == TUNNEL_OP_CREATED) {
        runCallback(s, window, packet);
        return P2P_HANDLED;
    }
    LogMsgIf(LOG_TUNNEL, "\n [%d] tunnel to 0x%x:%d could not be made\n", window,
             body->relayAddress, body->relayPort);
    windowInfo& w = windowOf(window);
    // Both facts are read out before FreeSockInfo, because the record no longer holds them
    // afterwards.
    const bool relay = s.tunnelServerKind == TUNNEL_SERVER_RELAY;
    const bool cameraRequest = isCameraRequestTunnel(s);
    // The failed record is given back before a replacement is opened, so that the new attempt can
    // take a free record and the window's slot.
    FreeSockInfo(&s);
    if (cameraRequest) {
        ReopenCameraRequestTunnel(window);
        return P2P_HANDLED;
    }
    // A relay that cannot be reached: the P2Pd server's own tunnel service; a P2Pd tunnel
    // service that cannot be reached: the next P2Pd server's.
    if (relay && w.tunnelP2Pd != 0 && tunnelThroughP2Pd(window, w.tunnelP2Pd, kTunnelServicePort))
        return P2P_HANDLED;
    // A refused P2Pd tunnel walks on through the server list. A refused relay does not: it gets
    // the one fallback above and then the window fails.
    if (!relay && tunnelThroughNextServer(window))
        return P2P_HANDLED;
    return failTunnel(window, REASON_CAMERA_UNREACHABLE);
}

// The relay's port answer (5): the camera is asked to try the channel.
int portAnswered(SockInfo& s, int window, std::span<const uint8_t> m) {
    // The choice made here steers the rest of the login: with 0x21 at offset 38 tryAnswered goes
    // through USE, LOGIN and DIGEST and adds a control channel, with an accepted 0x22 it sends the
    // play login directly. checkOf has already made sure that the byte is there.
    s.mediaUp = mediaFlagOf(m[kOffQueryVersion]) ? 1 : 0;
    BuildP2PMsgHeader(s, TRY_OP, windowOf(window).camId, windowOf(window).viewerId);
    s.state = STATE_TUNNEL_TRY;
    return SendThroughTunnel(s, TRY_OP, kRequestSends, kTunnelResendMs);
}

// The camera's TRY_OP through the tunnel: the play login at once with the media channel,
// else the classic login.
int tryAnswered(SockInfo& s, int window, std::span<const uint8_t> m) {
    const windowInfo& w = windowOf(window);
    // Without the media channel the camera's challenge comes later, in answer to LOGIN_START_OP,
    // so no digest is computed yet.
    if (!s.mediaUp) {
        BuildP2PMsgHeader(s, USE_OP, w.camId, w.viewerId);
        s.state = STATE_TUNNEL_USE;
        return SendThroughTunnel(s, USE_OP, kRequestSends, kTunnelResendMs);
    }
    const bool storage = w.inPlayback();
    const uint8_t op = storage ? STORAGE_LOGIN_OP : PLAY_LOGIN_OP;
    BuildP2PMsgHeader(s, op, w.camId, w.viewerId);
    // The digest is written into the message just built and before the prefix goes in, so the
    // offset counts from the start of the message.
    const auto digestAt = std::span(s.outMsg).subspan(kOffDigest, kDigestLength);
    // The challenge is taken from the camera's TRY itself, which saves the separate login round. A
    // digest that cannot be made ends the window, as a login without it would be useless.
    if (AuthDigest(m.subspan(kOffChallenge, kChallengeLength), s.password, digestAt) != 0)
        return failTunnel(window, REASON_CAMERA_UNREACHABLE);
    // Both states await the same opcodes and end in playConfirmed, which asks the window whether
    // it is in playback.
    s.state = storage ? STATE_TUNNEL_STORAGE_PLAY : STATE_TUNNEL_PLAY;
    return SendThroughTunnel(s, op, kRequestSends, kTunnelResendMs);
}

// Classic counterpart of the digest in tryAnswered: here the result is confirmed on its own in
// STATE_TUNNEL_DIGEST, before a play or control login follows.
int challengeAnswered(SockInfo& s, int window, std::span<const uint8_t> m) {
    const windowInfo& w = windowOf(window);
    BuildP2PMsgHeader(s, LOGIN_DIGEST_OP, w.camId, w.viewerId);
    const auto digestAt = std::span(s.outMsg).subspan(kOffDigest, kDigestLength);
    if (AuthDigest(m.subspan(kOffChallenge, kChallengeLength), s.password, digestAt) != 0)
        return failTunnel(window, REASON_CAMERA_UNREACHABLE);
    s.state = STATE_TUNNEL_DIGEST;
    return SendThroughTunnel(s, LOGIN_DIGEST_OP, kRequestSends, kTunnelResendMs);
}

// The video channel's digest was accepted: the control channel joins the same tunnel and
// the video waits for it before its play login.
int videoDigestAccepted(SockInfo& s, int window) {
    windowInfo& w = windowOf(window);
    LogMsgIf(LOG_CHANNEL, "\n\n Trying to establish the Control channel for window %d\n", window);
    // The control channel gets an id of its own. The video keeps the viewer's id, so answers on
    // the shared tunnel can be matched to the right record.
    RandomBytes(w.osr_id.data(), w.osr_id.size());
    TunnelChannelRequest r;
    r.camId = w.camId;
    r.osrId = w.osr_id;
    r.chType = CH_CONTROL;
    // Reusing the tunnel id means that the tunnel already stands: no create is needed and the new
    // channel starts with the port query.
    r.tunnelId = s.tunnelId;
    r.operation = PORT_INFO_REQ_OP;
    r.state = STATE_TUNNEL_PORT_QUERY;
    r.callback = TUNNEL_CB_NULL;
    r.serverKind = s.tunnelServerKind;
    // Parks the video record: this state has no row in the expectation table, so datagrams for it
    // are ignored, and TunnelTimeUp leaves it alone. controlConfirmed wakes it again.
    s.state = STATE_CONTROL_PENDING;
    s.resendCount = 0;
    s.nextActionMs = 0;
    // CH_CONTROL goes into a different window slot than the video, so opening it does not free the
    // record that is waiting here.
    if (!OpenHttpTunnelChannle(window, r))
        return failTunnel(window, REASON_CAMERA_UNREACHABLE);
    return P2P_HANDLED;
}

// The control channel is logged in: its keep-alive starts and the video plays.
int controlConfirmed(SockInfo& s, int window) {
    // The record passed in is the control channel's. Sending the keep-alive through
    // SendThroughTunnel also stores the copy that later resends use.
    sendLoginMessage(s, window, KEEP_ALIVE_REQ_OP, kControlSends, kKeepAliveIntervalMs);
    s.state = STATE_TUNNEL_KEEP_ALIVE;
    // The waiting video record is looked up again by its slot, since it may have been freed or
    // replaced while the control channel logged in.
    SockInfo* video = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    if (!video || !video->isTunnel())
        return failTunnel(window, REASON_CAMERA_UNREACHABLE);
    video->state = STATE_TUNNEL_PLAY;
    // The value returned is that of the video's play login, not of the keep-alive sent above.
    return sendLoginMessage(*video, window, PLAY_LOGIN_OP, kControlSends, kKeepAliveIntervalMs);
}

// The keep-alive of a fast-connect camera over its media channel: the control magic and a
// plain 124 message with length byte 48, sequence 1, the channel id twice.
void keepAliveOverMedia(SockInfo& s, int window) {
    const windowInfo& w = windowOf(window);
    ByteWriter m(kMagicLength + kLongMsgLength);
    // The leading magic tells this control message from media data on the same channel.
    m.le32(kControlOverMediaMagic)
        .u8(RandomKeyByte())
        .u8(kKeepAliveOverMediaLength)
        .u8(1)
        .u8(KEEP_ALIVE_REQ_OP)
        .u8(kOvracVersion)
        .u8(ROLE_OVRAC)
        .bytes(w.camId.data(), w.camId.size())
        .bytes(s.osr_id.data(), s.osr_id.size())
        .bytes(s.osr_id.data(), s.osr_id.size());
    // Pads to the full fixed length; the fields above fill just its beginning.
    m.zeros(kMagicLength + kLongMsgLength - m.size());
    const auto prefix =
        EncodeTunnelPrefix({KEEP_ALIVE_REQ_OP, s.ch_type, s.tunnelId, s.tunnelServerKind, 1});
    ByteWriter copy(kTunnelPrefixLength + m.size());
    copy.bytes(prefix.data(), prefix.size()).bytes(m.data());
    // The stored copy includes prefix and magic, so ResendTunnelKeepAlive can send it again after
    // changing one byte.
    std::copy(copy.data().begin(), copy.data().end(), s.keepAliveMsg.begin());
    s.keepAliveLength = static_cast<uint8_t>(copy.size());
    // Must equal the sequence byte written into the message above, as an answer is matched against
    // it.
    s.keepAliveSeq = 1;
    // The record's main state becomes the media state, so the keep-alive is followed in the
    // sub-state; TunnelTimeUp checks both.
    s.controlSubState = STATE_TUNNEL_KEEP_ALIVE;
    s.resendCount = kTunnelKeepAliveSendsLeft;
    s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
    // Sent directly rather than through SendThroughTunnel, which would work on outMsg and change
    // the message stored there.
    s.sock.sendTo(copy.data(), s.peer);
}

void motorNotice(int window, std::span<const uint8_t> m, bool mediaUp) {
    const windowInfo& w = windowOf(window);
    if (w.modelId != 5 && w.modelId != 6)
        return;
    // The two forms of the play confirmation hold the motor bytes at different places.
    const size_t at = mediaUp ? 19 : 13;
    // Two bytes are read, at the offset and behind it, so the message needs 21 bytes with the
    // media channel and 15 without; a shorter one gives no notice.
    if (m.size() <= at + 1)
        return;
    Send2OstrelListenPort(window, ovra::OVRA_MSG_REMOTE_MOTOR_CONTROL_IND, m[at] == 0x99 ? 1 : 0,
                          w.modelId, m[at + 1]);
}

// The play login was confirmed: the stream port goes to the viewer and the media flows.
int playConfirmed(SockInfo& s, int window, std::span<const uint8_t> m) {
    windowInfo& w = windowOf(window);
    // Stored files need no stream port and no play reply here: the file list is requested next,
    // and the live set-up below is skipped.
    if (w.inPlayback()) {
        s.state = STATE_PLAY_STORAGE;  // the storage login is done, as over UDP
        RequestStoredFileNames(s, window);
        return P2P_HANDLED;
    }
    if (m[kOffRobustOffer] == kRobustOffer) {
        w.robustReceiveInUse = true;
        s.robust = true;
    }
    w.flags |= WIN_ROBUST;
    if (s.mediaUp)
        keepAliveOverMedia(s, window);
    // The binding yields the port in network byte order; it is swapped here so that the reply and
    // the log get the host value.
    const uint16_t port = ntohs(static_cast<uint16_t>(CreateBindingWithOSR(s)));
    if (port == 0) {
        LogMsgIf(LOG_ERROR, "\n ERR - STATE_PLAY, failed to create binding for ostrel\n");
        // The window is ended first, then a code of its own is returned in place of the one from
        // failTunnel.
        failTunnel(window, REASON_CAMERA_UNREACHABLE);
        return P2P_NO_STREAM_PORT;
    }
    SendPlayReply2OSR(port, m, 0, window, 0);
    // From now on ReceiveTunnelDatagram gives this record's datagrams to the media receiver and no
    // longer to the opcode table.
    s.state = STATE_TUNNEL_MEDIA;
    StartRecordingOnPlay(s, window);
    // Motion recording may have been armed before the channel was up. The record that carries
    // control messages is this one or the separate control channel, so it is looked up.
    if (SockInfo* carrier = FindSockInfoForControlMsg(window);
        carrier && (carrier->recordingFlags & REC_MOTION_ARMED)) {
        // The buffer is made ready before the camera is told to switch motion on, so that an early
        // event finds it in place.
        InitMotionBuffer(window);
        rxMsg on;
        on.byteVar[ovra::OVRA_VAR_MOTION_RECORDING] = 1;
        if (carrier->mediaUp)
            ControlMsg2IPCOverMediaCH(*carrier, window, MOTION_SWITCH_OP, STATE_MOTION_SWITCH, &on);
        else
            ControlMsg2IPC(window, MOTION_SWITCH_OP, 1, STATE_MOTION_SWITCH, &on);
    }
    SendCamIDOnlineStatus2OSR(w.camIdText, '2', w.modelId, w.locate.functionVersion, 0);
    motorNotice(window, m, s.mediaUp != 0);
    if (s.mediaUp && IsRS485Model(w.modelId))
        GetRS485AllSettings(s, window, false);
    LogMsgIf(LOG_PLAY, "\n (Tunnel) PLAY OK!!! YES~~ port %d for window %d\n", port, window);
    return P2P_HANDLED;
}

// Returns a control record to its idle state after a request. The keep-alive copy is still intact,
// because SendThroughTunnel replaces it for KEEP_ALIVE_REQ_OP and no other opcode.
void backToTunnelKeepAlive(SockInfo& s) {
    s.state = STATE_TUNNEL_KEEP_ALIVE;
    s.resendCount = kControlSends;
    s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
}

int keepAliveState(SockInfo& s, int window, uint8_t op, std::span<const uint8_t> m) {
    switch (op) {
        case KEEP_ALIVE_RESP_OP:
            // An answer with an old sequence still shows that the camera is alive, so the resend
            // budget is refilled before the sequence is compared.
            s.resendCount = kTunnelKeepAliveSendsLeft;
            // The next keep-alive is scheduled on a match and not otherwise. If 5 was sent, an
            // answer with 5 moves on to 6 after the full interval, while a late 4 leaves number
            // and time as they are.
            if (m[kOffSequence] == s.keepAliveSeq) {
                ++s.keepAliveSeq;
                s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
            }
            return P2P_HANDLED;
        case MOTION_EVENT_OP:
            MotionEventFromCamera(window);
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_EVENT_IND, window, 0, 0);
            return P2P_HANDLED;
        // The table admits three opcodes in this state, so this is RS485 data: it prompts a fresh
        // read of the settings.
        default:
            GetRS485AllSettings(s, window, false);
            return P2P_HANDLED;
    }
}

// Answers to control requests through the tunnel, back to the keep-alive afterwards; the
// confirmed close ends the window (its records release the tunnel).
int controlAnswered(SockInfo& s, int window, uint8_t op, std::span<const uint8_t> m) {
    switch (op) {
        case CONTROL_CONF_OP:
            // Stop, pause, resume and close share this confirmation; the state tells which was
            // asked. After a close the window and its records are gone, so the function must
            // return before it reaches the keep-alive step below.
            if (s.state == STATE_TUNNEL_CLOSE) {
                CloseWindowInfo(window);
                return P2P_HANDLED;
            }
            break;
        case TIME_RESP_OP:
            SendIPCTimeInfo2OSR(m, m[20] >= 7 ? 0 : 1, window);
            break;
        case MOTION_SWITCH_RESP_OP:
            // Whether motion was switched on or off is taken from the flag kept in the record, not
            // from the camera's answer; the camera switch below works in the same way.
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_RECORDING_REP, window, 0,
                                     (s.flags & SOCKINFO_MOTION_SWITCH) ? 1 : 0);
            break;
        case PATROL_SET_RESP_OP:
        case PATROL_GET_RESP_OP:
            SendPatrolAnswer2OSR(m, window);
            break;
        case CAMERA_SWITCH_RESP_OP:
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_CAMERA_SWITCH_REP, window, 0,
                                     (s.flags & SOCKINFO_CAMERA_SWITCH) ? 1 : 0);
            break;
        default:
            break;
    }
    backToTunnelKeepAlive(s);
    return P2P_HANDLED;
}

// Where the message's id stands, and the fewest bytes the state's handling reads.
struct MessageCheck {
    size_t osrIdAt;
    size_t minLength;
};

// Three layouts exist: relay answers hold the id at 10 and are read up to the port, 20 bytes; port
// answers hold it at 30 and are read up to offset 38, 39 bytes; the rest follow the common header.
MessageCheck checkOf(uint8_t op) {
    switch (op) {
        case HTTP_TUNNEL_REP_OP:
        case RELAY_CONNECT_REP_OP:
            return {kOffRequestOsrId, kOffRelayPort + 2};
        case PORT_INFO_RESP_OP:
            return {kOffQueryOsrId, kOffQueryVersion + 1};
        default:
            return {kOffOsrId, std::max(P2PMsgMinLength(op), kHeaderLength + kTrailerLength)};
    }
}

// The state machine's step for a message of the awaited opcode.
int handleAwaited(SockInfo& s, int window, uint8_t op, std::span<const uint8_t> m) {
    // The opcode is one the state awaits, and length and id have been checked. What remains is to
    // tell refusal from success, so each state tests its failure opcodes first and treats the rest
    // as confirmed.
    switch (s.state) {
        case STATE_TUNNEL_RELAY_CONNECT:
            runCallback(s, window, m);
            return P2P_HANDLED;
        case STATE_TUNNEL_PORT_QUERY:
            return portAnswered(s, window, m);
        case STATE_TUNNEL_TRY:
            return tryAnswered(s, window, m);
        case STATE_TUNNEL_USE:
            if (op == FAIL_OP) {
                LogMsgIf(LOG_TUNNEL, "\n STATE_HT_USE FAIL_OP !!!\n");
                return failTunnel(window, REASON_PLAY_NOT_CONFIRMED);
            }
            BuildP2PMsgHeader(s, LOGIN_START_OP, windowOf(window).camId, windowOf(window).viewerId);
            s.state = STATE_TUNNEL_LOGIN;
            return SendThroughTunnel(s, LOGIN_START_OP, kRequestSends, kTunnelResendMs);
        case STATE_TUNNEL_LOGIN:
            return challengeAnswered(s, window, m);
        case STATE_TUNNEL_DIGEST:
            if (op == LOGIN_FAIL_OP)
                return failTunnel(window, REASON_LOGIN_REFUSED);
            // Both channels go through the same login up to here. The video stops to open the
            // control channel; the control channel goes on to its own login.
            if (s.ch_type == CH_VIDEO)
                return videoDigestAccepted(s, window);
            BuildP2PMsgHeader(s, CONTROL_LOGIN_OP, windowOf(window).camId,
                              windowOf(window).viewerId);
            s.state = STATE_TUNNEL_CONTROL;
            return SendThroughTunnel(s, CONTROL_LOGIN_OP, kRequestSends, kTunnelResendMs);
        case STATE_TUNNEL_CONTROL:
            if (op == FAIL_OP)
                return failTunnel(window, REASON_PLAY_NOT_CONFIRMED);
            return controlConfirmed(s, window);
        case STATE_TUNNEL_PLAY:
        // A refused play and a refused login are reported with different reasons, so the two
        // opcodes are kept apart.
        case STATE_TUNNEL_STORAGE_PLAY:
            if (op == FAIL_OP)
                return failTunnel(window, REASON_PLAY_NOT_CONFIRMED);
            if (op == LOGIN_FAIL_OP)
                return failTunnel(window, REASON_LOGIN_REFUSED);
            return playConfirmed(s, window, m);
        case STATE_TUNNEL_KEEP_ALIVE:
            return keepAliveState(s, window, op, m);
        case STATE_TUNNEL_RS485_SETTINGS:
        case STATE_TUNNEL_RS485_SETTINGS_ASKED:
        case STATE_TUNNEL_RS485_WRITE:
            return ProcessRS485Data(s, window, m) < 0 ? P2P_MALFORMED : P2P_HANDLED;
        case STATE_TUNNEL_STOP:
        case STATE_TUNNEL_PAUSE:
        case STATE_TUNNEL_RESUME:
        case STATE_TUNNEL_CLOSE:
        case STATE_TUNNEL_TIME:
        case STATE_TUNNEL_MOTION_SWITCH:
        case STATE_TUNNEL_PATROL_SET:
        case STATE_TUNNEL_PATROL_GET:
        case STATE_TUNNEL_CAMERA_SWITCH:
            return controlAnswered(s, window, op, m);
        // The remaining rows of the table are camera requests, whose answers are handled outside
        // the channel's own state machine.
        default:
            return HandleTunnelCameraRequestAnswer(s, window, op, m);
    }
}

// The opcodes each tunnel state awaits, in the order they are tried.
struct TunnelExpectation {
    uint8_t state;
    std::array<uint8_t, 3> opcodes;
    // How many of the opcodes are set. The array's unused places are zero and must not be tried as
    // opcodes.
    uint8_t count;
};

// A state that is missing here has its datagrams ignored, which the parked video relies on;
// locate, media and playback states are dispatched before the lookup. A new state that awaits an
// answer needs a row here and handling in handleAwaited.
constexpr TunnelExpectation kTunnelExpectations[] = {
    {STATE_TUNNEL_CREATE, {TUNNEL_OP_CREATED, TUNNEL_OP_FAILED}, 2},
    {STATE_TUNNEL_RELAY_CONNECT, {RELAY_CONNECT_REP_OP}, 1},
    {STATE_TUNNEL_PORT_QUERY, {PORT_INFO_RESP_OP}, 1},
    {STATE_TUNNEL_TRY, {TRY_OP}, 1},
    {STATE_TUNNEL_USE, {CONF_OP, FAIL_OP}, 2},
    {STATE_TUNNEL_LOGIN, {LOGIN_CHALLENGE_OP}, 1},
    {STATE_TUNNEL_DIGEST, {LOGIN_OK_OP, LOGIN_FAIL_OP}, 2},
    {STATE_TUNNEL_CONTROL, {CONF_OP, FAIL_OP}, 2},
    {STATE_TUNNEL_PLAY, {CONF_OP, FAIL_OP, LOGIN_FAIL_OP}, 3},
    {STATE_TUNNEL_STORAGE_PLAY, {CONF_OP, FAIL_OP, LOGIN_FAIL_OP}, 3},
    {STATE_TUNNEL_STOP, {CONTROL_CONF_OP}, 1},
    {STATE_TUNNEL_PAUSE, {CONTROL_CONF_OP}, 1},
    {STATE_TUNNEL_RESUME, {CONTROL_CONF_OP}, 1},
    {STATE_TUNNEL_CLOSE, {CONTROL_CONF_OP}, 1},
    {STATE_TUNNEL_KEEP_ALIVE, {KEEP_ALIVE_RESP_OP, MOTION_EVENT_OP, RS485_DATA_OP}, 3},
    {STATE_TUNNEL_SET_SETTINGS, {SET_SETTINGS_OK_OP, SET_SETTINGS_FAIL_OP}, 2},
    {STATE_TUNNEL_GET_SETTINGS, {GET_SETTINGS_RESP_OP, GET_SETTINGS_FAIL_OP}, 2},
    {STATE_TUNNEL_SETTINGS_VARIANT, {SET_SETTINGS_FAIL_OP, STATE16_ANSWER2_OP}, 2},
    {STATE_TUNNEL_TIME, {TIME_RESP_OP}, 1},
    {STATE_TUNNEL_MOTION_SWITCH, {MOTION_SWITCH_RESP_OP}, 1},
    {STATE_TUNNEL_PATROL_SET, {PATROL_SET_RESP_OP}, 1},
    {STATE_TUNNEL_PATROL_GET, {PATROL_GET_RESP_OP}, 1},
    {STATE_TUNNEL_GET_NIGHT_MODE, {NIGHT_MODE_RESP_OP}, 1},
    {STATE_TUNNEL_SET_NIGHT_MODE, {SET_NIGHT_MODE_OK_OP, SET_SETTINGS_FAIL_OP}, 2},
    {STATE_TUNNEL_UPGRADE, {UPGRADE_RESP}, 1},
    {STATE_TUNNEL_UPGRADE_STATUS, {UPGRADE_STATUS_RESP_OP}, 1},
    {STATE_TUNNEL_SET_3GPP, {SET_3GPP_OK_OP, SET_3GPP_FAIL_OP}, 2},
    {STATE_TUNNEL_GET_3GPP, {GET_3GPP_RESP_OP, GET_3GPP_FAIL_OP}, 2},
    {STATE_TUNNEL_CAMERA_SWITCH, {CAMERA_SWITCH_RESP_OP}, 1},
    {STATE_TUNNEL_ANY_SETTINGS_READ, {GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_FAIL_OP}, 2},
    {STATE_TUNNEL_ANY_SETTINGS_WRITE, {SET_ANY_SETTING_OK_OP, SET_ANY_SETTING_FAIL_OP}, 2},
    {STATE_TUNNEL_RS485_SETTINGS,
     {RS485_SETTINGS_OP, RS485_COMMAND_RESP_OP, RS485_SET_SETTINGS_RESP_OP},
     3},
    {STATE_TUNNEL_RS485_SETTINGS_ASKED,
     {RS485_SETTINGS_OP, RS485_COMMAND_RESP_OP, RS485_SET_SETTINGS_RESP_OP},
     3},
    {STATE_TUNNEL_RS485_WRITE,
     {RS485_SETTINGS_OP, RS485_COMMAND_RESP_OP, RS485_SET_SETTINGS_RESP_OP},
     3},
};

// Gives just the filled part of the row, or an empty span for a state without one.
std::span<const uint8_t> tunnelExpectationsOf(uint8_t state) {
    for (const auto& e : kTunnelExpectations) {
        if (e.state == state)
            return std::span(e.opcodes).first(e.count);
    }
    return {};
}

// Depends on the numeric order of the state constants: all between SET_SETTINGS and GET_3GPP count
// as camera requests except the five named. A new constant inside that range is treated as a
// request unless it is excluded here as well.
bool isRequestState(uint8_t state) {
    return (state >= STATE_TUNNEL_SET_SETTINGS && state <= STATE_TUNNEL_GET_3GPP &&
            state != STATE_TUNNEL_TIME && state != STATE_TUNNEL_MEDIA &&
            state != STATE_TUNNEL_MOTION_SWITCH && state != STATE_TUNNEL_PATROL_SET &&
            state != STATE_TUNNEL_PATROL_GET) ||
           state == STATE_TUNNEL_ANY_SETTINGS_READ || state == STATE_TUNNEL_ANY_SETTINGS_WRITE;
}

// A tunnel time-out: a window whose PLAY has no answer fails it; a playing one is stopped
// and closed through its control channel (the window stays until the close is confirmed),
// or released at once when the close cannot go out.
void closeAfterTunnelTimeout(int window) {
    windowInfo& w = windowOf(window);
    if (!w.playReplied && IsViewerWindow(window)) {
        FailPlay(window, REASON_CAMERA_UNREACHABLE, true);
        return;
    }
    // The stop goes out before the close and its result is ignored; the close alone decides
    // whether a confirmation can be waited for.
    ControlMsg2IPC(window, STOP_OP, 1, STATE_TUNNEL_STOP, nullptr);
    const int rc = ControlMsg2IPC(window, CLOSE_OP, 1, STATE_TUNNEL_CLOSE, nullptr);
    CloseWindow2OSR(window, false);
    // A nonzero result means that no confirmation will come to release the window, so it is
    // released here, unless that has already happened.
    if (rc != 0 && w.inUse()) {
        LogMsgIf(LOG_TUNNEL, "\n Release Tunnel, reason = RetransmitCheck, kill myself\n");
        CloseWindow2OSR(window, false);
        CloseWindowInfo(window);
    }
}

// Out of sends in a request or set-up state.
void tunnelOutOfSends(SockInfo& s, int window) {
    windowInfo& w = windowOf(window);
    // The callback is tested along with the state, because a camera request's tunnel can also run
    // out during set-up, in a state it shares with ordinary channels.
    if (isCameraRequestTunnel(s) || s.state == STATE_TUNNEL_UPGRADE ||
        s.state == STATE_TUNNEL_UPGRADE_STATUS || isRequestState(s.state)) {
        TunnelCameraRequestTimedOut(s, window);
        return;
    }
    if (IsTunnelRs485State(s.state)) {
        // The camera's serial device did not answer: the viewer hears of it, the channel stays.
        Rs485RequestTimedOut(window, s.state);
        Rs485BackToKeepAlive(s);
        return;
    }
    if (s.state == STATE_TUNNEL_CLOSE) {
        // The close was never confirmed: the tunnel goes with the window.
        CloseWindowInfo(window);
        return;
    }
    // What is left are the channel's set-up states and control requests, where silence means that
    // the tunnel itself does not work.
    LogMsgIf(LOG_TUNNEL,
             "\n Http Tunnel timeout, state = 0x%x, ch_type = %d, time = %s ***************\n",
             s.state, s.ch_type, FormatTimeHMS(0).c_str());
    // The first time for the window: once more through the P2Pd server that holds the
    // camera, at its port 80.
    if (!w.tunnelPort80Tried && w.locate.p2pdAddress != 0 && !w.playReplied) {
        // Set before the attempt, so that a second time-out goes straight to closing and the
        // fallback cannot repeat itself.
        w.tunnelPort80Tried = true;
        // Frees the window's records, the one passed in among them, so the record must not be used
        // below this line.
        ClearAllSockInfoForOneWindow(window, nullptr);
        if (tunnelThroughP2Pd(window, w.locate.p2pdAddress, kTunnelFallbackPort))
            return;
    }
    // Also reached when the fallback could not be opened; by then the window has no records left.
    closeAfterTunnelTimeout(window);
}

}  // namespace

// Sends the stored keep-alive again with the current sequence. The resend budget and the next time
// are the caller's affair.
int ResendTunnelKeepAlive(SockInfo& s) {
    const auto copy = std::span(s.keepAliveMsg).first(s.keepAliveLength);
    // The copy must reach past prefix and header, otherwise there would be no sequence byte to
    // change.
    if (copy.size() < kTunnelPrefixLength + kHeaderLength || !s.sock.isOpen())
        return -1;
    const auto message = copy.subspan(kTunnelPrefixLength);
    // A keep-alive sent over the media channel has the 4-byte magic first, which moves its
    // sequence from offset 2 to offset 6 of the message.
    const size_t at = LeadingMagic(message) == kControlOverMediaMagic ? kMagicLength : 0;
    message[at + kOffSequence] = s.keepAliveSeq;
    return s.sock.sendTo(copy, s.peer) == static_cast<long>(copy.size()) ? 0 : -1;
}

// Two random halves make one 32-bit id: 0x1234 and 0x5678 give 0x12345678. Zero is drawn again, so
// a returned id is nonzero.
uint32_t NewTunnelId() {
    uint32_t id = 0;
    while (id == 0)
        id = (uint32_t{RandomU16()} << 16) | RandomU16();
    return id;
}

// The servers to try come first, then those of the static list that are new and nonzero: A, B
// followed by a list of B, 0, C gives A, B, C. A window's p2pdIndex counts in this order.
std::vector<uint32_t> TunnelServers() {
    std::vector<uint32_t> list = P2PdServersToTry();
    for (uint32_t a : P2PdServers().staticList) {
        if (a != 0 && std::find(list.begin(), list.end(), a) == list.end())
            list.push_back(a);
    }
    return list;
}

// Wraps the message in outMsg, arms the timer and sends. The count covers the repeats after this
// first send: with 2 the datagram can go out three times before TunnelTimeUp gives up. The state
// is not touched, so the caller sets it.
int SendThroughTunnel(SockInfo& s, uint8_t opcode, int32_t sends, uint64_t dueMs) {
    // The prefix has to be in place before the length is used and the keep-alive copied, as both
    // include it.
    PrefixForTunnel(s, opcode);
    s.resendCount = sends;
    s.nextActionMs = GetMonotonicMs() + dueMs;
    // Keep-alives get a copy of their own, because outMsg is overwritten by the next control
    // request while the keep-alive goes on.
    if (opcode == KEEP_ALIVE_REQ_OP) {
        const size_t length = std::min<size_t>(s.outLength, s.keepAliveMsg.size());
        std::copy_n(s.outMsg.begin(), length, s.keepAliveMsg.begin());
        s.keepAliveLength = static_cast<uint8_t>(length);
        s.keepAliveSeq = s.outMsg[kTunnelPrefixLength + kOffSequence];
    }
    const auto datagram = std::span<const uint8_t>(s.outMsg).first(s.outLength);
    // A partly sent datagram counts as failed. Count and time are already set, so TunnelTimeUp
    // still repeats a message whose first send failed.
    if (!s.sock.isOpen() || s.sock.sendTo(datagram, s.peer) != static_cast<long>(datagram.size())) {
        LogMsgIf(LOG_ERROR | LOG_TUNNEL, "\n Err - ProcessTunnelThreadPkt send failed!\n");
        return P2P_SEND_FAILED;
    }
    return P2P_HANDLED;
}

// Asks a P2Pd server for a relay over plain UDP, without a tunnel. The record takes the window's
// video slot and waits in STATE_TUNNEL_LOCATE; its answer and the one that comes through a tunnel
// are both handled by HandleTunnelLocateAnswer.
SockInfo* RequestHttpRelayServer(int window, std::span<const uint8_t, 3> camId,
                                 std::span<const uint8_t, 4> osrId, uint32_t p2pdAddress) {
    SockInfo* s = GetFreeSockInfo("Request Http Relay Server");
    if (!s)
        return nullptr;
    auto sock = OpenSocket("Request Http Relay Server");
    if (!sock || !sock->bind({0, 0})) {
        // The record was taken before the socket existed, so it must be given back here or it
        // would stay in use for nothing.
        FreeSockInfo(s);
        return nullptr;
    }
    sock->setNonBlocking(true);
    s->sock = std::move(*sock);
    // The port that has already worked is preferred; until one is known, the first of the usual
    // ports is used.
    const uint16_t port = P2PdWorkingPort() != 0 ? P2PdWorkingPort() : kP2PdPorts[0];
    s->peer = {p2pdAddress, port};
    std::copy(osrId.begin(), osrId.end(), s->osr_id.begin());
    s->direction = DIR_P2P;
    s->sockfd_type = SOCK_P2PD;
    s->ch_type = CH_VIDEO;
    s->sequence = RandomKeyByte();
    s->password = windowOf(window).password.substr(0, kMaxPasswordInDigest);
    windowInfo& w = windowOf(window);
    // The slot's old record is freed before its index is overwritten; afterwards nothing in the
    // slot would lead to it.
    if (SockInfo* old = WindowSockInfo(window, VIDEO_P2PD_SOCK))
        FreeSockInfo(old);
    w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(s);
    w.tunnelP2Pd = p2pdAddress;
    buildRelayRequest(*s, HTTP_TUNNEL_REQ_OP,
                      isZero(camId) ? std::span<const uint8_t, 3>(w.camId) : camId);
    s->state = STATE_TUNNEL_LOCATE;
    s->resendCount = kRequestSends;
    s->nextActionMs = GetMonotonicMs() + kRelayRequestWaitMs;
    // A failed send is logged and no more: the record is returned as usual, and the resends set up
    // above get their chance.
    if (SendStoredP2PMsg(*s) != 0)
        LogMsgIf(LOG_ERROR | LOG_TUNNEL, "\n Err - RequestHttpRelayServer send failed(%d)\n",
                 errno);
    LogMsgIf(LOG_TUNNEL, "\n [%d] relay server asked of P2Pd 0x%x:%d\n", window, p2pdAddress, port);
    return s;
}

// Opens one channel of a window: it either creates a tunnel or joins one that stands. Returns null
// when no record, socket or tunnel thread could be had; otherwise the record already sits in its
// slot, even if the first send failed.
SockInfo* OpenHttpTunnelChannle(int window, const TunnelChannelRequest& r) {
    windowInfo& w = windowOf(window);
    const auto camId = isZero(r.camId) ? w.camId : r.camId;
    std::array<uint8_t, 4> osrId{};
    if (r.osrId)
        osrId = *r.osrId;
    else
        RandomBytes(osrId.data(), osrId.size());
    // When UDP to the P2Pd servers works, the relay can be asked for directly and the tunnel to
    // the server is spared. Callers must allow this, because the result is then a different kind
    // of record.
    if (r.serverKind == TUNNEL_SERVER_P2PD && r.allowRelayRequest &&
        g_client.udpConnection2P2PdOk > 0) {
        return RequestHttpRelayServer(window, camId, osrId, r.server);
    }
    if (r.operation != TUNNEL_OP_CREATE && r.operation != PORT_INFO_REQ_OP) {
        LogMsgIf(LOG_TUNNEL, "\n currently not support this txOP 0x%x\n", r.operation);
        return nullptr;
    }
    const Ipv4Endpoint command = TunnelCommandEndpoint();
    // Port 0 means that no tunnel thread is there to take the command. Tested before a record is
    // taken, so there is nothing to undo.
    if (command.port == 0) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n [%d] no tunnel thread for a tunnel channel\n", window);
        return nullptr;
    }
    SockInfo* s = GetFreeSockInfo("TCP - Open Http Tunnel to P2Pd");
    if (!s)
        return nullptr;
    // The socket is bound to loopback with a port chosen by the system, since it talks to the
    // tunnel thread and not to the network.
    auto sock = platform::UdpSocket::bound(Ipv4Endpoint::loopback(0));
    if (!sock) {
        LogMsgIf(LOG_ERROR, "\n Err - tunnel channel socket(%d)\n", errno);
        FreeSockInfo(s);
        return nullptr;
    }
    sock->setNonBlocking(true);
    s->sock = std::move(*sock);
    // The port is registered before the first datagram goes out from it, so the requester is known
    // when its command arrives.
    RegisterTunnelRequester(s->sock.localEndpoint().port);
    s->peer = command;
    s->direction = DIR_TUNNEL;
    s->sockfd_type = SOCK_TUNNEL;
    s->ch_type = r.chType;
    s->tunnelId = r.tunnelId;
    s->tunnelServerKind = r.serverKind;
    s->tunnelCallback = r.callback;
    // A first value from the locate answer; the port answer later overwrites it.
    s->mediaUp = w.tunnelMediaFlag;
    s->osr_id = osrId;
    s->state = r.state;
    s->sequence = RandomKeyByte();
    s->password = w.password.substr(0, kMaxPasswordInDigest);
    // Video and control each have a slot, so both can be open in one window, and a new record
    // replaces just the one of its own kind.
    const WindowSock slot = r.chType == CH_CONTROL ? CONTROL_MEDIA_SOCK : VIDEO_P2PD_SOCK;
    if (SockInfo* old = WindowSockInfo(window, slot))
        FreeSockInfo(old);
    w.sockInfos[slot] = IndexOfSockInfo(s);
    // The tunnel already exists, so the channel begins with the port query. Tunnel id, channel and
    // state must be set by now, as the prefix is made from the record.
    if (r.operation == PORT_INFO_REQ_OP) {
        buildPortQuery(*s, camId);
        SendThroughTunnel(*s, PORT_INFO_REQ_OP, kRequestSends, kTunnelQueryWaitMs);
        return s;
    }
    // A create request is not sent through SendThroughTunnel: TunnelCreateDatagram already puts
    // the prefix in front of the body.
    TunnelCreateBody body;
    body.key = RandomKeyByte();
    body.sequence = ++s->sequence;
    body.direction = ROLE_OVRAC;
    body.camId = camId;
    body.osrId = osrId;
    body.relayAddress = r.server;
    body.relayPort = r.port;
    const auto datagram = TunnelCreateDatagram(
        {TUNNEL_OP_CREATE, r.chType, r.tunnelId, r.serverKind, s->mediaUp}, body);
    // Stored so that TunnelTimeUp can repeat it. With a count of 1, the first time-out resends it
    // and the second one gives up.
    std::copy(datagram.begin(), datagram.end(), s->outMsg.begin());
    s->outLength = static_cast<uint16_t>(datagram.size());
    s->resendCount = 1;
    s->nextActionMs = GetMonotonicMs() + kTunnelCreateWaitMs;
    if (s->sock.sendTo(datagram, s->peer) != static_cast<long>(datagram.size()))
        LogMsgIf(LOG_ERROR | LOG_TUNNEL, "\n Err - tunnel create send failed(%d)\n", errno);
    LogMsgIf(LOG_TUNNEL, "\n [%d] tunnel %u to 0x%x:%d (kind %d)\n", window, r.tunnelId, r.server,
             r.port, r.serverKind);
    return s;
}

int OpenHttpTunnelChannel(int window, uint32_t server, uint16_t port) {
    TunnelChannelRequest r = p2pdTunnelRequest(window, server, port);
    // Lets the open use a plain UDP relay request where that works; the fallbacks inside the state
    // machine do not set this and want a real tunnel.
    r.allowRelayRequest = true;
    return OpenHttpTunnelChannle(window, r) ? 0 : -10;
}

// Takes the relay's address from a P2Pd answer, whether it came by UDP or through a tunnel, and
// opens the tunnel to that relay. The record passed in is freed on all paths except the dropped
// answer.
int HandleTunnelLocateAnswer(SockInfo& s, std::span<const uint8_t> m) {
    const int window = FindWindowNo(&s, nullptr);
    // A record that belongs to no window has nobody to serve and is freed at once.
    if (window < 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg - HTTP_TUNNEL_REP_OP can't find window no\n");
        FreeSockInfo(&s);
        return P2P_DONE;
    }
    // The length is tested first, because the role and the fields below are read straight from the
    // message.
    if (m.size() < kOffRelayPort + 2 || m[kOffRole] != ROLE_P2PD) {
        LogMsgIf(LOG_TUNNEL, "\n HTTP_TUNNEL_REP_OP of %zu bytes, role 0x%x dropped\n", m.size(),
                 m.size() > kOffRole ? m[kOffRole] : 0);
        return P2P_WRONG_ROLE;
    }
    windowInfo& w = windowOf(window);
    w.tunnelMediaFlag = mediaFlagOf(m[kOffFunctionVersion]) ? 1 : 0;
    std::array<uint8_t, 3> camId{};
    std::copy_n(m.begin() + kOffRequestCamId, 3, camId.begin());
    const uint32_t relay = Be32At(m, kOffRelayAddress);
    const uint16_t port = Be16At(m, kOffRelayPort);
    // Taken from the record before it is freed; the id goes on into the relay's tunnel, so that
    // the answers there still match.
    const bool throughTunnel = s.isTunnel();
    const std::array<uint8_t, 4> osrId = s.osr_id;
    FreeSockInfo(&s);  // the request (and a P2Pd tunnel) has done its part
    // This server does not know the camera, but another may, so the search goes on and the window
    // fails when the list is exhausted.
    if (isZero(camId)) {
        LogMsgIf(LOG_TUNNEL, throughTunnel ? "\n TunnelCB-ConnectTunnel, camid = null\n"
                                           : "\n CamID is not registered on this p2pd\n");
        if (!tunnelThroughNextServer(window))
            return failTunnel(window, REASON_CAMERA_UNREACHABLE);
        return P2P_DONE;
    }
    // The server knows the camera but has no relay to offer; this ends the attempt without asking
    // other servers.
    if (relay == 0 || port == 0) {
        LogMsgIf(LOG_TUNNEL, throughTunnel
                                 ? "\n TunnelCB-ConnectTunnel, htserver = 0\n"
                                 : "\n No available HTTP TUNNEL RELAY SERVER on this P2Pd\n");
        return failTunnel(window, REASON_CAMERA_UNREACHABLE);
    }
    if (throughTunnel)
        LogMsgIf(LOG_TUNNEL, "\n TunnelCB-ConnectTunnel, ok\n");
    TunnelChannelRequest r;
    r.camId = camId;
    r.osrId = osrId;
    r.chType = CH_VIDEO;
    r.tunnelId = NewTunnelId();
    r.operation = TUNNEL_OP_CREATE;
    r.state = STATE_TUNNEL_CREATE;
    // Together with the relay kind below, this makes runCallback ask the relay for the camera as
    // soon as the tunnel stands.
    r.callback = TUNNEL_CB_CONNECT;
    r.server = relay;
    r.port = port;
    r.serverKind = TUNNEL_SERVER_RELAY;
    if (!OpenHttpTunnelChannle(window, r))
        return failTunnel(window, REASON_CAMERA_UNREACHABLE);
    return P2P_DONE;
}

// Checks a datagram against one awaited opcode and runs the state's step. P2P_UNEXPECTED_OP means
// "not this one" and lets the caller try the next; other results end the search.
int ProcessTunnelThreadPkt(SockInfo& s, std::span<const uint8_t> packet, uint8_t awaited) {
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessTunnelThreadPkt, no window for sockInfo %p\n",
                 static_cast<void*>(&s));
        return P2P_NO_WINDOW;
    }
    const bool creating = s.state == STATE_TUNNEL_CREATE;
    const size_t opAt = creating ? kOffCreateOpcode : kOffOpcode;
    if (packet.size() <= opAt)
        return P2P_MALFORMED;
    const uint8_t op = packet[opAt];
    // A close from the camera can come in any state after the create and stands in no expectation
    // row, so it is tested before the awaited opcode.
    if (!creating && op == CLOSE_OP) {
        LogMsgIf(LOG_CHANNEL | LOG_PLAY | LOG_KEEPALIVE,
                 "\n Disconnect window %d by IP Cam close_op, reason = %d, time = %s, "
                 "ProcessTunnelThreadPkt()\n",
                 window, packet.size() > 19 ? packet[19] : 0, FormatTimeHMS(0).c_str());
        endWindow(window, REASON_CAMERA_UNREACHABLE);
        return P2P_HANDLED;
    }
    if (op != awaited) {
        LogMsgIf(LOG_TUNNEL, "\n ProcessTunnelThreadPkt - state %d expected op = %d, got %d\n",
                 s.state, awaited, op);
        if (s.state == STATE_TUNNEL_PLAY)
            ResendStoredP2PMsg(s);
        return P2P_UNEXPECTED_OP;
    }
    // Create answers have their own layout and their own id check, so they leave before the checks
    // for plain messages.
    if (creating)
        return tunnelCreated(s, window, packet);
    const MessageCheck check = checkOf(op);
    // The length must be tested before the id is compared, as that comparison reads at an offset
    // which depends on the opcode.
    if (packet.size() < check.minLength) {
        LogMsgIf(LOG_TUNNEL, "\n ProcessTunnelThreadPkt - op %d of %zu bytes dropped\n", op,
                 packet.size());
        return P2P_MALFORMED;
    }
    if (!std::equal(s.osr_id.begin(), s.osr_id.end(),
                    packet.begin() + static_cast<long>(check.osrIdAt))) {
        LogMsgIf(LOG_TUNNEL, "\n Mismatched Ostrel ID!! op %d in state %d\n", op, s.state);
        return P2P_WRONG_OSR_ID;
    }
    return handleAwaited(s, window, op, packet);
}

// Entry for datagrams of a tunnel record. The order of the tests matters: media, playback and
// locate states have receivers of their own and must be split off before the opcode table, which
// does not list them.
void ReceiveTunnelDatagram(SockInfo& s, std::span<uint8_t> datagram, const Ipv4Endpoint& source) {
    // Tunnel records talk to one endpoint, stored when they were opened; datagrams from elsewhere
    // are dropped.
    if (source != s.peer) {
        LogMsgIf(LOG_WARNING, "\n tunnel record: datagram from %s:%d dropped\n",
                 source.addressText().c_str(), source.port);
        return;
    }
    if (s.state == STATE_TUNNEL_MEDIA) {
        RecvMediaChannelPkt(s, datagram, source);
        return;
    }
    if (IsPlaybackState(s.state)) {
        RecvFileOverMediaChannel(s, datagram);
        return;
    }
    if (s.state == STATE_TUNNEL_LOCATE) {
        ProcessP2PMsg(IndexOfSockInfo(&s), datagram, source, HTTP_TUNNEL_REP_OP);
        return;
    }
    // RS485 data may come behind the media magic.
    if (IsTunnelRs485State(s.state) && LeadingMagic(datagram) == kControlOverMediaMagic)
        datagram = datagram.subspan(kMagicLength);
    const auto expected = tunnelExpectationsOf(s.state);
    if (expected.empty()) {
        LogMsgIf(LOG_TUNNEL, "\n tunnel record in state %d: %zu bytes ignored\n", s.state,
                 datagram.size());
        return;
    }
    // A handler may free the record, and it may be taken again at once for something else. inUse
    // would then still be true, so the generation is compared as well.
    const uint32_t generation = s.generation;
    for (uint8_t op : expected) {
        if (!s.inUse() || s.generation != generation)
            return;
        // With PLAY, a refused login is tried as CONF_OP, then FAIL_OP, and matches as the third
        // opcode; the first match ends the loop.
        if (ProcessTunnelThreadPkt(s, datagram, op) != P2P_UNEXPECTED_OP)
            return;
    }
}

// Called when a record's time is up: repeats what is stored while the count lasts, then lets the
// channel fail or close. The keep-alive and the awaited request are separate messages with
// different endings.
void TunnelTimeUp(SockInfo& s, int window, uint64_t now) {
    const uint8_t state = s.state;
    if (state == STATE_CONTROL_PENDING)
        return;  // the video waits for its control channel
    const bool media = state == STATE_TUNNEL_MEDIA;
    if (!s.mediaUp && media)
        return;  // a classic camera's keep-alive is its control channel's
    if (s.mediaUp && media && s.controlSubState == STATE_TUNNEL_CLOSE)
        return;
    // A control channel keeps alive in its main state, a media channel in its sub-state.
    const bool keepAlive =
        state == STATE_TUNNEL_KEEP_ALIVE || (media && s.controlSubState == STATE_TUNNEL_KEEP_ALIVE);
    if (keepAlive) {
        if (s.resendCount > 0 && s.keepAliveLength > 0) {
            --s.resendCount;
            LogMsgIf(LOG_KEEPALIVE,
                     s.mediaUp ? "\n --> [%d] fast connect - keep alive(T) for Http Tunnel, "
                                 "sockInfo ka seq = %d, sock = %p, cnt = %d, state = 0x%x, "
                                 "time = %s\n"
                               : "\n --> [%d] keep alive(T) for Http Tunnel, sockInfo ka seq = "
                                 "%d, sock = %p, cnt = %d, state = 0x%x, time = %s\n",
                     window, s.keepAliveSeq, static_cast<void*>(&s), s.resendCount, state,
                     FormatTimeHMS(0).c_str());
            ResendTunnelKeepAlive(s);
            // Unanswered keep-alives follow at the shorter resend pace of other messages; a
            // matching answer restores the normal interval.
            s.nextActionMs = now + kResendIntervalMs;
            return;
        }
        LogMsgIf(LOG_KEEPALIVE | LOG_TUNNEL,
                 "\n Peer (Http Tunnel IP Cam) KEEP ALIVE time out, sock = %p, reTx_cnt = %d, "
                 "time = %s~~~~~~~~~~~~~!\n",
                 static_cast<void*>(&s), s.resendCount, FormatTimeHMS(0).c_str());
        // The camera has gone silent on an established channel, so there is no fallback to another
        // server, as there is during set-up.
        closeAfterTunnelTimeout(window);
        return;
    }
    if (s.resendCount > 0 && s.outLength > 0) {
        --s.resendCount;
        LogMsgIf(LOG_TUNNEL,
                 "\n \t\treSEND pkt for Http Tunnel, sock = %p, cnt = %d, state = 0x%x, tiime = "
                 "%s\n",
                 static_cast<void*>(&s), s.resendCount, state, FormatTimeHMS(0).c_str());
        ResendStoredP2PMsg(s);
        s.nextActionMs = now + kResendIntervalMs;
        return;
    }
    // The count is used up or nothing is stored to repeat; what follows depends on the state.
    tunnelOutOfSends(s, window);
}

// Tells the tunnel thread that this channel no longer needs its tunnel. It must run while the
// record still has its socket, peer and tunnel id; without an open socket or a peer port it does
// nothing.
void ReleaseRecordTunnel(SockInfo& s) {
    if (!s.isTunnel() || !s.sock.isOpen() || s.peer.port == 0)
        return;
    // The release is a bare prefix without a body: channel type and tunnel id are enough to name
    // what is given up.
    const auto release = EncodeTunnelPrefix({TUNNEL_OP_RELEASE, s.ch_type, s.tunnelId, 0, 0});
    s.sock.sendTo(release, s.peer);
}

}  // namespace ws::ovrac
