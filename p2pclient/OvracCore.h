#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "p2pclient/OvracConf.h"
#include "p2pclient/OvracRecordingState.h"
#include "platform/UdpSocket.h"

namespace ws::ovrac {

struct rxMsg;

inline constexpr size_t kSockInfoCount = 94;
inline constexpr size_t kWindowCount = 28;
inline constexpr size_t kViewerWindows = 16;
inline constexpr uint8_t kSettingsWindow = 16;
inline constexpr uint8_t kFirstUpgradeWindow = 18;
inline constexpr uint16_t kDefaultViewerPort = 6038;
inline constexpr uint16_t kDefaultLinkPort = 6037;
inline constexpr uint16_t kLinkPortStep = 100;
inline constexpr int kLinkBindRetries = 10;
inline constexpr size_t kMaxApIpChars = 15;

// SockInfo directions.
enum : uint32_t { DIR_P2P = 1, DIR_VIEWER_LINK = 2, DIR_TUNNEL = 3 };
// SockInfo kinds (sockfd_type).
enum : uint8_t {
    SOCK_VIEWER_LINK = 1,
    SOCK_MEDIA = 2,
    SOCK_P2PD = 3,
    SOCK_LAN_SEARCH = 4,
    SOCK_STARTUP_NOTICE = 5,
    SOCK_TUNNEL = 6,
};
// SockInfo flag bits.
enum : uint8_t {
    SOCKINFO_IN_USE = 0x01,
    SOCKINFO_REQUEST_COPY = 0x02,
    SOCKINFO_PORT_PREDICTION = 0x04,
    SOCKINFO_MOTION_SWITCH = 0x10,  // the motion recording switch last sent to the camera
    SOCKINFO_CAMERA_SWITCH = 0x20,  // the camera switch last sent
};
// Channel types (ch_type).
enum : uint8_t { CH_VIDEO = 1, CH_CONTROL = 2 };
// Recording flag bits of a SockInfo.
enum : uint8_t {
    REC_KIND_MASK = 0x07,
    REC_MOTION_ARMED = 0x08,
    REC_MOTION_RUNNING = 0x10,
    REC_STREAM_KIND = 0x20,  // the stream-kind bit of the media packets
};
// windowInfo flag bits.
enum : uint8_t {
    WIN_UDP_TRIED = 0x01,
    WIN_ROBUST = 0x02,
    WIN_PLAYOUT = 0x04,
    WIN_MOTOR_ON_VIEWER = 0x08,
    WIN_RECONNECTING = 0x20,
    WIN_PAUSED = 0x40,
    WIN_SECOND_TRY = 0x80,
};
inline constexpr size_t kKeepAliveCopySize = 66;
// Slots of a window's four socket records.
enum WindowSock : size_t {
    VIDEO_P2PD_SOCK = 0,
    VIDEO_MEDIA_SOCK = 1,
    CONTROL_P2PD_SOCK = 2,
    CONTROL_MEDIA_SOCK = 3,  // the control channel (Ctrl_sockInfo)
};

// One socket record of the pool.
struct SockInfo {
    platform::UdpSocket sock;  // "no socket": not open
    uint32_t direction = 0;
    uint8_t state = 0;
    uint16_t outLength = 0;
    uint8_t sequence = 0;
    std::array<uint8_t, 1504> outMsg{};
    std::array<uint8_t, 4> osr_id{};
    int32_t resendCount = 0;
    uint8_t flags = 0;
    int32_t setupTries = -1;
    uint8_t sockfd_type = 0;
    uint8_t ch_type = 0;
    std::string password;  // at most 16 characters
    uint8_t controlFirst = 0;
    uint8_t announcedNatType = 0;
    platform::Ipv4Endpoint peer;
    uint64_t nextActionMs = 0;  // monotonic
    uint32_t tunnelId = 0;
    uint8_t tunnelServerKind = 0;  // the server kind the tunnel prefix carries
    uint8_t tunnelCallback = 0;    // what follows when the tunnel is up (TunnelChannel.h)
    // The keep-alive message as sent (scrambled), and its keep-alive sequence.
    std::array<uint8_t, kKeepAliveCopySize> keepAliveMsg{};
    uint8_t keepAliveLength = 0;
    uint8_t keepAliveSeq = 0;
    uint8_t mediaUp = 0;          // the camera carries control messages over the media socket
    uint8_t controlSubState = 0;  // the state a control request over the media socket awaits
    bool robust = false;          // media arrives in the robust form
    uint8_t recordingFlags = 0;
    uint64_t motionDeadlineMs = 0;  // monotonic
    RecordingState rec;
    uint8_t upnpMapped = 0;
    uint16_t upnpPort = 0;
    // Bumped each time the record is taken, so a pass never reads a reused record's socket.
    uint32_t generation = 0;
    // Locate bookkeeping: the P2Pd addresses this record asked (host order), bit masks of
    // those still pending and of those that answered, the tries and the request to resume.
    std::array<uint32_t, 6> locateAddr{};
    uint8_t locateAddrCount = 0;
    uint8_t locateAsked = 0;
    uint8_t locateAnswered = 0;
    uint8_t locateTries = 0;
    uint8_t requestCode = 0;
    // The P2Pd server that holds the camera (host order).
    uint32_t p2pdAddress = 0;
    uint16_t p2pdPort = 0;
    // The media path's bookkeeping: the stream offset last received, the number of the last
    // frame forwarded and the sequence byte of the last digital-input event.
    uint32_t lastRxOffset = 0;
    uint32_t lastFrameNo = 0;
    uint8_t diSequence = 0;
    bool diSeen = false;
    // Camera-storage playback: when the playback ends unless renewed (0: not armed) and the
    // sequence of the command awaiting its reply.
    uint64_t playbackDeadlineMs = 0;  // monotonic
    uint8_t playbackCmdSeq = 0;

