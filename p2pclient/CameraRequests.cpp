/*
 * Turns a viewer's settings, night mode, 3GPP, any-settings or firmware upgrade message into a
 * camera request, sends it and follows it until it is answered or fails. A start function builds
 * the request; if the camera's address is unknown and the P2Pd connection is up, the request is
 * parked in the window's pending fields during a locate and sent on by ResumeCameraRequest.
 * Sending goes straight to the LAN or located address, or else through an HTTP tunnel, which parks
 * the request again until the tunnel exists. Tunnel states are mapped back to the UDP ones, so
 * both routes share the answer handling. A request that can't be sent ends in failUnsent, which
 * replies to the viewer and closes the window.
 */
#include "p2pclient/CameraRequests.h"

#include <algorithm>
#include <cerrno>

#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/CameraTlv.h"
#include "p2pclient/HttpTunnel.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TimeUpPass.h"
#include "p2pclient/TunnelChannel.h"
#include "p2pclient/TunnelCommand.h"

namespace ws::ovrac {

namespace {

using namespace ws::ovra;

constexpr uint8_t SET_SETTINGS_OP = 13;
constexpr uint8_t GET_SETTINGS_OP = 16;
constexpr uint8_t GET_NIGHT_MODE_OP = 22;
constexpr uint8_t SET_NIGHT_MODE_OP = 24;
constexpr uint8_t SET_3GPP_OP = 39;
constexpr uint8_t GET_3GPP_OP = 42;
constexpr uint8_t ANY_SETTINGS_WRITE_OP = 60;
constexpr uint8_t ANY_SETTINGS_READ_OP = 63;
constexpr uint8_t UPGRADE_OP = 26;
// Offsets count from the start of the whole message, not of its body: the upgrade answer has its
// status at 159, a progress answer has its status at 63 and the percentage at 64.
constexpr size_t kOffUpgradeStatus = 159;
constexpr size_t kOffUpgradeProgress = 63;
// Progress statuses 1 to 3 keep the polling going; 0 and 4 upwards end it.
constexpr uint8_t kUpgradeDoneAbove = 3;
constexpr size_t kCredentialChars = 20;
constexpr uint8_t kGetSettingsFlags = 0x50;
constexpr int kCameraUnreachable = -10;
constexpr int32_t kTunnelRequestSends = 3;

uint8_t var(const rxMsg& m, uint8_t id) {
    return m.byteVar[id];
}
// Takes the lowest bit alone, so a variable of 3 counts as 1 and a variable of 2 as 0.
uint8_t bit(const rxMsg& m, uint8_t id, unsigned at) {
    return static_cast<uint8_t>((m.byteVar[id] & 1u) << at);
}
// The mask applies before the shift, which keeps an oversized value out of the neighbouring bits:
// 0x13 with mask 15 at 4 gives 0x30.
uint8_t bits(const rxMsg& m, uint8_t id, unsigned mask, unsigned at) {
    return static_cast<uint8_t>((m.byteVar[id] & mask) << at);
}

// Bytes 13 to 62: the administrator's name and password, then ten zero bytes.
void credentials(ByteWriter& w, const rxMsg& m) {
    // Writes 40 bytes, 13 to 52. The zero bytes after them are left to the callers, because the
    // any-settings body pads up to its own TLV offset instead.
    w.fixedText(m.adminUser, kCredentialChars).fixedText(m.adminPassword, kCredentialChars);
}

// Bytes 63 to 71 of the settings and 3GPP requests: variable 7, the bit rate of variable 6,
// variables 4 and 5 (the camera's byte order), 18 and 19.
void streamSettings(ByteWriter& w, const rxMsg& m, BitRateTable table) {
    w.u8(m.var7).le16(BitRateOfIndex(table, m.var6)).le16(m.var4).le16(m.var5);
    w.u8(var(m, 18)).u8(var(m, 19));
}

// The body starts at byte 13 and stops two bytes short of the message length; the senders set the
// second last byte themselves. A get has nine zero bytes where a set has its stream settings, then
// the flags at byte 72.
std::vector<uint8_t> settingsBody(const rxMsg& m, bool set) {
    ByteWriter w(kSettingsRequestLength);
    credentials(w, m);
    w.zeros(10);
    if (!set) {
        w.zeros(9).u8(kGetSettingsFlags).zeros(kSettingsRequestLength - 73 - 2);
        return w.take();
    }
    streamSettings(w, m, BitRateTable::Settings);
    // Variable 22 spreads over two bytes: any non-zero value sets bit 0 of byte 72, and 2 also
    // sets bit 4 of byte 73. With variables 22 = 2, 23 = 1, 24 = 3 and 25 = 5, byte 72 is 0x01 |
    // 0x02 | 0x0C | 0x50 = 0x5F.
    const uint8_t v22 = var(m, 22);
    const uint8_t b72 = static_cast<uint8_t>((v22 != 0 ? 1 : 0) | bit(m, 23, 1) |
                                             bits(m, 24, 3, 2) | bits(m, 25, 15, 4));
    // From 0x80 up, variable 36 adds nothing to the low two bits of byte 73, but its full value
    // still goes out in byte 103.
    const bool v36Valid = var(m, 36) < 0x80;
    const uint8_t b73 =
        static_cast<uint8_t>((v22 == 2 ? 0x10 : 0) | (v36Valid ? (var(m, 36) & 3) : 0) |
                             bit(m, 37, 2) | bit(m, 43, 3) | bit(m, 52, 6) | bit(m, 53, 7));
    // The 26 zeros fill bytes 74 to 99, which puts the next four values at bytes 100 to 103. A
    // field added here has to take its bytes from the padding, or all later ones move.
    w.u8(b72).u8(b73).zeros(26);
    w.u8(static_cast<uint8_t>(bits(m, 62, 3, 0) | bit(m, 61, 2)));
    w.u8(static_cast<uint8_t>(bit(m, 63, 0) | bits(m, 64, 3, 1) | bit(m, 65, 3)));
    // Variable 86 switches variable 87 on: with 87 at 5 the byte is 0x85, and with 86 at zero it
    // is 0 whatever 87 holds.
    const bool v86 = var(m, 86) != 0;
    w.u8(static_cast<uint8_t>(v86 ? 0x80 | (var(m, 87) & 0x7F) : 0));
    w.u8(var(m, 36)).zeros(kSettingsRequestLength - 104 - 2);
    return w.take();
}

// Get and set bodies are equally long: the eight zeros of a get stand for variables 54 to 59, a
// zero byte and the packed byte of a set.
std::vector<uint8_t> nightModeBody(const rxMsg& m, bool set) {
    ByteWriter w(kNightModeRequestLength);
    credentials(w, m);
    w.zeros(10);
    if (set) {
        for (uint8_t id = 54; id <= 59; ++id)
            w.u8(var(m, id));
        w.u8(0);
        // Variable 84 must be exactly 1 for variable 85 to be sent: 30 then becomes 0x9E, while
        // any other value of 84 gives 0.
        w.u8(var(m, 84) == 1 ? static_cast<uint8_t>(0x80 | (var(m, 85) & 0x7F)) : 0);
    } else {
        w.zeros(8);
    }
    return w.take();
}

// Either branch fills bytes 63 to 72, nine of stream settings and variable 66 or ten zeros, so the
// final padding can count from 73 for both.
std::vector<uint8_t> thirdGenerationBody(const rxMsg& m, bool set) {
    ByteWriter w(k3gppRequestLength);
    credentials(w, m);
    w.zeros(10);
    if (set) {
        streamSettings(w, m, BitRateTable::ThirdGeneration);
        w.u8(var(m, 66));
    } else {
        w.zeros(10);
    }
    w.zeros(k3gppRequestLength - 73 - 2);
    return w.take();
}

// An empty result signals failure, and StartCameraRequest answers it with a read or write failure.
// Variables that encode to more than kMaxAnySettingsTlv are refused whole, never cut, since a cut
// could split an entry.
std::vector<uint8_t> anySettingsBody(const rxMsg& m, std::span<const uint8_t> variables) {
    const std::vector<uint8_t> tlv = BuildP2pTlvFromOvraTlv(variables, m.msgType);
    if (tlv.empty()) {
        LogMsgIf(LOG_ERROR, "\n Error, p2p_tlv_data = NULL\n");
        return {};
    }
    if (tlv.size() > kMaxAnySettingsTlv) {
        LogMsgIf(LOG_WARNING, "Warning! tlv_available_len %d < p2p_tlv_len %d",
                 static_cast<int>(kMaxAnySettingsTlv), static_cast<int>(tlv.size()));
        return {};
    }
    ByteWriter w(kAnySettingsTlvOffset + tlv.size());
    credentials(w, m);
    w.zeros(kAnySettingsTlvOffset - 53).bytes(tlv);
    return w.take();
}

uint64_t upgradeStatusIntervalMs() {
    return static_cast<uint64_t>(g_client.conf.upgradeStatusIntervalMs);
}

// A text in a zero-terminated field: cut to leave room for the terminator.
void terminatedText(ByteWriter& w, const std::string& text, size_t field) {
    // A field of 20 takes at most 19 characters. The field size must be at least 1, as 0 - 1 would
    // wrap round and cut nothing.
    w.fixedText(std::string_view(text).substr(0, field - 1), field);
}

// The list holds reply types, and a reply's type is its request's plus one: request 88 is a read
// because 89 is listed.
bool isAnySettingsRead(uint8_t type) {
    return IsAnySettingsReadReply(static_cast<uint8_t>(type + 1));
}

// A socket on local port 60000, or on any port when that is taken.
bool bindRequestSocket(SockInfo& s) {
    // The fixed port is tried in the first round only; later rounds bind port 0 and let the system
    // choose. A socket that can't be opened uses up a round too. The record receives the socket
    // only once it is bound and non-blocking.
    for (int tries = 0; tries < kCameraRequestBindTries; ++tries) {
        auto sock = OpenSocket("IPCSettings - p2pd_sock");
        if (!sock)
            continue;
        const uint16_t port = tries == 0 ? kCameraRequestLocalPort : 0;
        if (!sock->bind({0, port}))
            continue;
        sock->setNonBlocking(true);
        s.sock = std::move(*sock);
        return true;
    }
    LogMsgIf(LOG_ERROR, "\n we tried 20 different ports to bind, but still failed!\n");
    return false;
}

// The failure reply of a request that could not be sent; the camera counts as offline.
void failUnsent(int window, const CameraRequest& request) {
    // The window is closed last because the replies still read its viewer address and camera id.
    // Callers must not go on using the window as open afterwards. An upgrade gets its own reply,
    // numbered from the first upgrade window, and sends no offline status.
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (request.opcode == UPGRADE_OP) {
        SendUpgradeStatusOSR(window - kFirstUpgradeWindow, OVRA_MSG_UPGRADE_REP, w.camIdText,
                             REASON_CAMERA_UNREACHABLE, 0);
        CloseWindowInfo(window);
        return;
    }
    SendNormalReply2OSR(ViewerSockOf(w), w.viewerAddress, request.replyType,
                        static_cast<uint8_t>(window), 1, REASON_CAMERA_UNREACHABLE);
    LogMsgIf(LOG_STATUS, "\n %d id %s --> RED\n", request.read ? 4 : 5, w.camIdText.c_str());
    SendCamIDOnlineStatus2OSR(w.camIdText, '0', 0, 0, 0);
    CloseWindowInfo(window);
}

}  // namespace

// The settings kinds with a get and a set: their opcodes, awaited states, locate codes and
// body builders.
struct SettingsKind {
    uint8_t getType, setType;
    uint8_t getOp, setOp;
    uint8_t getState, setState;
    uint8_t getCode, setCode;
    std::vector<uint8_t> (*body)(const rxMsg&, bool set);
};
// MakeCameraRequest searches these rows by message type, and whether the get or the set type
// matched picks the opcode, state, code and body form. A new get/set pair needs a row here and, to
// work through a tunnel, two rows in kTunnelRequestStates.
constexpr SettingsKind kSettingsKinds[] = {
    {OVRA_MSG_GET_SETTINGS_REQ, OVRA_MSG_SET_SETTINGS_REQ, GET_SETTINGS_OP, SET_SETTINGS_OP,
     STATE_GET_SETTINGS, STATE_SET_SETTINGS, REQ_GET_SETTINGS, REQ_SET_SETTINGS, settingsBody},
    {OVRA_MSG_GET_NIGHT_MODE_REQ, OVRA_MSG_SET_NIGHT_MODE_REQ, GET_NIGHT_MODE_OP, SET_NIGHT_MODE_OP,
     STATE_GET_NIGHT_MODE, STATE_SET_NIGHT_MODE, REQ_GET_NIGHT_MODE, REQ_SET_NIGHT_MODE,
     nightModeBody},
    {OVRA_MSG_GET_3GPP_REQ, OVRA_MSG_SET_3GPP_REQ, GET_3GPP_OP, SET_3GPP_OP, STATE_GET_3GPP,
     STATE_SET_3GPP, REQ_GET_3GPP, REQ_SET_3GPP, thirdGenerationBody},
};

// A message type that is neither in the table nor an any-settings request comes back with its body
// empty, which StartCameraRequest treats as a failure.
CameraRequest MakeCameraRequest(const rxMsg& m, std::span<const uint8_t> variables) {
    CameraRequest r;
    r.replyType = static_cast<uint8_t>(m.msgType + 1);
    for (const SettingsKind& k : kSettingsKinds) {
        if (m.msgType != k.getType && m.msgType != k.setType)
            continue;
        const bool set = m.msgType == k.setType;
        r.opcode = set ? k.setOp : k.getOp;
        r.awaitState = set ? k.setState : k.getState;
        r.requestCode = set ? k.setCode : k.getCode;
        r.read = !set;
        r.body = k.body(m, set);
        return r;
    }
    if (!isAnySettingsRequest(m.msgType))
        return r;
    r.read = isAnySettingsRead(m.msgType);
    r.opcode = r.read ? ANY_SETTINGS_READ_OP : ANY_SETTINGS_WRITE_OP;
    r.awaitState = r.read ? STATE_ANY_SETTINGS_READ : STATE_ANY_SETTINGS_WRITE;
    r.requestCode = r.read ? REQ_ANY_SETTINGS_READ : REQ_ANY_SETTINGS_WRITE;
    r.body = anySettingsBody(m, variables);
    return r;
}

bool IsAnySettingsReadReply(uint8_t replyType) {
    constexpr uint8_t kReadReplies[] = {89, 91, 95, 97, 101, 105, 109, 113, 117, 121, 125, 129};
    return std::find(std::begin(kReadReplies), std::end(kReadReplies), replyType) !=
           std::end(kReadReplies);
}

// The trailing numbers are message offsets. The fields add up to 149 bytes, from 13 to 161, so
// changing one field's size moves all those after it.
CameraRequest MakeUpgradeRequest(const rxMsg& m) {
    CameraRequest r;
    r.opcode = UPGRADE_OP;
    r.awaitState = STATE_UPGRADE;
    r.requestCode = REQ_UPGRADE;
    r.replyType = OVRA_MSG_UPGRADE_REP;
    r.sends = kUpgradeSends;
    ByteWriter w(kUpgradeRequestLength);
    terminatedText(w, m.upgradeTexts[1], 20);  // 13
    terminatedText(w, m.upgradeTexts[2], 30);  // 33
    terminatedText(w, m.upgradeTexts[0], 30);  // 63
    terminatedText(w, m.adminUser, 18);        // 93
    terminatedText(w, m.password, 18);         // 111
    terminatedText(w, m.upgradeTexts[3], 33);  // 129
    r.body = w.take();
    return r;
}

bool OnThisNetwork(uint32_t address) {
    return (address >> 24) == 127 || LocalAddressFacing(address) != 0;
}

// Returns 0 once the request is sent or a tunnel is being opened for it, and non-zero on failure.
// A failure frees the record but neither replies nor closes the window; the caller does that with
// failUnsent.
int SendCameraRequest(int window, const CameraRequest& request) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    platform::Ipv4Endpoint to;
    // The LAN address the viewer gave, else the one the LAN search found.
    const uint32_t lan = w.lanAddress != 0 ? w.lanAddress : w.camAddress;
    if (lan != 0 && OnThisNetwork(lan)) {
        to = {lan, kCameraLanPort};
    } else if (w.locate.p2pdAddress != 0) {
        to = {w.locate.p2pdAddress, w.locate.p2pdPort};
    } else {
        // No usable LAN address and no located one: the tunnel code takes its own record and keeps
        // a copy of the body in the window.
        return OpenCameraRequestTunnel(window, request);
    }
    SockInfo* s = GetFreeSockInfo("IPCSettings - p2pd_sock");
    if (!s) {
        LogMsgIf(LOG_ERROR, "\n Err - IPCSettings, no free sockInfo\n");
        return -1;
    }
    if (!bindRequestSocket(*s)) {
        FreeSockInfo(s);
        return kCameraUnreachable;
    }
    // Drawn once per window: an id already set is kept, so a later attempt or a tunnel for the
    // same window carries the same one.
    if (w.osr_id == std::array<uint8_t, 4>{})
        RandomBytes(w.osr_id.data(), w.osr_id.size());
    s->direction = DIR_P2P;
    s->sockfd_type = SOCK_P2PD;
    s->state = request.awaitState;
    s->osr_id = w.osr_id;
    s->peer = to;
    w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(s);
    BuildP2PMsgHeader(*s, request.opcode, w.camId, w.viewerId);
    std::copy(request.body.begin(), request.body.end(), s->outMsg.begin() + kOffBody);
    // The length counts the header, the body and two closing bytes. The length field is a single
    // byte, so a message has to stay within 255 bytes for the field to match outLength.
    const size_t length = request.length();
    s->outMsg[length - 2] = 0;
    s->outMsg[kOffLength] = static_cast<uint8_t>(length);
    s->outLength = static_cast<uint16_t>(length);
    // An upgrade keeps its own number of sends; for the others the configuration is an upper
    // limit, so a request for 5 sends under a setting of 3 gets 3.
    s->resendCount = request.opcode == UPGRADE_OP
                         ? request.sends
                         : std::min(request.sends, int32_t{g_client.conf.cameraRequestSends});
    s->nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    // The settings request goes out twice; its resends do too (the time-up pass).
    const bool twice = request.opcode == SET_SETTINGS_OP || request.opcode == GET_SETTINGS_OP;
    // The second copy is tried only if the first went out, and a failure of either one gives the
    // record back.
    if (SendStoredP2PMsg(*s) != 0 || (twice && ResendStoredP2PMsg(*s) != 0)) {
        LogMsgIf(LOG_ERROR, "\n Err - IPCSettings send failed! to 0x%x:%d, error code = %d\n",
                 to.address, to.port, errno);
        FreeSockInfo(s);
        return kCameraUnreachable;
    }
    return 0;
}

