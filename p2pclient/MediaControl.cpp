/*
 * Carries control messages over the same record as a window's media, directly by UDP or through a
 * tunnel. ControlMsg2IPCOverMediaCH finds the window, builds the message in the record's outMsg,
 * sets the state to wait in and sends it. HandleControlMsgOverMedia takes the opposite path: it
 * unscrambles a packet, finds the record's window and dispatches on the opcode, mostly to viewer
 * replies. Both share the record's sub-state, resend count and keep-alive copy. A close in either
 * direction can end the record, so it must not be used afterwards.
 */
#include "p2pclient/MediaControl.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/ControlMsg.h"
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

namespace ws::ovrac {

namespace {

using Message = std::array<uint8_t, kLongMsgLength>;

constexpr size_t kMagicLength = 4;
// These offsets count from the start of the message, after the 4-byte magic.
constexpr size_t kOffSwitchBit = 18;
constexpr size_t kOffCloseReason = 19;
constexpr size_t kOffTimeYear = 20;
constexpr uint8_t kRs485DataOps[] = {RS485_SETTINGS_OP, RS485_COMMAND_RESP_OP,
                                     RS485_SET_SETTINGS_RESP_OP};

// A null request gives false, so bare opcodes never take the RS485 route in
// ControlMsg2IPCOverMediaCH.
bool isMotorOrPatrol(const rxMsg* request) {
    if (!request)
        return false;
    const uint8_t t = request->msgType;
    return t == ovra::OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ || t == ovra::OVRA_MSG_PATROL_SET_REQ ||
           t == ovra::OVRA_MSG_PATROL_GET_REQ;
}

bool isRs485Data(uint8_t opcode) {
    return std::find(std::begin(kRs485DataOps), std::end(kRs485DataOps), opcode) !=
           std::end(kRs485DataOps);
}

uint8_t keepAliveStateOf(const SockInfo& s) {
    return s.isTunnel() ? STATE_TUNNEL_KEEP_ALIVE : STATE_KEEP_ALIVE;
}

int32_t keepAliveSendsOf(const SockInfo& s) {
    return s.isTunnel() ? kTunnelKeepAliveSends : kMediaKeepAliveSends;
}

// Ends the wait for an answer and refills the resend count. nextActionMs is untouched, so an
// action already scheduled keeps its time.
void backToKeepAlive(SockInfo& s) {
    s.controlSubState = keepAliveStateOf(s);
    s.resendCount = keepAliveSendsOf(s);
}

// The 48-byte message in the record's stored message (behind the tunnel prefix through the
// tunnel).
void buildMessage(SockInfo& s, const windowInfo& w, uint8_t opcode, const rxMsg* request) {
    ByteWriter magic(kMagicLength);
    magic.le32(kControlOverMediaMagic);
    std::copy(magic.data().begin(), magic.data().end(), s.outMsg.begin());
    const auto id = MediaChannelIdOf(s, w);
    // A view into outMsg, not a copy: the message is built, and for a direct record scrambled, in
    // its final place.
    const auto body = std::span(s.outMsg).subspan(kMagicLength, kLongMsgLength);
    BuildControlMsg(s, body, w.camId, id, id, opcode, request);
    s.outLength = static_cast<uint16_t>(kControlOverMediaLength);
    // Only direct records are scrambled here, and the magic before the body stays plain.
    // plainMessage and rs485Message mirror this by decrypting only when the record is not a
    // tunnel.
    if (s.isTunnel()) {
        PrefixForTunnel(s, opcode);
    } else {
        EncryptPkt(body);
    }
}

// Stores the message as the record's keep-alive copy, whose sequence the time-up pass
// refreshes before each resend.
void keepAsKeepAlive(SockInfo& s, uint8_t sequence) {
    const size_t length = std::min<size_t>(s.outLength, s.keepAliveMsg.size());
    std::copy_n(s.outMsg.begin(), length, s.keepAliveMsg.begin());
    // A nonzero length also marks that a copy exists; ControlMsg2IPCOverMediaCH tests it so that
    // only a first message is stored. The cast is lossless while keepAliveMsg holds at most 255
    // bytes.
    s.keepAliveLength = static_cast<uint8_t>(length);
    s.keepAliveSeq = sequence;
    s.resendCount = kMediaKeepAliveSends;
}

// The camera closed the channel: recordings end, the viewer is told and the window goes.
void closedByCamera(SockInfo& s, int window, const Message& m) {
    LogMsgIf(LOG_CHANNEL | LOG_PLAY | LOG_KEEPALIVE,
             "\n Disconnect window %d by IP Cam close_op, reason = %d, time = %s, "
             "HandleControlMsgOverMedia()\n",
             window, m[kOffCloseReason], FormatTimeHMS(0).c_str());
    // Finalize first: the steps below clear the deadline and reinitialize the motion buffer.
    if (s.motionDeadlineMs != 0)
        FinalizeMotionRecording(window);
    // With motion recording armed or running, its flags and buffer are reset; otherwise an
    // ordinary recording is stopped.
    if (s.recordingFlags & (REC_MOTION_ARMED | REC_MOTION_RUNNING)) {
        s.motionDeadlineMs = 0;
        InitMotionBuffer(window);
        s.recordingFlags &= static_cast<uint8_t>(~(REC_MOTION_ARMED | REC_MOTION_RUNNING));
    } else {
        StopRecording(window);
    }
    DeleteRecordPortMapping(s);
    // The viewer is told while the window entry still exists; CloseWindowInfo comes last.
    CloseWindow2OSR(window, false);
    CloseWindowInfo(window);
}

void keepAliveAnswered(SockInfo& s, const Message& m) {
    // Any answer shows that the camera is there and refills the count, but only the one with the
    // expected sequence advances it and sets the next send. With 7 expected, the first answer 7
    // moves on to 8; a repeated 7 just refills the count.
    s.resendCount = keepAliveSendsOf(s);
    if (m[kOffSequence] == s.keepAliveSeq) {
        ++s.keepAliveSeq;
        s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
    }
}

// A digital-input event is reported once per sequence byte (the camera repeats it).
void digitalInput(SockInfo& s, int window, const Message& m) {
    // diSeen is needed because the first event's sequence may happen to equal the initial
    // diSequence.
    if (s.diSeen && s.diSequence == m[kOffSequence])
        return;
    s.diSeen = true;
    s.diSequence = m[kOffSequence];
    SendDigitalInput2OSR(window);
}

// The plain 44-byte message of a received packet; false when it is not one.
bool plainMessage(const SockInfo& s, std::span<const uint8_t> packet, Message& m) {
    // Longer packets are accepted, but only the first kLongMsgLength bytes after the magic are
    // used.
    if (packet.size() < kControlOverMediaLength) {
        LogMsgIf(LOG_WARNING, "\n HandleControlMsgOverMedia - %zu bytes dropped\n", packet.size());
        return false;
    }
    std::copy_n(packet.begin() + kMagicLength, kLongMsgLength, m.begin());
    if (!s.isTunnel() && DecryptPkt(m) != 0) {
        LogMsgIf(LOG_WARNING, "\n HandleControlMsgOverMedia - Decrypt failed!\n");
        return false;
    }
    return true;
}

// The whole plain message of RS485 data (which may be longer than a control message), else
// nullopt: the packet is then a control message.
std::optional<std::vector<uint8_t>> rs485Message(const SockInfo& s,
                                                 std::span<const uint8_t> packet) {
    if (packet.size() < kMagicLength + kRs485MinDataLength)
        return std::nullopt;
    // Decrypts a copy. When the opcode turns out not to be RS485 data, the packet is unchanged and
    // plainMessage can decrypt it from the start.
    std::vector<uint8_t> m(packet.begin() + kMagicLength, packet.end());
    if (!s.isTunnel() && DecryptPkt(m) != 0)
        return std::nullopt;
    if (!isRs485Data(m[kOffOpcode]))
        return std::nullopt;
    return m;
}

}  // namespace

std::array<uint8_t, 4> MediaChannelIdOf(const SockInfo& s, const windowInfo& w) {
    // The window's own id wins; four zero bytes mean that it has none, and the record's id is
    // used.
    const bool none = std::all_of(w.osr_id.begin(), w.osr_id.end(), [](uint8_t b) { return !b; });
    return none ? s.osr_id : w.osr_id;
}

// Returns 0 when sent, -1 without a window and -3 when a send fails; RS485 motor and patrol
// requests return the result of RS485ControlMsg2IPC. STATE_KEEP as awaitState sends without
// changing what the record waits for.
int ControlMsg2IPCOverMediaCH(SockInfo& s, int window, uint8_t opcode, uint8_t awaitState,
                              const rxMsg* request) {
    // A negative number or the kWindowOfRecord bit means "look up the window that uses this
    // record".
    if (window < 0 || (window & kWindowOfRecord))
        window = FindWindowNo(&s, nullptr);
    if (window < 0 || window >= static_cast<int>(kViewerWindows)) {
        LogMsgIf(LOG_ERROR, "\n Err - ControlMsg2IPCOverMediaCH, no window for op 0x%x\n", opcode);
        return -1;
    }
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (IsRS485Model(w.modelId) && isMotorOrPatrol(request))
        return RS485ControlMsg2IPC(s, window, awaitState, request);
    // The paused flag changes before the send and is not rolled back if sending fails.
    if (opcode == PAUSE_OP)
        w.flags |= WIN_PAUSED;
    if (opcode == RESUME_OP)
        w.flags = static_cast<uint8_t>(w.flags & ~WIN_PAUSED);
    // Translate before the comparisons below, which expect the tunnel's own states on a tunnel
    // record.
    if (s.isTunnel())
        awaitState = TunnelAwaitState(opcode, awaitState);
    buildMessage(s, w, opcode, request);
    if (awaitState == STATE_KEEP) {
        s.resendCount = kControlSends;
    } else {
        s.resendCount = kRequestSends;
        s.controlSubState = awaitState;
        s.nextActionMs = GetMonotonicMs() + kResendIntervalMs;
        // Stopping or closing a tunnel moves the main state as well as the sub-state.
        if (awaitState == STATE_TUNNEL_STOP || awaitState == STATE_TUNNEL_CLOSE)
            s.state = awaitState;
    }
    // Stop, close and pan/tilt go out twice, since a datagram can be lost. Storing the first
    // keep-alive adds one more, so a pan/tilt message that also becomes the keep-alive copy is
    // sent three times.
    int sends = opcode == STOP_OP || opcode == CLOSE_OP || opcode == PAN_TILT_OP ? 2 : 1;
    if (awaitState == keepAliveStateOf(s) && s.keepAliveLength == 0) {
        // Must follow the block above: it replaces the kRequestSends count set there with the
        // keep-alive count.
        keepAsKeepAlive(s, s.sequence);
        ++sends;
    }
    const auto datagram = std::span<const uint8_t>(s.outMsg).first(s.outLength);
    bool sent = s.sock.isOpen();
    // Stops at the first failure; a partly sent datagram counts as one.
    for (int i = 0; i < sends && sent; ++i)
        sent = s.sock.sendTo(datagram, s.peer) == static_cast<long>(datagram.size());
    if (!sent) {
        LogMsgIf(LOG_ERROR, "\n Err - ControlMsg2IPCOverMediaCH send failed! op 0x%x to 0x%x:%d\n",
                 opcode, s.peer.address, s.peer.port);
        return -3;
    }
    LogMsgIf(LOG_CHANNEL, "\n ControlMsg2IPCOverMediaCH - send OP = 0x%x OK!\n", opcode);
    // After a successful CLOSE_OP the caller's reference is dead. A failed one has returned above,
    // so that record is not freed here.
    if (opcode == CLOSE_OP)
        FreeSockInfo(&s);
    return 0;
}

void HandleControlMsgOverMedia(SockInfo& s, std::span<const uint8_t> packet) {
    // Tried first because RS485 data can be longer than a control message and would be cut by the
    // fixed-size copy below.
    if (const auto rs485 = rs485Message(s, packet)) {
        const int window = FindWindowNo(&s, nullptr);
        if (window >= 0 && window < static_cast<int>(kViewerWindows))
            ProcessRS485Data(s, window, *rs485);  // a bad one changes nothing
        return;
    }
    Message m{};
    if (!plainMessage(s, packet, m))
        return;
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0 || window >= static_cast<int>(kViewerWindows)) {
        LogMsgIf(LOG_ERROR, "\n HandleControlMsgOverMedia - no window for sockInfo %p\n",
                 static_cast<void*>(&s));
        return;
    }
    const uint8_t op = m[kOffOpcode];
    // Bit 0 of byte 18 is the on/off state in the switch answers.
    const bool on = (m[kOffSwitchBit] & 1) != 0;
    switch (op) {
        case CLOSE_OP:
            closedByCamera(s, window, m);
            return;  // the record is gone
        case KEEP_ALIVE_RESP_OP:
            keepAliveAnswered(s, m);
            return;
        case CONTROL_CONF_OP:
            LogMsgIf(LOG_CHANNEL, "\n We got the CONTROL_CONF_OP, sub-state = %d\n",
                     s.controlSubState);
            break;
        case CONTROL_FAIL_OP:
            LogMsgIf(LOG_WARNING, "\n CONTROL_FAIL_OP, state = %d, sub-state = %d\n", s.state,
                     s.controlSubState);
            break;
        case TIME_RESP_OP:
            // The second argument is 0 for a year byte of 7 or more and 1 below that: 24 gives 0,
            // 3 gives 1.
            SendIPCTimeInfo2OSR(m, m[kOffTimeYear] >= 7 ? 0 : 1, window);
            break;
        case MOTION_SWITCH_RESP_OP:
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_RECORDING_REP, window, 0, on ? 1 : 0);
            break;
        case MOTION_EVENT_OP:
            MotionEventFromCamera(window);
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_EVENT_IND, window, 0, 1);
            break;
        case PATROL_SET_RESP_OP:
        case PATROL_GET_RESP_OP:
            SendPatrolAnswer2OSR(m, window);
            break;
        case DI_DETECTED_OP:
            // A repeated event is not reported again, but it still leads to backToKeepAlive below.
            digitalInput(s, window, m);
            break;
        case RS485_DATA_OP:
            // Returns without backToKeepAlive, which would overwrite any sub-state set by this
            // request.
            GetRS485AllSettings(s, window, false);
            return;
        case CAMERA_SWITCH_RESP_OP:
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_CAMERA_SWITCH_REP, window, 0, on ? 1 : 0);
            break;
        default:
            LogMsgIf(LOG_WARNING, "\n HandleControlMsgOverMedia - unknown OP 0x%x\n", op);
            // An unknown opcode leaves the current wait and its resends as they were.
            return;
    }
    // Confirmations, failures and camera events that reach this point end the current wait alike;
    // nothing checks that the message answers the request last sent.
    backToKeepAlive(s);
}

}  // namespace ws::ovrac
