/*
 * Builds a control opcode's message, arms the control record for the answer and sends the datagram
 * over the window's control channel. ControlMsg2IPC drives it: it checks the window and the
 * record's state, has BuildControlMsg fill s.outMsg, sets the state and resend fields, then either
 * prefixes the message for a tunnel or encrypts it for the direct path. The record's single outMsg
 * buffer is shared by every step, so the order build, arm, wrap, send matters. The frame-count
 * report can turn into a stop and a video reconnect instead of being sent.
 */
#include "p2pclient/ControlMsg.h"

#include <algorithm>

#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RxMsg.h"

namespace ws::ovrac {

namespace {

constexpr uint8_t kAddressByOsrId = 2;
constexpr size_t kOffSwitchBit = 18;
constexpr size_t kOffFrameCount = 17;
constexpr size_t kOffBody20 = 20;
constexpr size_t kOffBody21 = 21;
constexpr size_t kOffBody22 = 22;

// A null request reads as zero for every variable, so a switch opcode sent without a request means
// "off".
uint8_t var(const rxMsg* request, uint8_t id) {
    return request ? request->byteVar[id] : 0;
}

// Changes only the lowest bit; the other seven bits of the byte keep their values.
void setBit0(uint8_t& byte, bool on) {
    byte = static_cast<uint8_t>(on ? byte | 1u : byte & ~1u);
}

void setFlag(SockInfo& s, uint8_t flag, bool on) {
    s.flags = static_cast<uint8_t>(on ? s.flags | flag : s.flags & ~flag);
}

// The frame-count report: false when the window was stopped for a quiet reconnect instead.
bool frameCountReport(SockInfo& s, int window, uint8_t addressType, uint8_t frameCount) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    s.outMsg[kOffFrameCount] = frameCount;
    const bool keepAlive = s.state == STATE_KEEP_ALIVE || s.state == STATE_TUNNEL_KEEP_ALIVE;
    // A non-zero count refills the resend counter of a keep-alive record. The log line appears
    // only when the counter had already fallen below kRequestSends, so a steady stream stays
    // quiet.
    if (frameCount != 0) {
        if (keepAlive) {
            if (s.resendCount < kRequestSends)
                LogMsgIf(LOG_KEEPALIVE, "\n [%d] frame counts = %d, resend counter back to 10\n",
                         window, frameCount);
            s.resendCount = kKeepAliveSends;
        }
        return true;
    }
    const uint64_t now = GetMonotonicMs();
    LogMsgIf(LOG_KEEPALIVE, "\n /////////// [%d] frame counts = 0, sock = %p!!!, time = %u s\n",
             window, static_cast<void*>(&s), static_cast<unsigned>(now / 1000));
    // The min keeps the unsigned subtraction from wrapping if lastFrameMs is later than now: quiet
    // is then 0. With now 50000 and lastFrameMs 25000, quiet is 25000, over the 20000 limit;
    // exactly 20000 does not trigger.
    const uint64_t quiet = now - std::min(now, w.lastFrameMs);
    if (!s.isTunnel() && quiet > kNoFrameLimitMs && !(w.flags & WIN_RECONNECTING)) {
        LogMsgIf(LOG_KEEPALIVE, "\n [%d] no frame period = %u s\n", window,
                 static_cast<unsigned>(quiet / 1000));
        // This nested call rebuilds s.outMsg, overwriting the report prepared by the caller.
        // Returning false below therefore makes the caller leave without wrapping or sending the
        // buffer again.
        ControlMsg2IPC(window, STOP_OP, addressType, STATE_STOP, nullptr);
        ReconnectVideo(window);
        // While this flag is set, further zero counts go out as ordinary reports instead of
        // starting another reconnect.
        w.flags |= WIN_RECONNECTING;
        return false;
    }
    return true;
}

}  // namespace