void StartCameraRequest(const rxMsg& msg, std::span<const uint8_t> variables) {
    constexpr int window = kSettingsWindow;
    windowInfo& w = g_windowInfo[window];
    CameraRequest request = MakeCameraRequest(msg, variables);
    // Kept in the window from the start, because a request resumed after a locate or failed in a
    // tunnel takes its reply type from here.
    w.pendingReplyType = request.replyType;
    if (request.body.empty()) {
        SendNormalReply2OSR(ViewerSockOf(w), w.viewerAddress, request.replyType, window, 1,
                            request.read ? REASON_READ_FAILED : REASON_WRITE_FAILED);
        CloseWindowInfo(window);
        return;
    }
    if (isAnySettingsRequest(msg.msgType))
        LogMsgIf(LOG_PROTOCOL, "\n admin username = %s", msg.adminUser.c_str());
    // The test is on camAddress alone, so a LAN address given by the viewer doesn't skip the
    // locate. Without a P2Pd connection no locate is possible and the request is sent at once by
    // whatever route there is.
    if (w.camAddress == 0 && g_client.udpConnection2P2PdOk > 0) {
        // Stored before the locate starts, since ResumeCameraRequest rebuilds the request from
        // these fields. If the locate can't start, the body is moved back out so that nothing
        // stays parked.
        w.pendingOpcode = request.opcode;
        w.pendingAwaitState = request.awaitState;
        w.pendingRequest = std::move(request.body);
        SockInfo* locate = GetFreeSockInfo("To locate CamID-VS");
        if (!locate || LocateP2PdForCamID_NB(window, *locate, request.requestCode) != 0) {
            request.body = std::move(w.pendingRequest);
            failUnsent(window, request);
        }
        return;
    }
    if (SendCameraRequest(window, request) != 0)
        failUnsent(window, request);
}

