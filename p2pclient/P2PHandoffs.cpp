#include "p2pclient/P2PHandoffs.h"

#include <arpa/inet.h>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"

namespace ws::ovrac {

int HandleSettingsAnswer(SockInfo& /*sockInfo*/, int window, uint8_t opcode,
                         std::span<const uint8_t> /*message*/) {
    LogMsgIf(LOG_PROTOCOL, "\n ProcessP2PMsg - opcode %d for window %d is not served\n", opcode,
             window);
    return P2P_DONE;
}

int HandleUpgradeAnswer(SockInfo& /*sockInfo*/, int window, uint8_t opcode,
                        std::span<const uint8_t> /*message*/) {
    LogMsgIf(LOG_UPGRADE, "\n ProcessP2PMsg - upgrade opcode %d for window %d is not served\n",
             opcode, window);
    return P2P_DONE;
}

int HandleTunnelLocateAnswer(SockInfo& sockInfo, std::span<const uint8_t> /*message*/) {
    LogMsgIf(LOG_TUNNEL, "\n Err - ProcessP2PMsg - HTTP_TUNNEL_REP_OP without a tunnel\n");
    FreeSockInfo(&sockInfo);
    return P2P_DONE;
}

int HandleRs485Data(SockInfo& /*sockInfo*/, int window, std::span<const uint8_t> /*message*/) {
    LogMsgIf(LOG_PROTOCOL, "\n ProcessP2PMsg - RS485 data for window %d is not served\n", window);
    return P2P_DONE;
}

bool ProcessRS485Data(SockInfo& /*sockInfo*/, int window, std::span<const uint8_t> message) {
    LogMsgIf(LOG_PROTOCOL, "\n [%d] RS485 data (op %d) over the media channel is not served\n",
             window, message.size() > kOffOpcode ? message[kOffOpcode] : 0);
    return false;
}

void GetRS485AllSettings(SockInfo& /*sockInfo*/, int window) {
    LogMsgIf(LOG_PROTOCOL, "\n [%d] RS485 settings are not asked for: RS485 is not served\n",
             window);
}

int RS485ControlMsg2IPC(SockInfo& /*sockInfo*/, int window, const rxMsg* /*request*/) {
    LogMsgIf(LOG_ERROR, "\n Err - [%d] RS485 motor and patrol commands are not served\n", window);
    return -3;
}

void RequestStoredFileNames(SockInfo& /*sockInfo*/, int window) {
    LogMsgIf(LOG_PLAYBACK, "\n [%d] storage playback is not served\n", window);
}

void StartKeepAliveOverMedia(SockInfo& sockInfo, int window) {
    ControlMsg2IPCOverMediaCH(sockInfo, window, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr);
}

void DeleteRecordPortMapping(SockInfo& sockInfo) {
    sockInfo.upnpMapped = 0;
    sockInfo.upnpPort = 0;
}

int OpenHttpTunnelChannel(int window, uint32_t server, uint16_t port) {
    LogMsgIf(LOG_TUNNEL, "\n [%d] no HTTP tunnel through 0x%x:%d: the tunnel is not built\n",
             window, server, port);
    return -10;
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
    return predict_wan_port_for_known_nat_type(request, media.sock, media.sock.localEndpoint().port,
                                               upnpNotAllowed);
}

uint32_t LocalAddressFacing(uint32_t address) {
    for (const NetworkInterface& nic : InterfaceList()) {
        if (nic.mask != 0 && (address & nic.mask) == nic.subnet)
            return nic.address;
    }
    return 0;
}

void HandleOtherChannelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                                const platform::Ipv4Endpoint& source) {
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
                break;
        }
    } else if (sockInfo.state == STATE_MEDIA && !sockInfo.isTunnel()) {
        RecvMediaChannelPkt(sockInfo, datagram, source);
        return;
    }
    LogMsgIf(LOG_ERROR, "\n Err - StartP2Pc - Unknown sock state = %d\n", sockInfo.state);
}

}  // namespace ws::ovrac
