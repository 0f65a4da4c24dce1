/*
 * Runs the playback of files recorded on a camera: it lists them, plays and stops them, and ends
 * the session when the viewer or the camera goes silent. A viewer request becomes a command stored
 * in the window's record together with a waiting state; the camera's reply, matched by sequence,
 * moves that state on. List data and end-of-file marks then arrive through PlaybackFrame.
 * PlaybackRetransmitCheck has to be run regularly, as it does the resends, the keep-alives and the
 * idle deadline. The record's resend count and next-action time serve commands and keep-alives in
 * turn.
 */
#include "p2pclient/CameraPlayback.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TunnelChannel.h"

namespace ws::ovrac {

namespace {

using PlaybackMessage = std::array<uint8_t, kPlaybackCmdLength>;

// The offsets below count from the message that follows this magic, not from the start of the
// datagram.
constexpr size_t kMagicLength = 4;
constexpr size_t kOffFileName = 16;
constexpr size_t kFileNameRoom = 34;  // bytes 16-49, terminator included
constexpr size_t kOffOpenFlag = 50;
// Lies inside the file name range of a command; there is no clash because this offset is read from
// replies.
constexpr size_t kOffResult = 48;
constexpr uint8_t kTunnelDirection = 0x22;
constexpr uint8_t kPlaybackEndOfFileInd = 0x54;

// The index is not checked here, so callers have to pass an existing window.
windowInfo& windowOf(int window) {
    return g_windowInfo[static_cast<size_t>(window)];
}

// The media record is preferred and the P2Pd record is the substitute; null means that the window
// has neither.
SockInfo* playbackRecord(int window) {
    if (SockInfo* media = WindowSockInfo(window, VIDEO_MEDIA_SOCK))
        return media;
    return WindowSockInfo(window, VIDEO_P2PD_SOCK);
}

// Sends one part of the file list, or the failure that replaces it. A part carries its length in
// 16 bits, so data must stay below 65536 bytes, and the end flag marks the last part.
int sendRecordedFileList(int window, std::span<const uint8_t> data, bool endOfFile, bool failed,
                         uint8_t reason) {
    ovra::MessageBuilder m(ovra::OVRA_MSG_PLAYBACK_LIST_REP);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_RESPONSE_CODE, failed ? 1 : 0);
    if (failed) {
        m.byteVar(ovra::OVRA_VAR_FAILED_REASON, reason);
    } else {
        m.be16Var(ovra::OVRA_VAR_FILE_LIST_LENGTH, static_cast<uint16_t>(data.size()))
            .blockVar(ovra::OVRA_VAR_FILE_LIST, data)
            .byteVar(ovra::OVRA_VAR_FILE_LIST_END, endOfFile ? 1 : 0);
    }
    return SendMessage2OSR("SendRecordedFileList", nullptr, g_client.viewerAddress, m.finish());
}

// Ends the playback at the camera and closes the window.
void stopAndClose(SockInfo& s, int window) {
    // The close frees the record, so the stop has to go first and callers must return without
    // touching the record again.
    ControlMsg2IPCOverMediaCH(s, window, STOP_OP, STATE_KEEP, nullptr);
    ControlMsg2IPCOverMediaCH(s, window, CLOSE_OP, STATE_KEEP, nullptr);  // frees the record
    CloseWindow2OSR(window, false);
    CloseWindowInfo(window);
}

// The plain message of a playback reply or keep-alive reply; false when it is none.
bool plainReply(const SockInfo& s, std::span<const uint8_t> packet, PlaybackMessage& m,
                size_t& length) {
    // Works on a copy, so the received packet stays as it came for other handlers. Bytes beyond
    // the message array are cut off, and the message's own length byte must equal what was copied,
    // which drops a shortened datagram. Tunnel packets are plain and skip the unscrambling.
    if (packet.size() < kMagicLength + kLongMsgLength)
        return false;
    length = std::min(packet.size() - kMagicLength, m.size());
    std::copy_n(packet.begin() + kMagicLength, length, m.begin());
    if (!s.isTunnel() && DecryptPkt(std::span(m).first(length)) != 0)
        return false;
    return m[kOffLength] == length;
}

bool replyMatches(const SockInfo& s, const PlaybackMessage& m) {
    // Through a tunnel the relay may mark the camera's reply as its own.
    const bool camera =
        m[kOffRole] == ROLE_CAMERA || (s.isTunnel() && m[kOffRole] == kTunnelDirection);
    if (!camera) {
        LogMsgIf(LOG_PLAYBACK, "\n playback reply, incorrect magic id 0x%x\n", m[kOffRole]);
        return false;
    }
    // A new command takes a new sequence number while resends repeat the stored one, so an answer
    // to either copy matches and a late answer to the previous command does not.
    return m[kOffOpcode] == PLAY_RESP_OP && m[kOffSequence] == s.playbackCmdSeq;
}

// Turns the record from waiting for a reply to keeping the channel alive: the budget a command has
// used up is refilled, and the timer and idle deadline start anew.
void startPlaybackKeepAlive(SockInfo& s, int window, uint64_t now) {
    s.keepAliveLength = 0;  // a fresh copy for this playback
    ControlMsg2IPCOverMediaCH(s, window, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr);
    s.resendCount = kKeepAliveSends;
    s.nextActionMs = now + kKeepAliveIntervalMs;
    s.playbackDeadlineMs = now + PlaybackDeadlineMs();
}

// The viewer's reply to a play command: the stream port, or the failure reason.
void sendPlaybackReply2OSR(int window, uint16_t port, uint8_t reason) {
    // Port 0 doubles as the failure mark, and the reason is sent in that case alone.
    ovra::MessageBuilder reply(ovra::OVRA_MSG_PLAYBACK_PLAY_REP);
    reply.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_RESPONSE_CODE, port != 0 ? 0 : 1);
    if (port != 0)
        reply.be16Var(ovra::OVRA_VAR_STREAM_PORT, port);
    else
        reply.byteVar(ovra::OVRA_VAR_FAILED_REASON, reason);
    SendMessage2OSR("SendPlaybackReply2OSR", nullptr, g_client.viewerAddress, reply.finish());
}