// Returns false when no request is parked. True means the request was taken up, even if sending
// failed, as failUnsent has then already replied and closed the window.
bool ResumeCameraRequest(int window, uint8_t requestCode) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (w.pendingRequest.empty())
        return false;
    CameraRequest request;
    request.opcode = w.pendingOpcode;
    request.awaitState = w.pendingAwaitState;
    request.requestCode = requestCode;
    request.replyType = w.pendingReplyType;
    request.read = requestCode == REQ_GET_SETTINGS || requestCode == REQ_GET_NIGHT_MODE ||
                   requestCode == REQ_GET_3GPP || requestCode == REQ_ANY_SETTINGS_READ;
    if (requestCode == REQ_UPGRADE)
        request.sends = kUpgradeSends;
    request.body = std::move(w.pendingRequest);
    // Must come before the send: SendCameraRequest may open a tunnel and park the body here again,
    // and clearing afterwards would lose it. It also makes a second resume return false.
    w.pendingRequest.clear();
    if (SendCameraRequest(window, request) != 0)
        failUnsent(window, request);
    return true;
}

// Follows the same path as StartCameraRequest, without the empty-body check because an upgrade
// body has a fixed layout and is never empty.
void StartUpgradeRequest(int window, const rxMsg& msg) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    CameraRequest request = MakeUpgradeRequest(msg);
    w.pendingReplyType = request.replyType;
    if (w.camAddress == 0 && g_client.udpConnection2P2PdOk > 0) {
        w.pendingOpcode = request.opcode;
        w.pendingAwaitState = request.awaitState;
        w.pendingRequest = request.body;
        SockInfo* locate = GetFreeSockInfo("To locate CamID-Upgrade firmware");
        if (!locate || LocateP2PdForCamID_NB(window, *locate, REQ_UPGRADE) != 0)
            failUnsent(window, request);
        return;
    }
    if (SendCameraRequest(window, request) != 0)
        failUnsent(window, request);
}

