/*
 * Routes one datagram received on a channel record according to that record's state. Tunnel and
 * media records have theirs handed on untouched; the others are unscrambled first and then
 * dropped, handed to HandleOtherChannelDatagram, or tried against the opcodes a table lists for
 * the state. The result of that trial drives the follow-up, such as opening the control channel,
 * confirming or refusing play, or closing the window. The record may have changed hands during
 * dispatch, so its generation and state are copied beforehand and checked or used afterwards.
 */
#include "p2pclient/P2PReceive.h"

#include <array>
#include <initializer_list>

#include "common/ByteReader.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"

namespace ws::ovrac {

namespace {

constexpr uint8_t kTransportStreamSync = 0x47;

// Slots of opcodes past count are zero-filled; count keeps those zeros from being tried as
// opcodes.
struct Expectation {
    uint8_t state;
    std::array<uint8_t, 3> opcodes;
    uint8_t count;
};

// Opcodes in a row are tried from left to right. The lookup stops at the first matching row, so a
// second row for the same state would have no effect. A state with no row here is either dropped
// by isIgnoredState or goes to HandleOtherChannelDatagram.
constexpr Expectation kExpectations[] = {
    {STATE_WAIT_TRY, {TRY_OP}, 1},
    {STATE_USE, {CONF_OP, FAIL_OP}, 2},
    {STATE_CHALLENGE, {LOGIN_CHALLENGE_OP}, 1},
    {STATE_DIGEST, {LOGIN_OK_OP, LOGIN_FAIL_OP}, 2},
    {STATE_CONTROL_LOGIN, {CONF_OP}, 1},
    {STATE_PLAY, {CONF_OP, LOGIN_FAIL_OP}, 2},
    {STATE_STOP, {CONTROL_CONF_OP}, 1},
    {STATE_PAUSE, {CONTROL_CONF_OP}, 1},
    {STATE_RESUME, {CONTROL_CONF_OP}, 1},
    {STATE_CLOSE, {CONTROL_CONF_OP}, 1},
    {STATE_KEEP_ALIVE, {KEEP_ALIVE_RESP_OP, MOTION_EVENT_OP, RS485_DATA_OP}, 3},
    {STATE_SET_SETTINGS, {SET_SETTINGS_OK_OP, SET_SETTINGS_FAIL_OP}, 2},
    {STATE_GET_SETTINGS, {GET_SETTINGS_RESP_OP, GET_SETTINGS_FAIL_OP}, 2},
    {STATE_SETTINGS_VARIANT, {STATE16_ANSWER1_OP, STATE16_ANSWER2_OP}, 2},
    {STATE_TIME, {TIME_RESP_OP}, 1},
    {STATE_MOTION_SWITCH, {MOTION_SWITCH_RESP_OP}, 1},
    {STATE_PATROL_SET, {PATROL_SET_RESP_OP}, 1},
    {STATE_PATROL_GET, {PATROL_GET_RESP_OP}, 1},
    {STATE_CAMERA_SWITCH, {CAMERA_SWITCH_RESP_OP}, 1},
    {STATE_GET_NIGHT_MODE, {NIGHT_MODE_RESP_OP}, 1},
    {STATE_SET_NIGHT_MODE, {SET_NIGHT_MODE_OK_OP, SET_SETTINGS_FAIL_OP}, 2},
    {STATE_UPGRADE, {UPGRADE_RESP}, 1},
    {STATE_UPGRADE_STATUS, {UPGRADE_STATUS_RESP_OP}, 1},
    {STATE_SET_3GPP, {SET_3GPP_OK_OP, SET_3GPP_FAIL_OP}, 2},
    {STATE_GET_3GPP, {GET_3GPP_RESP_OP, GET_3GPP_FAIL_OP}, 2},
    {STATE_WIFI_READ, {WIFI_READ_RESP_OP}, 1},
    {STATE_WIFI_WRITE, {WIFI_WRITE_RESP_OP, WIFI_WRITE_FAIL_OP}, 2},
    {STATE_PLAY_STORAGE, {CONF_OP, LOGIN_FAIL_OP}, 2},
    {STATE_ANY_SETTINGS_READ, {GET_ANY_SETTING_RESP_OP, GET_ANY_SETTING_FAIL_OP}, 2},
    {STATE_ANY_SETTINGS_WRITE, {SET_ANY_SETTING_OK_OP, SET_ANY_SETTING_FAIL_OP}, 2},
    {STATE_TUNNEL_LOCATE, {HTTP_TUNNEL_REP_OP}, 1},
};

// Datagrams for these states are dropped without a reply, after unscrambling and logging.
bool isIgnoredState(uint8_t state) {
    return state == STATE_IDLE || state == STATE_CONTROL_PENDING || state == STATE_LAST;
}

bool isMediaState(uint8_t state) {
    return state == STATE_MEDIA || (state >= 41 && state <= 46);
}

// In the play state a media datagram that fails to unscramble stands for the camera's
// confirmation: the robust form (magic first) or a raw transport stream packet.
bool markMediaSignal(std::span<uint8_t> datagram) {
    // This check has to precede the read of byte 0 and the writes at fixed offsets below.
    if (datagram.size() < P2PMsgMinLength(MEDIA_SIGNAL_OP))
        return false;
    ByteReader r(datagram);
    uint32_t magic = 0;
    r.le32(magic);
    const bool robust = magic == kRobustMagic;
    if (!robust && datagram[0] != kTransportStreamSync)
        return false;
    // A raw stream packet never offers the robust path, whatever its byte 29 holds.
    datagram[kOffRobustOffer] = robust ? kRobustOffer : 0;
    // Role and opcode overwrite the media bytes in place, so the caller can pass the same buffer
    // on as an ordinary message; what stood at these offsets is lost.
    datagram[kOffRole] = ROLE_MEDIA_SIGNAL;
    datagram[kOffOpcode] = MEDIA_SIGNAL_OP;
    return true;
}

// A confirmed stop is followed by a close request, over the media channel if it is up. The request
// goes out before CloseWindowInfo because both ways of sending still need the window number.
void stopConfirmed(SockInfo& s, int window) {
    if (s.mediaUp) {
        ControlMsg2IPCOverMediaCH(s, window, CLOSE_OP, STATE_CLOSE, nullptr);
    } else {
        ControlMsg2IPC(window, CLOSE_OP, 1, STATE_CLOSE, nullptr);
    }
    CloseWindowInfo(window);
}

// Takes the state as it was before dispatch, because s.state may have moved on by now, and the
// result of the last opcode tried.
void afterDispatch(int index, uint32_t generation, uint8_t state, int result,
                   std::span<const uint8_t> message) {
    SockInfo& s = g_sockInfo[static_cast<size_t>(index)];
    // If the slot was freed during dispatch, or reused under another generation, the follow-up
    // meant for the old record must not reach the new one.
    if (!s.inUse() || s.generation != generation)
        return;
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0)
        return;
    switch (state) {
        case STATE_DIGEST:
            if (result == P2P_OPEN_CONTROL)
                OpenControlChannel(window, true);
            break;
        case STATE_PLAY:
            if (result >= P2P_CONFIRMED) {
                VideoLoginConfirmed(s, window, message);
            } else if (result == P2P_UNEXPECTED_OP) {
                // Neither CONF_OP nor LOGIN_FAIL_OP matched. The refusal is sent while the window
                // still exists, then the window is closed. Other results below P2P_CONFIRMED leave
                // the window alone here.
                SendPlayReply2OSR(0, {}, 1, window, REASON_PLAY_NOT_CONFIRMED);
                CloseWindowInfo(window);
            }
            break;
        case STATE_PLAY_STORAGE:
            if (result == P2P_UNEXPECTED_OP)
                LogMsgIf(LOG_PLAYBACK, "\n STATE_PLAY_STORAGE UNEXPECTED_OP\n");
            break;
        case STATE_STOP:
            if (result >= P2P_CONFIRMED)
                stopConfirmed(s, window);
            break;
        default:
            break;
    }
}

}  // namespace

