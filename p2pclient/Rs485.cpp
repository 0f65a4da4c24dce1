/*
 * Carries RS485 motor, patrol and preset commands from the viewer to the camera over the media
 * channel, and the camera's answers back. A request is translated or parsed, built in the record's
 * outMsg by startMessage and sent by finishAndSend, which also stores what answer the record
 * awaits. That awaited state links the two directions: it tells ProcessRS485Data and
 * Rs485RequestTimedOut whether a viewer is waiting, so it must be reset only after the answer has
 * been handled. A record holds one stored message, so a new request replaces a pending one.
 */
#include "p2pclient/Rs485.h"

#include <algorithm>
#include <cstdio>

#include "common/ByteReader.h"
#include "common/ByteWriter.h"
#include "common/InternalMsg.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/RxMsg.h"

namespace ws::ovrac {

namespace {

using ovra::MessageBuilder;

// The kOff values count from the message behind these four magic bytes, not from the start of
// outMsg.
constexpr size_t kMagicLength = 4;
// Byte 13 has several meanings, chosen by the opcode: the command, the result of a settings write
// or the number of presets.
constexpr size_t kOffCommand = 13;
constexpr size_t kOffFailure = 14;
constexpr size_t kOffResult = 13;
constexpr size_t kOffPresetCount = 13;
constexpr size_t kOffPatrolSpeed = 14;
constexpr size_t kOffPatrolMode = 15;
constexpr size_t kOffPatrolLengths = 16;
constexpr size_t kOffPresetNames = 20 + kRs485PatrolSequences * kRs485PatrolPoints;  // 212
constexpr size_t kOffParam18 = 18;
constexpr size_t kOffParam19 = 19;
// The preset name of a command starts here, and so do the patrol points of a settings write.
constexpr size_t kOffPresetName = 20;
constexpr int32_t kRs485KeepAliveSends = 5;

// Viewer variables.
constexpr uint8_t kVarPatrolSpeed = 44, kVarPatrolCommand = 50, kVarPatrolValue = 51;
constexpr uint8_t kVarPreset = 77, kVarPatrolMode = 79;
// Bits 0 and 1 of rs485Bits; bits 2 and 3 hold the patrol mode, so 0x0D means mode 3 with the
// first flag set and the second clear.
constexpr uint8_t kFlagVar82 = 1, kFlagVar83 = 2;

// Patrol request commands (variable 50) whose result the viewer hears of.
constexpr uint8_t kPatrolStart = 2, kPatrolStop = 3;
// RS485 commands that change the presets, and those reported to the viewer.
constexpr uint8_t kRs485AddPreset = 12, kRs485RemovePreset = 13;
constexpr uint8_t kRs485PatrolStart = 14, kRs485PatrolStop = 15;

uint8_t tunnelAwaitState(uint8_t state) {
    switch (state) {
        case STATE_KEEP_ALIVE:
            return STATE_TUNNEL_KEEP_ALIVE;
        case STATE_PATROL_SET:
            return STATE_TUNNEL_PATROL_SET;
        case STATE_PATROL_GET:
            return STATE_TUNNEL_PATROL_GET;
        case STATE_RS485_SETTINGS:
            return STATE_TUNNEL_RS485_SETTINGS;
        case STATE_RS485_SETTINGS_ASKED:
            return STATE_TUNNEL_RS485_SETTINGS_ASKED;
        case STATE_RS485_WRITE:
            return STATE_TUNNEL_RS485_WRITE;
        default:
            return state;
    }
}

// The record's stored message: the magic, then a plain message of that length whose header
// the body then fills further. Returns the message (behind the magic).
std::span<uint8_t> startMessage(SockInfo& s, const windowInfo& w, uint8_t opcode, size_t length) {
    // Messages are built in place, so old content has to go: bytes that the caller does not fill,
    // such as unused points or parameters, are then 0.
    std::fill(s.outMsg.begin(), s.outMsg.end(), 0);
    ByteWriter magic;
    magic.le32(kControlOverMediaMagic);
    std::copy(magic.data().begin(), magic.data().end(), s.outMsg.begin());
    P2PMsgHeader h;
    h.key = RandomKeyByte();
    h.length = static_cast<uint8_t>(length & 0xFF);  // 1024 gives 0
    h.sequence = ++s.sequence;
    h.opcode = opcode;
    h.version = kOvracVersion;
    h.role = ROLE_OVRAC;
    std::copy(w.camId.begin(), w.camId.end(), h.cameraId.begin());
    h.osrId = MediaChannelIdOf(s, w);
    const auto header = WriteP2PMsgHeader(h);
    std::copy(header.begin(), header.end(), s.outMsg.begin() + kMagicLength);
    s.outLength = static_cast<uint16_t>(kMagicLength + length);
    return std::span(s.outMsg).subspan(kMagicLength, length);
}

// Through the tunnel a record that carries no media awaits an RS485 answer in its state, the
// media record in its control sub-state.
bool awaitsInState(const SockInfo& s) {
    return s.isTunnel() && s.state != STATE_TUNNEL_MEDIA;
}

// Reads the field that finishAndSend writes; both follow awaitsInState and have to agree, or an
// answer would be matched with the wrong state.
uint8_t awaitedStateOf(const SockInfo& s) {
    return awaitsInState(s) ? s.state : s.controlSubState;
}

// Scrambles the built message (over UDP) or puts the tunnel prefix before it, arms the
// record and sends it once.
bool finishAndSend(SockInfo& s, uint8_t opcode, uint8_t awaitState, bool awaitsReply) {
    // Has to follow the last write to the message, since it is changed in place. Over UDP the
    // scrambling leaves out the magic, which stays readable as the first word.
    if (s.isTunnel()) {
        PrefixForTunnel(s, opcode);
    } else {
        EncryptPkt(std::span(s.outMsg).subspan(kMagicLength, s.outLength - kMagicLength));
    }
    // Without an awaited answer the record's state and its next action time stay as they are; only
    // the send counter is set.
    if (!awaitsReply || awaitState == STATE_KEEP) {
        s.resendCount = kControlSends;
    } else {
        // The record is armed before the send: if sendTo fails, false is returned but the awaited
        // state and the resend counter remain set.
        s.resendCount = kRequestSends;
        const uint8_t state = s.isTunnel() ? tunnelAwaitState(awaitState) : awaitState;
        (awaitsInState(s) ? s.state : s.controlSubState) = state;
        s.nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    }
    const auto datagram = std::span<const uint8_t>(s.outMsg).first(s.outLength);
    return s.sock.isOpen() && s.sock.sendTo(datagram, s.peer) == static_cast<long>(datagram.size());
}

bool viewerAskedSettings(const SockInfo& s) {
    const uint8_t state = awaitedStateOf(s);
    return state == STATE_RS485_SETTINGS_ASKED || state == STATE_TUNNEL_RS485_SETTINGS_ASKED;
}

// The reply 0x40 or 0x44 of a window: 1, 9 and, on failure, 10, to the window's viewer.
void replyToWindow(int window, uint8_t type, uint8_t code, uint8_t reason) {
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    SendNormalReply2OSR(ViewerSockOf(w), w.viewerAddress, type, static_cast<uint8_t>(window), code,
                        reason);
}

int motorCommand(const rxMsg& request, Rs485Command& out) {
    const uint8_t code = request.byteVar[ovra::OVRA_VAR_MOTOR_CODE];
    // 5 centre, 6 up .. 9 right: any other code would reach the device as another command.
    if (code < 5 || code > 9) {
        LogMsgIf(LOG_ERROR, "RS485ControlMsg2IPC, RS485 Command 0x%x NOT SUPPORTED!", code);
        return RS485_UNSUPPORTED;
    }
    // Centre keeps its 5 and 6 to 9 become 1 to 4, so code 8 gives 3. Subtracting for centre too
    // would give 0, the command byte of a patrol read.
    out.command = code == 5 ? 5 : static_cast<uint8_t>(code - 5);
    return RS485_OK;
}

int patrolCommand(const rxMsg& request, Rs485Command& out) {
    const uint8_t command = request.byteVar[kVarPatrolCommand];
    const uint8_t value = request.byteVar[kVarPatrolValue];
    // Viewer and device number their commands differently and the ranges overlap: viewer 7 becomes
    // 11, while viewer 11 becomes 13. The number must therefore not be passed through.
    switch (command) {
        case 2:
            out.command = kRs485PatrolStart;
            break;
        case 3:
            out.command = kRs485PatrolStop;
            break;
        case 7:
            out.command = 11;
            out.param19 = value;
            break;
        case 8:
            out.command = 6;
            out.param18 = request.byteVar[ovra::OVRA_VAR_MOTOR_SPEED];
            break;
        case 9:
            // The flag picks one of a pair of commands. No answer is awaited, so finishAndSend
            // leaves the record's state alone.
            out.command = (request.rs485Bits & kFlagVar82) ? 7 : 8;
            out.awaitsReply = false;
            break;
        case 10:
            out.command = (request.rs485Bits & kFlagVar83) ? 9 : 10;
            out.awaitsReply = false;
            break;
        case 11:
            out.command = kRs485RemovePreset;
            out.param19 = value;
            break;
        case 12:
            if (request.rs485Text.size() >= kRs485PresetNameLength) {
                LogMsgIf(LOG_ERROR,
                         "Err - PCMD_ADD_PRESET, preset_name (%d bytes) is too long! >= %d",
                         static_cast<int>(request.rs485Text.size()),
                         static_cast<int>(kRs485PresetNameLength));
                return RS485_PRESET_NAME_TOO_LONG;
            }
            if (request.rs485Text.empty()) {
                LogMsgIf(LOG_ERROR, "Err - PCMD_ADD_PRESET without a preset name");
                return RS485_BAD_ARGUMENTS;
            }
            out.command = kRs485AddPreset;
            out.presetName = request.rs485Text;
            break;
        default:
            LogMsgIf(LOG_ERROR, "RS485ControlMsg2IPC, RS485 Command 0x%x NOT SUPPORTED!", command);
            return RS485_UNSUPPORTED;
    }
    return RS485_OK;
}

std::string patrolText(size_t slot, const std::vector<uint8_t>& points) {
    // Slot, point count, a dash and one digit for each point: slot 1 with points 3, 5, 7 gives
    // "13-357". The points have to be 0 to 9, which ReadRs485Settings checks, or '0' + p would
    // leave the digits.
    std::string text = std::to_string(slot) + std::to_string(points.size()) + "-";
    for (uint8_t p : points)
        text += static_cast<char>('0' + p);
    return text;
}

void writePatrols(std::span<uint8_t> message, const Rs485Settings& settings) {
    message[kOffPatrolSpeed] = settings.patrolSpeed;
    message[kOffPatrolMode] = settings.patrolMode & 3;
    for (size_t i = 0; i < kRs485PatrolSequences; ++i) {
        // Sequences start at a fixed stride whatever their length; bytes behind a short one stay 0
        // from startMessage, and the length byte tells how many count. Presets are not part of a
        // settings write, so their count stays 0.
        const auto& points = settings.patrols[i];
        message[kOffPatrolLengths + i] = static_cast<uint8_t>(points.size());
        std::copy(points.begin(), points.end(),
                  message.begin() + static_cast<long>(kOffPresetName + i * kRs485PatrolPoints));
    }
}

}  // namespace

bool IsRS485Model(uint8_t modelId) {
    return modelId == 10 || modelId == 12 || modelId == 15;
}

int Rs485CommandOf(const rxMsg& request, Rs485Command& out) {
    // Clears what an earlier call left in out, so fields that a command does not set keep their
    // defaults.
    out = Rs485Command{};
    switch (request.msgType) {
        case ovra::OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ:
            return motorCommand(request, out);
        case ovra::OVRA_MSG_PATROL_SET_REQ:
            return patrolCommand(request, out);
        case ovra::OVRA_MSG_PATROL_GET_REQ:
            return RS485_OK;  // the command byte stays 0
        default:
            return RS485_BAD_ARGUMENTS;
    }
}

// Parses front to back by the reader's position, so the order of the reads is the layout. Gives
// all or nothing: a short message, too many presets, an overlong sequence or a point above 9
// rejects the whole.
std::optional<Rs485Settings> ReadRs485Settings(std::span<const uint8_t> message) {
    ByteReader r(message);
    uint8_t count = 0;
    std::array<uint8_t, kRs485PatrolSequences> lengths{};
    Rs485Settings out;
    if (!r.skip(kOffPresetCount) || !r.u8(count) || !r.u8(out.patrolSpeed) ||
        !r.u8(out.patrolMode) || !r.bytes(lengths.data(), lengths.size())) {
        return std::nullopt;
    }
    out.patrolMode &= 3;
    if (count > kRs485MaxPresets) {
        LogMsgIf(LOG_ERROR, "Err - rx preset counts = %d > MAX_PRESETS(48)!", count);
        return std::nullopt;
    }
    for (size_t i = 0; i < kRs485PatrolSequences; ++i) {
        std::span<const uint8_t> block;
        // The whole block is consumed even when the sequence is shorter or empty; otherwise the
        // next sequence and the names would be read from the wrong place.
        if (!r.view(block, kRs485PatrolPoints) || lengths[i] > kRs485PatrolPoints)
            return std::nullopt;
        const auto points = block.first(lengths[i]);
        // patrolText turns a point into a single digit, so 10 or more cannot be shown.
        if (std::any_of(points.begin(), points.end(), [](uint8_t p) { return p > 9; }))
            return std::nullopt;
        out.patrols[i].assign(points.begin(), points.end());
    }
    for (uint8_t i = 0; i < count; ++i) {
        std::string name;
        if (!r.text(name, kRs485PresetNameLength))
            return std::nullopt;
        // Names have a fixed width; without a zero byte find gives npos and the full width is
        // kept.
        out.presets.push_back(name.substr(0, name.find('\0')));
    }
    if (message.size() < r.position() + kTrailerLength)
        return std::nullopt;  // the pad and checksum must follow
    return out;
}

// Parses the viewer's patrol texts, where each digit is one point and commas and spaces are
// skipped: "1,4, 7" with a count of 2 gives 1 and 4. A count above the number of digits or another
// character rejects the request; presets stay empty.
std::optional<Rs485Settings> Rs485SettingsOf(const rxMsg& request) {
    Rs485Settings out;
    out.patrolSpeed = request.byteVar[kVarPatrolSpeed];
    out.patrolMode = static_cast<uint8_t>((request.rs485Bits >> 2) & 3);
    for (size_t i = 0; i < kRs485PatrolSequences; ++i) {
        std::vector<uint8_t> digits;
        for (char c : request.patrolPoints[i]) {
            if (c >= '0' && c <= '9')
                digits.push_back(static_cast<uint8_t>(c - '0'));
            else if (c != ',' && c != ' ')
                return std::nullopt;
        }
        if (request.patrolCounts[i] > digits.size())
            return std::nullopt;
        out.patrols[i].assign(digits.begin(), digits.begin() + request.patrolCounts[i]);
    }
    return out;
}

// awaitState is where the record waits for the answer; STATE_KEEP leaves its state alone, as do
// the commands that expect none.
int RS485ControlMsg2IPC(SockInfo& s, int window, uint8_t awaitState, const rxMsg* request) {
    if (!request || !IsViewerWindow(window))
        return RS485_BAD_ARGUMENTS;
    Rs485Command command;
    if (const int rc = Rs485CommandOf(*request, command); rc != RS485_OK) {
        // A refused patrol request is answered to the viewer here; for a motor request the caller
        // has only the return code.
        if (request->msgType == ovra::OVRA_MSG_PATROL_SET_REQ)
            SendRS485ControlReply2OSR(window, request->byteVar[kVarPatrolCommand], 1,
                                      REASON_WRITE_FAILED);
        return rc;
    }
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    auto m = startMessage(s, w, RS485_COMMAND_OP, kRs485CommandLength);
    m[kOffCommand] = command.command;
    m[kOffParam18] = command.param18;
    m[kOffParam19] = command.param19;
    ByteWriter name;
    name.fixedText(command.presetName, kRs485PresetNameLength);
    std::copy(name.data().begin(), name.data().end(), m.begin() + kOffPresetName);
    if (!finishAndSend(s, RS485_COMMAND_OP, awaitState, command.awaitsReply)) {
        LogMsgIf(LOG_ERROR, "Err - RS485ControlMsg2IPC send failed! to 0x%x:%d", s.peer.address,
                 s.peer.port);
        return RS485_SEND_FAILED;
    }
    LogMsgIf(LOG_CHANNEL, "\n [%d] RS485 command %d sent\n", window, command.command);
    return RS485_OK;
}

// Sent for the viewer and after preset changes alike; viewerAsked decides which state is awaited
// and, through it, whether the answer goes out as a reply or an indication.
int GetRS485AllSettings(SockInfo& s, int window, bool viewerAsked) {
    // With kWindowOfRecord set the argument is no window number; the window is looked up from the
    // record.
    if (window & kWindowOfRecord)
        window = FindWindowNo(&s, nullptr);
    if (!IsViewerWindow(window))
        return -1;
    // A refresh while the viewer's own read is pending still answers the viewer.
    viewerAsked = viewerAsked || viewerAskedSettings(s);
    startMessage(s, g_windowInfo[static_cast<size_t>(window)], RS485_GET_SETTINGS_OP,
                 kRs485SettingsRequestLength);
    if (!finishAndSend(s, RS485_GET_SETTINGS_OP,
                       viewerAsked ? STATE_RS485_SETTINGS_ASKED : STATE_RS485_SETTINGS, true)) {
        LogMsgIf(LOG_ERROR, "\n Err - [%d] GetRS485AllSettings send failed!\n", window);
        return -1;
    }
    return 0;
}

// Success is not reported here: the viewer hears of it when ProcessRS485Data gets the camera's
// answer, or of a failure from Rs485RequestTimedOut. The failures below are answered at once.
int SetRS485Settings(SockInfo& s, int window, const rxMsg& request) {
    const auto settings = Rs485SettingsOf(request);
    if (!settings) {
        LogMsgIf(LOG_ERROR, "\n Err - [%d] SetRS485Settings, a patrol sequence is not digits\n",
                 window);
        replyToWindow(window, ovra::OVRA_MSG_RS485_SET_SETTINGS_REP, 1, REASON_WRITE_FAILED);
        return -1;
    }
    auto m = startMessage(s, g_windowInfo[static_cast<size_t>(window)], RS485_SET_SETTINGS_OP,
                          kRs485SettingsWriteLength);
    writePatrols(m, *settings);
    if (!finishAndSend(s, RS485_SET_SETTINGS_OP, STATE_RS485_WRITE, true)) {
        LogMsgIf(LOG_ERROR, "\n Err - [%d] SetRS485Settings send failed!\n", window);
        replyToWindow(window, ovra::OVRA_MSG_RS485_SET_SETTINGS_REP, 1, REASON_WRITE_FAILED);
        return -1;
    }
    return 0;
}

// Returns 0 when the answer was handled, 1 when a fresh settings read was started, and a negative
// value when the message was dropped. A dropped message leaves the awaited state alone, so the
// pending request can still be answered.
int ProcessRS485Data(SockInfo& s, int window, std::span<const uint8_t> m) {
    if (!IsViewerWindow(window) || m.size() < kRs485MinDataLength) {
        LogMsgIf(LOG_WARNING, "\n ProcessRS485Data - %zu bytes dropped\n", m.size());
        return -1;
    }
    if (m[kOffRole] != ROLE_CAMERA) {
        LogMsgIf(LOG_ERROR, "Err - ProcessRS485Data(), magic id incorrect 0x%x", m[kOffRole]);
        return -2;
    }
    const auto id = MediaChannelIdOf(s, g_windowInfo[static_cast<size_t>(window)]);
    if (!std::equal(id.begin(), id.end(), m.begin() + kOffOsrId)) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessRS485Data(), osr_id mismatched\n");
        return -3;
    }
    switch (m[kOffOpcode]) {
        case RS485_SETTINGS_OP: {
            const auto settings = ReadRs485Settings(m);
            if (!settings) {
                LogMsgIf(LOG_ERROR, "\n Err - ProcessRS485Data(), settings of %zu bytes dropped\n",
                         m.size());
                return -4;
            }
            // A viewer that asked hears of a camera without presets too.
            const bool asked = viewerAskedSettings(s);
            // Without an asking viewer, an empty preset list is not passed on. asked has to be
            // read before the reset at the end clears the state.
            if (!settings->presets.empty() || asked)
                SendRS485Settings2OSR(window, asked, *settings);
        } break;
        case RS485_COMMAND_RESP_OP: {
            const uint8_t command = m[kOffCommand], failure = m[kOffFailure];
            // Only patrol start and stop are reported, translated back from 14 and 15 to 2 and 3.
            // For other commands patrol holds 3 too but is not used.
            const bool reported = command == kRs485PatrolStart || command == kRs485PatrolStop;
            const uint8_t patrol = command == kRs485PatrolStart ? kPatrolStart : kPatrolStop;
            if (failure != 0) {
                LogMsgIf(LOG_WARNING, "\n [%d] RS485 command %d failed, code %d\n", window, command,
                         failure);
                if (reported)
                    SendRS485ControlReply2OSR(window, patrol, 1, failure);
            } else if (command == kRs485AddPreset || command == kRs485RemovePreset) {
                // The presets have changed, so the list is read again. Returning here skips
                // Rs485BackToKeepAlive, which would overwrite the state that the read has just
                // set.
                GetRS485AllSettings(s, window, false);
                return 1;
            } else if (reported) {
                SendRS485ControlReply2OSR(window, patrol, 0, 0);
            }
        } break;
        case RS485_SET_SETTINGS_RESP_OP: {
            // Any nonzero result becomes response code 1, with the raw value as the reason: 0
            // gives 0, 7 gives 1 with reason 7.
            const uint8_t result = m[kOffResult];
            replyToWindow(window, ovra::OVRA_MSG_RS485_SET_SETTINGS_REP, result != 0 ? 1 : 0,
                          result);
        } break;
        default:
            LogMsgIf(LOG_ERROR, "Err - unknown RS485 opcode 0x%x", m[kOffOpcode]);
            break;
    }
    Rs485BackToKeepAlive(s);
    return 0;
}