// Reuses the record that carried the upgrade request, on the same socket or tunnel. Returns 0 when
// the query is on its way and -2 when it could not be sent.
int SendUpgradeStatusReq2IPC(SockInfo& s, int window) {
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    BuildP2PMsgHeader(s, UPGRADE_STATUS_REQ_OP, w.camId, w.viewerId);
    // The buffer held the longer upgrade request before, so the body is zeroed up to the new
    // length.
    std::fill_n(s.outMsg.begin() + kOffBody, kUpgradeStatusRequestLength - kOffBody, uint8_t{0});
    s.outMsg[kOffLength] = static_cast<uint8_t>(kUpgradeStatusRequestLength);
    s.outLength = static_cast<uint16_t>(kUpgradeStatusRequestLength);
    if (s.isTunnel()) {
        s.state = STATE_TUNNEL_UPGRADE_STATUS;
        return SendThroughTunnel(s, UPGRADE_STATUS_REQ_OP, kUpgradeStatusSends,
                                 upgradeStatusIntervalMs()) == 0
                   ? 0
                   : -2;
    }
    s.state = STATE_UPGRADE_STATUS;
    s.resendCount = kUpgradeStatusSends;
    s.nextActionMs = GetMonotonicMs() + upgradeStatusIntervalMs();
    if (SendStoredP2PMsg(s) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - GetUpgradeStatus request send failed!\n");
        return -2;
    }
    return 0;
}

