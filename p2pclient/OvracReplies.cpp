/*
 * Builds the messages for the viewer and sends them as single UDP datagrams. Functions here fill a
 * MessageBuilder with a message type and its variables, then hand the finished bytes to
 * SendMessage2OSR, which picks the socket and checks the send. The destination is an endpoint
 * given by the caller, the address stored for the window, or the client-wide viewer address. A
 * result of 0 means that the datagram was handed to the socket, not that it arrived.
 * SendPlayReply2OSR and Send2OstrelListenPort also change window state, and do so before the send.
 */
#include "p2pclient/OvracReplies.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/InternalMsg.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/P2PMsg.h"

namespace ws::ovrac {

namespace {

using ovra::MessageBuilder;

// A null record or one with a closed socket falls back to the client-wide socket, so callers may
// pass null on purpose.
const platform::UdpSocket& socketOf(const SockInfo* via) {
    return via && via->sock.isOpen() ? via->sock : g_client.sockfd2ap;
}

}  // namespace

// The one place where messages leave. The builder argument serves only to name the calling
// function in the log.
int SendMessage2OSR(const char* builder, const SockInfo* via, const platform::Ipv4Endpoint& to,
                    const std::vector<uint8_t>& message) {
    const platform::UdpSocket& sock = socketOf(via);
    // A closed socket gives -1, which never equals the message size and so takes the same path as
    // a failed or partial send.
    const long sent = sock.isOpen() ? sock.sendTo(message, to) : -1;
    if (sent != static_cast<long>(message.size())) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - %s - Failed to send back reply, ip = 0x%x, port = %d, error code = %d\n",
                 builder, to.address, to.port, errno);
        return -1;
    }
    return 0;
}

// Returns the window number on success, not 0, so callers must test for a negative value: window 3
// gives 3, and window 0 gives 0.
int SendNormalReply2OSR(const SockInfo* via, const platform::Ipv4Endpoint& to, uint8_t type,
                        uint8_t window, uint8_t code, uint8_t reason) {
    MessageBuilder m(type);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, window).byteVar(ovra::OVRA_VAR_RESPONSE_CODE, code);
    // A reason is added only to a refusal; a reply with code 0 ends after the code.
    if (code != 0)
        m.byteVar(ovra::OVRA_VAR_FAILED_REASON, reason);
    if (SendMessage2OSR("SendNormalReply2OSR", via, to, m.finish()) != 0)
        return -1;
    LogMsgIf(LOG_INFO, "\n Send Normal Reply to OSR type = %d\n", type);
    return window;
}

int SendP2PcAck2OSR(const SockInfo* via, const platform::Ipv4Endpoint& to) {
    return SendMessage2OSR("SendP2PcAck2OSR", via, to,
                           MessageBuilder(ovra::OVRA_MSG_SYN_REP).finish());
}

