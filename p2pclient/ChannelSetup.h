#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "p2pclient/OvracRecordingState.h"
#include "platform/UdpSocket.h"

// Opening a channel to a camera over the best path, the port-information answer that decides
// the path, the success of the video login, and the quiet reconnect of a window's video.
namespace ws::ovrac {

struct SockInfo;

inline constexpr size_t kPortInfoMsgLength = 44;
inline constexpr uint16_t kTunnelPort = 8000;
inline constexpr int kMediaBindTries = 20;
inline constexpr int kVideoReceiveBuffer = 1 << 20;

// Results of OpenP2PChannel.
enum ChannelResult : int {
    CHANNEL_OK = 0,
    CHANNEL_NO_RECORD = -3,
    CHANNEL_NO_PATH = -10,
    CHANNEL_NO_MEDIA_PORT = -11,
};

// Opens a channel of chType (CH_VIDEO, CH_CONTROL) for the window: a P2Pd record asking for
// the camera's port information and a media record waiting for the camera's TRY_OP.
// channelId becomes both records' osr_id. cameraAddress (host order) is the camera's LAN
// address to use directly, 0 to go through the P2Pd server that holds the camera.
int OpenP2PChannel(int window, std::span<const uint8_t, 4> channelId, uint8_t chType,
                   uint32_t cameraAddress, uint8_t controlFirst, uint8_t predictArgument);
// The same for a quiet reconnect (its own log texts; control-first only without a LAN
// address).
int ReconnectP2PChannel(int window, std::span<const uint8_t, 4> channelId, uint8_t chType,
                        uint32_t cameraAddress);

// The port-information answer on a P2Pd record in state 2: 0, or negative when it is ignored
// or ended the channel.
int ProcessPortInfo_Resp(SockInfo& sockInfo, std::span<const uint8_t> message,
                         const platform::Ipv4Endpoint& source);

// A video record's recording, carried over to the record that replaces it.
struct KeptRecording {
    RecordingState rec;
    uint8_t flags = 0;
    uint64_t motionDeadlineMs = 0;
};
KeptRecording TakeRecording(SockInfo& video);
// Gives the kept recording to the window's video media record (none: it ends with it).
void GiveRecording(int window, KeptRecording&& kept);

}  // namespace ws::ovrac
