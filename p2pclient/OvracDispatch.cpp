/*
 * Takes each decoded viewer request and routes it by message type to the code that serves it.
 * Requests that open a camera connection first claim a window, which closes what the window held,
 * and then start a query, a locate or a channel. Requests for a running channel keep the window
 * and send a control opcode over the media socket or the control channel. Some replies are sent at
 * once; others wait for the camera's answer, and for those the requester's link and address are
 * stored in the window. AcceptRequestFrom decides from the source address and port whether a
 * request may be handled, using the state that registration sets.
 */
#include "p2pclient/OvracDispatch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/CameraPlayback.h"
#include "p2pclient/CameraRequests.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/LanSearch.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/StatusPoll.h"
#include "p2pclient/WiFiRequests.h"

namespace ws::ovrac {

namespace {

using namespace ws::ovra;
using platform::Ipv4Endpoint;

// Viewer window n is upgraded in window 18 + n, so 9 is the highest that fits: 18 + 9 = 27, the
// last of the 28 windows.
constexpr uint8_t kMaxUpgradeViewerWindow = kWindowCount - 1 - kFirstUpgradeWindow;  // 9
constexpr uint8_t kUpgradeFailedStatus = 3;
constexpr uint16_t kRegistrationWanPort = 50000;
constexpr size_t kVariablesOffset = 6;  // after magic, length, version and type

// ProcessRxInternalMsg uses this to route a request and cameraRequest to choose the settings
// window, so both must get the same answer for a type. Types not listed are left to
// isAnySettingsRequest.
bool isSettingsRequest(uint8_t type) {
    switch (type) {
        case OVRA_MSG_GET_SETTINGS_REQ:
        case OVRA_MSG_SET_SETTINGS_REQ:
        case OVRA_MSG_GET_NIGHT_MODE_REQ:
        case OVRA_MSG_SET_NIGHT_MODE_REQ:
        case OVRA_MSG_GET_3GPP_REQ:
        case OVRA_MSG_SET_3GPP_REQ:
            return true;
        default:
            return isAnySettingsRequest(type);
    }
}

// Claims a window for a request: closes it first when it is in use.
void claimWindow(int window, SockInfo* link, const Ipv4Endpoint& source, const rxMsg& msg) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    // Overwriting a window in use would lose the indices of its socket records and leave them
    // taken in the pool. Closing it also returns the fields to their defaults, so nothing of the
    // former request carries over.
    if (w.inUse()) {
        LogMsgIf(LOG_CHANNEL, "\n update new windowInfo[%d]\n", window);
        CloseWindowInfo(window);
    }
    w.viewerSock = IndexOfSockInfo(link);
    w.viewerAddress = source;
    w.windowNo = static_cast<uint8_t>(window);
    w.camIdText = msg.camId;
    w.camId = ConvertIPCID(msg.camId);
    // Each claim draws a new id, so FindWindowNo no longer ties a message with the former id to
    // this window. With a = 0x1234 and b = 0xABCD the bytes are 12 34 AB CD.
    const uint16_t a = RandomU16();
    const uint16_t b = RandomU16();
    w.viewerId = {static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                  static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
    w.password = msg.password;
    w.lanAddress = (uint32_t{msg.lanAddress[0]} << 24) | (uint32_t{msg.lanAddress[1]} << 16) |
                   (uint32_t{msg.lanAddress[2]} << 8) | msg.lanAddress[3];
    // A camera the LAN search found is reached at its address; else at the request's.
    if (const auto cached = FindCamIDInCheckList(w.camId); cached && cached->address != 0) {
        w.camAddress = cached->address;
        w.modelId = cached->modelId;
        w.locate.functionVersion = cached->functionVersion;
        w.locate.features = cached->features;
    } else {
        // Makes both addresses equal, the condition on which playRequest queries the model id; if
        // the request named no address both are 0 and a locate comes into question.
        w.camAddress = w.lanAddress;
    }
    LogMsgIf(LOG_PROTOCOL, "\n internal ip = 0x%x, port = %d\n", source.address, source.port);
}

// A PLAY on its claimed window: the model-id query for a camera on the LAN, a locate of the
// P2Pd server that holds the camera, or the video channel at once.
void playRequest(const rxMsg& msg) {
    const int window = msg.window;
    windowInfo& w = g_windowInfo[msg.window];
    // The flag is kept in the window because the query and locate paths return before a channel
    // exists; only the direct path below hands it straight to OpenP2PChannel.
    w.flags2 = msg.byteVar[OVRA_VAR_RECORD_ON_PLAY] ? 1 : 0;
    w.recordingPath = msg.recordingPath;
    w.flags = static_cast<uint8_t>(w.flags & ~WIN_ROBUST);
    // Holds when the request named an address and the LAN search either found the camera at that
    // same address or did not know it.
    if (w.camAddress != 0 && w.camAddress == w.lanAddress) {
        SockInfo* query = GetFreeSockInfo("For find out model ID");
        // A full pool and a query that fails to start end alike: the null test comes first, so the
        // query is not called without a record, and the viewer is told that the play failed.
        if (!query || QueryModelID(window, *query, REQ_PLAY, w.camAddress) != 0)
            FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
        return;
    }
    // Only a 0 rules the locate out. The initial -1 passes, so a play that comes before the
    // connection test has finished still asks the servers.
    if (w.camAddress == 0 && g_client.udpConnection2P2PdOk != 0) {
        SockInfo* locate = GetFreeSockInfo("For locate CamID");
        if (!locate || LocateP2PdForCamID_NB(window, *locate, REQ_PLAY) != 0)
            FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
        return;
    }
    // Reached when the LAN search gave an address other than the request's, or when no address is
    // known and the UDP connection to the P2Pd servers is marked 0.
    LogMsgIf(LOG_PLAY, "\n RECVD Play request on window %d\n", window);
    const int rv = OpenP2PChannel(window, w.viewerId, CH_VIDEO, w.camAddress,
                                  msg.byteVar[OVRA_VAR_RECORD_ON_PLAY], 0);
    LogMsgIf(LOG_PLAY, "\t\t[%d]OpenP2PChannel rv = %d, ip = 0x%x:%d\n", window, rv, w.camAddress,
             kCameraLanPort);
    // Only a missing path sets the last argument of FailPlay; other negative results are reported
    // as the earlier failures are.
    if (rv < 0)
        FailPlay(window, REASON_CAMERA_UNREACHABLE, rv == CHANNEL_NO_PATH);
}

// The playback type of a list request: bit 0 for type 0, bit 1 for type 1.
uint8_t playbackFlagsOf(const rxMsg& msg) {
    const uint8_t playbackType = msg.byteVar[OVRA_VAR_PLAYBACK_TYPE];
    if (playbackType > 1)
        LogMsgIf(LOG_ERROR, "\n Err, unknown playback_type %d\n", playbackType);
    // Either result is non-zero within the mask of inPlayback(), so the window counts as playing
    // back. A type above 1 is logged and then treated as type 1.
    return playbackType == 0 ? 0x1 : 0x2;
}

// A list request for the camera the window already plays back from: asked on the running
// channel. False when the window has no such channel.
bool listOnRunningChannel(const rxMsg& msg) {
    windowInfo& w = g_windowInfo[msg.window];
    SockInfo* media = WindowSockInfo(msg.window, VIDEO_MEDIA_SOCK);
    if (!media)
        media = WindowSockInfo(msg.window, VIDEO_P2PD_SOCK);
    // The record is tested for null before its state is read. If one condition fails, for example
    // because the window now asks for another camera, the caller claims the window and opens a new
    // channel.
    if (!w.inUse() || !w.inPlayback() || !media || !IsPlaybackState(media->state) ||
        w.camId != ConvertIPCID(msg.camId)) {
        return false;
    }
    // Renewed before the list is requested, so a playback close to its end gets a full waiting
    // period again.
    media->playbackDeadlineMs = GetMonotonicMs() + PlaybackDeadlineMs();
    w.playbackFlags = playbackFlagsOf(msg);
    RequestStoredFileNames(*media, msg.window);
    return true;
}

// The camera-request path.
void cameraRequest(SockInfo* link, const rxMsg& msg, std::span<const uint8_t> datagram,
                   const Ipv4Endpoint& source) {
    const uint8_t type = msg.msgType;
    if (isSettingsRequest(type)) {
        // There is one settings window for all viewers' settings requests, so a new request closes
        // one that is still waiting for its camera.
        claimWindow(kSettingsWindow, link, source, msg);
        // Passes on the bytes after the 6-byte header: a 20-byte datagram yields 14. The size test
        // is needed because subspan with an offset beyond the end is undefined; a shorter datagram
        // gives an empty span.
        StartCameraRequest(msg, datagram.size() > kVariablesOffset
                                    ? datagram.subspan(kVariablesOffset)
                                    : std::span<const uint8_t>{});
        return;
    }
    if (!msg.hasWindow) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessRxInternalMsg, msg type 0x%x without window\n", type);
        return;
    }
    if (type == MSG_UPGRADE_IPCAM) {
        // Refused before a window is claimed, so no running window is disturbed. The status
        // carries the viewer's own window number, not the shifted one.
        if (msg.window > kMaxUpgradeViewerWindow) {
            LogMsgIf(LOG_UPGRADE, "\n MSG_UPGRADE_IPCAM, no upgrade window for window %d\n",
                     msg.window);
            SendUpgradeStatusOSR(msg.window, OVRA_MSG_UPGRADE_REP, msg.camId, kUpgradeFailedStatus,
                                 0);
            return;
        }
        const int window = kFirstUpgradeWindow + msg.window;
        LogMsgIf(LOG_UPGRADE, "\n MSG_UPGRADE_IPCAM, container window = %d, final window = %d\n",
                 msg.window, window);
        // Claims the shifted window, which leaves a video playing in the viewer's window of the
        // same number untouched.
        claimWindow(window, link, source, msg);
        StartUpgradeRequest(window, msg);
        return;
    }
    // Has to come before claimWindow, which would close the very channel that the list can be
    // asked on.
    if (type == OVRA_MSG_PLAYBACK_LIST_REQ && listOnRunningChannel(msg))
        return;
    claimWindow(msg.window, link, source, msg);
    windowInfo& w = g_windowInfo[msg.window];
    // Set after the claim, because closing a used window clears the flags. A list request then
    // follows the same path as a play, and inPlayback() tells the two apart.
    w.playbackFlags = type == OVRA_MSG_PLAYBACK_LIST_REQ ? playbackFlagsOf(msg) : 0;
    playRequest(msg);
}

void registration(SockInfo* link, const rxMsg& msg, const Ipv4Endpoint& source) {
    // A request without the port variable, or with port 0, keeps the port already in use.
    const uint16_t port = msg.listenPortValue();
    if (msg.has(OVRA_VAR_LISTEN_PORT) && port != 0) {
        g_client.OSR_listenPort = port;
        LogMsgIf(LOG_PROTOCOL, "\n SYNC, assign OSR_listenPort to %d\n", port);
    }
    LogMsgIf(LOG_INFO, "\n RECVD OSR SYN, OSR listening on port %d\n", g_client.OSR_listenPort);
    if (source.address != g_client.viewerAddress.address) {
        g_client.apIP_str = source.addressText();
        LogMsgIf(LOG_INFO, "\n SYN, assign apIP_str to %s\n", g_client.apIP_str.c_str());
    }
    // The address comes from the datagram but the port is the listening port, not the one the
    // datagram was sent from. AcceptRequestFrom later compares source ports with this same
    // listening port.
    g_client.viewerAddress = {source.address, g_client.OSR_listenPort};
    g_client.viewerRegistered = true;
    SendP2PcAck2OSR(link, source);
    // This host's WAN address, as the P2Pd servers see it.
    Ipv4Endpoint wan;
    // The endpoint is in host order and wanIp in network order, hence the conversion. When the
    // lookup fails the former wanIp stays.
    if (GetWanInfo(wan, kRegistrationWanPort, nullptr, false) == 0)
        g_client.wanIp = htonl(wan.address);
}

void closeRequest(SockInfo* link, const rxMsg& msg, const Ipv4Endpoint& source) {
    StopAllRecordings(true);
    // The reply goes out before closeRequested is set, since the main loop begins to shut down
    // once it sees the flag.
    SendNormalReply2OSR(link, source, OVRA_MSG_CLOSE_REP, msg.window, 0, 0);
    LogMsg("Ovrac.exe exit!");
    g_client.closeRequested = true;
}

// A control opcode to the window's camera: over the media channel of a record with media up,
// else through the control channel. 0 when it went out.
int SendControlMsg2IPC(int window, uint8_t opcode, uint8_t addressType, uint8_t state,
                       const rxMsg* request) {
    // The P2Pd record is considered only when the media slot is empty. Unlike
    // FindSockInfoForControlMsg this does not pass over a tunnel, and addressType matters only on
    // the control channel.
    SockInfo* video = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    if (!video)
        video = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    if (video && video->mediaUp)
        return ControlMsg2IPCOverMediaCH(*video, window, opcode, state, request);
    return ControlMsg2IPC(window, opcode, addressType, state, request);
}

// Stops the window's camera: stop, the viewer's reply, then close; the window is freed
// unless a tunnel carries its channel (it then waits for the camera's answer).
void stopWindow(int window, SockInfo* link, const Ipv4Endpoint& source) {
    // Taken once at the start, as the reply below is sent for an idle window too, while the camera
    // steps before and after it are for a running one.
    const bool running = g_windowInfo[static_cast<size_t>(window)].inUse();
    if (running) {
        // Recordings and forwarding end before the stop opcode is sent, while the window's records
        // are still there to be looked up.
        if (SockInfo* motion = FindSockInfoForControlMsg(window);
            motion && (motion->recordingFlags & REC_MOTION_ARMED))
            StopMotionRecording(motion, window);
        StopRecording(window);
        UDPForwardClear(window);
        SendControlMsg2IPC(window, STOP_OP, 1, STATE_STOP, nullptr);
    }
    SendNormalReply2OSR(link, source, OVRA_MSG_STOP_REP, static_cast<uint8_t>(window), 0, 0);
    if (!running)
        return;
    // Leaves a short gap between the stop and the close opcode. The calling thread sleeps, so no
    // other request is dispatched from it meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The control record decides whether a tunnel is in use; the video media record is asked only
    // when there is none.
    const SockInfo* carrier = WindowSockInfo(window, CONTROL_MEDIA_SOCK);
    if (!carrier)
        carrier = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    const bool tunnel = carrier && carrier->isTunnel();
    // Must precede CloseWindowInfo, which frees the records this opcode travels over.
    SendControlMsg2IPC(window, CLOSE_OP, 1, STATE_CLOSE, nullptr);
    if (!tunnel)
        CloseWindowInfo(window);
}

// Takes the requester's address into the window, for replies that the camera's answer
// produces later.
void recordRequester(int window, SockInfo* link, const Ipv4Endpoint& source) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    // A valid link index here is what makes inUse() true, so calling this on a free window marks
    // it as taken. Callers therefore test inUse() first or undo the change afterwards.
    w.viewerSock = IndexOfSockInfo(link);
    w.viewerAddress = source;
    w.windowNo = static_cast<uint8_t>(window);
}

