#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "p2pclient/RobustReceiver.h"

// Playback of recordings stored on the camera: the file list and a played file travel over
// the window's media channel; commands go behind the control magic, the list and the file
// as sequenced media.
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;

inline constexpr char kAllFileNames[] = "all_file_names";
inline constexpr size_t kPlaybackCmdLength = 56;
inline constexpr uint8_t kPlaybackResends = 90;
// The list reply's failure reason is the camera's result plus this.
inline constexpr uint8_t kListResultReasonBase = 18;

bool IsPlaybackState(uint8_t state);
// How long a playback waits for the viewer (after a list, the end of a file, a stop or the
// viewer's keep-alive) before it ends: 60 s, or ovrac.conf's PlaybackIdleMs.
uint64_t PlaybackDeadlineMs();

// Sends a playback command (open 160/164 with a file name, stop 161/165) on the window's
// media record and awaits state: low byte 0 sent, 0xFF no record, 0xFE short send.
int SendPlaybackCMD2IPC(int window, uint8_t opcode, std::string_view fileName, uint8_t awaitState);
// The open or stop opcode the window's camera uses.
uint8_t PlaybackOpenOp(int window);
uint8_t PlaybackStopOp(int window);

// A datagram on a record in a playback state.
void RecvFileOverMediaChannel(SockInfo& sockInfo, std::span<const uint8_t> packet);
// A frame the sequenced media path hands on for a window in playback: true when playback
// took it (a piece of the file list), false when it is forwarded as media.
bool PlaybackFrame(SockInfo& sockInfo, int window, std::span<const uint8_t> data,
                   const PlayedFrame& frame);

// The viewer's playback requests on a running window: play (0x50), stop (0x52) and
// keep-alive (0x55).
void PlaybackRequest(const rxMsg& request);

// The playback timers of a record in a playback state.
void PlaybackRetransmitCheck(SockInfo& sockInfo, int window, uint64_t now);

}  // namespace ws::ovrac
