#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/ByteWriter.h"

// The datagram of the local link between the viewer and Ovrac, both directions:
//   magic 0xABCD (2) | length (2, bytes after this field) | version 1 | type | variables
// Each variable is id (1), length (1), value; the message ends with the mark FE 01 00.
// Multi-byte numbers are big-endian.
namespace ws::ovra {

inline constexpr uint16_t kMagic = 0xABCD;
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kHeaderSize = 6;  // magic, length, version, type
inline constexpr size_t kMaxDatagram = 8192;
// Length byte of variable 103, whose real length is given by variable 102.
inline constexpr uint8_t kBlockLengthByte = 100;

enum MsgType : uint8_t {
    OVRA_MSG_SYN_REQ = 0x01,
    OVRA_MSG_SYN_REP = 0x02,
    OVRA_MSG_PLAY_REQ = 0x03,
    OVRA_MSG_PLAY_REP = 0x04,
    OVRA_MSG_PAUSE_REQ = 0x05,
    OVRA_MSG_PAUSE_REP = 0x06,
    OVRA_MSG_RESUME_REQ = 0x07,
    OVRA_MSG_RESUME_REP = 0x08,
    OVRA_MSG_STOP_REQ = 0x09,
    OVRA_MSG_STOP_REP = 0x0A,
    OVRA_MSG_GET_SETTINGS_REQ = 0x0B,
    OVRA_MSG_GET_SETTINGS_REP = 0x0C,
    OVRA_MSG_SET_SETTINGS_REQ = 0x0D,
    OVRA_MSG_SET_SETTINGS_REP = 0x0E,
    OVRA_MSG_ATUO_SEARCH_REQ = 0x0F,
    OVRA_MSG_ATUO_SEARCH_REP = 0x10,
    OVRA_MSG_GET_CAMID_ONLINE_STATUS_REQ = 0x13,
    OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP = 0x14,
    OVRA_MSG_GET_TIME_REQ = 0x15,
    OVRA_MSG_GET_TIME_REP = 0x16,
    OVRA_MSG_CAMERA_STARTUP_IND = 0x17,
    MSG_UPGRADE_IPCAM = 0x19,
    OVRA_MSG_UPGRADE_REP = 0x1A,
    OVRA_MSG_UPGRADE_STATUS_IND = 0x1B,
    OVRA_MSG_MOTION_RECORDING_REQ = 0x1C,
    OVRA_MSG_MOTION_RECORDING_REP = 0x1D,
    OVRA_MSG_MOTION_EVENT_IND = 0x1E,
    OVRA_MSG_REMOTE_MOTOR_CONTROL_IND = 0x1F,
    OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ = 0x20,
    OVRA_MSG_PATROL_SET_REQ = 0x21,
    OVRA_MSG_PATROL_SET_REP = 0x22,
    OVRA_MSG_PATROL_GET_REQ = 0x23,
    OVRA_MSG_PATROL_GET_REP = 0x24,
    OVRA_MSG_REFRESH_SEARCH_REQ = 0x25,
    OVRA_MSG_REFRESH_ONLINE_STATUS_REQ = 0x26,
    OVRA_MSG_GET_NIGHT_MODE_REQ = 0x27,
    OVRA_MSG_GET_NIGHT_MODE_REP = 0x28,
    OVRA_MSG_SET_NIGHT_MODE_REQ = 0x29,
    OVRA_MSG_SET_NIGHT_MODE_REP = 0x2A,
    OVRA_MSG_GET_3GPP_REQ = 0x2B,
    OVRA_MSG_GET_3GPP_REP = 0x2C,
    OVRA_MSG_SET_3GPP_REQ = 0x2D,
    OVRA_MSG_SET_3GPP_REP = 0x2E,
    OVRA_MSG_PING_REQ = 0x38,
    OVRA_MSG_RECORDING_SWITCH_REQ = 0x39,
    OVRA_MSG_CYCLIC_SETTINGS_REQ = 0x3B,
    OVRA_MSG_RECORDING_STATUS_IND = 0x3C,
    OVRA_MSG_RECORDING_STATUS2_IND = 0x3D,
    OVRA_MSG_RS485_SETTINGS_IND = 0x3E,
    OVRA_MSG_RS485_GET_SETTINGS_REQ = 0x3F,
    OVRA_MSG_RS485_GET_SETTINGS_REP = 0x40,
    OVRA_MSG_RS485_SET_SETTINGS_REQ = 0x43,
    OVRA_MSG_RS485_SET_SETTINGS_REP = 0x44,
    OVRA_MSG_CAMERA_SWITCH_REQ = 0x45,
    OVRA_MSG_CAMERA_SWITCH_REP = 0x46,
    OVRA_MSG_DIGITAL_INPUT_IND = 0x47,
    OVRA_MSG_WIFI_READ_REQ = 0x48,
    OVRA_MSG_WIFI_READ_REP = 0x49,
    OVRA_MSG_WIFI_WRITE_REQ = 0x4A,
    OVRA_MSG_WIFI_WRITE_REP = 0x4B,
    OVRA_MSG_WIFI_SCAN_REQ = 0x4C,
    OVRA_MSG_PLAYBACK_LIST_REQ = 0x4E,
    OVRA_MSG_PLAYBACK_LIST_REP = 0x4F,
    OVRA_MSG_PLAYBACK_PLAY_REQ = 0x50,
    OVRA_MSG_PLAYBACK_PLAY_REP = 0x51,
    OVRA_MSG_PLAYBACK_STOP_REQ = 0x52,
    OVRA_MSG_PLAYBACK_KEEPALIVE_REQ = 0x55,
    OVRA_MSG_CHECK_MOTOR_CONTROLLABLE_REQ = 0x56,
    OVRA_MSG_CHECK_MOTOR_CONTROLLABLE_REP = 0x57,
    OVRA_MSG_GET_ALL_SUPPORTED_TYPES_REQ = 0x58,
    OVRA_MSG_ANY_SETTINGS_LAST_REQ = 0x84,
    OVRA_MSG_CLOSE_REQ = 0xF0,
    OVRA_MSG_CLOSE_REP = 0xF1,
    OVRA_MSG_CLOSE_CHANNEL_IND = 0xF2,
    OVRA_MSG_IGNORED_REQ = 0xF3,
};

enum VarId : uint8_t {
    OVRA_VAR_CHANNEL = 1,
    OVRA_VAR_CAMID = 2,
    OVRA_VAR_PASSWORD = 3,
    OVRA_VAR_STREAM_PORT = 8,
    OVRA_VAR_RESPONSE_CODE = 9,
    OVRA_VAR_FAILED_REASON = 10,
    OVRA_VAR_LAN_ADDRESS = 11,
    OVRA_VAR_SEARCH_RESULT = 12,
    OVRA_VAR_LISTEN_PORT = 13,
    OVRA_VAR_ADMIN_USER = 14,
    OVRA_VAR_ADMIN_PASSWORD = 15,
    OVRA_VAR_CAMID_ONLINE_STATUS = 16,
    OVRA_VAR_CAMERA_TIME = 17,
    OVRA_VAR_RECORD_ON_PLAY = 20,
    OVRA_VAR_UPGRADE_PASSWORD = 28,
    OVRA_VAR_MOTION_RECORDING = 35,
    OVRA_VAR_IPCAM_MODEL_ID = 40,
    OVRA_VAR_MOTOR_CODE = 41,
    OVRA_VAR_MOTOR_SPEED = 42,
    OVRA_VAR_MOTOR_STATE = 43,
    OVRA_VAR_RECORDING_PATH = 68,
    OVRA_VAR_RESERVE_MB = 69,
    OVRA_VAR_CYCLIC_ACTION = 70,
    OVRA_VAR_RECORDING = 71,
    OVRA_VAR_RS485_PATROL_SEQUENCE = 81,
    OVRA_VAR_CAMERA_SWITCH = 88,
    OVRA_VAR_WIFI_KEY = 94,
    OVRA_VAR_WIFI_PASSPHRASE = 96,
    OVRA_VAR_FILE_LIST_LENGTH = 102,
    OVRA_VAR_FILE_LIST = 103,
    OVRA_VAR_FILE_LIST_END = 104,
    OVRA_VAR_FILE_NAME = 105,
    OVRA_VAR_PLAYBACK_TYPE = 106,
    OVRA_VAR_STOP_REASON = 224,
    OVRA_VAR_END = 0xFE,
};

// Any-settings requests: the even types 0x58 to 0x84; their reply is the type + 1.
constexpr bool isAnySettingsRequest(uint8_t type) {
    return type >= OVRA_MSG_GET_ALL_SUPPORTED_TYPES_REQ && type <= OVRA_MSG_ANY_SETTINGS_LAST_REQ &&
           type % 2 == 0;
}
constexpr bool isAnySettingsReply(uint8_t type) {
    return type > OVRA_MSG_GET_ALL_SUPPORTED_TYPES_REQ &&
           type <= OVRA_MSG_ANY_SETTINGS_LAST_REQ + 1 && type % 2 == 1;
}
// Variables that carry a camera setting in the camera's value kinds (4 a 32-bit value,
// 8 a text with terminator whose length byte says 8).
constexpr bool isCameraSettingVariable(uint8_t id) {
    return id == 3 || (id >= 90 && id <= 96) || (id >= 108 && id <= 161);
}

// The result of checking a datagram's header. The values are those of the parser's
// contract: -1 too short or a length that does not match the datagram, -2 wrong magic,
// -3 wrong version, -5 a variable could not be read.
enum class CheckResult : int {
    Ok = 0,
    BadLength = -1,
    BadMagic = -2,
    BadVersion = -3,
    BadVariables = -5,
};

// A checked datagram: its type and the bytes of its variables (end mark included).
struct MessageView {
    uint8_t type = 0;
    std::span<const uint8_t> variables;
    // Accepted in the short form (length 5, type 0xF0 or 0xF3, 0xFE after the type).
    bool shortForm = false;
};

// Checks magic, that the length field matches the datagram's size exactly, and the
// version, before anything else of it is read.
CheckResult checkHeader(std::span<const uint8_t> datagram, MessageView& out);

// One variable as it stands in a message.
struct Variable {
    uint8_t id = 0;
    uint8_t lengthByte = 0;
    std::span<const uint8_t> value;

