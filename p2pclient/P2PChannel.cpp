/*
 * Runs the message exchange with a camera on a SockInfo record, from the first TRY_OP through
 * login to keep-alives, settings answers and close. ProcessP2PMsg checks a message, finds its
 * window and hands it to handleOpcode, whose handlers move s.state on, build the next request in
 * s.outMsg and report to the viewer. A message is built with BuildP2PMsgHeader, completed by the
 * caller and sent once with SendStoredP2PMsg, which encrypts it in place; later repeats go through
 * ResendStoredP2PMsg. Records and windows live in the shared tables g_sockInfo and g_windowInfo.
 */
#include "p2pclient/P2PChannel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/ByteReader.h"
#include "common/InternalMsg.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/TunnelChannel.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;

constexpr size_t kMaxLengthByte = 255;
// handleTry lets only versions above this one start the fast login, so 0x22 can qualify and 0x21
// cannot.
constexpr uint8_t kClassicVersionLimit = 0x21;
constexpr size_t kOffTunnelOsrId = 10;
constexpr size_t kOffCloseReason = 19;
constexpr size_t kOffTimeYear = 20;
constexpr uint8_t kMotorOnViewer = 0x99;
constexpr auto kRetryWait = std::chrono::milliseconds(200);
constexpr auto kSecondRetryWait = std::chrono::milliseconds(500);

// One byte of a checked message (0 past its end).
uint8_t byteAt(std::span<const uint8_t> message, size_t offset) {
    ByteReader r(message);
    uint8_t value = 0;
    if (r.skip(offset))
        r.u8(value);
    return value;
}

// count bytes at offset of a checked message (empty past its end).
std::span<const uint8_t> bytesAt(std::span<const uint8_t> message, size_t offset, size_t count) {
    ByteReader r(message);
    std::span<const uint8_t> out;
    if (r.skip(offset))
        r.view(out, count);
    return out;
}

// There is no range check, and a negative window would become a huge index, so the result of
// FindWindowNo has to be tested before it comes here.
windowInfo& windowOf(int window) {
    return g_windowInfo[static_cast<size_t>(window)];
}

bool isModelWithMotor(uint8_t modelId) {
    return modelId == 5 || modelId == 6;
}

uint8_t keepAliveState(const SockInfo& s) {
    return s.isTunnel() ? STATE_TUNNEL_KEEP_ALIVE : STATE_KEEP_ALIVE;
}

// Ends a request and answer exchange: the record returns to the keep-alive state of its kind,
// tunnel or direct, and its next action is due one keep-alive interval from now. The value of
// sends becomes the new resend count.
void backToKeepAlive(SockInfo& s, int32_t sends) {
    s.resendCount = sends;
    s.state = keepAliveState(s);
    s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
}

// Sends the record's freshly built message; a failure is logged and left to the resends.
int sendBuilt(SockInfo& s) {
    if (SendStoredP2PMsg(s) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg send failed!\n");
        return P2P_SEND_FAILED;
    }
    return P2P_HANDLED;
}

// The settings window's answer to its requester; window 16 is closed afterwards.
int settingsReply(uint8_t type, uint8_t code, uint8_t reason) {
    const windowInfo& w = windowOf(kSettingsWindow);
    SendNormalReply2OSR(ViewerSockOf(w), w.viewerAddress, type, kSettingsWindow, code, reason);
    // The reply goes out before this call because its address and socket are taken from the window
    // that is closed here.
    CloseWindowInfo(kSettingsWindow);
    return P2P_DONE;
}

