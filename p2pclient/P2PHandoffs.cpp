#include "p2pclient/P2PHandoffs.h"

#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"

// Until the camera requests, tunnel, media path and recording files are part of this build,
// these answer as a camera that never offered them would be answered: nothing is sent.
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

void ReconnectVideo(int window) {
    LogMsgIf(LOG_CHANNEL, "\n [%d] ReconnectVideo is not served\n", window);
}

void StartMotionRecording(SockInfo& /*sockInfo*/, int window) {
    LogMsgIf(LOG_CYCLIC, "\n [%d] motion recording is not served\n", window);
}

void OpenControlChannel(int window, bool /*afterDigest*/) {
    LogMsgIf(LOG_CHANNEL, "\n\n Trying to establish the Control channel for window %d\n", window);
}

void VideoLoginConfirmed(SockInfo& /*sockInfo*/, int window, std::span<const uint8_t> /*message*/) {
    LogMsgIf(LOG_PLAY, "\n [%d] video login confirmed; no media path in this build\n", window);
}

void SendControlOverMedia(SockInfo& /*sockInfo*/, int window, uint8_t opcode,
                          uint8_t /*subState*/) {
    LogMsgIf(LOG_CHANNEL, "\n [%d] op 0x%x over the media channel is not served\n", window, opcode);
}

void HandleOtherChannelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                                const platform::Ipv4Endpoint& source) {
    if (sockInfo.state == STATE_MEDIA && !sockInfo.isTunnel()) {
        RecvMediaChannelPkt(sockInfo, datagram, source);
        return;
    }
    LogMsgIf(LOG_ERROR, "\n Err - StartP2Pc - Unknown sock state = %d\n", sockInfo.state);
}

}  // namespace ws::ovrac
