#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The channel message spoken with P2Pd servers and cameras:
//   key (1) | total length (1) | sequence (1) | opcode (1) | version (1) | role (1) |
//   camera identifier (3) | osr_id (4) | [viewer id (4) in 44-byte messages] | body |
//   pad (1) | checksum (1)
// Every message is scrambled with its key byte; the checksum is the 8-bit sum of all bytes
// before it over the scrambled form. The scrambling hides nothing from anyone who reads the
// datagram (the key travels in byte 0): it is no protection for the fields it carries.
namespace ws::ovrac {

// Senders' roles (byte 5).
enum P2PRole : uint8_t {
    ROLE_OVRAC = 0x88,
    ROLE_P2PD = 0x99,
    ROLE_CAMERA = 0x77,
    ROLE_RELAY = 0x22,
    ROLE_MEDIA_SIGNAL = 0x44,
};

enum P2POpcode : uint8_t {
    LAN_SEARCH_OP = 1,
    PORT_INFO_REQ_OP = 4,
    PORT_INFO_RESP_OP = 5,
    WAN_INFO_REQ_OP = 6,
    WAN_INFO_RESP_OP = 7,
    STUN_LIST_REQ_OP = 8,
    STUN_LIST_RESP_OP = 9,
    STATE16_ANSWER1_OP = 11,
    STATE16_ANSWER2_OP = 12,
    SET_SETTINGS_OK_OP = 14,
    SET_SETTINGS_FAIL_OP = 15,
    GET_SETTINGS_RESP_OP = 17,
    GET_SETTINGS_FAIL_OP = 18,
    NIGHT_MODE_RESP_OP = 23,
    SET_NIGHT_MODE_OK_OP = 25,
    UPGRADE_RESP = 27,
    UPGRADE_STATUS_REQ_OP = 28,
    UPGRADE_STATUS_RESP_OP = 29,
    HTTP_TUNNEL_REP_OP = 36,
    SET_3GPP_OK_OP = 40,
    SET_3GPP_FAIL_OP = 41,
    GET_3GPP_RESP_OP = 43,
    GET_3GPP_FAIL_OP = 44,
    WIFI_READ_RESP_OP = 46,
    WIFI_WRITE_RESP_OP = 48,
    WIFI_WRITE_FAIL_OP = 49,
    SET_ANY_SETTING_OK_OP = 61,
    SET_ANY_SETTING_FAIL_OP = 62,
    GET_ANY_SETTING_RESP_OP = 64,
    GET_ANY_SETTING_FAIL_OP = 65,
    TRY_OP = 100,
    USE_OP = 101,
    CONF_OP = 102,
    FAIL_OP = 103,
    LOGIN_START_OP = 104,
    LOGIN_CHALLENGE_OP = 105,
    LOGIN_DIGEST_OP = 106,
    LOGIN_OK_OP = 107,
    LOGIN_FAIL_OP = 108,
    CONTROL_LOGIN_OP = 109,
    PLAY_LOGIN_OP = 110,
    ERROR_OP = 111,
    STORAGE_LOGIN_OP = 115,
    STOP_OP = 120,
    PAUSE_OP = 121,
    RESUME_OP = 122,
    CLOSE_OP = 123,
    KEEP_ALIVE_REQ_OP = 124,
    KEEP_ALIVE_RESP_OP = 125,
    CONTROL_CONF_OP = 126,
    CONTROL_FAIL_OP = 127,
    TIME_REQ_OP = 128,
    TIME_RESP_OP = 129,
    FRAME_COUNT_OP = 130,
    MOTION_SWITCH_OP = 131,
    MOTION_SWITCH_RESP_OP = 132,
    MOTION_EVENT_OP = 133,
    PAN_TILT_OP = 134,
    PATROL_SET_OP = 135,
    PATROL_SET_RESP_OP = 136,
    PATROL_GET_OP = 137,
    PATROL_GET_RESP_OP = 138,
    DI_DETECTED_OP = 151,
    RS485_DATA_OP = 152,
    CAMERA_SWITCH_OP = 153,
    CAMERA_SWITCH_RESP_OP = 154,
    PLAYBACK_OPEN_OP = 160,
    PLAYBACK_STOP_OP = 161,
    PLAYBACK_OPEN2_OP = 164,
    PLAYBACK_STOP2_OP = 165,
    PLAY_RESP_OP = 168,
    NB_LOCATE_OP = 200,
    TUNNEL_CREATED_OP = 209,
    TUNNEL_FAILED_OP = 210,
    MEDIA_SIGNAL_OP = 214,
};

// Field offsets in the plain form.
inline constexpr size_t kOffKey = 0;
inline constexpr size_t kOffLength = 1;
inline constexpr size_t kOffSequence = 2;
inline constexpr size_t kOffOpcode = 3;
inline constexpr size_t kOffVersion = 4;
inline constexpr size_t kOffRole = 5;
inline constexpr size_t kOffCameraId = 6;
inline constexpr size_t kOffOsrId = 9;
inline constexpr size_t kOffMediaId = 13;
inline constexpr size_t kOffBody = 13;  // first byte after the osr_id
inline constexpr size_t kOffChallenge = 13;
inline constexpr size_t kOffDigest = 13;
inline constexpr size_t kOffRobustOffer = 29;

inline constexpr size_t kShortMsgLength = 32;  // opcodes below 120
inline constexpr size_t kLongMsgLength = 44;   // opcodes 120 and above
inline constexpr size_t kHeaderLength = 13;    // key .. osr_id
inline constexpr size_t kTrailerLength = 2;    // pad and checksum
inline constexpr size_t kChallengeLength = 16;
inline constexpr size_t kDigestLength = 16;
inline constexpr size_t kMaxPasswordInDigest = 16;
inline constexpr uint8_t kOvracVersion = 1;
inline constexpr uint8_t kRobustOffer = 0x99;

// The header fields of a channel message.
struct P2PMsgHeader {
    uint8_t key = 0;
    uint8_t length = 0;
    uint8_t sequence = 0;
    uint8_t opcode = 0;
    uint8_t version = 0;
    uint8_t role = 0;
    std::array<uint8_t, 3> cameraId{};
    std::array<uint8_t, 4> osrId{};

