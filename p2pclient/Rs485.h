#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/UdpSocket.h"

// The serial (RS485) device behind a camera of the RS485 models: the viewer's motor and
// patrol requests become RS485 commands, and the presets and patrol sequences the camera
// keeps are read and written. Everything travels on the window's media channel behind the
// magic 0x99999999: the message scrambled over UDP, plain behind the prefix through the
// HTTP tunnel.
//
// Camera messages (offsets in the plain message, after the 13-byte header):
//   90 settings request   1024 bytes (length byte 0), nothing but the header
//   91 settings           13 preset count (at most 48), 14 patrol speed, 15 patrol mode
//                         (2 bits), 16-19 the four patrol sequences' lengths, 20-211 four
//                         blocks of 48 digits (values 0 to 9), from 212 one 16-byte name per
//                         preset
//   94 command            72 bytes: 13 the RS485 command, 18 and 19 parameters, 20-35 a
//                         preset name
//   95 command result     13 the command, 14 a failure code (0: done)
//   96 settings write     224 bytes: 14 patrol speed, 15 patrol mode, 16-19 the lengths,
//                         20-211 the four blocks
//   97 write result       13 the result (0: written)
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;

enum Rs485Opcode : uint8_t {
    RS485_GET_SETTINGS_OP = 90,
    RS485_SETTINGS_OP = 91,
    RS485_COMMAND_OP = 94,
    RS485_COMMAND_RESP_OP = 95,
    RS485_SET_SETTINGS_OP = 96,
    RS485_SET_SETTINGS_RESP_OP = 97,
};

inline constexpr size_t kRs485CommandLength = 72;
inline constexpr size_t kRs485SettingsRequestLength = 1024;
inline constexpr size_t kRs485SettingsWriteLength = 224;
inline constexpr size_t kRs485MaxPresets = 48;
inline constexpr size_t kRs485PresetNameLength = 16;
inline constexpr size_t kRs485PatrolSequences = 4;
inline constexpr size_t kRs485PatrolPoints = 48;
// The shortest RS485 message the camera sends (a 44-byte channel message).
inline constexpr size_t kRs485MinDataLength = 44;

// RS485ControlMsg2IPC's results.
enum Rs485Result : int {
    RS485_OK = 0,
    RS485_BAD_ARGUMENTS = -10,
    RS485_PRESET_NAME_TOO_LONG = -11,
    RS485_UNSUPPORTED = -12,
    RS485_SEND_FAILED = -15,
};

// Camera model ids 10, 12 and 15.
bool IsRS485Model(uint8_t modelId);

// The RS485 command a motor (0x20), patrol (0x21) or patrol query (0x23) request becomes.
struct Rs485Command {
    uint8_t command = 0;
    uint8_t param18 = 0;
    uint8_t param19 = 0;
    std::string presetName;
    bool awaitsReply = true;  // false for commands 9 and 10 of a patrol request
};
// The command of a request, or a negative Rs485Result (logged).
int Rs485CommandOf(const rxMsg& request, Rs485Command& out);

// The settings a 91 message carries, or a 96 message writes.
struct Rs485Settings {
    uint8_t patrolSpeed = 0;                                          // variable 44
    uint8_t patrolMode = 0;                                           // variable 79, 2 bits
    std::array<std::vector<uint8_t>, kRs485PatrolSequences> patrols;  // digits 0..9
    std::vector<std::string> presets;
};
// The settings of a plain 91 message; nullopt (logged) when it is too short for what it
// declares, has more than 48 presets, or a sequence longer than 48 points or with a value
// above 9.
std::optional<Rs485Settings> ReadRs485Settings(std::span<const uint8_t> message);
// The settings a 0x43 request writes (its sequences' points are digits, which commas or
// spaces may separate); nullopt when a sequence holds anything else or declares more points
// than it gives.
std::optional<Rs485Settings> Rs485SettingsOf(const rxMsg& request);

// Sends the RS485 command of the request on the record's media channel and arms the record
// for awaitState. Returns an Rs485Result; a refused patrol request (0x21) is answered with a
// failed 0x22.
int RS485ControlMsg2IPC(SockInfo& sockInfo, int window, uint8_t awaitState, const rxMsg* request);
// Asks the camera for all its RS485 settings (opcode 90); viewerAsked: the answer goes to
// the viewer as the reply 0x40, else as the notice 0x3E. 0, or -1 when nothing was sent.
int GetRS485AllSettings(SockInfo& sockInfo, int window, bool viewerAsked);
// Writes the RS485 settings of a 0x43 request (opcode 96). 0, or -1 (a failed 0x44 went to
// the viewer).
int SetRS485Settings(SockInfo& sockInfo, int window, const rxMsg& request);
// RS485 data from the camera (opcodes 91, 95, 97, the plain message): 1 when it started a
// settings refresh, 0 handled (the record is back at its keep-alive), negative for a
// message that is not the record's camera's or too short for its fields (nothing changes).
int ProcessRS485Data(SockInfo& sockInfo, int window, std::span<const uint8_t> message);

// The record awaits its keep-alive again (164 through the tunnel, else 13), with 5 sends.
void Rs485BackToKeepAlive(SockInfo& sockInfo);
// The RS485 states a tunnel record without the media channel awaits the camera's data in.
bool IsTunnelRs485State(uint8_t state);

// The viewer's 0x3F and 0x43 for a window: sent through its video media record, else its
// video P2Pd record; a window without one, or not of an RS485 model, gets the failed reply
// (through link to source) at once.
void Rs485ViewerRequest(int window, const rxMsg& request, const SockInfo* link,
                        const platform::Ipv4Endpoint& source);
// The camera's opcode 152 (settings changed) on the control channel: the window's media
// record asks for the settings anew. Returns P2P_DONE.
int HandleRs485Data(SockInfo& sockInfo, int window, std::span<const uint8_t> message);
// A media record's RS485 request ran out of sends in that control state: the viewer's
// request gets its failed reply.
void Rs485RequestTimedOut(int window, uint8_t controlState);

// Replies to the viewer. Settings: 0x40 (asked) to the window's viewer, 0x3E to the
// registered viewer address: 1, 9 = 0, 44, 79, one 81 per non-empty sequence ("<slot>
// <count>-<digits>"), one 77 per preset ("<number>-<name>").
int SendRS485Settings2OSR(int window, bool viewerAsked, const Rs485Settings& settings);
// The message SendRS485Settings2OSR sends.
std::vector<uint8_t> BuildRS485SettingsReply(int window, bool viewerAsked,
                                             const Rs485Settings& settings);
// The result of patrol command 2 or 3 as the reply 0x22: 1, 9, 10 on failure, 50.
int SendRS485ControlReply2OSR(int window, uint8_t patrolCommand, uint8_t code, uint8_t reason);

}  // namespace ws::ovrac
