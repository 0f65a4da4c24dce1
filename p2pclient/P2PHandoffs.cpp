/*
 * Passes events of a channel record on to the parts that act on them. The two answer handlers
 * forward their arguments unchanged, while the others first choose by the record's state or kind,
 * or by whether UPnP may be used. What they share is the record and g_client: LearnWanAddress
 * stores the WAN address there in network order, and PredictMediaPort converts it back to host
 * order when a port mapping succeeds. That mapping is noted in the record, where
 * DeleteRecordPortMapping finds the port to release.
 */
#include "p2pclient/P2PHandoffs.h"

#include <arpa/inet.h>

#include "p2pclient/CameraAnswers.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/CameraPlayback.h"
#include "p2pclient/CameraRequests.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/LanSearch.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/PortPrediction.h"
#include "p2pclient/TunnelChannel.h"
#include "p2pclient/UpnpPortMapping.h"

namespace ws::ovrac {

int HandleSettingsAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                         std::span<const uint8_t> message) {
    return HandleCameraRequestAnswer(sockInfo, window, opcode, message);
}

int HandleUpgradeAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                        std::span<const uint8_t> message) {
    return HandleUpgradeProgress(sockInfo, window, opcode, message);
}

void RequestStoredFileNames(SockInfo& sockInfo, int window) {
    // A record in any other state is left alone, so a request that arrives late sends nothing to
    // the camera.
    if (sockInfo.state != STATE_PLAY_STORAGE && !IsPlaybackState(sockInfo.state))
        return;
    // These two states skip the stop; every other playback state sends it first. The open request
    // follows without waiting here for the stop's answer, so the two calls must stay in this
    // order.
    if (sockInfo.state != STATE_PLAY_STORAGE && sockInfo.state != STATE_PLAYBACK_IDLE)
        SendPlaybackCMD2IPC(window, PlaybackStopOp(window), {}, STATE_PLAYBACK_STOP_WAIT);
    SendPlaybackCMD2IPC(window, PlaybackOpenOp(window), kAllFileNames, STATE_PLAYBACK_LIST_WAIT);
}

void StartKeepAliveOverMedia(SockInfo& sockInfo, int window) {
    ControlMsg2IPCOverMediaCH(sockInfo, window, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr);
}

void DeleteRecordPortMapping(SockInfo& sockInfo) {
    if (sockInfo.upnpMapped)
        ReleasePortMapping(sockInfo.upnpPort);
    // With the flag cleared, a second call releases nothing, and a later mapping starts from an
    // empty record.
    sockInfo.upnpMapped = 0;
    sockInfo.upnpPort = 0;
}

void LearnWanAddress(SockInfo& sockInfo) {
    platform::Ipv4Endpoint wan;
    const int rc = GetWanInfo(wan, 0, &sockInfo.sock, false);
    if (rc != 0) {
        LogMsgIf(LOG_WARNING, "\n WAN address not learned through the channel socket (%d)\n", rc);
        return;
    }
    g_client.wanIp = htonl(wan.address);
}

int PredictMediaPort(SockInfo& media, bool upnpNotAllowed, std::span<uint8_t> request) {
    const uint16_t local = media.sock.localEndpoint().port;
    // A successful mapping settles the port at once; a disallowed, unavailable or refused one
    // falls through to prediction by NAT type at the end.
    if (g_client.upnpAvailable == 1 && !upnpNotAllowed) {
        const int window = FindWindowNo(&media, nullptr);
        // The record may belong to no window; the mapping is then requested with an empty camera
        // text instead of indexing the table with a negative number.
        const std::string camId =
            window >= 0 ? g_windowInfo[static_cast<size_t>(window)].camIdText : std::string();
        uint16_t external = 0;
        const int rc = MapMediaPort(local, external, camId, kUpnpUdp);
        if (rc == 1) {
            LogMsgIf(LOG_UPNP | LOG_INFO, "UPnP OK! predicted wan_port = %d, local_media_port = %d",
                     external, local);
            media.upnpMapped = 1;
            media.upnpPort = external;
            NoteUpnpMappingResult(1);
            WritePortPrediction(request, ntohl(g_client.wanIp), {NAT_NONE_OR_UPNP, external, 0});
            return 0;
        }
        // Only negative results are noted as UPnP failures. A result of 0, or a positive one other
        // than 1, is just logged before prediction takes over.
        if (rc < 0)
            NoteUpnpMappingResult(rc);
        LogMsgIf(LOG_UPNP | LOG_WARNING,
                 "\n UPnP mapping of port %d refused (%d): port prediction\n", local, rc);
    }
    return predict_wan_port_for_known_nat_type(request, media.sock, local, upnpNotAllowed);
}

uint32_t LocalAddressFacing(uint32_t address) {
    for (const NetworkInterface& nic : InterfaceList()) {
        // The first matching interface wins. A zero mask is skipped because it reduces every
        // address to 0, which would match an interface whose subnet is 0.
        if (nic.mask != 0 && (address & nic.mask) == nic.subnet)
            return nic.address;
    }
    return 0;
}

void HandleOtherChannelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                                const platform::Ipv4Endpoint& source) {
    // The socket's kind is tested before its state, so for search, notice and tunnel records the
    // state plays no part in the choice.
    if (sockInfo.sockfd_type == SOCK_LAN_SEARCH) {
        ProcessAutoSearchResponse(datagram, source);
        return;
    }
    if (sockInfo.sockfd_type == SOCK_STARTUP_NOTICE) {
        ProcessIPCamStartupNotify(datagram, source);
        return;
    }
    if (sockInfo.sockfd_type == SOCK_P2PD) {
        switch (sockInfo.state) {
            case STATE_LOCATE:
                ProcessLocateCamIDReply(sockInfo, datagram, source);
                return;
            case STATE_PORT_INFO:
                ProcessPortInfo_Resp(sockInfo, datagram, source);
                return;
            case STATE_MODEL_ID:
                ProcessQueryModelIDReply(sockInfo, datagram, source);
                return;
            default:
                // Leaves only the switch; the else branches are skipped and the datagram ends at
                // the error log below.
                break;
        }
    } else if (sockInfo.isTunnel()) {
        ReceiveTunnelDatagram(sockInfo, datagram, source);
        return;
    } else if (IsPlaybackState(sockInfo.state)) {
        // The sender is compared here because the file receiver is not given the source; datagrams
        // from elsewhere are dropped without a log line.
        if (source == sockInfo.peer)
            RecvFileOverMediaChannel(sockInfo, datagram);
        return;
    } else if (sockInfo.state == STATE_MEDIA) {
        RecvMediaChannelPkt(sockInfo, datagram, source);
        return;
    }
    LogMsgIf(LOG_ERROR, "\n Err - StartP2Pc - Unknown sock state = %d\n", sockInfo.state);
}

}  // namespace ws::ovrac