// Takes up the camera's TRY_OP and starts the login in one of two ways. The fast way answers the
// challenge carried in the TRY_OP itself, so the digest travels with the play login and the
// separate USE, login start and digest rounds fall away. The classic way sends USE_OP and goes
// through those rounds one by one.
int handleTry(SockInfo& s, int window, const P2PMsgHeader& header, std::span<const uint8_t> message,
              const Ipv4Endpoint& source) {
    windowInfo& w = windowOf(window);
    // After an attempt on this window that timed out in STATE_PLAY with UDP tried, the answer is
    // held back for 200 ms, or for 500 ms when WIN_SECOND_TRY is set. The wait blocks the calling
    // thread.
    if (w.lastTimeoutState == STATE_PLAY && (w.flags & WIN_UDP_TRIED))
        std::this_thread::sleep_for((w.flags & WIN_SECOND_TRY) ? kSecondRetryWait : kRetryWait);
    // The camera has now made contact, so the p2pd record with the same id is put to idle with no
    // resends left.
    if (SockInfo* p2pd = FindSockInfoByOsrId(header.osrId.data(), SOCK_P2PD)) {
        p2pd->state = STATE_IDLE;
        p2pd->resendCount = 0;
    }
    // Only a record still waiting for its TRY_OP takes its peer from the message. In a later state
    // checkSender has already required the source to equal the peer.
    if (s.state == STATE_WAIT_TRY) {
        s.peer = source;
        s.setupTries = 0;
    }
    // A record whose mediaUp is already set stays on the fast path whatever version the message
    // carries.
    const bool fastConnect = s.mediaUp || (CheckFunctionVersion(header.version) &&
                                           header.version > kClassicVersionLimit);
    if (fastConnect) {
        s.mediaUp = 1;
        const bool storage = w.inPlayback();
        BuildP2PMsgHeader(s, storage ? STORAGE_LOGIN_OP : PLAY_LOGIN_OP, w.camId, w.viewerId);
        s.state = storage ? STATE_PLAY_STORAGE : STATE_PLAY;
        // The digest is written straight into the outgoing message, so this has to come after the
        // header is built and before SendStoredP2PMsg encrypts the whole.
        const auto digestAt = std::span(s.outMsg).subspan(kOffDigest, kDigestLength);
        if (AuthDigest(bytesAt(message, kOffChallenge, kChallengeLength), s.password, digestAt) !=
            0) {
            LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg - TRY_OP fast connect failed!\n");
            // Without a digest there is no login to send, so the record is given up instead of
            // staying in a play state with an incomplete message.
            FreeSockInfo(&s);
            return P2P_DONE;
        }
    } else {
        s.mediaUp = 0;
        BuildP2PMsgHeader(s, USE_OP, w.camId, w.viewerId);
        s.state = STATE_USE;
        LogMsgIf(LOG_CHANNEL, "\n Sending USE_OP from OSR ID = 0x%x 0x%x 0x%x 0x%x\n", s.osr_id[0],
                 s.osr_id[1], s.osr_id[2], s.osr_id[3]);
    }
    // BuildP2PMsgHeader has already set kRequestSends; a USE_OP gets kControlSends in its place.
    s.resendCount =
        s.state == STATE_USE || s.state == STATE_KEEP_ALIVE ? kControlSends : kRequestSends;
    s.nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    if (SendStoredP2PMsg(s) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg send failed!\n");
        // Unlike sendBuilt, a failure here also closes the socket instead of leaving the message
        // to the resends.
        CloseSocket(s.sock);
        return P2P_SEND_FAILED;
    }
    return P2P_HANDLED;
}

// Answers the camera's challenge with a digest made from it and the record's password. A repeated
// challenge finds the record already in STATE_DIGEST and is dropped, so no second digest message
// with a new sequence number is built.
int handleChallenge(SockInfo& s, int window, std::span<const uint8_t> message) {
    if (s.state != STATE_CHALLENGE)
        return P2P_DONE;
    const windowInfo& w = windowOf(window);
    BuildP2PMsgHeader(s, LOGIN_DIGEST_OP, w.camId, w.viewerId);
    s.state = STATE_DIGEST;
    const auto digestAt = std::span(s.outMsg).subspan(kOffDigest, kDigestLength);
    if (AuthDigest(bytesAt(message, kOffChallenge, kChallengeLength), s.password, digestAt) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg - AuthDigest failed!\n");
        FreeSockInfo(&s);
        return P2P_DONE;
    }
    return sendBuilt(s);
}

// Chooses the login that follows an accepted digest. A video record normally asks to play at once.
// With controlFirst it waits in STATE_CONTROL_PENDING and P2P_OPEN_CONTROL is returned to the
// caller; when the control record's own LOGIN_OK_OP arrives here, the window's video record gets
// its PLAY_LOGIN_OP first and the control login follows.
int handleLoginOk(SockInfo& s, int window) {
    if (s.state != STATE_DIGEST)
        return P2P_DONE;
    const windowInfo& w = windowOf(window);
    if (s.ch_type == CH_VIDEO) {
        if (s.controlFirst) {
            s.nextActionMs = 0;
            s.state = STATE_CONTROL_PENDING;
            return P2P_OPEN_CONTROL;
        }
        BuildP2PMsgHeader(s, PLAY_LOGIN_OP, w.camId, w.viewerId);
        s.state = STATE_PLAY;
        return sendBuilt(s);
    }
    if (s.controlFirst) {
        if (SockInfo* video = WindowSockInfo(window, VIDEO_MEDIA_SOCK)) {
            BuildP2PMsgHeader(*video, PLAY_LOGIN_OP, w.camId, w.viewerId);
            video->state = STATE_PLAY;
            // The result is dropped on purpose of the return value, which speaks for the control
            // record alone; a failed video send is still logged by sendBuilt.
            sendBuilt(*video);
        }
    }
    BuildP2PMsgHeader(s, CONTROL_LOGIN_OP, w.camId, w.viewerId);
    s.state = STATE_CONTROL_LOGIN;
    return sendBuilt(s);
}

// A refusal counts only while a digest or a play login is outstanding. The play states belong here
// because the fast path of handleTry sends its digest together with the play login. On a video
// record the viewer gets the failed PLAY reply before the window is closed.
int handleLoginFail(SockInfo& s, int window) {
    const uint8_t state = s.state;
    if (state != STATE_DIGEST && state != STATE_PLAY && state != STATE_PLAY_STORAGE &&
        state != STATE_TUNNEL_STORAGE_PLAY) {
        return P2P_DONE;
    }
    LogMsgIf(LOG_WARNING, "\n Login Failed!\n");
    if (s.ch_type == CH_VIDEO) {
        SendPlayReply2OSR(0, {}, 1, window, REASON_LOGIN_REFUSED);
        CloseWindowInfo(window);
    } else {
        LogMsgIf(LOG_ERROR, "\n weird! shouldn't come here! ProcessP2PMsg, login_failed_op\n");
        FreeSockInfo(&s);
    }
    return P2P_DONE;
}