// An opcode with a tunnel state of its own overrides even a given STATE_KEEP, so over a tunnel
// such a request is armed for its answer.
uint8_t TunnelAwaitState(uint8_t opcode, uint8_t given) {
    switch (opcode) {
        case STOP_OP:
            return STATE_TUNNEL_STOP;
        case PAUSE_OP:
            return STATE_TUNNEL_PAUSE;
        case RESUME_OP:
            return STATE_TUNNEL_RESUME;
        case CLOSE_OP:
            return STATE_TUNNEL_CLOSE;
        case TIME_REQ_OP:
            return STATE_TUNNEL_TIME;
        case MOTION_SWITCH_OP:
            return STATE_TUNNEL_MOTION_SWITCH;
        case PATROL_SET_OP:
            return STATE_TUNNEL_PATROL_SET;
        case PATROL_GET_OP:
            return STATE_TUNNEL_PATROL_GET;
        case CAMERA_SWITCH_OP:
            return STATE_TUNNEL_CAMERA_SWITCH;
        case KEEP_ALIVE_REQ_OP:
            // Only STATE_KEEP_ALIVE is translated; another given state, such as STATE_KEEP, passes
            // through.
            return given == STATE_KEEP_ALIVE ? uint8_t{STATE_TUNNEL_KEEP_ALIVE} : given;
        case FRAME_COUNT_OP:
        case PAN_TILT_OP:
            return given;
        // An unlisted opcode is logged but not stopped: the caller still sends it with the given
        // state.
        default:
            LogMsgIf(LOG_TUNNEL,
                     "\n Err - ControlMsg2IPC, txOP 0x%x currently not support for HTTP TUNNEL\n",
                     opcode);
            return given;
    }
}

void PrefixForTunnel(SockInfo& s, uint8_t opcode) {
    const auto prefix =
        EncodeTunnelPrefix({opcode, s.ch_type, s.tunnelId, s.tunnelServerKind, s.mediaUp});
    // Source and destination overlap, so the bytes move from the end backwards; a forward copy
    // would overwrite bytes not yet moved. A 44-byte message moves to bytes 10 to 53 and outLength
    // becomes 54, which outMsg must have room for.
    std::copy_backward(s.outMsg.begin(), s.outMsg.begin() + s.outLength,
                       s.outMsg.begin() + s.outLength + kTunnelPrefixLength);
    std::copy(prefix.begin(), prefix.end(), s.outMsg.begin());
    s.outLength = static_cast<uint16_t>(s.outLength + kTunnelPrefixLength);
}

void BuildControlMsg(SockInfo& s, std::span<uint8_t> out, std::span<const uint8_t, 3> camId,
                     std::span<const uint8_t, 4> channelId, std::span<const uint8_t, 4> mediaId,
                     uint8_t opcode, const rxMsg* request) {
    P2PMsgHeader h;
    h.key = RandomKeyByte();
    h.length = static_cast<uint8_t>(kLongMsgLength);
    // Each build uses up a sequence number, including a frame-count report that is then replaced
    // by a stop.
    h.sequence = ++s.sequence;
    h.opcode = opcode;
    h.version = kOvracVersion;
    h.role = ROLE_OVRAC;
    std::copy(camId.begin(), camId.end(), h.cameraId.begin());
    std::copy(channelId.begin(), channelId.end(), h.osrId.begin());
    const auto header = WriteP2PMsgHeader(h);
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(mediaId.begin(), mediaId.end(), out.begin() + kOffMediaId);
    switch (opcode) {
        case MOTION_SWITCH_OP: {
            const bool on = (var(request, 35) & 1) != 0;
            setBit0(out[kOffSwitchBit], on);
            setFlag(s, SOCKINFO_MOTION_SWITCH, on);
        } break;
        case PAN_TILT_OP:
            // The order is crossed: variable 42 goes to byte 20 and variable 41 to byte 21.
            out[kOffBody20] = var(request, 42);
            out[kOffBody21] = var(request, 41);
            break;
        case PATROL_SET_OP:
            out[kOffBody20] = var(request, 44);
            out[kOffBody21] = var(request, 50);
            out[kOffBody22] = var(request, 51);
            break;
        case PATROL_GET_OP:
            out[kOffBody21] = var(request, 50);
            break;
        case CAMERA_SWITCH_OP: {
            const bool on = (var(request, 88) & 1) != 0;
            setBit0(out[kOffSwitchBit], on);
            setFlag(s, SOCKINFO_CAMERA_SWITCH, on);
        } break;
        default:
            break;
    }
}

