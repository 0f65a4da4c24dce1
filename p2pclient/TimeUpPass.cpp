/*
 * Walks the socket records once and acts on those whose time has come: it sends the stored message
 * again while sends are left, and otherwise decides what the silence means. checkRecord finds the
 * record's window and routes by socket type and state; the out-of-sends handlers then try a new
 * set-up, an HTTP tunnel, a video reconnect or a failure reply to the viewer. The window's flags
 * carry the progress of these attempts from one pass to the next. Several handlers free the record
 * they work on, which is why fields such as the channel type are copied out first.
 */
#include "p2pclient/TimeUpPass.h"

#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/CameraPlayback.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/TunnelChannel.h"
#include "p2pclient/WiFiRequests.h"

namespace ws::ovrac {

namespace {

constexpr int32_t kBackToKeepAliveSends = 3;
constexpr int32_t kSecondPortSends = 2;

windowInfo& windowOf(int window) {
    return g_windowInfo[static_cast<size_t>(window)];
}

// checkRecord leaves records in these states alone even when their time is past: nothing is resent
// and no time-out is raised.
bool isIdleState(uint8_t state) {
    return state == STATE_IDLE || state == STATE_CONTROL_PENDING || state == STATE_LAST;
}

// Sub-states whose requests go out twice.
bool sentTwice(uint8_t subState) {
    return subState == 14 || subState == 15 || (subState >= 24 && subState <= 32);
}

// The settings requests' failure replies: reply type and reason by state.
struct SettingsFailure {
    uint8_t state;
    uint8_t replyType;  // 0: the window's pending reply type
    uint8_t reason;
};
constexpr SettingsFailure kSettingsFailures[] = {
    {STATE_SET_SETTINGS, 14, REASON_WRITE_FAILED},
    {STATE_GET_SETTINGS, 12, REASON_READ_FAILED},
    {STATE_GET_NIGHT_MODE, 40, REASON_READ_FAILED},
    {STATE_SET_NIGHT_MODE, 42, REASON_WRITE_FAILED},
    {STATE_SET_3GPP, 46, REASON_WRITE_FAILED},
    {STATE_GET_3GPP, 44, REASON_READ_FAILED},
    {STATE_ANY_SETTINGS_READ, 0, REASON_READ_FAILED},
    {STATE_ANY_SETTINGS_WRITE, 0, REASON_WRITE_FAILED},
};

const SettingsFailure* settingsFailureOf(uint8_t state) {
    for (const auto& f : kSettingsFailures) {
        if (f.state == state)
            return &f;
    }
    return nullptr;
}

void tellViewerClosed(int window) {
    CloseWindow2OSR(window, false);
    CloseWindowInfo(window);
}

// The camera's channel is gone: the viewer is told and the window closed.
void giveUpWindow(int window) {
    tellViewerClosed(window);
}

// A channel set-up (or its retry) that cannot go on: the viewer hears of it and the window
// is closed. A video channel whose PLAY is still unanswered gets the failed PLAY reply.
void failSetup(SockInfo& s, int window) {
    if (s.ch_type == CH_VIDEO)
        FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
    else
        giveUpWindow(window);
}

// Frees the window's records and opens the channel again with a new channel id; the
// record s is gone afterwards. Returns the set-up's result.
int retrySetup(int window, uint8_t chType, uint8_t controlFirst) {
    windowInfo& w = windowOf(window);
    SockInfo* video = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    // The recording is taken out of the video record before the records are cleared, and for a
    // video channel it is handed to the window again below, even when the new set-up failed.
    KeptRecording kept = video ? TakeRecording(*video) : KeptRecording{};
    ClearAllSockInfoForOneWindow(window, nullptr);
    std::array<uint8_t, 4> id{};
    RandomBytes(id.data(), id.size());
    if (chType == CH_VIDEO)
        w.viewerId = id;
    else
        w.osr_id = id;
    const int rv = OpenP2PChannel(window, id, chType, w.camAddress, controlFirst, 0);
    if (chType == CH_VIDEO)
        GiveRecording(window, std::move(kept));
    return rv;
}

// The HTTP tunnel after the UDP tries: through the server that holds the camera, else the
// P2Pd servers in turn. 0 when a tunnel opened.
int tunnelAfterUdp(int window) {
    windowInfo& w = windowOf(window);
    // The server that holds the camera is tried apart from the list, so a failure there does not
    // move p2pdIndex.
    if (w.locate.p2pdAddress != 0 &&
        OpenHttpTunnelChannel(window, w.locate.p2pdAddress, kTunnelPort) == 0) {
        return 0;
    }
    const auto servers = P2PdServersToTry();
    // The index lives in the window and is not reset here: with servers A and B, if A fails and B
    // opens, it stays at 1 and a later call that finds it so starts from B.
    for (; w.p2pdIndex < servers.size(); ++w.p2pdIndex) {
        if (OpenHttpTunnelChannel(window, servers[w.p2pdIndex], kTunnelPort) == 0)
            return 0;
    }
    return -10;
}

// Out of sends in a media record's set-up (states 3, 4 and 8).
void setupTimedOut(SockInfo& s, int window) {
    if (s.setupTries < 0)
        return;  // the port information has not come yet: its own time-out decides
    windowInfo& w = windowOf(window);
    if (g_client.udpConnection2P2PdOk > 0) {
        ++s.setupTries;
    } else {
        LogMsgIf(LOG_TUNNEL,
                 "\n This NAT (%d) is NOT breakable, so try HTTP TUNNEL directly. "
                 "udpConnection2P2PdOk = %d\n",
                 g_client.natType.load(), g_client.udpConnection2P2PdOk.load());
    }
    const uint8_t state = s.state;
    w.lastTimeoutState = state;
    // STATE_USE gets one retry, the other states two. Starting with clear flags, the first
    // time-out sets WIN_UDP_TRIED and opens again; the second goes to the tunnel in STATE_USE, but
    // otherwise sets WIN_SECOND_TRY and opens a third time; the time-out after that goes to the
    // tunnel.
    const bool lastTryDone =
        state == STATE_USE ? (w.flags & WIN_UDP_TRIED) != 0 : (w.flags & WIN_SECOND_TRY) != 0;
    if (lastTryDone) {
        LogMsgIf(LOG_TUNNEL,
                 "\n trying to make use of HTTP TUNNEL RELAY SERVER BB, window_no = %d, p2pd_ip = "
                 "0x%x\n",
                 window, w.locate.p2pdAddress);
        // Copied because clearing the window's records also frees s.
        const uint8_t chType = s.ch_type;
        ClearAllSockInfoForOneWindow(window, nullptr);
        if (tunnelAfterUdp(window) != 0) {
            if (chType == CH_VIDEO)
                FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
            else
                giveUpWindow(window);
        }
        return;
    }
    const bool second = (w.flags & WIN_UDP_TRIED) != 0;
    w.flags = static_cast<uint8_t>(second ? w.flags | WIN_SECOND_TRY : w.flags | WIN_UDP_TRIED);
    const uint8_t chType = s.ch_type;
    const int rv = retrySetup(window, chType, s.controlFirst);
    LogMsgIf(LOG_CHANNEL,
             second ? "\n ********* 3rd try OpenP2PChannel, rv = %d *********\n"
                    : "\n ********* 2nd try OpenP2PChannel, rv = %d *********\n",
             rv);
    if (rv < 0 && windowOf(window).inUse()) {
        if (chType == CH_VIDEO)
            FailPlay(window, REASON_CAMERA_UNREACHABLE, rv == CHANNEL_NO_PATH);
        else
            giveUpWindow(window);
    }
}

// Starts a quiet reconnect and marks the window; a window whose video cannot be reconnected
// is given up rather than left with a dead channel.
void reconnectOrGiveUp(int window) {
    const int rv = ReconnectVideo(window);
    // The window can be closed by the time ReconnectVideo returns; it must then be neither flagged
    // nor closed again.
    if (!windowOf(window).inUse())
        return;
    if (rv < 0) {
        giveUpWindow(window);
        return;
    }
    // Set only after a successful start: it makes the next keep-alive loss give the window up
    // instead of reconnecting once more.
    windowOf(window).flags |= WIN_RECONNECTING;
}

// Out of sends while keeping a channel alive: reconnect quietly, or give up a window whose
// reconnect already runs.
void keepAliveLost(int window) {
    windowInfo& w = windowOf(window);
    if (w.flags & WIN_RECONNECTING) {
        // STOP and CLOSE go out before the window is closed, as both are addressed through it.
        ControlMsg2IPC(window, STOP_OP, 1, STATE_STOP, nullptr);
        ControlMsg2IPC(window, CLOSE_OP, 1, STATE_CLOSE, nullptr);
        giveUpWindow(window);
        return;
    }
    ControlMsg2IPC(window, STOP_OP, 1, STATE_STOP, nullptr);
    LogMsgIf(LOG_KEEPALIVE,
             "\n keep alive time out (U) {{{{{{{{ trying to ReconnectVideo for window %d}}}}}}}}\n",
             window);
    reconnectOrGiveUp(window);
}

// Set-up states go on to another try or the tunnel, a lost keep-alive leads to a reconnect, and an
// unanswered motion or patrol request merely puts the channel back to keep-alive; any other state
// closes the window.
void mediaOutOfSends(SockInfo& s, int window, uint64_t now) {
    switch (s.state) {
        case STATE_WAIT_TRY:
        case STATE_USE:
        case STATE_PLAY:
            setupTimedOut(s, window);
            return;
        case STATE_KEEP_ALIVE:
            LogMsgIf(LOG_KEEPALIVE,
                     "\n RetransmitCheck - KEEP_ALIVE_REQ_OP time out - window no = %d, cnt = %d, "
                     "time = %s!!!!!!!!!!!!!!!!!!\n",
                     window, s.resendCount, FormatTimeHMS(0).c_str());
            keepAliveLost(window);
            return;
        case STATE_MOTION_SWITCH:
            SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_RECORDING_REP, window, 1, 0);
            [[fallthrough]];
        case STATE_PATROL_SET:
        case STATE_PATROL_GET:
            // The request failed, not the channel: it gets three new keep-alive sends, the first
            // after one resend interval.
            s.state = STATE_KEEP_ALIVE;
            s.resendCount = kBackToKeepAliveSends;
            s.nextActionMs = now + kResendIntervalMs;
            return;
        default:
            LogMsgIf(LOG_ERROR,
                     "\n Err - RetransmitCheck - State = %d, time out - window no = %d, channel = "
                     "%d, time = %s !!!!!!!!!!!!!!!!!!\n",
                     s.state, window, s.ch_type, FormatTimeHMS(0).c_str());
            giveUpWindow(window);
            return;
    }
}

// The first time-out opens the channel again with controlFirst set to 1; the next tries the
// tunnel, but only for a window without a LAN address, and otherwise reports the failure.
// WIN_UDP_TRIED is shared with setupTimedOut, so a retry made here counts there too: a later
// time-out in STATE_USE goes directly to the tunnel.
void portInfoTimedOut(SockInfo& s, int window) {
    windowInfo& w = windowOf(window);
    const bool udpTried = (w.flags & WIN_UDP_TRIED) != 0;
    LogMsgIf(LOG_ERROR,
             "\n Err - RetransmitCheck - Port Info Request Time Out, window_no = %d! channel = %d, "
             "udp_tried = %d *********************\n",
             window, s.ch_type, udpTried ? 1 : 0);
    if (udpTried) {
        const uint8_t chType = s.ch_type;
        if (w.lanAddress == 0) {
            ClearAllSockInfoForOneWindow(window, nullptr);
            if (tunnelAfterUdp(window) == 0)
                return;
        }
        if (chType == CH_VIDEO)
            FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
        else
            giveUpWindow(window);
        return;
    }
    w.flags |= WIN_UDP_TRIED;
    const uint8_t chType = s.ch_type;
    const int rv = retrySetup(window, chType, 1);
    LogMsgIf(LOG_CHANNEL,
             "\n ********* 2nd try OpenP2PChannel (Port Info time out), rv = %d *********\n", rv);
    if (rv < 0 && windowOf(window).inUse())
        failSetup(s, window);
}

void otherOutOfSends(SockInfo& s, int window, uint64_t now) {
    if (s.state == STATE_TIME) {
        s.state = STATE_KEEP_ALIVE;
        s.resendCount = kBackToKeepAliveSends;
        s.nextActionMs = now + kResendIntervalMs;
        SendIPCTimeInfo2OSR({}, 1, window);
        return;
    }
    if (s.sockfd_type == SOCK_P2PD && s.state == STATE_PORT_INFO) {
        portInfoTimedOut(s, window);
        return;
    }
    if (s.sockfd_type == SOCK_P2PD && s.state == STATE_WAIT_TRY) {
        LogMsgIf(LOG_WARNING, "\n Move2NextP2PdPort ???\n");
        // A result of 0 means there was another port to move to. The message goes out there at
        // once and the count allows two more, so that port gets three sends in all.
        if (Move2NextP2PdPort(s) == 0) {
            s.resendCount = kSecondPortSends;
            ResendStoredP2PMsg(s);
            s.nextActionMs = now + kResendIntervalMs;
        } else {
            failSetup(s, window);
        }
        return;
    }
    if (s.state == STATE_WIFI_READ || s.state == STATE_WIFI_WRITE) {
        WiFiRequestTimedOut(s);
        return;
    }
    if (CameraRequestUnanswered(s.state, window))
        return;
    if (s.state == STATE_TUNNEL_LOCATE) {
        // No P2Pd server answered the relay request: no path is left to the camera.
        FailPlay(window, REASON_CAMERA_UNREACHABLE, true);
        return;
    }
    // Nothing handles this state's time-out: the record stops rather than coming back on
    // every pass.
    LogMsgIf(LOG_ERROR, "\n no handler for state = 0x%x, sockfd_type = %d\n", s.state,
             s.sockfd_type);
    FreeSockInfo(&s);
}

// State 21 (media over UDP with control on the media channel).
void mediaFlowing(SockInfo& s, int window, uint64_t now) {
    // The due time is left in the past, so the record is looked at again on every pass until
    // mediaUp is set.
    if (!s.mediaUp)
        return;
    windowInfo& w = windowOf(window);
    // The control request in flight on this channel is told by controlSubState, because state
    // stays STATE_MEDIA throughout.
    if (s.resendCount > 0 && s.outLength > 0) {
        --s.resendCount;
        if (s.controlSubState == STATE_KEEP_ALIVE) {
            // Keep-alives may still be going out while the frames have stopped. A stall counts
            // only after a first frame (lastFrameMs not 0), and not while the window is flagged as
            // paused or reconnecting.
            const bool stalled = !(w.flags & (WIN_PAUSED | WIN_RECONNECTING)) &&
                                 w.lastFrameMs != 0 && now - w.lastFrameMs >= kNoFrameReconnectMs;
            if (stalled) {
                LogMsgIf(LOG_KEEPALIVE,
                         "\n [%d] A1 no frame period = %u s, last played frame # is %d\n", window,
                         static_cast<unsigned>((now - w.lastFrameMs) / 1000), s.lastFrameNo);
                ControlMsg2IPCOverMediaCH(s, window, STOP_OP, STATE_STOP, nullptr);
                reconnectOrGiveUp(window);
                return;
            }
            LogMsgIf(
                LOG_KEEPALIVE,
                "\n --> [%d] fast connect KeepAlive(U) ka seq = %d, 0x%x 0x%x 0x%x 0x%x, time = "
                "%s, rx seq = 0x%x(%u)\n",
                window, s.keepAliveSeq, s.osr_id[0], s.osr_id[1], s.osr_id[2], s.osr_id[3],
                FormatTimeHMS(0).c_str(), s.lastRxOffset, s.lastRxOffset);
            ResendKeepAlive(s);
        } else {
            LogMsgIf(
                LOG_CHANNEL,
                "\n retransmit [%d] fast connect OSRID=0x%x 0x%x 0x%x 0x%x,state=%d,time = %s\n",
                window, s.osr_id[0], s.osr_id[1], s.osr_id[2], s.osr_id[3], s.controlSubState,
                FormatTimeHMS(0).c_str());
            ResendStoredP2PMsg(s);
            if (sentTwice(s.controlSubState))
                ResendStoredP2PMsg(s);
        }
        s.nextActionMs = now + kResendIntervalMs;
        return;
    }
    if (s.controlSubState == STATE_KEEP_ALIVE) {
        // Follows the steps of keepAliveLost, except that STOP travels over the media channel and
        // a window already reconnecting is given up without STOP or CLOSE being sent here.
        if (w.flags & WIN_RECONNECTING) {
            giveUpWindow(window);
            return;
        }
        ControlMsg2IPCOverMediaCH(s, window, STOP_OP, STATE_STOP, nullptr);
        LogMsgIf(LOG_KEEPALIVE,
                 "\n [%d] fast connect, keep alive time out (U) {{{{{{{{ trying to "
                 "ReconnectVideo}}}}}}}}\n",
                 window);
        reconnectOrGiveUp(window);
        return;
    }
    // A request the camera never answered: the viewer hears of it as over a control channel.
    if (s.controlSubState == STATE_TIME)
        SendIPCTimeInfo2OSR({}, 1, window);
    else if (s.controlSubState == STATE_MOTION_SWITCH)
        SendMDRecordingReply2OSR(ovra::OVRA_MSG_MOTION_RECORDING_REP, window, 1, 0);
    else
        Rs485RequestTimedOut(window, s.controlSubState);
    // The sub-state is overwritten only now, after the failure reply was chosen by it. The channel
    // itself goes on, with three new keep-alive sends.
    s.resendCount = kBackToKeepAliveSends;
    s.controlSubState = STATE_KEEP_ALIVE;
    s.nextActionMs = now + kResendIntervalMs;
}

// Sends left: count one down and send the stored message (or the keep-alive) again.
void resend(SockInfo& s, int window, uint64_t now) {
    --s.resendCount;
    int rc = 0;
    if (s.state == STATE_KEEP_ALIVE) {
        rc = ResendKeepAlive(s);
    } else {
        rc = ResendStoredP2PMsg(s);
        if (rc == 0 && sentTwice(s.controlSubState))
            rc = ResendStoredP2PMsg(s);
    }
    if (rc != 0)
        LogMsgIf(LOG_ERROR, "\n Err - [%d]RetransmitCheck - retransmit send failed!\n", window);
    // Moved on even when the send failed, so a failure uses up one of the sends and waits a full
    // interval instead of being repeated on the next pass.
    s.nextActionMs = now + kResendIntervalMs;
}

void checkRecord(SockInfo& s, uint64_t now) {
    // These types are turned away before the window lookup, because a record without a window is
    // freed below.
    if (s.sockfd_type == SOCK_VIEWER_LINK || s.sockfd_type == SOCK_LAN_SEARCH ||
        s.sockfd_type == SOCK_STARTUP_NOTICE) {
        return;  // the LAN search keeps its own timers
    }
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - RetransmitCheck, Window_no < 0, sock type = %d, direction = %d, state = "
                 "%d, channel type = %d. FreeSockInfo %p\n",
                 s.sockfd_type, s.direction, s.state, s.ch_type, static_cast<void*>(&s));
        FreeSockInfo(&s);
        return;
    }
    // Stands ahead of the due-time test, so playback records are handled on every pass, whatever
    // their nextActionMs.
    if (IsPlaybackState(s.state)) {
        PlaybackRetransmitCheck(s, window, now);
        return;
    }
    if (s.nextActionMs > now)
        return;
    if (s.isTunnel()) {
        TunnelTimeUp(s, window, now);
        return;
    }
    switch (s.state) {
        case STATE_MODEL_ID:
            // The count drops before it is tested: from 3 it gives two resends and calls the
            // handler on the third due time.
            if (--s.resendCount <= 0) {
                QueryModelID_TimeUp_Handler(s);
            } else {
                ResendStoredP2PMsg(s);
                s.nextActionMs = now + kModelIdIntervalMs;
            }
            return;
        case STATE_LOCATE:
            // The retry runs only while the lowered count is above 0, and a result of -2 ends the
            // locate early; with locateAsked at 0 there is no retry at all.
            if (s.locateAsked != 0) {
                if (--s.resendCount <= 0 || ReTryLocateCamID(s) == -2)
                    LocateCamIDNB_TimeUp_Handler(s);
            } else {
                LocateCamIDNB_TimeUp_Handler(s);
            }
            return;
        case STATE_MEDIA:
            mediaFlowing(s, window, now);
            return;
        default:
            break;
    }
    if (isIdleState(s.state))
        return;
    // With nothing stored to send, a record counts as out of sends whatever its count says.
    if (s.resendCount > 0 && s.outLength > 0) {
        resend(s, window, now);
        return;
    }
    if (s.sockfd_type == SOCK_MEDIA)
        mediaOutOfSends(s, window, now);
    else
        otherOutOfSends(s, window, now);
}

}  // namespace