// Ends the window at the camera's request. The lookup also passes the id from the message, unlike
// the other lookups here. The port mapping is deleted and the close indication sent before
// CloseWindowInfo, since both work from the record or window that is being closed.
int handleClose(SockInfo& s, std::span<const uint8_t> message, const P2PMsgHeader& header) {
    const int window = FindWindowNo(&s, header.osrId.data());
    if (window < 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg - CLOSE_OP can't find window no\n");
        return P2P_NO_WINDOW;
    }
    LogMsgIf(LOG_CHANNEL | LOG_PLAY | LOG_KEEPALIVE,
             "\n Disconnect window %d by IP Cam close_op, reason = %d, time = %s, "
             "ProcessP2PMsg()\n",
             window, byteAt(message, kOffCloseReason), FormatTimeHMS(0).c_str());
    DeleteRecordPortMapping(s);
    CloseWindow2OSR(window, false);
    CloseWindowInfo(window);
    return P2P_DONE;
}

// Any answer in STATE_KEEP_ALIVE proves the camera is there and renews the resend count, but only
// the awaited number moves the exchange on. With keepAliveSeq at 7, an answer numbered 7 makes it
// 8 and sets the next keep-alive one interval ahead; a late answer numbered 6 renews the count and
// leaves the schedule alone.
int handleKeepAliveResp(SockInfo& s, const P2PMsgHeader& header) {
    if (s.state != STATE_KEEP_ALIVE)
        return P2P_DONE;
    LogMsgIf(LOG_KEEPALIVE, "\n Got KEEP_ALIVE_RESP_OP, seq = %d, keep alive seq = %d\n",
             header.sequence, s.keepAliveSeq);
    s.resendCount = kKeepAliveSends;
    if (header.sequence == s.keepAliveSeq) {
        ++s.keepAliveSeq;
        s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
    }
    return P2P_HANDLED;
}

int handleControlConf(SockInfo& s) {
    LogMsgIf(LOG_CHANNEL, "\n We got the CONTROL_CONF_OP, state = %d\n", s.state);
    // In STATE_STOP the confirmation belongs to the stop request, so the record must not return to
    // keep-alives; the caller gets P2P_CONFIRMED instead.
    if (s.state == STATE_STOP)
        return P2P_CONFIRMED;
    backToKeepAlive(s, kControlSends);
    return P2P_HANDLED;
}

int handleTime(SockInfo& s, int window, std::span<const uint8_t> message) {
    // The byte at offset 20 doubles as the validity test. With 7 or more the viewer gets code 0
    // and the camera's time; with 6 or less, or when the byte is absent and reads as 0, it gets
    // code 1.
    const bool valid = byteAt(message, kOffTimeYear) >= 7;
    SendIPCTimeInfo2OSR(message, valid ? 0 : 1, window);
    // Passing the record's own count keeps the number of resends as it was.
    backToKeepAlive(s, s.resendCount);
    return P2P_HANDLED;
}

// Handles a message the camera sends on its own account, which checkExchange lets through without
// comparing its sequence. nextActionMs is not touched, so a keep-alive already scheduled stays due
// at its time.
int handleMotionEvent(SockInfo& s, int window) {
    MotionEventFromCamera(window);
    SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_EVENT_IND, window, 0, 0);
    s.resendCount = kControlSends;
    s.state = STATE_KEEP_ALIVE;
    return P2P_HANDLED;
}

int handlePatrol(SockInfo& s, int window, std::span<const uint8_t> message) {
    // The record leaves the exchange before the reply is made, so an answer too short for its
    // fields still returns it to keep-alives.
    backToKeepAlive(s, kControlSends);
    SendPatrolAnswer2OSR(message, window);
    return P2P_HANDLED;
}