// Handles the answer to the file list command. Result 0 means that the names follow as data, which
// PlaybackFrame passes on while the state is STATE_PLAYBACK_LIST. A refusal is reported as the
// result plus kListResultReasonBase and ends the playback.
void fileNamesReply(SockInfo& s, int window, const PlaybackMessage& m) {
    const uint8_t result = m[kOffResult];
    if (result != 0) {
        LogMsgIf(LOG_PLAYBACK,
                 "\n Err - [%d] STATE_GET_REMOTE_STORAGE_FILE_NAMES FAILED!!!! result = %d\n",
                 window, result);
        sendRecordedFileList(window, {}, false, true,
                             static_cast<uint8_t>(result + kListResultReasonBase));
        stopAndClose(s, window);
        return;
    }
    s.state = STATE_PLAYBACK_LIST;
    startPlaybackKeepAlive(s, window, GetMonotonicMs());
}

// Handles the answer to a play or a stop. Unlike a refused list, a refused command keeps the
// channel: the state goes back to idle and the keep-alive resumes, so another play can follow. A
// refused stop sends the viewer nothing.
void playbackReply(SockInfo& s, int window, const PlaybackMessage& m) {
    const uint8_t result = m[kOffResult];
    if (result != 0) {
        LogMsgIf(LOG_PLAYBACK, "\n Err - [%d] HandlePlayback FAILED!!!! result = %d\n", window,
                 result);
        if (s.state == STATE_PLAYBACK_PLAY_WAIT)
            sendPlaybackReply2OSR(window, 0, static_cast<uint8_t>(result + kListResultReasonBase));
        s.state = STATE_PLAYBACK_IDLE;
        startPlaybackKeepAlive(s, window, GetMonotonicMs());
        return;
    }
    if (s.state == STATE_PLAYBACK_PLAY_WAIT) {
        // The binding gives the port in network order, hence ntohs. With 0 there is no stream
        // port: the viewer gets the failure reason and the state becomes idle instead of playing.
        const uint16_t port = ntohs(static_cast<uint16_t>(CreateBindingWithOSR(s)));
        sendPlaybackReply2OSR(window, port, REASON_CAMERA_UNREACHABLE);
        s.state = port != 0 ? STATE_PLAYBACK_PLAYING : STATE_PLAYBACK_IDLE;
    } else {
        s.state = STATE_PLAYBACK_IDLE;
    }
    startPlaybackKeepAlive(s, window, GetMonotonicMs());
}