// Returns P2P_HANDLED while the upgrade goes on and P2P_DONE after closing the window, when the
// record must no longer be used. The answer has to hold at least 160 bytes for UPGRADE_RESP and 65
// for a progress answer.
int HandleUpgradeProgress(SockInfo& s, int window, uint8_t opcode,
                          std::span<const uint8_t> answer) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    const int viewerWindow = window - kFirstUpgradeWindow;
    if (opcode == UPGRADE_RESP) {
        const uint8_t status = answer[kOffUpgradeStatus];
        SendUpgradeStatusOSR(viewerWindow, OVRA_MSG_UPGRADE_REP, w.camIdText, status, 0);
        // Status 0 starts the progress polling. Any other status, or a query that can't be sent,
        // falls through to closing the window; the viewer has been given the status by then.
        if (status == 0 && SendUpgradeStatusReq2IPC(s, window) == 0)
            return P2P_HANDLED;
    } else {
        const uint8_t status = answer[kOffUpgradeProgress];
        const uint8_t percentage = answer[kOffUpgradeProgress + 1];
        SendUpgradeStatusOSR(viewerWindow, OVRA_MSG_UPGRADE_STATUS_IND, w.camIdText, status,
                             percentage);
        // A status of 2 at 40 percent is passed on and polled again with a fresh count of sends; a
        // status of 4 is passed on and ends the watch.
        if (status >= 1 && status <= kUpgradeDoneAbove) {
            // The camera is still upgrading: ask again in 3 s (the stored request).
            s.resendCount = kUpgradeStatusSends;
            s.nextActionMs = GetMonotonicMs() + upgradeStatusIntervalMs();
            return P2P_HANDLED;
        }
    }
    CloseWindowInfo(window);
    return P2P_DONE;
}