// Opcodes answered with a plain reply to the settings window's requester.
int handleSettingsResult(SockInfo& s, int window, uint8_t opcode,
                         std::span<const uint8_t> message) {
    // The "any setting" failures do not say which request they answer, so the reply type comes
    // from the window. It is copied here because settingsReply closes the settings window.
    const uint8_t pending = windowOf(window).pendingReplyType;
    switch (opcode) {
        case SET_SETTINGS_OK_OP:
            return settingsReply(ovra::OVRA_MSG_SET_SETTINGS_REP, 0, 0);
        case SET_SETTINGS_FAIL_OP:
            // The camera uses one failure opcode for both requests; the state the record is
            // waiting in tells which of them failed.
            return settingsReply(s.state == STATE_SET_NIGHT_MODE ? ovra::OVRA_MSG_SET_NIGHT_MODE_REP
                                                                 : ovra::OVRA_MSG_SET_SETTINGS_REP,
                                 1, REASON_SETTINGS_REFUSED);
        case GET_SETTINGS_FAIL_OP:
            LogMsgIf(LOG_WARNING, "\n Get IPC settings FAILED~~\n");
            return settingsReply(ovra::OVRA_MSG_GET_SETTINGS_REP, 1, REASON_READ_FAILED);
        case SET_NIGHT_MODE_OK_OP:
            return settingsReply(ovra::OVRA_MSG_SET_NIGHT_MODE_REP, 0, 0);
        case SET_3GPP_OK_OP:
            return settingsReply(ovra::OVRA_MSG_SET_3GPP_REP, 0, 0);
        case SET_3GPP_FAIL_OP:
            return settingsReply(ovra::OVRA_MSG_SET_3GPP_REP, 1, REASON_WRITE_FAILED);
        case GET_3GPP_FAIL_OP:
            LogMsgIf(LOG_WARNING, "\n Get IPC 3GPP settings FAILED~~\n");
            return settingsReply(ovra::OVRA_MSG_GET_3GPP_REP, 1, REASON_READ_FAILED);
        case SET_ANY_SETTING_FAIL_OP:
            return settingsReply(pending, 1, REASON_WRITE_FAILED);
        case GET_ANY_SETTING_FAIL_OP:
            return settingsReply(pending, 1, REASON_READ_FAILED);
        default:
            // The remaining opcodes, among them the read answers that carry data and the Wi-Fi
            // results, need more than a fixed code, so the whole message is passed on.
            return HandleSettingsAnswer(s, window, opcode, message);
    }
}

// What follows a CONF_OP, FAIL_OP or media signal.
int afterConfFail(SockInfo& s, int window, uint8_t stateBefore, int result) {
    windowInfo& w = windowOf(window);
    if (result == P2P_FAIL_RESPONSE) {
        CloseWindowInfo(window);
        // The record is freed here only if it is still in use after its window was closed.
        if (s.inUse())
            FreeSockInfo(&s);
        return P2P_DONE;
    }
    if (result == P2P_HANDLED) {
        // ProcessP2PConfFailResponse has built LOGIN_START_OP and moved the state on without
        // sending; the message goes out here.
        if (s.state == STATE_CHALLENGE && stateBefore == STATE_USE)
            return sendBuilt(s);
        // In playback mode a confirmed play login leaves the state unchanged, and the next step is
        // to ask the camera for its stored file names.
        if (s.state == STATE_PLAY_STORAGE)
            RequestStoredFileNames(s, window);
        return P2P_HANDLED;
    }
    if (result != P2P_CONFIRMED && result != P2P_CONTROL_CONFIRMED)
        return result;
    // The earlier state is what tells a confirmed login from a confirmed stop. After STATE_STOP
    // this is false, so no keep-alive is started and only P2P_CONFIRMED is returned.
    const bool login = stateBefore == STATE_PLAY || stateBefore == STATE_PLAY_STORAGE ||
                       stateBefore == STATE_CONTROL_LOGIN;
    if (login && s.mediaUp) {
        LogMsgIf(LOG_CHANNEL, "\n\t   going to send keep alive message over Media channel");
    } else if (login) {
        LogMsgIf(LOG_CHANNEL,
                 "\n      Control Channel %p is established for window %d on port %d\n",
                 static_cast<void*>(&s), window, s.sock.localEndpoint().port);
    }
    if (result == P2P_CONTROL_CONFIRMED) {
        // The first keep-alive follows the control login directly. Building it also stores the
        // copy that ResendKeepAlive reuses. The builder sets kKeepAliveSends, which the next line
        // replaces, and a failed send does not change the result given to the caller.
        BuildP2PMsgHeader(s, KEEP_ALIVE_REQ_OP, w.camId, w.viewerId);
        s.resendCount = kControlSends;
        sendBuilt(s);
        return P2P_CONTROL_CONFIRMED;
    }
    // With mediaUp the keep-alives travel over the media channel. The due time and the count are
    // set after StartKeepAliveOverMedia so that these values stand whatever that call leaves in
    // the record.
    if (login && s.mediaUp) {
        s.state = STATE_MEDIA;
        StartKeepAliveOverMedia(s, window);
        s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
        s.resendCount = kKeepAliveSends;
    }
    return P2P_CONFIRMED;
}

bool wantsOsrIdAt10(uint8_t opcode) {
    return opcode == HTTP_TUNNEL_REP_OP;
}

// Length byte and minimum length of the opcode: 0 or P2P_MALFORMED.
int checkLengths(std::span<const uint8_t> message, const P2PMsgHeader& header, bool mediaSignal) {
    // The length field is one byte and cannot state more than 255, so a 300-byte message skips
    // this comparison, while a 40-byte message whose header says 41 is refused.
    if (!mediaSignal && message.size() <= kMaxLengthByte && header.length != message.size()) {
        LogMsgIf(LOG_WARNING, "\n ProcessP2PMsg - length byte %d, message of %zu bytes\n",
                 header.length, message.size());
        return P2P_MALFORMED;
    }
    // The minimum for the opcode is checked once here, before the handlers read fields at fixed
    // offsets.
    if (message.size() < P2PMsgMinLength(header.opcode)) {
        LogMsgIf(LOG_WARNING, "\n ProcessP2PMsg - op %d too short: %zu bytes\n", header.opcode,
                 message.size());
        return P2P_MALFORMED;
    }
    return 0;
}