    bool inUse() const { return (flags & SOCKINFO_IN_USE) != 0; }
    bool isTunnel() const { return sockfd_type == SOCK_TUNNEL; }
};

// What the locate learnt of a window's camera.
struct WindowLocate {
    uint8_t answers = 0;
    uint32_t p2pdAddress = 0;  // the P2Pd server that holds the camera (host order)
    uint16_t p2pdPort = 0;
    uint8_t natType = 0;
    uint8_t upnp = 0;
    uint8_t notAllowedReason = 0;
    uint8_t functionVersion = 0;
    uint8_t flagByte = 0;
    uint32_t camAddress = 0;  // host order
    uint32_t extra = 0;
    uint32_t updateAge = 0;  // seconds, of the freshest answer
    bool accepted = false;   // some server holds the camera
    std::array<uint8_t, 7> features{};
};

// One window of the window table.
struct windowInfo {
    static constexpr int kNone = -1;

    int viewerSock = kNone;  // index of the viewer link record; kNone while the slot is free
    platform::Ipv4Endpoint viewerAddress;
    uint8_t windowNo = 0;
    std::array<uint8_t, 3> camId{};
    std::string camIdText;
    std::array<uint8_t, 4> viewerId{};
    std::array<uint8_t, 4> osr_id{};
    uint32_t camAddress = 0;  // network order
    uint32_t lanAddress = 0;  // network order
    // Pool indices: video P2Pd, video media, control P2Pd, control media (Ctrl_sockInfo).
    std::array<int, 4> sockInfos{kNone, kNone, kNone, kNone};
    uint8_t modelId = 0;
    uint8_t flags = 0;
    uint8_t flags2 = 0;
    uint8_t playbackFlags = 0;
    uint8_t motorState = 0;  // 0 unknown, 1 not on the viewer, 2 on the viewer
    uint8_t p2pdIndex = 0;
    uint8_t lastTimeoutState = 0;  // state in which the last channel set-up timed out
    bool robustReceiveInUse = false;
    uint64_t lastFrameMs = 0;  // monotonic time of the last frame played
    uint8_t pendingReplyType = 0;
    // A camera request waiting for the locate: its opcode, awaited state and body.
    uint8_t pendingOpcode = 0;
    uint8_t pendingAwaitState = 0;
    std::vector<uint8_t> pendingRequest;
    std::string password;
    std::string recordingPath;
    WindowRecording rec;
    WindowLocate locate;
    uint8_t camNatType = 0;  // from the port information
    // Playback of camera storage: the file id of the frames played and the one to drop.
    uint8_t currentFileId = 0;
    uint8_t ignoredFileId = 0;
    bool ignoreFileId = false;
    // The HTTP tunnel: the camera's media-channel flag as the relay assignment gave it, the
    // P2Pd server whose tunnel service is used, and whether port 80 was tried after a
    // tunnel time-out.
    uint8_t tunnelMediaFlag = 0;
    uint32_t tunnelP2Pd = 0;  // host order
    bool tunnelPort80Tried = false;
    bool playReplied = false;  // the viewer has its successful PLAY reply
    uint16_t upnpPort = 0;     // a mapping the window keeps after its record went (UPnP)