// The span points into the static table, so it stays valid after the call.
std::span<const uint8_t> ExpectedOpcodes(uint8_t state) {
    for (const auto& e : kExpectations) {
        if (e.state == state)
            return std::span(e.opcodes).first(e.count);
    }
    return {};
}

void ReceiveChannelDatagram(SockInfo& s, std::span<uint8_t> datagram,
                            const platform::Ipv4Endpoint& source) {
    // This test stands before DecryptPkt because unscrambling works on the buffer in place, and
    // these handlers are to get the bytes as they arrived.
    if (s.isTunnel() || isMediaState(s.state)) {
        HandleOtherChannelDatagram(s, datagram, source);
        return;
    }
    // A datagram that cannot be unscrambled is dropped, except in the play state, where it gets a
    // second chance as a media signal.
    if (DecryptPkt(datagram) != 0) {
        if (s.state != STATE_PLAY || !markMediaSignal(datagram))
            return;
    }
    // These records are told apart by socket type, so they must leave before the state checks,
    // which could otherwise drop them.
    if (s.sockfd_type == SOCK_LAN_SEARCH || s.sockfd_type == SOCK_STARTUP_NOTICE) {
        HandleOtherChannelDatagram(s, datagram, source);
        return;
    }
    LogMsgIf(LOG_PROTOCOL, "\n StartP2Pc - sock = %p, state = 0x%x, time = %s\n",
             static_cast<void*>(&s), s.state, FormatTimeHMS(0).c_str());
    if (isIgnoredState(s.state))
        return;
    const auto expected = ExpectedOpcodes(s.state);
    if (expected.empty()) {
        HandleOtherChannelDatagram(s, datagram, source);
        return;
    }
    const int index = IndexOfSockInfo(&s);
    const uint32_t generation = s.generation;
    const uint8_t state = s.state;
    int result = P2P_UNEXPECTED_OP;
    // Stops at the first opcode the message is accepted for. A login failure in STATE_PLAY, for
    // example, gives P2P_UNEXPECTED_OP for CONF_OP and is then tried as LOGIN_FAIL_OP. If no
    // opcode fits, result stays P2P_UNEXPECTED_OP, which afterDispatch also acts on.
    for (uint8_t opcode : expected) {
        result = ProcessP2PMsg(index, datagram, source, opcode);
        if (result == P2P_UNEXPECTED_OP)
            continue;
        if (state == STATE_PLAY_STORAGE) {
            LogMsgIf(LOG_PLAYBACK, opcode == CONF_OP ? "\n STATE_PLAY_STORAGE CONF_OP\n"
                                                     : "\n STATE_PLAY_STORAGE LOGIN_FAIL_OP\n");
        }
        break;
    }
    afterDispatch(index, generation, state, result, datagram);
}

}  // namespace ws::ovrac