bool IsTunnelRs485State(uint8_t state) {
    return state == STATE_TUNNEL_RS485_SETTINGS || state == STATE_TUNNEL_RS485_SETTINGS_ASKED ||
           state == STATE_TUNNEL_RS485_WRITE;
}

void Rs485BackToKeepAlive(SockInfo& s) {
    // A record that waits in its state also needs its timer set for the next keep-alive; in the
    // other case only the sub-state goes back and nextActionMs is left as it is.
    if (awaitsInState(s)) {
        s.state = STATE_TUNNEL_KEEP_ALIVE;
        s.nextActionMs = GetMonotonicMs() + kKeepAliveIntervalMs;
    } else {
        s.controlSubState = s.isTunnel() ? STATE_TUNNEL_KEEP_ALIVE : STATE_KEEP_ALIVE;
    }
    s.resendCount = kRs485KeepAliveSends;
}

namespace {

// A record takes the viewer's RS485 request once its channel plays: its control is idle or
// already in an RS485 exchange. During the set-up the record's message and resends belong to
// the login; a classic camera's video record without media has no control to answer it, and
// nothing would time the request out.
bool readyForViewerRs485(const SockInfo& s) {
    if (awaitsInState(s))
        return s.state == STATE_TUNNEL_KEEP_ALIVE || IsTunnelRs485State(s.state);
    if (!s.mediaUp || (s.state != STATE_MEDIA && s.state != STATE_TUNNEL_MEDIA))
        return false;
    const uint8_t sub = s.controlSubState;
    return sub == STATE_KEEP_ALIVE || sub == STATE_TUNNEL_KEEP_ALIVE || IsTunnelRs485State(sub) ||
           sub == STATE_RS485_SETTINGS || sub == STATE_RS485_SETTINGS_ASKED ||
           sub == STATE_RS485_WRITE;
}

}  // namespace