// Sender address and role: 0, P2P_WRONG_SENDER or P2P_WRONG_ROLE.
int checkSender(const SockInfo& s, const P2PMsgHeader& header, const Ipv4Endpoint& source,
                bool mediaSignal) {
    // A new channel learns its camera's address from the TRY_OP; everything else must come
    // from the address the record talks to.
    const bool opensChannel = header.opcode == TRY_OP && s.state == STATE_WAIT_TRY;
    if (!opensChannel && source != s.peer) {
        LogMsgIf(LOG_WARNING, "\n ProcessP2PMsg - op %d from 0x%x:%d, peer is 0x%x:%d\n",
                 header.opcode, source.address, source.port, s.peer.address, s.peer.port);
        return P2P_WRONG_SENDER;
    }
    const uint8_t role = header.role;
    // A media signal carries a role of its own, which ProcessP2PMsg has already compared, so it is
    // exempt from this list but not from the address check above.
    if (!mediaSignal && role != ROLE_RELAY && role != ROLE_CAMERA && role != ROLE_P2PD) {
        LogMsgIf(LOG_ERROR, "\n ProcessP2PMsg - incorrect magic id = 0x%x, expected id = 0x%x\n",
                 role, ROLE_CAMERA);
        return P2P_WRONG_ROLE;
    }
    return 0;
}

// Sequence, expected opcode and osr_id: 0, P2P_SEQ_MISMATCH, P2P_UNEXPECTED_OP or
// P2P_WRONG_OSR_ID. The camera's error, motion event and RS485 data are not checked; a
// TRY_OP only for its osr_id; a close whatever its sequence and the awaited opcode.
int checkExchange(const SockInfo& s, const P2PMsgHeader& header, std::span<const uint8_t> message,
                  uint8_t expectedOpcode) {
    const uint8_t op = header.opcode;
    if (op == ERROR_OP || op == MOTION_EVENT_OP || op == RS485_DATA_OP)
        return 0;
    if (op != TRY_OP) {
        if (header.sequence != s.sequence) {
            LogMsgIf(LOG_WARNING,
                     "\n ProcessP2PMsg - seq MIS-MATCH! sock seqno = %d, reply seqno = %d\n",
                     s.sequence, header.sequence);
            // Keep-alive answers follow keepAliveSeq, which runs apart from s.sequence once other
            // requests are sent; handleKeepAliveResp makes that comparison itself.
            if (op != KEEP_ALIVE_RESP_OP && op != CLOSE_OP)
                return P2P_SEQ_MISMATCH;
        }
        if (op != expectedOpcode && op != CLOSE_OP) {
            LogMsgIf(LOG_PROTOCOL, "\n ProcessP2PMsg - expected op = %d, reply op = %d\n",
                     expectedOpcode, op);
            return P2P_UNEXPECTED_OP;
        }
    }
    // bytesAt gives an empty span when the message ends before the id, so the size test turns a
    // short message into P2P_WRONG_OSR_ID before any byte is compared.
    const auto id = bytesAt(message, wantsOsrIdAt10(op) ? kOffTunnelOsrId : kOffOsrId, 4);
    if (id.size() != 4 || !std::equal(id.begin(), id.end(), s.osr_id.begin())) {
        LogMsgIf(LOG_WARNING,
                 "\n ProcessP2PMsg - Incorrect Ostrel ID. reply opcode = 0x%x! expect "
                 "0x%x-0x%x-0x%x-0x%x, got 0x%x-0x%x-0x%x-0x%x\n",
                 op, s.osr_id[0], s.osr_id[1], s.osr_id[2], s.osr_id[3], byteAt(id, 0),
                 byteAt(id, 1), byteAt(id, 2), byteAt(id, 3));
        return P2P_WRONG_OSR_ID;
    }
    return 0;
}