int ControlMsg2IPC(int window, uint8_t opcode, uint8_t addressType, uint8_t newState,
                   const rxMsg* request, uint8_t frameCount) {
    if (window < 0 || window >= static_cast<int>(kWindowCount)) {
        LogMsgIf(LOG_ERROR, "\n ControlMsg2IPC - Error! window_no < 0\n");
        return -1;
    }
    SockInfo* control = WindowSockInfo(window, CONTROL_MEDIA_SOCK);
    if (!control) {
        LogMsgIf(LOG_WARNING,
                 "\n ControlMsg2IPC - Error! winInfo->Ctrl_sockInfo is NULL! txOP = 0x%x\n",
                 opcode);
        return -2;
    }
    SockInfo& s = *control;
    // Stop and close pass in any state. Other opcodes need a keep-alive state, because arming the
    // record would otherwise replace a state that is still awaiting its answer.
    if (opcode != STOP_OP && opcode != CLOSE_OP && s.state != STATE_KEEP_ALIVE &&
        s.state != STATE_TUNNEL_KEEP_ALIVE) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - trying to send op 0x%x thru control channel, however, state is 0x%x, "
                 "not in keep alive state\n",
                 opcode, s.state);
        return -3;
    }
    // Must come before the STATE_KEEP test below, since the translation can turn a kept state into
    // an awaited one.
    if (s.isTunnel())
        newState = TunnelAwaitState(opcode, newState);
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (opcode == PAUSE_OP)
        w.flags |= WIN_PAUSED;
    if (opcode == RESUME_OP)
        w.flags = static_cast<uint8_t>(w.flags & ~WIN_PAUSED);

    const auto& mediaId = addressType == kAddressByOsrId ? w.osr_id : w.viewerId;
    BuildControlMsg(s, s.outMsg, w.camId, w.osr_id, mediaId, opcode, request);
    s.outLength = static_cast<uint16_t>(kLongMsgLength);
    // An awaited state sets the counter, the state and the next action time together. With
    // STATE_KEEP the state and the time stay, and only the counter may change. All this happens
    // before the send, so a failed send leaves the record armed.
    if (newState != STATE_KEEP) {
        s.resendCount = kRequestSends;
        s.state = newState;
        s.nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    } else if (opcode == FRAME_COUNT_OP) {
        if (!frameCountReport(s, window, addressType, frameCount))
            return 0;
    } else {
        s.resendCount = kControlSends;
    }

    if (s.isTunnel()) {
        PrefixForTunnel(s, opcode);
    } else {
        EncryptPkt(std::span(s.outMsg).first(s.outLength));
    }
    // Taken only now because PrefixForTunnel changes outLength.
    const auto datagram = std::span<const uint8_t>(s.outMsg).first(s.outLength);
    // Stop, close and pan/tilt go out twice as identical bytes with the same sequence number, so
    // one lost datagram need not lose the command. A failed first send skips the second.
    const int sends = opcode == STOP_OP || opcode == CLOSE_OP || opcode == PAN_TILT_OP ? 2 : 1;
    bool sent = s.sock.isOpen();
    for (int i = 0; i < sends && sent; ++i)
        sent = s.sock.sendTo(datagram, s.peer) == static_cast<long>(datagram.size());
    if (!sent) {
        LogMsgIf(LOG_ERROR, "\n Err - ControlMsg2IPC send failed! to 0x%x:%d\n", s.peer.address,
                 s.peer.port);
        return -3;
    }
    LogMsgIf(LOG_CHANNEL, "\n ControlMsg2IPC - send OP = 0x%x OK!\n", opcode);
    return 0;
}

}  // namespace ws::ovrac