// A control request for a window that has no playing camera reaches nobody: logged.
bool sentToCamera(int window, uint8_t type, int rc) {
    // Turns a send result into a yes or no and logs the failure; whether the viewer also gets a
    // failure reply is left to the caller.
    if (rc == 0)
        return true;
    LogMsgIf(LOG_WARNING, "\n msg type 0x%x: window %d has no camera channel (%d)\n", type, window,
             rc);
    return false;
}

void pauseOrResume(SockInfo* link, const rxMsg& msg, const Ipv4Endpoint& source) {
    const uint8_t window = msg.window;
    const bool pause = msg.msgType == OVRA_MSG_PAUSE_REQ;
    const bool running = g_windowInfo[window].inUse();
    if (running)
        g_windowInfo[window].windowNo = window;
    // An idle window is not sent to at all; the -1 stands in for a failed send, so both cases
    // share the reply below.
    const int rc = running ? SendControlMsg2IPC(window, pause ? PAUSE_OP : RESUME_OP, 1,
                                                pause ? STATE_PAUSE : STATE_RESUME, &msg)
                           : -1;
    // A request that reached no camera is not answered as done.
    const bool sent = sentToCamera(window, msg.msgType, rc);
    // The reply type is the request type plus one. The reply confirms only that the opcode was
    // sent, as it does not wait for the camera.
    SendNormalReply2OSR(link, source, static_cast<uint8_t>(msg.msgType + 1), window, sent ? 0 : 1,
                        sent ? 0 : REASON_CAMERA_UNREACHABLE);
}