int SendPlayReply2OSR(uint16_t port, std::span<const uint8_t> cameraMessage, uint8_t code,
                      int window, uint8_t reason) {
    // Success must name a stream port and rests on the camera's message, while a refusal may come
    // with port 0 and an empty message.
    if (code == 0 && (port == 0 || cameraMessage.empty())) {
        LogMsgIf(LOG_ERROR,
                 "\n SendPlayReply2OSR - for success response, port_no or rxMsg or rxLen is "
                 "NULL!\n");
        return -1;
    }
    if (window < 0 || window >= static_cast<int>(kWindowCount)) {
        LogMsgIf(LOG_ERROR, "\n Err - SendPlayReply2OSR 2 - Failed to find window number\n");
        return -3;
    }
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    // Set before the datagram goes out, so it stays set even if sending fails.
    if (code == 0)
        w.playReplied = true;
    if (code != 0) {
        LogMsgIf(LOG_WARNING,
                 "\n SendPlayReply2OSR - Failed for playing video on window %d. reason = %d\n",
                 window, reason);
    } else {
        LogMsgIf(LOG_CHANNEL, "\n SendPlayReply2OSR - playing video on window %d\n", window);
    }
    // Either of the two low playback bits turns the answer into a playback reply; the variables
    // that follow are the same for both types.
    const bool playback = (w.playbackFlags & 0x3) != 0;
    MessageBuilder m(playback ? ovra::OVRA_MSG_PLAYBACK_LIST_REP : ovra::OVRA_MSG_PLAY_REP);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_IPCAM_MODEL_ID, w.modelId)
        .byteVar(ovra::OVRA_VAR_RESPONSE_CODE, code)
        .textVar(ovra::OVRA_VAR_CAMID, w.camIdText);
    if (code == 0) {
        m.be16Var(ovra::OVRA_VAR_STREAM_PORT, port);
        // A message with 0x44 at byte 5 is taken as carrying no time: neither a time variable nor
        // the warning below follows.
        const bool mediaSignal = cameraMessage.size() > 5 && cameraMessage[5] == 0x44;
        // Byte 18 is the last one read, hence the size test. A first time byte of 6 or less counts
        // as no valid time, and the reply then goes out without it.
        if (!mediaSignal && cameraMessage.size() > 18 && cameraMessage[13] > 6) {
            char time[40];
            // Values are not padded: bytes 24, 3, 9, 14, 5, 0 give "24-3-9-14-5-0". Six bytes need
            // at most 23 characters, which fits the array.
            std::snprintf(time, sizeof time, "%d-%d-%d-%d-%d-%d", cameraMessage[13],
                          cameraMessage[14], cameraMessage[15], cameraMessage[16],
                          cameraMessage[17], cameraMessage[18]);
            m.textVar(ovra::OVRA_VAR_CAMERA_TIME, time);
        } else if (!mediaSignal) {
            LogMsgIf(LOG_WARNING, "\n SendPlayReply2OSR - Incorrect Time info!!\n");
        }
    } else {
        m.byteVar(ovra::OVRA_VAR_FAILED_REASON, reason);
    }
    const int rc =
        SendMessage2OSR("SendPlayReply2OSR", ViewerSockOf(w), w.viewerAddress, m.finish());
    LogMsgIf(LOG_PLAY, "\n play reply send to window %d, failed = %d, ip = 0x%x, port = %d\n",
             window, rc, w.viewerAddress.address, w.viewerAddress.port);
    // As in SendNormalReply2OSR, success is the window number, so 0 is a valid window and not a
    // general success code.
    return rc == 0 ? window : -1;
}

// Packs the whole status into one text variable: identifier "ABC", status '1', numbers 2, 3 and 4
// and digits "12345678" become "ABC-1-2-3-4-1234567".
int SendCamIDOnlineStatus2OSR(std::string_view identifier, char status, int modelId,
                              int functionVersion, int functionUsage, std::string_view digits) {
    std::string text(identifier);
    char tail[64];
    // Three ints of up to 11 characters with the dashes and the status need at most 39 characters,
    // so the tail is never cut.
    std::snprintf(tail, sizeof tail, "-%c-%d-%d-%d-", status, modelId, functionVersion,
                  functionUsage);
    text += tail;
    // Takes at most seven digits; a shorter text is used whole.
    text += std::string(digits.substr(0, 7));
    MessageBuilder m(ovra::OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP);
    m.textVar(ovra::OVRA_VAR_CAMID_ONLINE_STATUS, text);
    return SendMessage2OSR("SendCamIDOnlineStatus2OSR", nullptr, g_client.viewerAddress,
                           m.finish());
}

int SendUpgradeStatusOSR(int window, uint8_t type, std::string_view identifier, uint8_t status,
                         uint8_t percentage) {
    MessageBuilder m(type);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .textVar(ovra::OVRA_VAR_CAMID, identifier)
        .byteVar(30, status);
    // The percentage travels only with the progress indication; for other types the argument is
    // ignored.
    if (type == ovra::OVRA_MSG_UPGRADE_STATUS_IND)
        m.byteVar(31, percentage);
    return SendMessage2OSR("SendUpgradeStatusOSR", nullptr, g_client.viewerAddress, m.finish());
}

// Tells the viewer the motor state of a window. The remote control indication sends the values
// passed in and remembers the state; other types send the remembered state and ignore the last
// three arguments.
int Send2OstrelListenPort(int window, uint8_t type, uint8_t onViewer, uint8_t modelId,
                          uint8_t speed) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return -1;
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    MessageBuilder m(type);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window));
    if (type == ovra::OVRA_MSG_REMOTE_MOTOR_CONTROL_IND) {
        m.byteVar(ovra::OVRA_VAR_MOTOR_STATE, onViewer)
            .byteVar(ovra::OVRA_VAR_IPCAM_MODEL_ID, modelId)
            .byteVar(ovra::OVRA_VAR_MOTOR_SPEED, speed);
        // Stored one higher than sent, so 0 becomes 1 and 1 becomes 2. The other message types
        // send this stored number, not the original one.
        w.motorState = static_cast<uint8_t>(onViewer + 1);
        LogMsgIf(LOG_PLAY,
                 "\n MSG_MOTOR_CONTROL_ALLOW, motor_control_on_ostrel = %d, model_id = %d, "
                 "moving_speed = %d\n",
                 onViewer, modelId, speed);
    } else {
        m.byteVar(ovra::OVRA_VAR_MOTOR_STATE, w.motorState);
    }
    return SendMessage2OSR("Send2OstrelListenPort", nullptr, g_client.viewerAddress, m.finish());
}