namespace {

// The states a request's record awaits through a tunnel, and over UDP.
struct TunnelRequestState {
    uint8_t opcode;
    uint8_t tunnelState;
    uint8_t udpState;
};
// Searched by opcode when sending and by tunnel state when an answer or a timeout comes, so both
// columns must stay free of duplicates. An opcode without a row can't be sent through a tunnel.
constexpr TunnelRequestState kTunnelRequestStates[] = {
    {SET_SETTINGS_OP, STATE_TUNNEL_SET_SETTINGS, STATE_SET_SETTINGS},
    {GET_SETTINGS_OP, STATE_TUNNEL_GET_SETTINGS, STATE_GET_SETTINGS},
    {GET_NIGHT_MODE_OP, STATE_TUNNEL_GET_NIGHT_MODE, STATE_GET_NIGHT_MODE},
    {SET_NIGHT_MODE_OP, STATE_TUNNEL_SET_NIGHT_MODE, STATE_SET_NIGHT_MODE},
    {UPGRADE_OP, STATE_TUNNEL_UPGRADE, STATE_UPGRADE},
    {UPGRADE_STATUS_REQ_OP, STATE_TUNNEL_UPGRADE_STATUS, STATE_UPGRADE_STATUS},
    {SET_3GPP_OP, STATE_TUNNEL_SET_3GPP, STATE_SET_3GPP},
    {GET_3GPP_OP, STATE_TUNNEL_GET_3GPP, STATE_GET_3GPP},
    {ANY_SETTINGS_READ_OP, STATE_TUNNEL_ANY_SETTINGS_READ, STATE_ANY_SETTINGS_READ},
    {ANY_SETTINGS_WRITE_OP, STATE_TUNNEL_ANY_SETTINGS_WRITE, STATE_ANY_SETTINGS_WRITE},
};

const TunnelRequestState* tunnelStateOfOpcode(uint8_t opcode) {
    for (const auto& t : kTunnelRequestStates) {
        if (t.opcode == opcode)
            return &t;
    }
    return nullptr;
}

// The UDP state of a tunnel state; a record still opening its tunnel awaits what the window
// keeps.
uint8_t udpStateOf(uint8_t tunnelState, const windowInfo& w) {
    for (const auto& t : kTunnelRequestStates) {
        if (t.tunnelState == tunnelState)
            return t.udpState;
    }
    return w.pendingAwaitState;
}

// The request kept in the window, for its failure reply.
CameraRequest keptRequest(int window) {
    // Fills in just what failUnsent reads; the body and the request code stay at their defaults,
    // so the result is not fit for sending.
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    CameraRequest request;
    request.opcode = w.pendingOpcode;
    request.awaitState = w.pendingAwaitState;
    request.replyType = w.pendingReplyType;
    request.read = w.pendingOpcode == GET_SETTINGS_OP || w.pendingOpcode == GET_NIGHT_MODE_OP ||
                   w.pendingOpcode == GET_3GPP_OP || w.pendingOpcode == ANY_SETTINGS_READ_OP;
    return request;
}

// A tunnel from the window's P2Pd index on: true when a record took it on.
bool openRequestTunnelFromIndex(int window) {
    // The index stays on the server whose tunnel was taken on. With three servers, if 0 fails and
    // 1 succeeds, it remains 1, and ReopenCameraRequestTunnel carries on at 2.
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    const std::vector<uint32_t> servers = TunnelServers();
    for (; w.p2pdIndex < servers.size(); ++w.p2pdIndex) {
        TunnelChannelRequest r;
        r.camId = w.camId;
        r.osrId = w.osr_id;
        r.chType = CH_CONTROL;
        r.tunnelId = NewTunnelId();
        r.operation = TUNNEL_OP_CREATE;
        r.state = STATE_TUNNEL_CREATE;
        r.callback =
            w.pendingOpcode == ANY_SETTINGS_READ_OP || w.pendingOpcode == ANY_SETTINGS_WRITE_OP
                ? TUNNEL_CB_ANY_SETTINGS
                : TUNNEL_CB_IPC_SETTINGS;
        r.server = servers[w.p2pdIndex];
        r.port = kTunnelServicePort;
        r.serverKind = TUNNEL_SERVER_P2PD;
        if (OpenHttpTunnelChannle(window, r) != nullptr)
            return true;
    }
    LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n [%d] opcode %d: Open Tunnel, sockinfo == NULL !!\n",
             window, w.pendingOpcode);
    return false;
}

}  // namespace