// Keep-alives are repeated in pairs, so two answers may come; advancing the sequence on the first
// makes the second fail the test. An answer refills the budget that PlaybackRetransmitCheck
// spends.
void keepAliveReply(SockInfo& s, const PlaybackMessage& m, uint64_t now) {
    if (m[kOffSequence] != s.keepAliveSeq)
        return;
    ++s.keepAliveSeq;
    s.nextActionMs = now + kKeepAliveIntervalMs;
    s.resendCount = kKeepAliveSends;
}

}  // namespace

// Relies on the order of the state values: a new playback state must lie between these two to be
// covered.
bool IsPlaybackState(uint8_t state) {
    return state >= STATE_PLAYBACK_LIST_WAIT && state <= STATE_PLAYBACK_PLAYING;
}

// Bit 0 of the flags selects the command pair. PlaybackStopOp tests the same bit, so a file is
// stopped with the counterpart of the opcode that opened it.
uint8_t PlaybackOpenOp(int window) {
    return (windowOf(window).playbackFlags & 0x1) ? PLAYBACK_OPEN_OP : PLAYBACK_OPEN2_OP;
}

uint8_t PlaybackStopOp(int window) {
    return (windowOf(window).playbackFlags & 0x1) ? PLAYBACK_STOP_OP : PLAYBACK_STOP2_OP;
}

// Builds, stores and sends a command, then leaves the record waiting in awaitState. 0xFF means it
// was refused before the record was changed; 0xFE means the send failed after state and timer were
// set, so PlaybackRetransmitCheck can still repeat it.
int SendPlaybackCMD2IPC(int window, uint8_t opcode, std::string_view fileName, uint8_t awaitState) {
    SockInfo* s = IsViewerWindow(window) ? playbackRecord(window) : nullptr;
    if (s == nullptr || !s->sock.isOpen())
        return 0xFF;
    const bool open = opcode == PLAYBACK_OPEN_OP || opcode == PLAYBACK_OPEN2_OP;
    // The longest name is 33 characters; it fills bytes 16 to 48, and byte 49 stays 0 as the
    // terminator because the message starts zeroed.
    if (open && fileName.size() >= kFileNameRoom) {
        LogMsgIf(LOG_ERROR, "\n Err - SendPlaybackCMD2IPC, file name of %zu bytes\n",
                 fileName.size());
        return 0xFF;
    }
    const windowInfo& w = windowOf(window);
    P2PMsgHeader h;
    h.key = RandomKeyByte();
    h.length = static_cast<uint8_t>(kPlaybackCmdLength);
    h.sequence = ++s->sequence;
    h.opcode = opcode;
    h.version = kOvracVersion;
    h.role = ROLE_OVRAC;
    std::copy(w.camId.begin(), w.camId.end(), h.cameraId.begin());
    h.osrId = MediaChannelIdOf(*s, w);
    PlaybackMessage m{};
    const auto header = WriteP2PMsgHeader(h);
    std::copy(header.begin(), header.end(), m.begin());
    if (open) {
        std::copy(fileName.begin(), fileName.end(), m.begin() + kOffFileName);
        m[kOffOpenFlag] = 1;
    }
    // The magic stays plain in front of the scrambled body, so packets can be sorted before they
    // are unscrambled.
    ByteWriter magic(kMagicLength);
    magic.le32(kControlOverMediaMagic);
    std::copy(magic.data().begin(), magic.data().end(), s->outMsg.begin());
    const auto body = std::span(s->outMsg).subspan(kMagicLength, kPlaybackCmdLength);
    std::copy(m.begin(), m.end(), body.begin());
    s->outLength = static_cast<uint16_t>(kMagicLength + kPlaybackCmdLength);
    // In a tunnel the body stays plain and gets a prefix instead. The datagram is measured from
    // outLength after this step, not before.
    if (s->isTunnel())
        PrefixForTunnel(*s, opcode);
    else
        EncryptPkt(body);
    s->playbackCmdSeq = h.sequence;
    s->state = awaitState;
    // The budget includes the first send: with 3, PlaybackRetransmitCheck repeats the command
    // twice and gives up at the third due time.
    s->resendCount =
        std::min(int32_t{kPlaybackResends}, int32_t{g_client.conf.playbackCommandSends});
    s->nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    if (open)
        ResetMediaReceiver(window);  // the camera's stream of the new file starts afresh
    const auto datagram = std::span<const uint8_t>(s->outMsg).first(s->outLength);
    const long sent = s->sock.sendTo(datagram, s->peer);
    if (sent != static_cast<long>(datagram.size())) {
        LogMsgIf(LOG_ERROR, "\n Err - SendPlaybackCMD2IPC, slen %ld != txMsg_len %zu\n", sent,
                 datagram.size());
        return 0xFE;
    }
    return 0;
}

