/*
 * Turns one viewer datagram into an rxMsg: the header is checked first, then a walker steps
 * through the variables and each value is copied into the field its id selects. ParseRxInternalMsg
 * clears the message and hands the variable part to FetchVariable, which stores one variable at a
 * time through storeVariable. Plain texts are shortened to their field's size, while unusable
 * ports, addresses, paths and patrol sequences are skipped and leave the field as it was. No state
 * is kept between calls, but a message that is refused may be left partly filled.
 */
#include "p2pclient/RxMsg.h"

#include <algorithm>

#include "common/InternalMsg.h"
#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

namespace {

using ovra::Variable;

constexpr uint8_t kMaxViewerWindow = 15;

// The limit counts bytes, not characters; a shorter or empty text comes back whole.
std::string cut(std::string_view text, size_t chars) {
    return std::string(text.substr(0, chars));
}

// Number of UTF-16 code units of a valid UTF-8 text; -1 when it is not valid UTF-8.
long utf16Units(std::string_view s) {
    long units = 0;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        // The lead byte gives the sequence length n and the first payload bits. A stray
        // continuation byte, or a lead byte of 0xF8 and above, matches no pattern and makes the
        // whole text invalid.
        if (c < 0x80) {
            n = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            return -1;
        }
        // Has to come before the continuation bytes are read: a sequence cut off at the end of the
        // text would otherwise be read past its end.
        if (i + n > s.size())
            return -1;
        for (size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80)
                return -1;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by n, the smallest code point that needs n bytes, so overlong forms fail. C3 A9
        // gives (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and passes; C0 80 gives 0 and is
        // refused. Surrogate code points are refused as well.
        const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return -1;
        // UTF-16 writes code points from 0x10000 up as a surrogate pair, hence 2 units.
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

// Expects a slot digit, a one-digit count, a dash and then the points: "14-0523" sets slot 1 to
// count 4 and points "0523". A text of another shape changes nothing, and the rest of the message
// is still read.
void storePatrolSequence(rxMsg& msg, std::string_view text) {
    if (text.size() < 3)
        return;
    const char slot = text[0];
    if (slot < '0' || slot > '3')
        return;
    const size_t dash = text.find('-', 1);
    if (dash != 2) {
        LogMsgIf(LOG_ERROR, "\n Err - OVRA_VAR_RS485_PATROL_SEQUENCE cnt_len (%d) != 1\n",
                 dash == std::string_view::npos ? 0 : static_cast<int>(dash - 1));
        return;
    }
    if (text[1] < '0' || text[1] > '9')
        return;
    const size_t i = static_cast<size_t>(slot - '0');
    msg.patrolCounts[i] = static_cast<uint8_t>(text[1] - '0');
    // Neither the characters nor their number are compared with the count here; Rs485SettingsOf
    // judges that when the settings are written.
    msg.patrolPoints[i] = cut(text.substr(3), 48);
}

// The length limit is in UTF-16 units, not bytes: 260 two-byte characters are 520 bytes but 260
// units, and fit. A path that is too long or not valid UTF-8 is dropped whole, never shortened,
// since a cut path would name another place.
void storeRecordingPath(rxMsg& msg, std::string_view text) {
    const long units = utf16Units(text);
    if (units < 0 || units > static_cast<long>(rxMsg::kRecordingPathUnits)) {
        LogMsgIf(LOG_ERROR, "\n MultiByteToWideChar() Failed!!\n");
        return;
    }
    msg.recordingPath = std::string(text);
}

// Stores one variable; false when its value cannot stand (a window out of range).
bool storeVariable(rxMsg& msg, const Variable& v) {
    const std::string_view text = v.text();
    switch (v.id) {
        case ovra::OVRA_VAR_CHANNEL:
            // The one check in this switch that makes the whole message fail; other unusable
            // values are passed over.
            if (!v.isByte() || v.byte() > kMaxViewerWindow)
                return false;
            msg.hasWindow = true;
            msg.window = v.byte();
            break;
        case ovra::OVRA_VAR_CAMID:
            msg.camId = cut(text, rxMsg::kCamIdChars);
            break;
        case ovra::OVRA_VAR_PASSWORD:
            msg.password = cut(text, rxMsg::kPasswordChars);
            break;
        case 4:
            msg.var4 = v.be16();
            break;
        case 5:
            msg.var5 = v.be16();
            break;
        case 6:
            msg.var6 = v.byte();
            break;
        case 7:
            msg.var7 = v.byte();
            break;
        case ovra::OVRA_VAR_STREAM_PORT:
            // The two bytes are kept in wire order. With any other size the port keeps its earlier
            // value, zero in a freshly cleared message.
            if (v.value.size() == 2)
                std::copy_n(v.value.begin(), 2, msg.streamPort.begin());
            break;
        case ovra::OVRA_VAR_LISTEN_PORT:
            if (v.value.size() == 2)
                std::copy_n(v.value.begin(), 2, msg.listenPort.begin());
            break;
        case ovra::OVRA_VAR_LAN_ADDRESS:
            if (v.value.size() == 4)
                std::copy_n(v.value.begin(), 4, msg.lanAddress.begin());
            break;
        case ovra::OVRA_VAR_ADMIN_USER:
            msg.adminUser = cut(text, 20);
            break;
        case ovra::OVRA_VAR_ADMIN_PASSWORD:
            msg.adminPassword = cut(text, 20);
            break;
        case 26:
            msg.upgradeTexts[0] = cut(text, 40);
            break;
        case 27:
            msg.upgradeTexts[1] = cut(text, 20);
            break;
        case 28:
            msg.upgradeTexts[2] = cut(text, 20);
            break;
        case 29:
            msg.upgradeTexts[3] = cut(text, 40);
            break;
        case ovra::OVRA_VAR_RECORDING_PATH:
            storeRecordingPath(msg, text);
            break;
        case ovra::OVRA_VAR_RESERVE_MB:
            msg.reserveMb = v.be32();
            break;
        case 77:
            // Room for a 16th character, so that a preset name that long can be refused.
            msg.rs485Text = cut(text, 16);
            break;
        case 79:
            // Three variables share rs485Bits, so each case replaces its own bits and keeps the
            // others, whatever order they arrive in. Variable 79 = 2 and variable 82 = 1 give (2
            // << 2) | 1 = 9.
            msg.rs485Bits = static_cast<uint8_t>((msg.rs485Bits & 0x3) | ((v.byte() & 3) << 2));
            break;
        case 82:
            msg.rs485Bits = static_cast<uint8_t>((msg.rs485Bits & ~1u) | (v.byte() & 1));
            break;
        case 83:
            msg.rs485Bits = static_cast<uint8_t>((msg.rs485Bits & ~2u) | ((v.byte() & 1) << 1));
            break;
        case ovra::OVRA_VAR_RS485_PATROL_SEQUENCE:
            storePatrolSequence(msg, text);
            break;
        case 91:
            msg.wifiSsid = cut(text, 32);
            break;
        case ovra::OVRA_VAR_WIFI_KEY:
            msg.wifiKey = cut(text, 26);
            break;
        case ovra::OVRA_VAR_WIFI_PASSPHRASE:
            msg.wifiPassphrase = cut(text, 63);
            break;
        case ovra::OVRA_VAR_FILE_NAME:
            msg.fileName = cut(text, 32);
            break;
        case ovra::OVRA_VAR_STOP_REASON:
            msg.stopReason = cut(text, 99);
            break;
        default:
            if (v.isByte()) {
                msg.byteVar[v.id] = v.byte();
            } else if (!ovra::isAnySettingsRequest(msg.msgType)) {
                LogMsgIf(LOG_PROTOCOL, "\n FetchVariable - Unknown variable = 0x%x\n", v.id);
            }
            break;
    }
    // Runs for variables with a field of their own too, so byteVar holds the last one-byte value
    // met for an id.
    if (v.isByte())
        msg.byteVar[v.id] = v.byte();
    // Set even when the value was skipped above, so has() tells that the id was in the message,
    // not that its field was filled.
    msg.present.set(v.id);
    return true;
}

}  // namespace

// Does not clear msg: values add to what is there, and a repeated id overwrites the earlier one.
// On -1 the variables stored before the bad one stay in msg.
int FetchVariable(uint8_t type, rxMsg& msg, std::span<const uint8_t> variables) {
    ovra::VariableWalker walker(type, variables);
    Variable v;
    while (walker.next(v)) {
        if (!storeVariable(msg, v)) {
            LogMsgIf(LOG_ERROR, "\n FetchVariable - variable 0x%x out of range\n", v.id);
            return -1;
        }
    }
    // The walker also stops at a variable it cannot read, so the end of the loop alone does not
    // prove that the whole message was consumed.
    if (!walker.reachedEnd()) {
        LogMsgIf(LOG_ERROR, "\n FetchVariable - Error! This should NOT happen! i = %d\n",
                 static_cast<int>(walker.position()));
        return -1;
    }
    return 0;
}

int ParseRxInternalMsg(rxMsg& msg, std::span<const uint8_t> datagram) {
    msg = rxMsg{};
    ovra::MessageView view;
    switch (ovra::checkHeader(datagram, view)) {
        case ovra::CheckResult::Ok:
            break;
        case ovra::CheckResult::BadMagic:
            LogMsgIf(LOG_ERROR, "\n ParseRxInternal - Incorrect Magic ID = 0x%x 0x%x\n",
                     datagram[0], datagram[1]);
            return -2;
        case ovra::CheckResult::BadVersion:
            LogMsgIf(LOG_ERROR, "\n ParseRxInternalMsg - version %d != 1\n", datagram[4]);
            return -3;
        default:
            // The datagram may be too short to hold the length field, so its bytes are read only
            // from 4 bytes up, and -1 is logged otherwise. Bytes 01 2C would be logged as 300.
            LogMsgIf(LOG_ERROR,
                     "\n ParseRxInternalMsg - total len %d does not fit a datagram of %d bytes\n",
                     datagram.size() >= 4 ? (datagram[2] << 8) | datagram[3] : -1,
                     static_cast<int>(datagram.size()));
            return -1;
    }
    // Must be set before the variables are read, because storeVariable looks at msg.msgType to
    // decide whether an unknown variable is logged.
    msg.msgType = view.type;
    // A short-form message carries no variables to read; it succeeds with only its type set.
    if (view.shortForm)
        return 0;
    if (FetchVariable(view.type, msg, view.variables) != 0) {
        LogMsgIf(LOG_ERROR, "\n fetch variables failed, msg_type = 0x%x", view.type);
        return -5;
    }
    return 0;
}

}  // namespace ws::ovrac