    bool operator==(const P2PMsgHeader&) const = default;
};

// The 13 header bytes of a plain message, field by field.
std::vector<uint8_t> WriteP2PMsgHeader(const P2PMsgHeader& header);
// The header of a plain message; nullopt when it is shorter than the header.
std::optional<P2PMsgHeader> ReadP2PMsgHeader(std::span<const uint8_t> message);

// The length BuildP2PMsgHeader gives an opcode's message: 32 below 120, else 44.
size_t P2PMsgLengthFor(uint8_t opcode);
// The fewest bytes a received message of that opcode must hold for its handling to read
// every field it uses (header, the fields, pad and checksum).
size_t P2PMsgMinLength(uint8_t opcode);

// The 8-bit sum of the bytes.
uint8_t P2PChecksum(std::span<const uint8_t> bytes);
// 0 when the last byte is the sum of the others, else -1 (logged).
int VerifyChecksum(std::span<const uint8_t> message);
// Scrambles a plain message in place with its key byte and appends the checksum in its last
// byte (the pad and checksum bytes are cleared first): 0, or -1 for a length below 4.
int EncryptPkt(std::span<uint8_t> message);
// Checks and unscrambles a received message in place; the pad byte is cleared: 0, or -1 for
// a length of 3 or less or a bad checksum (logged with the message's first bytes, the body
// blanked).
int DecryptPkt(std::span<uint8_t> message);

// The login digest: MD5 of the password's first 16 characters followed by the 16 challenge
// bytes, into out. 0, or -1 when the challenge is shorter than 16 bytes or out has no room.
int AuthDigest(std::span<const uint8_t> challenge, std::string_view password,
               std::span<uint8_t> out);

// A message's first bytes for the log, with every byte past the header shown as 0: the body
// may hold a challenge, a digest or credentials.
std::vector<uint8_t> BlankedMsgHead(std::span<const uint8_t> message, size_t count);

}  // namespace ws::ovrac
