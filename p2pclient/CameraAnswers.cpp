/*
 * Turns the camera's answers for the settings window into viewer replies.
 * HandleCameraRequestAnswer picks a Send function by opcode; that one has its Build function make
 * the datagram and passes it to sendToRequester, which sends nothing when the datagram is empty.
 * The Build functions test the answer's length before its fields are indexed. Apart from the WiFi
 * opcodes, which go to HandleWiFiAnswer, each opcode that arrives for that window ends with the
 * window being closed.
 */
#include "p2pclient/CameraAnswers.h"

#include <algorithm>
#include <string>

#include "common/InternalMsg.h"
#include "p2pclient/CameraRequests.h"
#include "p2pclient/CameraTlv.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/WiFiRequests.h"

namespace ws::ovrac {

namespace {

using ovra::MessageBuilder;
using namespace ws::ovra;

constexpr size_t kSettingsAnswerLength = 108;  // through byte 107
constexpr size_t k3gppAnswerLength = 74;       // through byte 73
constexpr size_t kNightModeAnswerLength = 71;  // through byte 70
constexpr size_t kAnySettingsTlvStart = 68;
constexpr size_t kModelTextAt = 86, kModelTextChars = 12;
constexpr uint8_t kExtraFlagsMark = 0x99;

// Takes count bits of b from bit at upward: lowBits(0xB4, 4, 4) is 11.
uint8_t lowBits(uint8_t b, unsigned at, unsigned count) {
    return static_cast<uint8_t>((b >> at) & ((1u << count) - 1));
}

// Variables 4, 5, 6, 7, 18 and 19 from bytes 63 to 71.
void streamSettings(MessageBuilder& m, std::span<const uint8_t> a, BitRateTable table) {
    // Variables 4 and 5 keep the camera's byte order, while the rate is assembled low byte first
    // (00 02 is 512) and sent as its index in table. The caller must have made sure that byte 71
    // exists.
    m.rawVar(4, 2, a.subspan(66, 2)).rawVar(5, 2, a.subspan(68, 2));
    const uint16_t rate = static_cast<uint16_t>(a[64] | (a[65] << 8));
    m.be16Var(6, BitRateIndexOf(table, rate));
    m.byteVar(7, a[63]).byteVar(18, a[70]).byteVar(19, a[71]);
}

void settingsFields(MessageBuilder& m, std::span<const uint8_t> a) {
    const uint8_t b72 = a[72], b73 = a[73];
    // Bit 4 of byte 73 outranks bit 0 of byte 72, so variable 22 is 0, 1 or 2.
    m.byteVar(22, (b73 & 0x10) ? 2 : lowBits(b72, 0, 1));
    m.byteVar(23, lowBits(b72, 1, 1)).byteVar(24, lowBits(b72, 2, 2));
    // Only the high digits 1 to 10 pass: 0x35 gives 3, while 0x05 and 0xB0 give 5.
    m.byteVar(25, (b72 < 16 || b72 >= 176) ? 5 : lowBits(b72, 4, 4));
    // With its top bit set byte 103 goes out whole, as 128 or more; otherwise the value is 0 to 3.
    m.byteVar(36, (a[103] & 0x80) ? a[103] : lowBits(b73, 0, 2));
    m.byteVar(37, lowBits(b73, 2, 1)).byteVar(38, a[98]).byteVar(40, a[99]);
    m.textVar(39, TextField(a, kModelTextAt, kModelTextChars));
    m.byteVar(43, lowBits(b73, 3, 1)).byteVar(52, lowBits(b73, 6, 1));
    // Variable 53 is sent only along with a 52 of 1; 62 depends on 61 and 87 on 86 in the same
    // way.
    if (b73 & 0x40)
        m.byteVar(53, lowBits(b73, 7, 1));
    m.byteVar(61, lowBits(a[100], 2, 1));
    if (a[100] & 0x04)
        m.byteVar(62, lowBits(a[100], 0, 2));
    m.byteVar(63, lowBits(a[101], 0, 1))
        .byteVar(64, lowBits(a[101], 1, 2))
        .byteVar(65, lowBits(a[101], 3, 1));
    m.byteVar(86, lowBits(a[102], 7, 1));
    if (a[102] & 0x80)
        m.byteVar(87, lowBits(a[102], 0, 7));
    m.byteVar(OVRA_VAR_RESPONSE_CODE, 0);
    // Without the mark in byte 104, bytes 105 to 107 are not taken as settings and variable 97 is
    // 0.
    if (a[104] != kExtraFlagsMark) {
        m.byteVar(97, 0);
        return;
    }
    m.byteVar(97, 1).byteVar(98, a[105]);
    if (a[106] <= 1)
        m.byteVar(99, a[106]);
    // 255 becomes 2; values from 2 to 254 leave variable 100 out.
    if (a[107] == 255)
        m.byteVar(100, 2);
    else if (a[107] <= 1)
        m.byteVar(100, a[107]);
}

// Returns the window on success and -1 when the reply is empty, the window is out of range or the
// sending fails.
int sendToRequester(const char* builder, int window, const std::vector<uint8_t>& reply) {
    if (reply.empty() || window < 0 || window >= static_cast<int>(kWindowCount))
        return -1;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    return SendMessage2OSR(builder, ViewerSockOf(w), w.viewerAddress, reply) == 0 ? window : -1;
}

// These are reply types, each one above its request: 133 answers 0x84. A write type missing here
// is reported as failed, unless IsAnySettingsReadReply knows it.
bool isWriteReply(uint8_t type) {
    constexpr uint8_t kWriteReplies[] = {93, 99, 103, 107, 111, 115, 119, 123, 127, 131, 133};
    return std::find(std::begin(kWriteReplies), std::end(kWriteReplies), type) !=
           std::end(kWriteReplies);
}

// After a settings reply: the camera is online, "2" when only a relay can reach it.
void reportReachable(const windowInfo& w) {
    // A relay is needed only if neither side reports UPnP and both have NAT type 4.
    const bool relayOnly = w.locate.upnp == 0 && g_client.upnpAvailable != 1 &&
                           g_client.natType == 4 && w.locate.natType == 4;
    if (relayOnly) {
        LogMsgIf(LOG_STATUS, "\n yellow Cam 3, g_nat_type = %d, ip cam nat type = %d\n",
                 g_client.natType.load(), w.locate.natType);
    }
    // Features run from last to first, one digit each and capped at 9: 1, 0, 12 becomes "901".
    std::string digits;
    for (auto it = w.locate.features.rbegin(); it != w.locate.features.rend(); ++it)
        digits += static_cast<char>('0' + std::min<uint8_t>(*it, 9));
    SendCamIDOnlineStatus2OSR(w.camIdText, relayOnly ? '2' : '1', w.modelId,
                              w.locate.functionVersion, 0, digits);
}

}  // namespace

// A field cut off by the answer's end gives what is there: 12 characters at 86 of a 90-byte answer
// read 4 bytes. Without a zero byte the whole field is the text.
std::string TextField(std::span<const uint8_t> a, size_t at, size_t chars) {
    if (at >= a.size())
        return {};
    const auto field = a.subspan(at, std::min(chars, a.size() - at));
    return std::string(field.begin(), std::find(field.begin(), field.end(), uint8_t{0}));
}

std::vector<uint8_t> BuildGetSettingsReply(uint8_t type, uint8_t window,
                                           std::span<const uint8_t> a) {
    const bool thirdGeneration = type == OVRA_MSG_GET_3GPP_REP;
    if (a.size() < (thirdGeneration ? k3gppAnswerLength : kSettingsAnswerLength))
        return {};
    MessageBuilder m(type);
    m.byteVar(OVRA_VAR_CHANNEL, window);
    if (thirdGeneration) {
        streamSettings(m, a, BitRateTable::ThirdGeneration);
        m.byteVar(66, a[72]).byteVar(OVRA_VAR_RESPONSE_CODE, 0).byteVar(107, a[73]);
    } else {
        streamSettings(m, a, BitRateTable::Settings);
        settingsFields(m, a);
    }
    return m.finish();
}

std::vector<uint8_t> BuildIRSettingsReply(uint8_t window, std::span<const uint8_t> a) {
    if (a.size() < kNightModeAnswerLength)
        return {};
    MessageBuilder m(OVRA_MSG_GET_NIGHT_MODE_REP);
    m.byteVar(OVRA_VAR_CHANNEL, window);
    // Ids 54 to 60 come from bytes 63 to 69 in order.
    for (uint8_t id = 54; id <= 60; ++id)
        m.byteVar(id, a[63u + (id - 54u)]);
    m.byteVar(84, lowBits(a[70], 7, 1));
    if (a[70] & 0x80)
        m.byteVar(85, lowBits(a[70], 0, 7));
    m.byteVar(OVRA_VAR_RESPONSE_CODE, 0);
    return m.finish();
}

std::vector<uint8_t> BuildGetAnySettingsReply(uint8_t type, uint8_t window, uint8_t opcode,
                                              std::span<const uint8_t> a) {
    // An unknown type keeps these defaults and so goes out as a failed read.
    bool ok = false;
    uint8_t reason = REASON_READ_FAILED;
    if (IsAnySettingsReadReply(type)) {
        ok = opcode == GET_ANY_SETTING_RESP_OP;
    } else if (isWriteReply(type)) {
        ok = opcode == SET_ANY_SETTING_OK_OP;
        reason = REASON_WRITE_FAILED;
    } else {
        LogMsgIf(LOG_WARNING, "\n Warning, unknown ovra reply_type 0x%x\n", type);
    }
    MessageBuilder m(type);
    m.byteVar(OVRA_VAR_CHANNEL, window).byteVar(OVRA_VAR_RESPONSE_CODE, ok ? 0 : 1);
    // A success with no bytes between offset 68 and the trailer is sent without TLVs. The size
    // test also keeps the unsigned subtraction from wrapping.
    if (!ok)
        m.byteVar(OVRA_VAR_FAILED_REASON, reason);
    else if (a.size() > kAnySettingsTlvStart + kTrailerLength)
        m.rawVariables(ParseP2pTlvIntoOvraTlv(
            a.subspan(kAnySettingsTlvStart, a.size() - kAnySettingsTlvStart - kTrailerLength)));
    return m.finish();
}

int SendGetSettingsReply2OSR(uint8_t type, int window, std::span<const uint8_t> answer) {
    return sendToRequester("SendGetSettingsReply2OSR", window,
                           BuildGetSettingsReply(type, static_cast<uint8_t>(window), answer));
}

int SendIRSettingsReply2OSR(int window, std::span<const uint8_t> answer) {
    return sendToRequester("SendIRSettingsReply2OSR", window,
                           BuildIRSettingsReply(static_cast<uint8_t>(window), answer));
}

int SendGetAnySettingsReply2OSR(uint8_t type, int window, uint8_t opcode,
                                std::span<const uint8_t> answer) {
    return sendToRequester(
        "SendGetAnySettingsReply2OSR", window,
        BuildGetAnySettingsReply(type, static_cast<uint8_t>(window), opcode, answer));
}

int HandleCameraRequestAnswer(SockInfo& /*sockInfo*/, int window, uint8_t opcode,
                              std::span<const uint8_t> answer) {
    if (window != kSettingsWindow) {
        LogMsgIf(LOG_PROTOCOL, "\n ProcessP2PMsg - opcode %d for window %d dropped\n", opcode,
                 window);
        return P2P_DONE;
    }
    // This refers to the shared table entry, so what is needed from w is read before
    // CloseWindowInfo runs.
    const windowInfo& w = g_windowInfo[kSettingsWindow];
    switch (opcode) {
        case GET_SETTINGS_RESP_OP:
            // The result is ignored: the camera has answered, so its status is reported even when
            // the answer was too short for a reply.
            SendGetSettingsReply2OSR(OVRA_MSG_GET_SETTINGS_REP, window, answer);
            reportReachable(w);
            break;
        case GET_3GPP_RESP_OP:
            SendGetSettingsReply2OSR(OVRA_MSG_GET_3GPP_REP, window, answer);
            break;
        case NIGHT_MODE_RESP_OP:
            SendIRSettingsReply2OSR(window, answer);
            break;
        case WIFI_READ_RESP_OP:
        case WIFI_WRITE_RESP_OP:
        case WIFI_WRITE_FAIL_OP:
            // This return skips the CloseWindowInfo below.
            return HandleWiFiAnswer(opcode, answer);
        case SET_ANY_SETTING_OK_OP:
        case GET_ANY_SETTING_RESP_OP:
            // The opcode doesn't say which setting was asked for, so the reply type comes from the
            // window's entry.
            SendGetAnySettingsReply2OSR(w.pendingReplyType, window, opcode, answer);
            break;
        default:
            LogMsgIf(LOG_PROTOCOL, "\n ProcessP2PMsg - opcode %d for window %d is not served\n",
                     opcode, window);
            break;
    }
    CloseWindowInfo(kSettingsWindow);
    return P2P_DONE;
}

}  // namespace ws::ovrac