void RetransmitCheck() {
    // One time serves the whole pass. inUse is tested as each record's turn comes, because
    // handling an earlier record can free others of the same window.
    const uint64_t now = GetMonotonicMs();
    for (auto& s : g_sockInfo) {
        if (s.inUse())
            checkRecord(s, now);
    }
}

bool CameraRequestUnanswered(uint8_t state, int window) {
    if (const SettingsFailure* f = settingsFailureOf(state)) {
        // Settings requests are answered on kSettingsWindow, whatever window was passed in. A
        // table type of 0 stands for the type the window remembered: STATE_SET_SETTINGS replies
        // with 14, STATE_ANY_SETTINGS_READ with pendingReplyType.
        const windowInfo& w = windowOf(kSettingsWindow);
        const uint8_t type = f->replyType ? f->replyType : w.pendingReplyType;
        // A negative viewerSock means no record to index; via is then null and viewerAddress is
        // still passed along.
        const SockInfo* via =
            w.viewerSock >= 0 ? &g_sockInfo[static_cast<size_t>(w.viewerSock)] : nullptr;
        SendNormalReply2OSR(via, w.viewerAddress, type, kSettingsWindow, 1, f->reason);
        CloseWindowInfo(kSettingsWindow);
        return true;
    }
    if (state == STATE_UPGRADE || state == STATE_UPGRADE_STATUS) {
        // The viewer gets the window's number counted from kFirstUpgradeWindow, so the first
        // upgrade window is 0. camIdText is read here, before the window is closed.
        SendUpgradeStatusOSR(window - kFirstUpgradeWindow, ovra::OVRA_MSG_UPGRADE_REP,
                             windowOf(window).camIdText, 225, 0);
        CloseWindowInfo(window);
        return true;
    }
    return false;
}

}  // namespace ws::ovrac