void timeRequest(SockInfo* link, const rxMsg& msg, const Ipv4Endpoint& source) {
    const uint8_t window = msg.window;
    windowInfo& w = g_windowInfo[window];
    // Must be read before recordRequester, which makes a free window look used.
    const bool running = w.inUse();
    recordRequester(window, link, source);
    const int rc = running ? SendControlMsg2IPC(window, TIME_REQ_OP, 2, STATE_TIME, &msg) : -1;
    if (sentToCamera(window, msg.msgType, rc))
        return;  // the camera's answer produces the reply
    // This call gets the window number but neither link nor source, so the requester has to be in
    // the window by now.
    SendIPCTimeInfo2OSR({}, 1, window);
    // Undoes recordRequester for a window that was free; otherwise it would go on counting as in
    // use with no camera behind it.
    if (!running)
        w = windowInfo{};
}

void motionRecordingRequest(const rxMsg& msg) {
    const uint8_t window = msg.window;
    const bool on = msg.byteVar[OVRA_VAR_MOTION_RECORDING] != 0;
    // Three outcomes: 1 needs no camera message, 0 goes on to send the switch to the camera, and
    // any other value skips the send and falls through to the failure reply.
    const int rc = MotionRecordingRequest(window, on, msg.recordingPath);
    if (rc == 1)
        return;  // the window records while playing
    if (rc == 0 &&
        sentToCamera(window, msg.msgType,
                     SendControlMsg2IPC(window, MOTION_SWITCH_OP, 1, STATE_MOTION_SWITCH, &msg)))
        return;  // the camera's answer produces the reply
    SendMDRecordingReply2OSR(OVRA_MSG_MOTION_RECORDING_REP, window, 1, 0);
}