    bool isByte() const { return value.size() == 1; }
    uint8_t byte() const { return value.empty() ? 0 : value[0]; }
    uint16_t be16() const;
    uint32_t be32() const;
    std::string_view text() const;
};

// Walks the variables of a checked message, bounded by the region. Knows the two
// exceptions to "the length byte is the value's length": variable 103 (real length from
// variable 102) and the camera-setting variables of any-settings messages sent with kind 8
// (a text up to and including its terminator).
class VariableWalker {
  public:
    VariableWalker(uint8_t type, std::span<const uint8_t> variables)
        : type_(type), region_(variables) {}

    // The next variable before the end mark; false at the end mark or on a fault.
    bool next(Variable& out);
    bool reachedEnd() const { return reachedEnd_; }
    bool failed() const { return failed_; }
    // Offset of the fault, for log lines.
    size_t position() const { return pos_; }

  private:
    uint8_t type_;
    std::span<const uint8_t> region_;
    size_t pos_ = 0;
    size_t blockLength_ = 0;
    bool reachedEnd_ = false;
    bool failed_ = false;
};

// Checks a whole message: header and a complete variable walk up to the end mark.
CheckResult checkMessage(std::span<const uint8_t> datagram);

// Builds one message; finish() writes the end mark and the length field.
class MessageBuilder {
  public:
    explicit MessageBuilder(uint8_t type);