void Rs485ViewerRequest(int window, const rxMsg& request, const SockInfo* link,
                        const platform::Ipv4Endpoint& source) {
    const bool get = request.msgType == ovra::OVRA_MSG_RS485_GET_SETTINGS_REQ;
    const uint8_t replyType =
        get ? ovra::OVRA_MSG_RS485_GET_SETTINGS_REP : ovra::OVRA_MSG_RS485_SET_SETTINGS_REP;
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    // The media record is preferred and the other one is used only if it is missing;
    // readyForViewerRs485 then judges the one found.
    SockInfo* record = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    if (!record)
        record = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    if (!w.inUse() || !record || !IsRS485Model(w.modelId) || !readyForViewerRs485(*record)) {
        LogMsgIf(LOG_ERROR, "\n OVRA_MSG_RS485_GET_SETTINGS_REQ, ???\n");
        // Goes to the sender of the request and not to the window's viewer, because the window may
        // not be in use.
        SendNormalReply2OSR(link, source, replyType, static_cast<uint8_t>(window), 1,
                            REASON_CAMERA_UNREACHABLE);
        return;
    }
    if (get) {
        if (GetRS485AllSettings(*record, window, true) != 0)
            replyToWindow(window, replyType, 1, REASON_CAMERA_UNREACHABLE);
        return;
    }
    SetRS485Settings(*record, window, request);
    LogMsgIf(LOG_CHANNEL, "\n ss = %d\n", 0);
}