    bool inUse() const { return viewerSock != kNone; }
    bool inPlayback() const { return (playbackFlags & 0x3) != 0; }
};

// The one record of Ovrac's global state.
struct ClientState {
    // Written by the interface watch and the NAT test, read by the main thread.
    std::atomic<uint32_t> localIp{0};      // network order
    std::atomic<uint32_t> broadcastIp{0};  // network order
    std::atomic<uint32_t> wanIp{0};        // network order
    std::atomic<int32_t> natType{-1};
    // Also written by the reachability check on the STUN list thread.
    std::atomic<int32_t> udpConnection2P2PdOk{-1};
    std::atomic<int32_t> upnpAvailable{-1};

    uint16_t OSR_listenPort = kDefaultViewerPort;
    std::string apIP_str = "127.0.0.1";
    platform::Ipv4Endpoint viewerAddress = platform::Ipv4Endpoint::loopback(kDefaultViewerPort);
    platform::UdpSocket sockfd2ap;
    bool viewerRegistered = false;

    uint16_t linkPort = kDefaultLinkPort;
    uint8_t linkBindFailures = 0;

    uint16_t mediaPortCounter = 0;
    uint16_t lastMediaPort = 0;
    std::array<uint16_t, 2> clientId{};
    uint8_t clientByte = 0;

    bool searchInProgress = false;
    std::atomic<bool> interfaceCheckRunning{false};
    std::atomic<bool> statusThreadRunning{false};

    const rxMsg* currentRequest = nullptr;
    OvracConf conf;

    // Set by the close request or SIGTERM; the main loop then shuts down.
    std::atomic<bool> closeRequested{false};
};

extern ClientState g_client;
extern std::array<SockInfo, kSockInfoCount> g_sockInfo;
extern std::array<windowInfo, kWindowCount> g_windowInfo;

// Takes the lowest free record and marks it in use; nullptr when all are taken.
SockInfo* GetFreeSockInfo(const char* purpose);
// Closes the record's socket, clears every window reference to it and frees it.
void FreeSockInfo(SockInfo* sockInfo);
int IndexOfSockInfo(const SockInfo* sockInfo);
// Frees the four records of a window (taken from the record when window < 0).
void ClearAllSockInfoForOneWindow(int window, SockInfo* sockInfo);
// Frees everything a window holds and zeroes it; false for a window above 27.
bool CloseWindowInfo(int window);
// The window whose records include sockInfo, else whose viewer id or osr_id equals id
// (an all-zero id matches nothing); -1 when none.
int FindWindowNo(const SockInfo* sockInfo, const uint8_t* id);
void InitWindowTable();
// Windows 0 to 15: the video media record (the video P2Pd record when there is none or it is
// a tunnel's) when its media-up flag is set, else the control media record; nullptr if none.
SockInfo* FindSockInfoForControlMsg(int window);
// Windows 0 to 15, those a viewer plays in (16 and up serve settings requests).
inline bool IsViewerWindow(int window) {
    return window >= 0 && window < static_cast<int>(kViewerWindows);
}
// The viewer link record a window's replies go through; nullptr when it has none.
inline const SockInfo* ViewerSockOf(const windowInfo& w) {
    return w.viewerSock >= 0 ? &g_sockInfo[static_cast<size_t>(w.viewerSock)] : nullptr;
}
// The in-use record in a window's slot; nullptr when the slot is empty.
SockInfo* WindowSockInfo(int window, WindowSock slot);
// The in-use record of that kind whose osr_id equals id (kind 1: the first viewer link).
SockInfo* FindSockInfoByOsrId(const uint8_t* id, uint8_t kind);
// Ends recordings when recording is not allowed (or always when forced); in OvracRecording.cpp.
void StopAllRecordings(bool force);

// Milliseconds of the monotonic clock, for every deadline.
uint64_t GetMonotonicMs();

// The next local media port from 3250 to 11249, skipping the link and viewer ports.
uint16_t GetNextMediaPort();
bool IsReservedPort(uint16_t port);

// Unpredictable values for ids (getrandom).
uint16_t RandomU16();
void RandomBytes(uint8_t* out, size_t count);

// A new UDP socket with its log line; nullopt on failure.
std::optional<platform::UdpSocket> OpenSocket(const char* purpose);
// Closes a socket with its log line (isLink: the viewer link socket).
void CloseSocket(platform::UdpSocket& socket, bool isLink = false);

// Resets all global state (tests and start-up).
void ResetClientState();

}  // namespace ws::ovrac