// A result of 0 means a tunnel is being opened, not that the request has gone out:
// SendCameraRequestThroughTunnel sends the parked copy later. The caller's request is left whole
// for its failure reply.
int OpenCameraRequestTunnel(int window, const CameraRequest& request) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (w.osr_id == std::array<uint8_t, 4>{})
        RandomBytes(w.osr_id.data(), w.osr_id.size());
    w.pendingOpcode = request.opcode;
    w.pendingAwaitState = request.awaitState;
    w.pendingReplyType = request.replyType;
    w.pendingRequest = request.body;
    w.tunnelMediaFlag = 1;
    if (openRequestTunnelFromIndex(window))
        return 0;
    // Nothing will send the parked body now, and ResumeCameraRequest would take a leftover one for
    // a waiting request.
    w.pendingRequest.clear();
    return kCameraUnreachable;
}

// Steps past the server that failed. The parked body survives the change of server, as it is
// cleared only once it has been copied into a tunnel's record; when no server is left, the viewer
// gets the failure reply.
void ReopenCameraRequestTunnel(int window) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    ++w.p2pdIndex;
    if (!openRequestTunnelFromIndex(window))
        failUnsent(window, keptRequest(window));
}

void SendCameraRequestThroughTunnel(SockInfo& s, int window) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    const TunnelRequestState* state = tunnelStateOfOpcode(w.pendingOpcode);
    if (!state || w.pendingRequest.empty()) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n [%d] no camera request to send through the tunnel\n",
                 window);
        failUnsent(window, keptRequest(window));
        return;
    }
    BuildP2PMsgHeader(s, w.pendingOpcode, w.camId, w.viewerId);
    std::copy(w.pendingRequest.begin(), w.pendingRequest.end(), s.outMsg.begin() + kOffBody);
    const size_t length = kOffBody + w.pendingRequest.size() + 2;
    s.outMsg[length - 2] = 0;
    s.outMsg[kOffLength] = static_cast<uint8_t>(length);
    s.outLength = static_cast<uint16_t>(length);
    // The body now lives in the record, so the parked copy goes. The opcode, awaited state and
    // reply type stay for later lookups and failure replies.
    w.pendingRequest.clear();
    s.state = state->tunnelState;
    // The configuration can lower the three sends but not raise them: a setting of 5 gives 3, a
    // setting of 1 gives 1. Upgrades fall under this limit here, unlike over UDP.
    SendThroughTunnel(s, w.pendingOpcode,
                      std::min(kTunnelRequestSends, int32_t{g_client.conf.cameraRequestSends}),
                      kResendIntervalMs);
}