// The message content is not used: its arrival alone starts a fresh read, whose answer goes out as
// an indication unless a viewer's read is pending.
int HandleRs485Data(SockInfo& /*sockInfo*/, int window, std::span<const uint8_t> /*message*/) {
    if (!IsViewerWindow(window))
        return P2P_DONE;
    SockInfo* record = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    if (!record || !record->mediaUp)
        record = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    if (!record || !record->mediaUp) {
        LogMsgIf(LOG_PROTOCOL, "\n [%d] RS485 settings changed: no media channel to ask\n", window);
        return P2P_DONE;
    }
    GetRS485AllSettings(*record, window, false);
    return P2P_DONE;
}

void Rs485RequestTimedOut(int window, uint8_t controlState) {
    if (!IsViewerWindow(window))
        return;
    // controlState is the state in which the request ran out. Only a viewer's own read or write is
    // answered; a refresh ends in silence, as nobody waits for it.
    if (controlState == STATE_RS485_SETTINGS_ASKED ||
        controlState == STATE_TUNNEL_RS485_SETTINGS_ASKED)
        replyToWindow(window, ovra::OVRA_MSG_RS485_GET_SETTINGS_REP, 1, REASON_READ_FAILED);
    else if (controlState == STATE_RS485_WRITE || controlState == STATE_TUNNEL_RS485_WRITE)
        replyToWindow(window, ovra::OVRA_MSG_RS485_SET_SETTINGS_REP, 1, REASON_WRITE_FAILED);
}

