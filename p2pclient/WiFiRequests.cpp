/*
 * Carries a viewer's request to read or write a camera's Wi-Fi settings to the camera over UDP,
 * and its answer back to the viewer. SendWiFiReq2IPC records the viewer and camera in the settings
 * window, opens a socket and sends the request. Later, HandleWiFiAnswer or WiFiRequestTimedOut
 * builds the reply, sends it to the viewer kept in that window and closes the window. There is one
 * such window, so one request runs at a time, and a reply must go out before the window is closed.
 */
#include "p2pclient/WiFiRequests.h"

#include <algorithm>
#include <string>

#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraAnswers.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RxMsg.h"

namespace ws::ovrac {

namespace {

using namespace ws::ovra;

constexpr uint8_t WIFI_READ_OP = 45;
constexpr uint8_t WIFI_WRITE_OP = 47;
constexpr size_t kCredentialChars = 20;
constexpr uint8_t kWriteAcceptedCode = 17;
constexpr uint8_t kWriteRefusedCode = 21;
constexpr uint8_t kWriteTimedOutCode = 19;

int sendToRequester(const std::vector<uint8_t>& reply) {
    const windowInfo& w = g_windowInfo[kSettingsWindow];
    // An empty reply means that the camera's answer was too short, so nothing is sent.
    if (reply.empty() ||
        SendMessage2OSR("SendWiFiReply2OSR", ViewerSockOf(w), w.viewerAddress, reply) != 0) {
        return -1;
    }
    return kSettingsWindow;
}

MessageBuilder replyHead(uint8_t type, std::span<const uint8_t, 3> camId) {
    MessageBuilder m(type);
    m.byteVar(OVRA_VAR_CHANNEL, kSettingsWindow).textVar(OVRA_VAR_CAMID, ConvertIPCID(camId));
    return m;
}

// The reply of a request the camera never answered: 0x49 code 1, 0x4B code 19.
std::vector<uint8_t> timeoutReply(bool write, std::span<const uint8_t, 3> camId) {
    return replyHead(write ? OVRA_MSG_WIFI_WRITE_REP : OVRA_MSG_WIFI_READ_REP, camId)
        .byteVar(OVRA_VAR_RESPONSE_CODE, write ? kWriteTimedOutCode : 1)
        .finish();
}

}  // namespace

std::vector<uint8_t> WiFiRequestBody(const rxMsg& m, bool write) {
    ByteWriter w(kWiFiRequestLength);
    w.fixedText(m.adminUser, kCredentialChars).fixedText(m.adminPassword, kCredentialChars);
    w.zeros(10);
    // The 50 bytes so far (20 + 20 + 10) start at message byte 13, so variable 89 lands at byte
    // 63, the same place BuildWiFiReply reads it from in a read answer.
    if (write) {
        w.u8(m.byteVar[89]).u8(m.byteVar[90]).fixedText(m.wifiSsid, 32);
        w.u8(m.byteVar[92]).u8(m.byteVar[93]).fixedText(m.wifiKey, 28);
        w.u8(m.byteVar[95]).fixedText(m.wifiPassphrase, 63);
    }
    // Fills the body to 198 - 2 - 13 = 183 bytes: a read adds 133 zeros to its 50 bytes, a write 5
    // to its 178. The last two bytes of the message stay outside the body.
    w.zeros(kWiFiRequestLength - 2 - kOffBody - w.size());
    return w.take();
}

int SendWiFiReq2IPC(SockInfo* link, const rxMsg& msg, const platform::Ipv4Endpoint& source) {
    const auto id = ConvertIPCID(msg.camId);
    const auto camera = FindCamIDInCheckList(id);
    if (!camera || camera->address == 0)
        return -2;
    // Checked before the window is touched, so a scan request does not end a read or write that is
    // under way.
    if (msg.msgType == OVRA_MSG_WIFI_SCAN_REQ) {
        LogMsgIf(LOG_WARNING, "\n UNSUPPORTED MSG TYPE 0x%x for WiFi\n", msg.msgType);
        return 0;
    }
    const bool write = msg.msgType == OVRA_MSG_WIFI_WRITE_REQ;
    // A new request replaces the one still waiting; the earlier viewer gets no reply from here.
    if (g_windowInfo[kSettingsWindow].inUse())
        CloseWindowInfo(kSettingsWindow);
    windowInfo& w = g_windowInfo[kSettingsWindow];
    w.viewerSock = IndexOfSockInfo(link);
    w.viewerAddress = source;
    w.windowNo = kSettingsWindow;
    w.camId = id;
    w.camIdText = msg.camId;
    w.camAddress = camera->address;
    RandomBytes(w.osr_id.data(), w.osr_id.size());
    // Answers the viewer as if the camera had timed out, while the window still holds the viewer's
    // address, and then closes it. The result is 0 because the request has been dealt with.
    auto fail = [&] {
        sendToRequester(timeoutReply(write, id));
        CloseWindowInfo(kSettingsWindow);
        return 0;
    };
    SockInfo* s = GetFreeSockInfo("WiFi - p2pd_sock");
    if (!s)
        return fail();
    auto sock = OpenSocket("WiFi request");
    if (!sock || !sock->bind({0, 0})) {
        // The window does not refer to this entry yet, so it has to be freed here and not left to
        // the closing of the window.
        FreeSockInfo(s);
        return fail();
    }
    sock->setNonBlocking(true);
    s->sock = std::move(*sock);
    s->direction = DIR_P2P;
    s->sockfd_type = SOCK_P2PD;
    // The state also tells WiFiRequestTimedOut later which kind of reply to build.
    s->state = write ? STATE_WIFI_WRITE : STATE_WIFI_READ;
    s->osr_id = w.osr_id;
    s->peer = {camera->address, kCameraLanPort};
    w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(s);
    BuildP2PMsgHeader(*s, write ? WIFI_WRITE_OP : WIFI_READ_OP, w.camId, w.viewerId);
    const std::vector<uint8_t> body = WiFiRequestBody(msg, write);
    // Body and length go in after the header has been built in the same buffer, so that building
    // it can't overwrite them. The length 198 still fits the single length byte.
    std::copy(body.begin(), body.end(), s->outMsg.begin() + kOffBody);
    s->outMsg[kOffLength] = static_cast<uint8_t>(kWiFiRequestLength);
    s->outLength = static_cast<uint16_t>(kWiFiRequestLength);
    if (SendStoredP2PMsg(*s) != 0)
        return fail();
    return 0;
}

std::vector<uint8_t> BuildWiFiReply(std::span<const uint8_t> a, uint8_t opcode,
                                    std::span<const uint8_t, 3> camId) {
    constexpr size_t kReadAnswerLength = 130;  // through the passphrase's first byte at 128
    constexpr size_t kWriteAnswerLength = 66;  // through the result at 63
    if (opcode == WIFI_READ_RESP_OP) {
        if (a.size() < kReadAnswerLength)
            return {};
        MessageBuilder m = replyHead(OVRA_MSG_WIFI_READ_REP, camId);
        m.byteVar(89, a[63]).byteVar(90, a[64]).textVar(91, TextField(a, 65, 32));
        m.byteVar(92, a[97]).byteVar(93, a[98]).textVar(94, TextField(a, 99, 28));
        m.byteVar(95, a[127]).textVar(96, TextField(a, 128, 63));
        m.byteVar(OVRA_VAR_RESPONSE_CODE, 0);
        return m.finish();
    }
    MessageBuilder m = replyHead(OVRA_MSG_WIFI_WRITE_REP, camId);
    if (opcode == WIFI_WRITE_RESP_OP) {
        if (a.size() < kWriteAnswerLength)
            return {};
        // The camera's code 17 becomes 0 for the viewer; another value, such as 21, is passed on
        // as it came.
        m.byteVar(OVRA_VAR_RESPONSE_CODE, a[63] == kWriteAcceptedCode ? 0 : a[63]);
    } else {
        // Any other opcode counts as a refusal, and the answer's bytes are not looked at.
        m.byteVar(OVRA_VAR_RESPONSE_CODE, kWriteRefusedCode);
    }
    return m.finish();
}

int HandleWiFiAnswer(uint8_t opcode, std::span<const uint8_t> answer) {
    const windowInfo& w = g_windowInfo[kSettingsWindow];
    // The reply takes camId from the window, so it is built and sent before the window is closed.
    // The window is closed even if nothing could be sent.
    sendToRequester(BuildWiFiReply(answer, opcode, w.camId));
    CloseWindowInfo(kSettingsWindow);
    return P2P_DONE;
}

void WiFiRequestTimedOut(SockInfo& s) {
    sendToRequester(timeoutReply(s.state == STATE_WIFI_WRITE, g_windowInfo[kSettingsWindow].camId));
    CloseWindowInfo(kSettingsWindow);
}

}  // namespace ws::ovrac