// Sorts what arrives on the media channel by its leading magic: robust packets go to
// RobustProcess, control messages are handled by opcode and then by state.
void RecvFileOverMediaChannel(SockInfo& s, std::span<const uint8_t> packet) {
    const int window = FindWindowNo(&s, nullptr);
    if (!IsViewerWindow(window))
        return;
    const auto magic = LeadingMagic(packet);
    if (magic && *magic == kRobustMagic) {
        RobustProcess(s, packet);
        return;
    }
    if (!magic || *magic != kControlOverMediaMagic) {
        LogMsgIf(LOG_WARNING, "\n RecvFileOverMediaChannel - unknown packet id 0x%x\n",
                 magic.value_or(0));
        return;
    }
    PlaybackMessage m{};
    size_t length = 0;
    if (!plainReply(s, packet, m, length)) {
        LogMsgIf(LOG_WARNING, "\n RecvFileOverMediaChannel - %zu bytes dropped\n", packet.size());
        return;
    }
    const uint8_t op = m[kOffOpcode];
    // Taken before the command reply tests, because keep-alives have a sequence of their own and
    // may be answered in different playback states.
    if (op == KEEP_ALIVE_RESP_OP) {
        keepAliveReply(s, m, GetMonotonicMs());
        return;
    }
    if (op != PLAY_RESP_OP) {
        HandleControlMsgOverMedia(s, packet);  // the camera's close and notices
        return;
    }
    if (!replyMatches(s, m))
        return;
    // A reply counts once: its handler leaves the waiting state, so a second answer to a resent
    // command ends in the default case.
    switch (s.state) {
        case STATE_PLAYBACK_LIST_WAIT:
            fileNamesReply(s, window, m);
            return;
        case STATE_PLAYBACK_PLAY_WAIT:
        case STATE_PLAYBACK_STOP_WAIT:
            playbackReply(s, window, m);
            return;
        default:
            LogMsgIf(LOG_PLAYBACK, "\n [%d] playback reply in state %d dropped\n", window, s.state);
            return;
    }
}

// Despite the name this is a span of time, to which callers add the current time.
uint64_t PlaybackDeadlineMs() {
    return static_cast<uint64_t>(g_client.conf.playbackIdleMs);
}

// Returns true when the data went out as part of the file list, otherwise false. The end of the
// list makes the state idle; the end of a played file does so too and sends the viewer an end
// indication. An end of file also restarts the idle deadline.
bool PlaybackFrame(SockInfo& s, int window, std::span<const uint8_t> data,
                   const PlayedFrame& frame) {
    if (frame.endOfFile)
        s.playbackDeadlineMs = GetMonotonicMs() + PlaybackDeadlineMs();
    if (s.state == STATE_PLAYBACK_LIST) {
        sendRecordedFileList(window, data, frame.endOfFile, false, 0);
        if (frame.endOfFile)
            s.state = STATE_PLAYBACK_IDLE;
        return true;
    }
    if (s.state != STATE_PLAYBACK_PLAYING)
        return false;
    if (frame.endOfFile) {
        s.state = STATE_PLAYBACK_IDLE;
        ovra::MessageBuilder m(kPlaybackEndOfFileInd);
        m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window));
        SendMessage2OSR("SendPlaybackEnd2OSR", nullptr, g_client.viewerAddress, m.finish());
    }
    return false;
}