std::vector<uint8_t> BuildRS485SettingsReply(int window, bool viewerAsked,
                                             const Rs485Settings& settings) {
    MessageBuilder m(viewerAsked ? ovra::OVRA_MSG_RS485_GET_SETTINGS_REP
                                 : ovra::OVRA_MSG_RS485_SETTINGS_IND);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_RESPONSE_CODE, 0)
        .byteVar(kVarPatrolSpeed, settings.patrolSpeed)
        .byteVar(kVarPatrolMode, settings.patrolMode);
    // Empty sequences are left out, and the slot number at the front of the text tells which ones
    // are there.
    for (size_t i = 0; i < kRs485PatrolSequences; ++i) {
        if (!settings.patrols[i].empty())
            m.textVar(ovra::OVRA_VAR_RS485_PATROL_SEQUENCE, patrolText(i, settings.patrols[i]));
    }
    // The index becomes part of the text: a first preset named Door goes out as "0-Door".
    for (size_t i = 0; i < settings.presets.size(); ++i)
        m.textVar(kVarPreset, std::to_string(i) + "-" + settings.presets[i]);
    return m.finish();
}

int SendRS485Settings2OSR(int window, bool viewerAsked, const Rs485Settings& settings) {
    const windowInfo& w = g_windowInfo[static_cast<size_t>(window)];
    const auto message = BuildRS485SettingsReply(window, viewerAsked, settings);
    if (viewerAsked)
        return SendMessage2OSR("SendRS485Settings2OSR", ViewerSockOf(w), w.viewerAddress, message);
    return SendMessage2OSR("SendRS485Settings2OSR", nullptr, g_client.viewerAddress, message);
}

int SendRS485ControlReply2OSR(int window, uint8_t patrolCommand, uint8_t code, uint8_t reason) {
    MessageBuilder m(ovra::OVRA_MSG_PATROL_SET_REP);
    m.byteVar(ovra::OVRA_VAR_CHANNEL, static_cast<uint8_t>(window))
        .byteVar(ovra::OVRA_VAR_RESPONSE_CODE, code);
    // The reason is added only on failure, while the patrol command follows in both cases, so the
    // viewer can tell which request is answered.
    if (code != 0)
        m.byteVar(ovra::OVRA_VAR_FAILED_REASON, reason);
    m.byteVar(kVarPatrolCommand, patrolCommand);
    return SendMessage2OSR("SendRS485ControlReply2OSR", nullptr, g_client.viewerAddress,
                           m.finish());
}

}  // namespace ws::ovrac