void cameraSwitchRequest(const rxMsg& msg) {
    const uint8_t window = msg.window;
    g_windowInfo[window].windowNo = window;
    const int rc = SendControlMsg2IPC(window, CAMERA_SWITCH_OP, 1, STATE_CAMERA_SWITCH, &msg);
    // Only a failed send is answered here; after a successful one the function sends the viewer
    // nothing.
    if (!sentToCamera(window, msg.msgType, rc))
        SendMDRecordingReply2OSR(OVRA_MSG_CAMERA_SWITCH_REP, window, 1, 0);
}

// Requests on a window's running channel.
void channelRequest(SockInfo* link, const rxMsg& msg, const Ipv4Endpoint& source) {
    // ProcessRxInternalMsg calls this only for messages that carry a window, so the number is
    // taken as given.
    const uint8_t window = msg.window;
    switch (msg.msgType) {
        case OVRA_MSG_PAUSE_REQ:
        case OVRA_MSG_RESUME_REQ:
            pauseOrResume(link, msg, source);
            break;
        case OVRA_MSG_STOP_REQ:
            LogMsgIf(LOG_CHANNEL | LOG_PLAY | LOG_KEEPALIVE,
                     "\n Disconnect window %d by Ostrel stop_request, reason = %s, time = %s\n",
                     window, msg.stopReason.c_str(), FormatTimeHMS(0).c_str());
            stopWindow(window, link, source);
            break;
        case OVRA_MSG_GET_TIME_REQ:
            timeRequest(link, msg, source);
            break;
        case OVRA_MSG_MOTION_RECORDING_REQ:
            motionRecordingRequest(msg);
            break;
        case OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ:
            // No reply: the camera does not confirm a motor command.
            sentToCamera(window, msg.msgType,
                         SendControlMsg2IPC(window, PAN_TILT_OP, 1, STATE_KEEP, &msg));
            break;
        case OVRA_MSG_PATROL_SET_REQ:
        case OVRA_MSG_PATROL_GET_REQ: {
            const bool set = msg.msgType == OVRA_MSG_PATROL_SET_REQ;
            // Only a running window takes the requester, as storing one in a free window would
            // mark it as in use. A patrol request that reaches no camera is logged and not
            // answered here.
            if (g_windowInfo[window].inUse())
                recordRequester(window, link, source);
            sentToCamera(window, msg.msgType,
                         SendControlMsg2IPC(window, set ? PATROL_SET_OP : PATROL_GET_OP, 1,
                                            set ? STATE_PATROL_SET : STATE_PATROL_GET, &msg));
        } break;
        case OVRA_MSG_CAMERA_SWITCH_REQ:
            cameraSwitchRequest(msg);
            break;
        case OVRA_MSG_CHECK_MOTOR_CONTROLLABLE_REQ:
            // Answered at once with zeros; no opcode is sent to the camera for it.
            Send2OstrelListenPort(window, OVRA_MSG_CHECK_MOTOR_CONTROLLABLE_REP, 0, 0, 0);
            break;
        case OVRA_MSG_RECORDING_SWITCH_REQ:
            RecordingSwitchRequest(window, msg.byteVar[OVRA_VAR_RECORD_ON_PLAY] != 0,
                                   msg.recordingPath);
            break;
        case OVRA_MSG_RS485_GET_SETTINGS_REQ:
        case OVRA_MSG_RS485_SET_SETTINGS_REQ:
            if (g_windowInfo[window].inUse())
                recordRequester(window, link, source);
            Rs485ViewerRequest(window, msg, link, source);
            break;
        case OVRA_MSG_PLAYBACK_PLAY_REQ:
        case OVRA_MSG_PLAYBACK_STOP_REQ:
        case OVRA_MSG_PLAYBACK_KEEPALIVE_REQ:
            PlaybackRequest(msg);
            break;
        default:
            LogMsgIf(LOG_PROTOCOL, "\n msg type 0x%x for window %d not handled\n", msg.msgType,
                     window);
            break;
    }
}