// The handling of one checked message by its opcode.
int handleOpcode(SockInfo& s, int window, const P2PMsgHeader& header,
                 std::span<const uint8_t> message, const Ipv4Endpoint& source) {
    const uint8_t op = header.opcode;
    switch (op) {
        case SET_SETTINGS_OK_OP:
        case SET_SETTINGS_FAIL_OP:
        case GET_SETTINGS_RESP_OP:
        case GET_SETTINGS_FAIL_OP:
        case NIGHT_MODE_RESP_OP:
        case SET_NIGHT_MODE_OK_OP:
        case SET_3GPP_OK_OP:
        case SET_3GPP_FAIL_OP:
        case GET_3GPP_RESP_OP:
        case GET_3GPP_FAIL_OP:
        case WIFI_READ_RESP_OP:
        case WIFI_WRITE_RESP_OP:
        case WIFI_WRITE_FAIL_OP:
        case SET_ANY_SETTING_OK_OP:
        case SET_ANY_SETTING_FAIL_OP:
        case GET_ANY_SETTING_RESP_OP:
        case GET_ANY_SETTING_FAIL_OP:
            return handleSettingsResult(s, window, op, message);
        case UPGRADE_RESP:
        case UPGRADE_STATUS_RESP_OP:
            // Upgrade answers are handled only for windows numbered from kSettingsWindow up; for
            // lower numbers they are dropped.
            if (window < kSettingsWindow)
                return P2P_DONE;
            return HandleUpgradeAnswer(s, window, op, message);
        case TRY_OP:
            return handleTry(s, window, header, message, source);
        case CONF_OP:
        case FAIL_OP:
        case MEDIA_SIGNAL_OP: {
            // The state is saved first because ProcessP2PConfFailResponse moves it on, and
            // afterConfFail has to know which request was being answered.
            const uint8_t stateBefore = s.state;
            const int result = ProcessP2PConfFailResponse(s, op, windowOf(window).camId, message);
            return afterConfFail(s, window, stateBefore, result);
        }
        case LOGIN_CHALLENGE_OP:
            return handleChallenge(s, window, message);
        case LOGIN_OK_OP:
            return handleLoginOk(s, window);
        case LOGIN_FAIL_OP:
            return handleLoginFail(s, window);
        // No state is required here: the error is reported to the viewer as a failed PLAY and the
        // window is closed.
        case ERROR_OP:
            LogMsgIf(LOG_ERROR, "\n rx Error_OP for state 0x%x\n", s.state);
            SendPlayReply2OSR(0, {}, 1, window, REASON_CAMERA_ERROR);
            CloseWindowInfo(window);
            return P2P_DONE;
        case KEEP_ALIVE_RESP_OP:
            return handleKeepAliveResp(s, header);
        case CONTROL_CONF_OP:
            return handleControlConf(s);
        case TIME_RESP_OP:
            return handleTime(s, window, message);
        case MOTION_SWITCH_RESP_OP:
            // The answer's own bytes are not read; the on or off value reported to the viewer
            // comes from the record's flag.
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_RECORDING_REP, window, 0,
                                     (s.flags & SOCKINFO_MOTION_SWITCH) ? 1 : 0);
            s.state = STATE_KEEP_ALIVE;
            s.resendCount = kControlSends;
            return P2P_HANDLED;
        case MOTION_EVENT_OP:
            return handleMotionEvent(s, window);
        case CAMERA_SWITCH_RESP_OP:
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_CAMERA_SWITCH_REP, window, 0,
                                     (s.flags & SOCKINFO_CAMERA_SWITCH) ? 1 : 0);
            backToKeepAlive(s, kControlSends);
            return P2P_HANDLED;
        case PATROL_SET_RESP_OP:
        case PATROL_GET_RESP_OP:
            return handlePatrol(s, window, message);
        case RS485_DATA_OP:
            return HandleRs485Data(s, window, message);
        default:
            LogMsgIf(LOG_WARNING, "\n ProcessP2PMsg - Unknow opcode = %d\n", op);
            return P2P_DONE;
    }
}

}  // namespace

uint8_t RandomKeyByte() {
    uint8_t key = 0;
    RandomBytes(&key, 1);
    return key;
}

// Starts a new message in s.outMsg and arms its resend timer. Besides the header it writes only
// the media id of long messages and the robust offer of a play login. Other content, such as a
// digest, has to be added by the caller after this call and before the send, while the message is
// still unencrypted.
size_t BuildP2PMsgHeader(SockInfo& s, uint8_t opcode, std::span<const uint8_t, 3> cameraId,
                         std::span<const uint8_t, 4> mediaId) {
    const size_t length = P2PMsgLengthFor(opcode);
    P2PMsgHeader h;
    h.key = RandomKeyByte();
    h.length = static_cast<uint8_t>(length);
    // s.sequence ends up equal to the number in the message, and checkExchange compares the answer
    // with it: starting from 4, the message carries 5 and its answer must carry 5 too.
    h.sequence = ++s.sequence;
    h.opcode = opcode;
    h.version = kOvracVersion;
    h.role = ROLE_OVRAC;
    std::copy(cameraId.begin(), cameraId.end(), h.cameraId.begin());
    h.osrId = s.osr_id;
    const auto header = WriteP2PMsgHeader(h);
    std::copy(header.begin(), header.end(), s.outMsg.begin());
    if (length == kLongMsgLength)
        std::copy(mediaId.begin(), mediaId.end(), s.outMsg.begin() + kOffMediaId);
    if (opcode == PLAY_LOGIN_OP)
        s.outMsg[kOffRobustOffer] = kRobustOffer;
    s.outLength = static_cast<uint16_t>(length);
    // This is the default for requests; a caller that wants another count has to set it after this
    // call.
    s.resendCount = kRequestSends;
    if (opcode == KEEP_ALIVE_REQ_OP) {
        s.resendCount = kKeepAliveSends;
        // outMsg is reused by the next request, so the keep-alive gets its own copy for
        // ResendKeepAlive. The copy is encrypted at once, while outMsg stays plain until
        // SendStoredP2PMsg.
        std::copy_n(s.outMsg.begin(), length, s.keepAliveMsg.begin());
        s.keepAliveLength = static_cast<uint8_t>(length);
        s.keepAliveSeq = h.sequence;
        EncryptPkt(std::span(s.keepAliveMsg).first(length));
        LogMsgIf(LOG_CHANNEL, "\n media_id = 0x%x 0x%x 0x%x 0x%x, control = 0x%x 0x%x 0x%x 0x%x\n",
                 mediaId[0], mediaId[1], mediaId[2], mediaId[3], s.osr_id[0], s.osr_id[1],
                 s.osr_id[2], s.osr_id[3]);
    }
    s.nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    return length;
}

