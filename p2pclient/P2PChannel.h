#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

// Building, sending and handling the channel messages of a socket record.
namespace ws::ovrac {

struct SockInfo;

// Results of ProcessP2PMsg.
enum P2PResult : int {
    P2P_HANDLED = 0,
    P2P_CONFIRMED = 1,
    P2P_CONTROL_CONFIRMED = 2,
    P2P_OPEN_CONTROL = 49,  // video digest accepted during a control-first set-up
    P2P_NO_RECORD = -1,
    P2P_NO_WINDOW = -2,
    P2P_DONE = -3,  // handled, nothing more to do
    P2P_SEND_FAILED = -4,
    P2P_FAIL_RESPONSE = -9,  // FAIL_OP: the window is freed
    P2P_WRONG_ROLE = -80,
    P2P_WRONG_OSR_ID = -81,
    P2P_UNEXPECTED_OP = -82,
    P2P_SEQ_MISMATCH = -83,
    P2P_WRONG_SENDER = -84,  // not from the record's peer
    P2P_MALFORMED = -85,     // too short for its opcode, or a wrong length byte
};

inline constexpr uint64_t kResendIntervalMs = 1000;
inline constexpr uint64_t kKeepAliveIntervalMs = 10000;
inline constexpr int32_t kRequestSends = 3;
inline constexpr int32_t kKeepAliveSends = 10;
inline constexpr int32_t kControlSends = 5;

// Fills the record's stored message with the header of a new message of that opcode and arms
// it for resending (3 sends, 10 and a scrambled keep-alive copy for the keep-alive request,
// next action in 1,000 ms). mediaId fills bytes 13 to 16 of 44-byte messages. Returns the
// message's length. The caller adds the body, then scrambles and sends it (SendStoredP2PMsg).
size_t BuildP2PMsgHeader(SockInfo& sockInfo, uint8_t opcode, std::span<const uint8_t, 3> cameraId,
                         std::span<const uint8_t, 4> mediaId);

// Scrambles the record's stored message in place and sends it to the record's peer; later
// resends send the stored bytes unchanged. 0, or -1 when it could not be sent.
int SendStoredP2PMsg(SockInfo& sockInfo);

// Sends the record's stored message again exactly as it went out (same key, same sequence):
// what the resend pass calls while the resend counter lasts. 0, or -1.
int ResendStoredP2PMsg(SockInfo& sockInfo);
// Puts the record's keep-alive sequence into its stored keep-alive copy (unscrambled,
// changed and scrambled again with its own key) and sends the copy. 0, or -1.
int ResendKeepAlive(SockInfo& sockInfo);

// Checks and handles one received, unscrambled channel message for the record at index that
// came from source, expecting expectedOpcode. Returns a P2PResult.
int ProcessP2PMsg(int index, std::span<const uint8_t> message, const platform::Ipv4Endpoint& source,
                  uint8_t expectedOpcode);

// CONF_OP, FAIL_OP and the media signal: 0 (a message was built for the caller to send, or
// nothing to do), 1 confirmation, 2 control channel confirmed, -3 not for this state, -9
// FAIL_OP answered (the caller frees the window).
int ProcessP2PConfFailResponse(SockInfo& sockInfo, uint8_t opcode,
                               std::span<const uint8_t, 3> cameraId,
                               std::span<const uint8_t> message);

// The camera's answer to a settings-type request of the settings window (16), whose record
// awaits its UDP state: the viewer's reply, and the window is closed.
int AnswerSettingsRequest(SockInfo& sockInfo, int window, uint8_t opcode,
                          std::span<const uint8_t> message);

// A random byte from getrandom(), for scrambling keys.
uint8_t RandomKeyByte();

}  // namespace ws::ovrac