// Lists the same types as the cases of channelRequest. A new type needs an entry in both: without
// one here it ends as an unknown request, without one there it is logged as not handled.
bool needsWindow(uint8_t type) {
    switch (type) {
        case OVRA_MSG_PAUSE_REQ:
        case OVRA_MSG_RESUME_REQ:
        case OVRA_MSG_STOP_REQ:
        case OVRA_MSG_GET_TIME_REQ:
        case OVRA_MSG_MOTION_RECORDING_REQ:
        case OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ:
        case OVRA_MSG_PATROL_SET_REQ:
        case OVRA_MSG_PATROL_GET_REQ:
        case OVRA_MSG_RECORDING_SWITCH_REQ:
        case OVRA_MSG_RS485_GET_SETTINGS_REQ:
        case OVRA_MSG_RS485_SET_SETTINGS_REQ:
        case OVRA_MSG_CAMERA_SWITCH_REQ:
        case OVRA_MSG_PLAYBACK_PLAY_REQ:
        case OVRA_MSG_PLAYBACK_STOP_REQ:
        case OVRA_MSG_PLAYBACK_KEEPALIVE_REQ:
        case OVRA_MSG_CHECK_MOTOR_CONTROLLABLE_REQ:
            return true;
        default:
            return false;
    }
}

// A camera the LAN search found is reachable at once; the others wait in the check list for
// the status poll.
void onlineStatusRequest(const rxMsg& msg) {
    // A request without a camera id adds nothing to the list and only starts the poll.
    if (!msg.camId.empty()) {
        const auto id = ConvertIPCID(msg.camId);
        if (const auto cached = FindCamIDInCheckList(id)) {
            std::string digits;
            // Builds the digits from the last feature to the first, with values above 9 cut to 9
            // so that each stays one character: {1, 2, 0, 0, 0, 0, 12} becomes "9000021".
            for (auto it = cached->features.rbegin(); it != cached->features.rend(); ++it)
                digits += static_cast<char>('0' + std::min<uint8_t>(*it, 9));
            SendCamIDOnlineStatus2OSR(msg.camId, '1', cached->modelId, cached->functionVersion,
                                      cached->functionUsage, digits);
        } else {
            AddCamID2CheckList(id);
        }
    }
    // Started for a known camera too, so the immediate answer above does not replace the poll.
    StartStatusPoll();
}