// Encrypts outMsg in place, so it may be called only once for each built message; a second call
// would encrypt bytes that are already encrypted. Encryption comes before the socket test, so the
// message is ready for ResendStoredP2PMsg even when the socket is closed. A send of fewer bytes
// than the message counts as a failure.
int SendStoredP2PMsg(SockInfo& s) {
    const auto message = std::span(s.outMsg).first(s.outLength);
    if (EncryptPkt(message) != 0 || !s.sock.isOpen())
        return -1;
    return s.sock.sendTo(message, s.peer) == static_cast<long>(message.size()) ? 0 : -1;
}

// Repeats the encrypted bytes unchanged. The sequence number stays the same, so an answer to
// either the first send or a repeat passes checkExchange.
int ResendStoredP2PMsg(SockInfo& s) {
    const auto message = std::span<const uint8_t>(s.outMsg).first(s.outLength);
    if (message.empty() || !s.sock.isOpen())
        return -1;
    return s.sock.sendTo(message, s.peer) == static_cast<long>(message.size()) ? 0 : -1;
}

// Sends the stored keep-alive again with the current number. The copy is decrypted in place, its
// sequence byte replaced, and then encrypted again, which leaves it ready for the next round.
int ResendKeepAlive(SockInfo& s) {
    const auto copy = std::span(s.keepAliveMsg).first(s.keepAliveLength);
    // On the media channel the message follows the 4-byte control magic.
    const size_t at = LeadingMagic(copy) == kControlOverMediaMagic ? sizeof(uint32_t) : 0;
    const auto message = copy.subspan(std::min(at, copy.size()));
    // The size test comes first, so an empty or very short copy ends here and the write at
    // kOffSequence stays in range.
    if (message.size() <= kOffSequence || DecryptPkt(message) != 0) {
        LogMsgIf(LOG_ERROR, "\n Decrypt Failed while trying assign keepaliveMsg_seq_no to %d\n",
                 s.keepAliveSeq);
        return -1;
    }
    message[kOffSequence] = s.keepAliveSeq;
    if (EncryptPkt(message) != 0 || !s.sock.isOpen())
        return -1;
    // The whole copy is sent, including the leading magic when there is one; only the part behind
    // it is encrypted.
    return s.sock.sendTo(copy, s.peer) == static_cast<long>(copy.size()) ? 0 : -1;
}

// Reads the camera's answer by the state the record was waiting in, moves that state on and
// returns a code that tells afterConfFail what to do next. It reports to the viewer itself but
// sends nothing to the camera: in STATE_USE it only builds the next request.
int ProcessP2PConfFailResponse(SockInfo& s, uint8_t opcode, std::span<const uint8_t, 3> cameraId,
                               std::span<const uint8_t> message) {
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0)
        return P2P_NO_WINDOW;
    windowInfo& w = windowOf(window);
    if (opcode == FAIL_OP) {
        LogMsgIf(LOG_CHANNEL, "\n Recvd FAIL_OP for sockInfo = %p, state %d\n",
                 static_cast<void*>(&s), s.state);
        // FAIL_OP counts only before the digest is sent; a refusal after that point arrives as
        // LOGIN_FAIL_OP and goes to handleLoginFail.
        if (s.state != STATE_USE && s.state != STATE_CHALLENGE)
            return P2P_DONE;
        SendPlayReply2OSR(0, {}, 1, window, REASON_PLAY_NOT_CONFIRMED);
        return P2P_FAIL_RESPONSE;
    }
    LogMsgIf(LOG_CHANNEL,
             "\n Recvd CONF_OP for sockInfo = %p, state %d, osrID = 0x%x 0x%x 0x%x 0x%x\n",
             static_cast<void*>(&s), s.state, s.osr_id[0], s.osr_id[1], s.osr_id[2], s.osr_id[3]);
    switch (s.state) {
        case STATE_USE:
            BuildP2PMsgHeader(s, LOGIN_START_OP, cameraId, w.viewerId);
            s.state = STATE_CHALLENGE;
            return P2P_HANDLED;
        case STATE_CONTROL_LOGIN:
            if (isModelWithMotor(w.modelId)) {
                // For the models with a motor, byte 13 sets or clears WIN_MOTOR_ON_VIEWER and byte
                // 14 is passed to the viewer as the speed.
                const bool onViewer = byteAt(message, 13) == kMotorOnViewer;
                w.flags = static_cast<uint8_t>(onViewer ? w.flags | WIN_MOTOR_ON_VIEWER
                                                        : w.flags & ~WIN_MOTOR_ON_VIEWER);
                Send2OstrelListenPort(window, ovra::OVRA_MSG_REMOTE_MOTOR_CONTROL_IND, onViewer,
                                      w.modelId, byteAt(message, 14));
            }
            s.state = STATE_KEEP_ALIVE;
            LogMsgIf(LOG_CHANNEL, "\n control channel logged in, window no = %d\n", window);
            return P2P_CONTROL_CONFIRMED;
        case STATE_PLAY:
        case STATE_PLAY_STORAGE: {
            // Playback windows skip the motor and robust fields; afterConfFail continues with the
            // stored files.
            if (w.inPlayback())
                return P2P_HANDLED;
            if (isModelWithMotor(w.modelId)) {
                // When the login went over the fast path, the same two motor bytes sit at 19 and
                // 20 instead of 13 and 14.
                const size_t at = s.mediaUp ? 19 : 13;
                const bool onViewer = byteAt(message, at) == kMotorOnViewer;
                w.flags = static_cast<uint8_t>(onViewer ? w.flags | WIN_MOTOR_ON_VIEWER
                                                        : w.flags & ~WIN_MOTOR_ON_VIEWER);
                Send2OstrelListenPort(window, ovra::OVRA_MSG_REMOTE_MOTOR_CONTROL_IND, onViewer,
                                      w.modelId, byteAt(message, at + 1));
            }
            // BuildP2PMsgHeader puts this value into the play login as an offer. The camera
            // accepts by returning it at the same offset, and both the window and the record are
            // then marked.
            if (byteAt(message, kOffRobustOffer) == kRobustOffer) {
                w.robustReceiveInUse = true;
                s.robust = true;
            }
            return P2P_CONFIRMED;
        }
        case STATE_STOP:
            LogMsgIf(LOG_CHANNEL,
                     "\n ProcessP2PConfFailResponse - Got STOP response from IP Cam\n");
            return P2P_CONFIRMED;
        default:
            LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PConfFailResponse - Unknown state = %d\n",
                     s.state);
            return P2P_DONE;
    }
}