// The type decides which variables follow the channel; a type that matches neither branch goes out
// with the channel alone.
int SendMDRecordingReply2OSR(uint8_t type, int window, uint8_t code, uint8_t flag) {
    MessageBuilder m(type);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window));
    if (type == ovra::OVRA_MSG_MOTION_RECORDING_REP) {
        // The motion flag is reduced to 0 or 1, so a value of 2 is sent as 0; the camera switch
        // value below passes unchanged.
        m.byteVar(ovra::OVRA_VAR_RESPONSE_CODE, code)
            .byteVar(ovra::OVRA_VAR_MOTION_RECORDING, flag == 1 ? 1 : 0);
    } else if (type == ovra::OVRA_MSG_CAMERA_SWITCH_REP) {
        m.byteVar(ovra::OVRA_VAR_RESPONSE_CODE, code).byteVar(ovra::OVRA_VAR_CAMERA_SWITCH, flag);
    }
    return SendMessage2OSR("SendMDRecordingReply2OSR", nullptr, g_client.viewerAddress, m.finish());
}

int SendDigitalInput2OSR(int window) {
    MessageBuilder m(ovra::OVRA_MSG_DIGITAL_INPUT_IND);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window));
    return SendMessage2OSR("SendDigitalInput2OSR", nullptr, g_client.viewerAddress, m.finish());
}

// Works like the time part of SendPlayReply2OSR, but reads the six bytes from 20 to 25. An
// unusable time is logged and the reply still goes out with code 0.
int SendIPCTimeInfo2OSR(std::span<const uint8_t> cameraMessage, uint8_t code, int window) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return -1;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    MessageBuilder m(ovra::OVRA_MSG_GET_TIME_REP);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_RESPONSE_CODE, code);
    if (code == 0 && cameraMessage.size() > 25 && cameraMessage[20] > 6) {
        char time[40];
        std::snprintf(time, sizeof time, "%d-%d-%d-%d-%d-%d", cameraMessage[20], cameraMessage[21],
                      cameraMessage[22], cameraMessage[23], cameraMessage[24], cameraMessage[25]);
        m.textVar(ovra::OVRA_VAR_CAMERA_TIME, time);
    } else if (code == 0) {
        LogMsgIf(LOG_WARNING, "\n SendIPCTimeInfo2OSR - Incorrect Time info!!\n");
    }
    return SendMessage2OSR("SendIPCTimeInfo2OSR", ViewerSockOf(w), w.viewerAddress, m.finish());
}

// The recorder calls this after a recording was stopped or timed out and does not look at the
// result.
int SendRecordingStatus2OSR(int window, uint8_t type, uint8_t recording) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return -1;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    LogMsgIf(LOG_CYCLIC, "\n msg_type = 0x%x, recording = %d\n", type, recording);
    MessageBuilder m(type);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_RECORDING, recording);
    // Uses the socket that belongs to the window's viewer, but the client-wide viewer address as
    // destination.
    return SendMessage2OSR("SendRecordingStatus2OSR", ViewerSockOf(w), g_client.viewerAddress,
                           m.finish());
}

int SendAutoSearchReply2OSR(const SockInfo* via, const platform::Ipv4Endpoint& to,
                            const std::vector<std::string>& cameras) {
    constexpr size_t kMaxReply = 1950;
    MessageBuilder m(ovra::OVRA_MSG_ATUO_SEARCH_REP);
    // An empty list is reported as code 1, so the viewer still gets an answer when no camera was
    // found.
    m.byteVar(ovra::OVRA_VAR_RESPONSE_CODE, cameras.empty() ? 1 : 0);
    for (const auto& camera : cameras) {
        // Counts two bytes on top of the text. At size 1900 a text of 48 characters just fits and
        // one of 49 does not. The loop ends at the first that is too long, so shorter ones after
        // it are left out too, and the reply goes out with those already added.
        if (m.size() + 2 + camera.size() > kMaxReply) {
            LogMsgIf(LOG_WARNING,
                     "\n SendAutoSearchReply2OSR - WARNING!!! The buffer is gonna explode!! Stop "
                     "adding IP Cam ID and Model Name\n");
            break;
        }
        m.textVar(ovra::OVRA_VAR_SEARCH_RESULT, camera);
    }
    return SendMessage2OSR("SendAutoSearchReply2OSR", via, to, m.finish());
}