// A search that cannot start (no interface) finds nothing; one in progress answers its own
// requester.
void searchRequest(SockInfo* link, const Ipv4Endpoint& source, bool refreshInterfaces) {
    // The interfaces are checked before the search starts, so the search works from the refreshed
    // state.
    if (refreshInterfaces)
        CheckNewNic();
    // The order of the tests matters: during a running search GoAutoSearch is not called and no
    // empty result is sent.
    if (!g_client.searchInProgress && GoAutoSearch(link, source) != 0)
        SendAutoSearchReply2OSR(link, source, {});
}

}  // namespace

bool AcceptRequestFrom(uint8_t type, const Ipv4Endpoint& source) {
    if (!source.isLoopback())
        return false;
    // Once a viewer has registered, no other process can register in its place (and so
    // take its replies and streams); a new viewer first closes this Ovrac.
    if (!g_client.viewerRegistered || type == OVRA_MSG_CLOSE_REQ) {
        return true;
    }
    // A registered viewer must send from the port it listens on. With listening port 6038, a
    // request from port 6038 is accepted and one from port 40000 is refused, even a new
    // registration; only a close request is exempt.
    return source.port == g_client.OSR_listenPort;
}

int ProcessRxInternalMsg(SockInfo* link, const rxMsg& msg, std::span<const uint8_t> datagram,
                         const Ipv4Endpoint& source) {
    const uint8_t type = msg.msgType;
    LogMsgIf(LOG_CHANNEL,
             "\n Recvd Ostrel msg type = 0x%x, sock = %d, window = %d, from = 0x%x:%d, time = %s\n",
             type, link ? link->sock.fd() : -1, msg.window, source.address, source.port,
             FormatTimeHMS(0).c_str());
    // Points at the caller's message, which is borrowed for this call only. Work that continues
    // after the return needs its own copy, as StartCameraRequest and the window fields outlive the
    // message.
    g_client.currentRequest = &msg;
    int rc = 0;
    if (type == OVRA_MSG_SYN_REQ) {
        registration(link, msg, source);
    } else if (type == OVRA_MSG_PLAY_REQ || type == MSG_UPGRADE_IPCAM ||
               type == OVRA_MSG_PLAYBACK_LIST_REQ || isSettingsRequest(type)) {
        cameraRequest(link, msg, datagram, source);
    } else if (needsWindow(type)) {
        if (msg.hasWindow) {
            channelRequest(link, msg, source);
        } else {
            // Logged without a reply, since there is no window number to answer for.
            LogMsgIf(LOG_ERROR, "\n Err - ProcessRxInternalMsg, msg type 0x%x without window\n",
                     type);
        }
    } else {
        switch (type) {
            case OVRA_MSG_ATUO_SEARCH_REQ:
            case OVRA_MSG_REFRESH_SEARCH_REQ:
                searchRequest(link, source, type == OVRA_MSG_REFRESH_SEARCH_REQ);
                break;
            case OVRA_MSG_GET_CAMID_ONLINE_STATUS_REQ:
            case OVRA_MSG_REFRESH_ONLINE_STATUS_REQ:
                if (type == OVRA_MSG_REFRESH_ONLINE_STATUS_REQ)
                    CheckNewNic();
                onlineStatusRequest(msg);
                break;
            case OVRA_MSG_PING_REQ:
                // A ping is answered with its own request type, not with the type plus one as in
                // pauseOrResume.
                SendNormalReply2OSR(link, source, OVRA_MSG_PING_REQ, 0, 0, 0);
                break;
            case OVRA_MSG_CYCLIC_SETTINGS_REQ:
                LogMsgIf(LOG_CYCLIC,
                         "\n Got cyclic recording settings! acktion = %d, reserved space = %d\n",
                         msg.byteVar[OVRA_VAR_CYCLIC_ACTION], static_cast<int>(msg.reserveMb));
                CyclicSettingsRequest(msg.recordingPath, msg.reserveMb,
                                      msg.byteVar[OVRA_VAR_CYCLIC_ACTION]);
                break;
            case OVRA_MSG_WIFI_READ_REQ:
            case OVRA_MSG_WIFI_WRITE_REQ:
            case OVRA_MSG_WIFI_SCAN_REQ:
                // The one place where the return value can become non-zero; the other requests
                // report their failures by reply or log and return 0.
                rc = SendWiFiReq2IPC(link, msg, source);
                break;
            case OVRA_MSG_CLOSE_REQ:
                closeRequest(link, msg, source);
                break;
            // Has its own case so that it is dropped quietly and not logged as unknown.
            case OVRA_MSG_IGNORED_REQ:
                break;
            default:
                LogMsgIf(LOG_ERROR,
                         "\n ProcessRxInternalMsg - Error! Unkown Request, Msg type = 0x%x\n",
                         type);
                break;
        }
    }
    // Cleared on the single way out, so the pointer does not remain after the message is gone. An
    // early return added above would have to clear it as well.
    g_client.currentRequest = nullptr;
    return rc;
}

}  // namespace ws::ovrac