    MessageBuilder& byteVar(uint8_t id, uint8_t value);
    MessageBuilder& be16Var(uint8_t id, uint16_t value);
    MessageBuilder& be32Var(uint8_t id, uint32_t value);
    // Four bytes as they stand (an IPv4 address of a socket address).
    MessageBuilder& raw4Var(uint8_t id, std::span<const uint8_t, 4> bytes);
    // A text without terminator; an empty text is left out, a longer one cut to 255 bytes.
    MessageBuilder& textVar(uint8_t id, std::string_view text);
    // A block variable: length byte 100, the data as it stands.
    MessageBuilder& blockVar(uint8_t id, std::span<const uint8_t> data);
    // A variable whose length byte is given as is (camera value kinds).
    MessageBuilder& rawVar(uint8_t id, uint8_t lengthByte, std::span<const uint8_t> value);

    // Variables already encoded (a converted block), appended as they stand.
    MessageBuilder& rawVariables(std::span<const uint8_t> encoded);

    size_t size() const { return w_.size() + 3; }
    std::vector<uint8_t> finish();

  private:
    ByteWriter w_;
};

// Appends one variable by size: 1, 2 or 4 store the value in that many bytes (big-endian),
// 8 stores the text (left out when empty); any other size appends nothing.
void TlvAppend(MessageBuilder& message, uint8_t id, int size, uint32_t value,
               std::string_view text);

// Replaces the values of the variables that carry a password or key (3, 15, 28, 94, 96)
// by zero bytes; for dumps of received messages. A message that does not check is returned
// with everything after its header zeroed.
std::vector<uint8_t> blankSecrets(std::span<const uint8_t> datagram);

}  // namespace ws::ovra