int SendPatrolAnswer2OSR(std::span<const uint8_t> cameraMessage, int window) {
    // The opcode byte is read below, so the message must reach past it.
    if (cameraMessage.size() <= kOffOpcode)
        return -1;
    // An opcode other than the set response is treated as an answer to a get request.
    return SendPatrolReply2OSR(cameraMessage,
                               cameraMessage[kOffOpcode] == PATROL_SET_RESP_OP
                                   ? ovra::OVRA_MSG_PATROL_SET_REP
                                   : ovra::OVRA_MSG_PATROL_GET_REP,
                               window);
}

int SendPatrolReply2OSR(std::span<const uint8_t> cameraMessage, uint8_t type, int window) {
    constexpr uint8_t kVarPoints = 51, kVarMode = 50, kVarFirstPoint = 45, kVarPatrolSpeed = 44;
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return -1;
    const bool setReply = type == ovra::OVRA_MSG_PATROL_SET_REP;
    // The sizes follow from the last byte read: 25 for a set reply, and 32 for a get reply, whose
    // fifth point starts at 31.
    if (cameraMessage.size() < (setReply ? 26u : 33u))
        return -1;
    // Formats two neighbouring bytes as one point, such as "(12,200)"; the caller must make sure
    // that at + 1 lies within the message.
    auto point = [&](size_t at) {
        char text[16];
        std::snprintf(text, sizeof text, "(%d,%d)", cameraMessage[at], cameraMessage[at + 1]);
        return std::string(text);
    };
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    MessageBuilder m(type);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window));
    if (setReply) {
        const uint8_t points = cameraMessage[22];
        m.byteVar(kVarPoints, points).byteVar(kVarMode, cameraMessage[21]);
        // A point is sent only when the mode byte is 1.
        if (cameraMessage[21] == 1) {
            uint8_t id = kVarFirstPoint;
            if (points >= 1 && points <= 4) {
                // The variable's number tells which point was set: 3 points give 45 + 3 = 48. A
                // count outside 1 to 4 is logged and the point is sent under 45.
                id = static_cast<uint8_t>(kVarFirstPoint + points);
            } else {
                LogMsgIf(LOG_ERROR, "\n ERR - unknown patrol points = %d. Should NOT happen!\n",
                         points);
            }
            m.textVar(id, point(24));
        }
        return SendMessage2OSR("SendPatrolReply2OSR", nullptr, g_client.viewerAddress, m.finish());
    }
    m.byteVar(kVarPoints, cameraMessage[21])
        .byteVar(kVarPatrolSpeed, cameraMessage[20])
        .byteVar(ovra::OVRA_VAR_MOTOR_SPEED, cameraMessage[22]);
    // Five points of two bytes each from byte 23 on: i = 0 reads 23 and 24 into variable 45, i = 4
    // reads 31 and 32 into variable 49.
    for (uint8_t i = 0; i < 5; ++i)
        m.textVar(static_cast<uint8_t>(kVarFirstPoint + i), point(23 + 2u * i));
    return SendMessage2OSR("SendPatrolReply2OSR", ViewerSockOf(w), w.viewerAddress, m.finish());
}

int CloseWindow2OSR(int window, bool toRequester) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return -1;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    LogMsgIf(LOG_CHANNEL, "\n [%d] CloseWindow2OSR\n", window);
    MessageBuilder m(ovra::OVRA_MSG_CLOSE_CHANNEL_IND);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window));
    // The window's own viewer address is used only while the window is in use; otherwise the
    // notice goes to the client-wide viewer, even if the requester was asked for.
    if (toRequester && w.inUse()) {
        return SendMessage2OSR("CloseWindow2OSR", ViewerSockOf(w), w.viewerAddress, m.finish());
    }
    return SendMessage2OSR("CloseWindow2OSR", nullptr, g_client.viewerAddress, m.finish());
}

}  // namespace ws::ovrac