void PlaybackRequest(const rxMsg& request) {
    const int window = request.window;
    SockInfo* s = IsViewerWindow(window) ? playbackRecord(window) : nullptr;
    // For an index outside the viewer windows s is null, so windowOf is not reached with it.
    if (s == nullptr || !windowOf(window).inPlayback()) {
        LogMsgIf(LOG_ERROR, "\n Err - msg 0x%x, Media_sockInfo && Media_p2pd_sockInfo = NULL\n",
                 request.msgType);
        return;
    }
    windowInfo& w = windowOf(window);
    const uint64_t now = GetMonotonicMs();
    switch (request.msgType) {
        case ovra::OVRA_MSG_PLAYBACK_PLAY_REQ:
            // 0 switches the deadline off while the command waits; the camera's answer sets it
            // again through startPlaybackKeepAlive.
            s->playbackDeadlineMs = 0;
            SendPlaybackCMD2IPC(window, PlaybackOpenOp(window), request.fileName,
                                STATE_PLAYBACK_PLAY_WAIT);
            return;
        case ovra::OVRA_MSG_PLAYBACK_STOP_REQ:
            s->playbackDeadlineMs = now + PlaybackDeadlineMs();
            // The current file is marked before the stop goes out, so that its frames still on the
            // way can be told from those of another file.
            w.ignoredFileId = w.currentFileId;
            w.ignoreFileId = true;
            SendPlaybackCMD2IPC(window, PlaybackStopOp(window), {}, STATE_PLAYBACK_STOP_WAIT);
            return;
        default:
            // Other requests count as a sign of life from the viewer and push the deadline back.
            s->playbackDeadlineMs = now + PlaybackDeadlineMs();
            return;
    }
}

// Timer work for one record, in this order: idle deadline, resend of an unanswered command,
// keep-alive. The deadline comes first, so it takes effect even when no resend is due.
void PlaybackRetransmitCheck(SockInfo& s, int window, uint64_t now) {
    if (s.playbackDeadlineMs != 0 && now >= s.playbackDeadlineMs) {
        LogMsgIf(LOG_PLAYBACK, "\n Playback time2close_playback_conn!\n");
        s.playbackDeadlineMs = 0;
        sendRecordedFileList(window, {}, false, true, REASON_PLAYBACK_DEADLINE);
        // The viewer was told the playback is over: the camera's channel goes too.
        stopAndClose(s, window);
        return;
    }
    if (s.nextActionMs > now)
        return;
    const bool awaitingReply = s.state == STATE_PLAYBACK_LIST_WAIT ||
                               s.state == STATE_PLAYBACK_PLAY_WAIT ||
                               s.state == STATE_PLAYBACK_STOP_WAIT;
    if (awaitingReply) {
        if (--s.resendCount > 0) {
            LogMsgIf(LOG_PLAYBACK, "\n Playback reTx msg.\n");
            ResendStoredP2PMsg(s);
            s.nextActionMs = now + kResendIntervalMs;
            return;
        }
        LogMsgIf(LOG_PLAYBACK, "\n Playback reTx msg timeout!\n");
        stopAndClose(s, window);
        return;
    }
    const bool tunnel = s.isTunnel();
    // Nothing is sent unless the control sub-state is the keep-alive state of this transport and a
    // stored copy exists; length 0 means there is none.
    if (s.controlSubState != (tunnel ? STATE_TUNNEL_KEEP_ALIVE : STATE_KEEP_ALIVE) ||
        s.keepAliveLength == 0)
        return;
    // The budget falls by one with each pair sent and an answer refills it, so 0 means that
    // kKeepAliveSends pairs in a row went unanswered.
    if (s.resendCount <= 0) {
        LogMsgIf(LOG_PLAYBACK, "\n Playback KeepAlive(U) time out.\n");
        stopAndClose(s, window);
        return;
    }
    // Twice: a lost keep-alive costs a whole budget step. Through the tunnel the copy is plain.
    const auto resendKeepAlive = tunnel ? ResendTunnelKeepAlive : ResendKeepAlive;
    resendKeepAlive(s);
    resendKeepAlive(s);
    --s.resendCount;
    // The resend interval applies until an answer comes; keepAliveReply then goes back to the
    // keep-alive interval.
    s.nextActionMs = now + kResendIntervalMs;
}

}  // namespace ws::ovrac
