#include "p2pclient/P2PHandoffs.h"

#include "p2pclient/CameraLocate.h"
#include "p2pclient/ChannelSetup.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"

// Until the camera requests, tunnel and media path are part of this build, these answer as a
// camera that never offered them would be answered: nothing is sent. A motion event does start
// the motion recording.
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

void RequestStoredFileNames(SockInfo& /*sockInfo*/, int window) {
    LogMsgIf(LOG_PLAYBACK, "\n [%d] storage playback is not served\n", window);
}

void StartKeepAliveOverMedia(SockInfo& sockInfo, int /*window*/) {
    sockInfo.controlSubState = STATE_KEEP_ALIVE;
}

void DeleteRecordPortMapping(SockInfo& sockInfo) {
    sockInfo.upnpMapped = 0;
    sockInfo.upnpPort = 0;
}

void StartMotionRecording(SockInfo& sockInfo, int window) {
    const int rc = MotionBuf2File(sockInfo);
    if (rc < 0)
        LogMsgIf(LOG_CYCLIC, "\n [%d] motion recording not started (%d)\n", window, rc);
}

void SendControlOverMedia(SockInfo& /*sockInfo*/, int window, uint8_t opcode,
                          uint8_t /*subState*/) {
    LogMsgIf(LOG_CHANNEL, "\n [%d] op 0x%x over the media channel is not served\n", window, opcode);
}

int OpenHttpTunnelChannel(int window, uint32_t server, uint16_t port) {
    LogMsgIf(LOG_TUNNEL, "\n [%d] no HTTP tunnel through 0x%x:%d in this build\n", window, server,
             port);
    return -10;
}

void LearnWanAddress(SockInfo& /*sockInfo*/) {}

int PredictMediaPort(SockInfo& /*media*/, uint8_t /*predictArgument*/,
                     std::span<uint8_t> /*request*/) {
    return 1;  // no prediction: the media port as bound is announced
}

uint32_t LocalAddressFacing(uint32_t /*address*/) {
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