int HandleTunnelCameraRequestAnswer(SockInfo& s, int window, uint8_t opcode,
                                    std::span<const uint8_t> message) {
    // Upgrade answers branch off before the state is mapped, so that the record keeps its tunnel
    // state while the progress polling goes on.
    if (opcode == UPGRADE_RESP || opcode == UPGRADE_STATUS_RESP_OP)
        return HandleUpgradeProgress(s, window, opcode, message);
    // AnswerSettingsRequest is given the UDP state, so one set of states serves both routes; the
    // mapping has to come before the call.
    s.state = udpStateOf(s.state, g_windowInfo[static_cast<size_t>(window)]);
    return AnswerSettingsRequest(s, window, opcode, message);
}

// Handles two cases: a tunnel that was never made moves on to the next server, while a request
// that got no answer is finished off without trying another.
void TunnelCameraRequestTimedOut(SockInfo& s, int window) {
    windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    if (s.state == STATE_TUNNEL_CREATE) {
        // The tunnel thread never answered: as a tunnel that could not be made.
        FreeSockInfo(&s);
        // The timed-out record was freed first, so it is available again for the next tunnel.
        ReopenCameraRequestTunnel(window);
        return;
    }
    LogMsgIf(LOG_TUNNEL, "\n [%d] camera request through the tunnel unanswered, state = %d\n",
             window, s.state);
    // The UDP state is passed on without changing the record. The window is closed here only when
    // CameraRequestUnanswered returns false.
    if (!CameraRequestUnanswered(udpStateOf(s.state, w), window)) {
        CloseWindow2OSR(window, false);
        CloseWindowInfo(window);
    }
}

}  // namespace ws::ovrac