// Entry point for a message received on a record. The message has to be decrypted already, since
// its fields are read directly here. The checks run in a fixed order of lengths, sender, then
// exchange, and the first failure returns its code before any handler has changed the record.
int ProcessP2PMsg(int index, std::span<const uint8_t> message, const Ipv4Endpoint& source,
                  uint8_t expectedOpcode) {
    LogMsgIf(LOG_PROTOCOL, "\n ===ProcessP2PMsg===\n");
    if (index < 0 || index >= static_cast<int>(kSockInfoCount) ||
        !g_sockInfo[static_cast<size_t>(index)].inUse()) {
        LogMsgIf(LOG_ERROR, "\n ProcessP2PMsg, index %d < 0\n", index);
        return P2P_NO_RECORD;
    }
    if (message.empty()) {
        LogMsgIf(LOG_ERROR, "\n ProcessP2PMsg - rxMsg == NULL\n");
        return P2P_NO_RECORD;
    }
    SockInfo& s = g_sockInfo[static_cast<size_t>(index)];
    const auto header = ReadP2PMsgHeader(message);
    if (!header || message.size() < kHeaderLength + kTrailerLength) {
        LogMsgIf(LOG_WARNING, "\n ProcessP2PMsg - short message of %zu bytes\n", message.size());
        return P2P_MALFORMED;
    }
    const uint8_t op = header->opcode;
    // A media signal skips the length byte, role and exchange checks, but its minimum length and
    // its sender address are still tested.
    const bool mediaSignal = header->role == ROLE_MEDIA_SIGNAL && op == MEDIA_SIGNAL_OP;
    if (const int rc = checkLengths(message, *header, mediaSignal); rc != 0)
        return rc;
    if (const int rc = checkSender(s, *header, source, mediaSignal); rc != 0)
        return rc;
    if (!mediaSignal) {
        if (const int rc = checkExchange(s, *header, message, expectedOpcode); rc != 0)
            return rc;
    }
    // These two opcodes are handled before the common window lookup: handleClose does its own,
    // using the id from the message, and the tunnel answer is handled on the record alone.
    if (op == CLOSE_OP)
        return handleClose(s, message, *header);
    if (op == HTTP_TUNNEL_REP_OP)
        return s.state == STATE_TUNNEL_LOCATE ? HandleTunnelLocateAnswer(s, message) : P2P_DONE;

    const int window = FindWindowNo(&s, nullptr);
    if (window < 0) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessP2PMsg - FindwindowNo failed for sockInfo %p\n",
                 static_cast<void*>(&s));
        return P2P_NO_WINDOW;
    }
    LogMsgIf(LOG_PROTOCOL, "\n \t[%d] ---- ProcessP2PMsg OP = 0x%x ----\n", window, op);

    return handleOpcode(s, window, *header, message, source);
}

// Lets code outside this exchange use the settings handling directly. None of the checks of
// ProcessP2PMsg run on this way, so the caller has to supply a valid window and a message that
// belongs to the record.
int AnswerSettingsRequest(SockInfo& s, int window, uint8_t opcode,
                          std::span<const uint8_t> message) {
    return handleSettingsResult(s, window, opcode, message);
}

}  // namespace ws::ovrac
