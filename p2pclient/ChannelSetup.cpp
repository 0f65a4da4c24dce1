/*
 * Sets up a viewer window's video and control channels to a camera, over the LAN, with the help of
 * a P2Pd server, or through an HTTP tunnel. Opening a channel takes two socket records that share
 * a four-byte channel id: one asks for the camera's port information, the other will carry the
 * media. The answer to that request picks the path and sends the first TRY message on the media
 * record. Once the video login is confirmed, the stream is either forwarded by Ovrac or left to
 * the viewer's own port, and a control channel may follow. A quiet reconnect frees the old records
 * and runs the same steps again, carrying the recording over.
 */
#include "p2pclient/ChannelSetup.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "common/ByteReader.h"
#include "common/InternalMsg.h"
#include "p2pclient/CameraLocate.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaForwarding.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PHandoffs.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TunnelChannel.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using std::chrono::milliseconds;

constexpr uint8_t kNatSymmetric = 4;
constexpr uint8_t kNatOpen = 9;
constexpr uint8_t kNatPublic = 10;
constexpr size_t kOffPiAddress = 9;
constexpr size_t kOffPiPort = 13;
constexpr size_t kOffPiWanAddress = 15;
constexpr size_t kOffPiWanPort = 19;
constexpr size_t kOffPiNatType = 27;
constexpr size_t kOffPiStep = 28;
constexpr size_t kOffPiOsrId = 30;
constexpr size_t kOffPiVersion = 38;
constexpr uint8_t kPortInfoMark = 17;
// The function version at 38 is the last field read from an answer, so this length covers the
// fixed offsets used in ProcessPortInfo_Resp.
constexpr size_t kPortInfoAnswerMinLength = kOffPiVersion + 1 + kTrailerLength;
constexpr int kLocalBindTries = 20;

// The texts that tell a first opening from a quiet reconnect.
struct OpenTexts {
    const char* p2pdRecord;
    const char* p2pdSocket;
    const char* mediaRecord;
    const char* mediaSocket;
    const char* name;
};
constexpr OpenTexts kOpenTexts = {"Open P2P channel, p2pd_sock", "Open p2p channel - local",
                                  "Open P2P channel - Media", "open p2p channel - local media",
                                  "OpenP2PChannel"};
constexpr OpenTexts kReconnectTexts = {
    "Reconnect video to P2Pd, p2pd_sock", "reconnect p2p channel - local",
    "Reconnect to P2Pd, Media", "reconnect p2p channel - local media", "ReconnectP2PChannel"};

windowInfo& windowOf(int window) {
    return g_windowInfo[static_cast<size_t>(window)];
}

void putBe16(std::span<uint8_t> m, size_t at, uint16_t v) {
    m[at] = static_cast<uint8_t>(v >> 8);
    m[at + 1] = static_cast<uint8_t>(v);
}

void putBe32(std::span<uint8_t> m, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        m[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Gives 0 when the message ends before the field, as does be32At.
uint16_t be16At(std::span<const uint8_t> m, size_t at) {
    ByteReader r(m);
    uint16_t v = 0;
    if (r.skip(at))
        r.be16(v);
    return v;
}

uint32_t be32At(std::span<const uint8_t> m, size_t at) {
    ByteReader r(m);
    uint32_t v = 0;
    if (r.skip(at))
        r.be32(v);
    return v;
}

// A negative type would turn into a large number in the one-byte field (-1 into 255), so it is
// sent as 0.
uint8_t ownNatType() {
    return g_client.natType < 0 ? 0 : static_cast<uint8_t>(g_client.natType);
}

// A socket bound to a free local port (port 0), tried a few times.
std::optional<platform::UdpSocket> boundLocalSocket(const char* purpose, const char* name) {
    for (int attempt = 0; attempt < kLocalBindTries; ++attempt) {
        auto sock = OpenSocket(purpose);
        // Failing to open a socket ends the search at once; a failed bind is what gets another
        // try.
        if (!sock)
            return std::nullopt;
        if (sock->bind({0, 0})) {
            sock->setNonBlocking(true);
            return sock;
        }
        LogMsgIf(LOG_ERROR, "\n we bind socket %d error during %s p2pd_sock, error = %d\n",
                 sock->fd(), name, errno);
    }
    return std::nullopt;
}

// The media socket bound to the next media port, tried at most 20 times.
std::optional<platform::UdpSocket> boundMediaSocket(const char* purpose, const char* name) {
    for (int rebind = 0; rebind < kMediaBindTries; ++rebind) {
        auto sock = OpenSocket(purpose);
        if (!sock)
            return std::nullopt;
        // Asked for again on each try, so a port that is taken does not use up the remaining
        // tries.
        const uint16_t port = GetNextMediaPort();
        if (sock->bind({0, port})) {
            sock->setNonBlocking(true);
            return sock;
        }
        LogMsgIf(LOG_ERROR,
                 "\n we bind socket to port %d failed, during %s(), error = %d, rebind = %d\n",
                 port, name, errno, rebind);
    }
    LogMsgIf(LOG_ERROR, "\n Err - %s() bind all failed, error = %d\n", name, errno);
    return std::nullopt;
}

// Opens the window's HTTP tunnel through the P2Pd servers from its index on: 0 or -10.
int tunnelThroughServers(int window) {
    windowInfo& w = windowOf(window);
    if (g_client.natType == kNatPublic) {
        LogMsgIf(LOG_TUNNEL,
                 "\n WWWWW~ we are using public IP, but we have to go with tunnel! something MUST "
                 "wrong!!!\n");
    }
    const auto servers = P2PdServersToTry();
    // The index lives in the window, so servers tried earlier are not tried again, and on success
    // it stays at the server in use. With three servers and index 1, servers 1 and 2 are tried; if
    // both fail the index ends at 3.
    for (; w.p2pdIndex < servers.size(); ++w.p2pdIndex) {
        if (OpenHttpTunnelChannel(window, servers[w.p2pdIndex], kTunnelPort) == 0)
            return CHANNEL_OK;
    }
    return CHANNEL_NO_PATH;
}

void reportStatus(const windowInfo& w, char status) {
    SendCamIDOnlineStatus2OSR(w.camIdText, status, w.modelId, w.locate.functionVersion, 0);
}

// Aims the P2Pd record at the server that holds the camera, or decides for the tunnel:
// true when the record has a server to ask.
bool aimAtHoldingServer(windowInfo& w, SockInfo& p2pd) {
    // Either sign is enough: UDP to a P2Pd server has worked, or UPnP is available on this side.
    const bool udpWorks = g_client.udpConnection2P2PdOk > 0 || g_client.upnpAvailable == 1;
    if (!udpWorks)
        return false;
    if (w.locate.p2pdAddress == 0) {
        LogMsgIf(LOG_TUNNEL,
                 "\n xxx Open P2P .. Locating CamID ..UPnP enabled = %d, udpConnection2P2PdOk = "
                 "%d\n",
                 g_client.upnpAvailable.load(), g_client.udpConnection2P2PdOk.load());
        return false;
    }
    // With symmetric NAT on both sides and no UPnP at the camera, status 2 is reported in place of
    // 1. The server is still asked if this side has UPnP; otherwise the tunnel is used.
    bool relayOnly = false;
    if (!w.locate.upnp && g_client.natType == kNatSymmetric && w.locate.natType == kNatSymmetric) {
        relayOnly = true;
        LogMsgIf(LOG_STATUS, "\n yellow Cam 1\n");
        reportStatus(w, '2');
        if (g_client.upnpAvailable != 1) {
            LogMsgIf(LOG_TUNNEL, "\n 9, ip cam nat_type = %d\n", w.locate.natType);
            return false;
        }
    }
    p2pd.peer = {w.locate.p2pdAddress, w.locate.p2pdPort};
    if (!relayOnly)
        reportStatus(w, '1');
    return true;
}

// Writes and sends the port-information request of a new channel: 0 or -10/-11.
int sendPortInfoRequest(int window, SockInfo& p2pd, SockInfo& media, uint32_t cameraAddress,
                        uint8_t predictArgument, const OpenTexts& texts) {
    const windowInfo& w = windowOf(window);
    auto m = std::span(p2pd.outMsg).first(kPortInfoMsgLength);
    // Must be cleared first: a WAN address that is still zero further down means that nobody has
    // filled it in.
    std::fill(m.begin(), m.end(), uint8_t{0});
    const uint16_t mediaPort = media.sock.localEndpoint().port;
    // No port prediction is needed when the camera is addressed on the LAN or when either side has
    // a public address; the socket's own port is then announced as the WAN port.
    const bool direct =
        cameraAddress != 0 || g_client.natType == kNatPublic || w.locate.natType == kNatPublic;
    uint32_t announced = ntohl(g_client.localIp);
    if (direct) {
        media.announcedNatType = ownNatType();
        if (cameraAddress != 0) {
            // A host with several networks must announce the address on the camera's side. If none
            // is found, the general local address stays.
            if (const uint32_t facing = LocalAddressFacing(cameraAddress))
                announced = facing;
        }
        putBe32(m, kOffPiWanAddress, announced);
        putBe16(m, kOffPiWanPort, mediaPort);
    } else if (const int predicted = PredictMediaPort(media, predictArgument != 0, m);
               predicted < 0) {
        LogMsgIf(LOG_ERROR, "\n predict_wan_port_for_known_nat_type failed!!! r_val = %d\n",
                 predicted);
        return CHANNEL_NO_MEDIA_PORT;
    }
    // Enlarged for video before the request goes out. A failure is just logged, since the channel
    // can work with the default buffer.
    if (media.ch_type == CH_VIDEO && !media.sock.setReceiveBuffer(kVideoReceiveBuffer))
        LogMsgIf(LOG_ERROR, "\n set SO_RCVBUF error in client thread\n");
    if (be32At(m, kOffPiWanAddress) == 0) {
        if (g_client.wanIp == 0)
            LogMsgIf(LOG_ERROR, "\n Err - %s, wan ip = 0\n", texts.name);
        // Falls back to the announced local address when the WAN address is not known. g_client
        // keeps its addresses in network order, while putBe32 takes host order, hence ntohl.
        putBe32(m, kOffPiWanAddress, g_client.wanIp != 0 ? ntohl(g_client.wanIp) : announced);
    }
    m[kOffKey] = RandomKeyByte();
    m[kOffLength] = static_cast<uint8_t>(kPortInfoMsgLength);
    // The raised number stays in the record, and ProcessPortInfo_Resp accepts an answer only if it
    // carries the same one. It is a byte and wraps from 255 to 0.
    m[kOffSequence] = ++p2pd.sequence;
    m[kOffOpcode] = PORT_INFO_REQ_OP;
    m[kOffVersion] = kOvracVersion;
    m[kOffRole] = ROLE_OVRAC;
    std::copy(w.camId.begin(), w.camId.end(), m.begin() + kOffCameraId);
    putBe32(m, kOffPiAddress, announced);
    putBe16(m, kOffPiPort, mediaPort);
    m[kOffPiNatType] = ownNatType();
    // The answer has to return this channel id; it also leads from the answer to the media record.
    std::copy(p2pd.osr_id.begin(), p2pd.osr_id.end(), m.begin() + kOffPiOsrId);
    m[kOffPiVersion] = kPortInfoMark;
    p2pd.outLength = static_cast<uint16_t>(kPortInfoMsgLength);
    p2pd.nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    if (SendStoredP2PMsg(p2pd) != 0) {
        LogMsgIf(LOG_ERROR, "\n Err - %s send failed!\n", texts.name);
        return CHANNEL_NO_PATH;
    }
    return CHANNEL_OK;
}

int openChannel(int window, std::span<const uint8_t, 4> channelId, uint8_t chType,
                uint32_t cameraAddress, uint8_t controlFirst, uint8_t predictArgument,
                const OpenTexts& texts) {
    windowInfo& w = windowOf(window);
    // Equal WAN and local addresses mean there is no NAT in front of this host, so it counts as
    // public and UDP as working, without any probing.
    if (g_client.wanIp != 0 && g_client.wanIp == g_client.localIp) {
        g_client.natType = kNatPublic;
        g_client.udpConnection2P2PdOk = 3;
    }
    SockInfo* p2pd = GetFreeSockInfo(texts.p2pdRecord);
    if (!p2pd) {
        LogMsgIf(LOG_ERROR, "\n Err - %s - get p2pd_sock failed!!\n", texts.name);
        return CHANNEL_NO_RECORD;
    }
    auto local = boundLocalSocket(texts.p2pdSocket, texts.name);
    if (!local) {
        FreeSockInfo(p2pd);
        return CHANNEL_NO_PATH;
    }
    p2pd->sock = std::move(*local);
    // Address 0 means the camera is not on a local network: a P2Pd server has to pass the request
    // on. Otherwise the request goes straight to the camera's LAN port.
    if (cameraAddress == 0) {
        if (g_client.natType != kNatPublic)
            LearnWanAddress(*p2pd);
        if (!aimAtHoldingServer(w, *p2pd)) {
            // The window does not refer to the record yet, so it has to be freed here before the
            // tunnel is tried.
            FreeSockInfo(p2pd);
            return tunnelThroughServers(window);
        }
    } else {
        p2pd->peer = {cameraAddress, kCameraLanPort};
    }
    const bool video = chType == CH_VIDEO;
    p2pd->resendCount = kRequestSends;
    p2pd->direction = DIR_P2P;
    p2pd->state = STATE_PORT_INFO;
    p2pd->password = w.password.substr(0, kMaxPasswordInDigest);
    std::copy(channelId.begin(), channelId.end(), p2pd->osr_id.begin());
    p2pd->sockfd_type = SOCK_P2PD;
    p2pd->ch_type = chType;
    p2pd->sequence = RandomKeyByte();
    // From here on the window holds the record. Later failures return without freeing it, and
    // leave it to the caller's closing of the window.
    w.sockInfos[video ? VIDEO_P2PD_SOCK : CONTROL_P2PD_SOCK] = IndexOfSockInfo(p2pd);

    SockInfo* media = GetFreeSockInfo(texts.mediaRecord);
    if (!media) {
        LogMsgIf(LOG_ERROR, "\n Err - %s - get media_sock failed!!\n", texts.name);
        return CHANNEL_NO_PATH;
    }
    // Both records carry the same id, which is how the port-information answer finds its media
    // record.
    media->osr_id = p2pd->osr_id;
    media->direction = DIR_P2P;
    media->resendCount = 1;
    media->state = STATE_WAIT_TRY;
    // Stays at -1 until the port-information answer supplies an address to try;
    // ProcessPortInfo_Resp then sets it to 0.
    media->setupTries = -1;
    media->ch_type = chType;
    // Through a server this is 1 whatever the caller asked for. VideoLoginConfirmed opens the
    // control channel itself only when it is 0, which therefore happens just for LAN cameras.
    media->controlFirst = cameraAddress != 0 ? controlFirst : 1;
    media->password = p2pd->password;
    media->sockfd_type = SOCK_MEDIA;
    media->sequence = RandomKeyByte();
    w.sockInfos[video ? VIDEO_MEDIA_SOCK : CONTROL_MEDIA_SOCK] = IndexOfSockInfo(media);
    auto mediaSock = boundMediaSocket(texts.mediaSocket, texts.name);
    if (!mediaSock)
        return CHANNEL_NO_MEDIA_PORT;
    media->sock = std::move(*mediaSock);
    return sendPortInfoRequest(window, *p2pd, *media, cameraAddress, predictArgument, texts);
}

// The camera's path for the media record from the port-information answer; nullopt when
// only the tunnel is left.
std::optional<Ipv4Endpoint> choosePath(const windowInfo& w, const Ipv4Endpoint& camLan,
                                       const Ipv4Endpoint& camWan, uint8_t camNat) {
    // The same WAN address on both sides means a shared router, so the LAN address is used. This
    // comes before the NAT test, because two symmetric sides behind one router can still reach
    // each other locally.
    if (g_client.wanIp != 0 && camWan.address == ntohl(g_client.wanIp))
        return camLan;
    if (g_client.natType == kNatSymmetric && camNat == kNatSymmetric)
        return std::nullopt;
    // When the window knows both addresses, its camera address replaces the reported one, but the
    // port still comes from the answer.
    if (w.lanAddress != 0 && w.camAddress != 0)
        return Ipv4Endpoint{w.camAddress, camWan.port};
    return camWan;
}

// Sleeps on the calling thread before the first TRY. The waits add up: a public host retrying a
// public camera for the second time, after a timeout in the same state, waits 200 + 1500 = 1700
// ms.
void setupDelay(const windowInfo& w, SockInfo& media, uint8_t camNat) {
    if (g_client.upnpAvailable == 1 || g_client.natType == kNatOpen ||
        g_client.natType == kNatPublic) {
        std::this_thread::sleep_for(milliseconds(200));
        if (g_client.natType == kNatPublic)
            media.resendCount = 6;
    }
    if (w.lastTimeoutState == STATE_WAIT_TRY) {
        const bool second = (w.flags & WIN_SECOND_TRY) != 0;
        const int ms = camNat == kNatPublic ? (second ? 1500 : 1000) : (second ? 500 : 200);
        std::this_thread::sleep_for(milliseconds(ms));
    }
}

}  // namespace

int OpenP2PChannel(int window, std::span<const uint8_t, 4> channelId, uint8_t chType,
                   uint32_t cameraAddress, uint8_t controlFirst, uint8_t predictArgument) {
    return openChannel(window, channelId, chType, cameraAddress, controlFirst, predictArgument,
                       kOpenTexts);
}

int ReconnectP2PChannel(int window, std::span<const uint8_t, 4> channelId, uint8_t chType,
                        uint32_t cameraAddress) {
    // A LAN reconnect passes 0 for controlFirst, so VideoLoginConfirmed opens the control channel
    // again if the media path does not carry control.
    return openChannel(window, channelId, chType, cameraAddress, cameraAddress == 0 ? 1 : 0, 0,
                       kReconnectTexts);
}

// Results -1 to -5 mean the message was not accepted as the answer; the record is left as it was,
// so the request stays pending. After that point the message settles the request, whether it
// succeeds or fails.
int ProcessPortInfo_Resp(SockInfo& s, std::span<const uint8_t> m, const Ipv4Endpoint& source) {
    if (source != s.peer) {
        LogMsgIf(LOG_WARNING, "\n Port info answer from 0x%x:%d, peer is 0x%x:%d\n", source.address,
                 source.port, s.peer.address, s.peer.port);
        return -4;
    }
    // Checked before the fixed offsets below are read.
    if (m.size() < kPortInfoAnswerMinLength) {
        LogMsgIf(LOG_WARNING, "\n Port info answer of %zu bytes is too short\n", m.size());
        return -5;
    }
    const uint8_t role = m[kOffRole];
    // A camera may answer as well as a server, because a LAN request goes to the camera directly.
    if ((role != ROLE_P2PD && role != ROLE_CAMERA) || m[kOffSequence] != s.sequence) {
        LogMsgIf(LOG_WARNING,
                 "\n ProcessPortInfo_Resp - 1 This reply is not the one we are looking for!\n");
        return -1;
    }
    if (!std::equal(s.osr_id.begin(), s.osr_id.end(), m.begin() + kOffPiOsrId)) {
        LogMsgIf(LOG_WARNING,
                 "\n ProcessPortInfo_Resp - 2 This reply is not the one we are looking for!\n");
        return -2;
    }
    const int window = FindWindowNo(&s, nullptr);
    if (window < 0)
        return -3;
    windowInfo& w = windowOf(window);
    // The message has matched the request by now, so another opcode is a refusal. For video the
    // viewer gets a failed PLAY; for control the window is closed.
    if (m[kOffOpcode] != PORT_INFO_RESP_OP) {
        if (s.ch_type == CH_VIDEO) {
            FailPlay(window, 7, false);
        } else {
            CloseWindow2OSR(window, true);
            CloseWindowInfo(window);
        }
        return CHANNEL_NO_PATH;
    }
    const Ipv4Endpoint camLan{be32At(m, kOffPiAddress), be16At(m, kOffPiPort)};
    const Ipv4Endpoint camWan{be32At(m, kOffPiWanAddress), be16At(m, kOffPiWanPort)};
    const uint8_t camNat = m[kOffPiNatType];
    const uint16_t step = be16At(m, kOffPiStep);
    const uint8_t functionVersion = m[kOffPiVersion];
    LogMsgIf(LOG_WARNING,
             "\n [%d] my nat type is %d, ip cam nat type is %d (rx port info response), IP Cam "
             "WAN IP = %s:%d",
             window, g_client.natType.load(), camNat, camWan.addressText().c_str(), camWan.port);
    LogMsgIf(LOG_WARNING, " (LAN IP = %s:%d)\n", camLan.addressText().c_str(), camLan.port);
    s.state = STATE_IDLE;
    // The request is answered, so its resends stop here.
    s.resendCount = 0;
    // The partner record may be of the tunnel kind by now, so that kind is searched when no media
    // record has the id.
    SockInfo* media = FindSockInfoByOsrId(s.osr_id.data(), SOCK_MEDIA);
    if (!media)
        media = FindSockInfoByOsrId(s.osr_id.data(), SOCK_TUNNEL);
    if (!media) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - ProcessPortInfo_Resp - find P2P sock info failed, osr_id = 0x%x 0x%x "
                 "0x%x 0x%x\n",
                 s.osr_id[0], s.osr_id[1], s.osr_id[2], s.osr_id[3]);
        return CHANNEL_NO_PATH;
    }
    const auto path = choosePath(w, camLan, camWan, camNat);
    if (!path) {
        LogMsgIf(LOG_TUNNEL, "\n trying to make use of HTTP TUNNEL RELAY SERVER A\n");
        FreeSockInfo(media);
        // The record behind s is gone after this and must not be touched again; w stays usable
        // because it belongs to the window table.
        FreeSockInfo(&s);
        if (tunnelThroughServers(window) != CHANNEL_OK) {
            // No relay can carry it: the viewer hears of it instead of waiting for good.
            if (w.inUse())
                FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
            return CHANNEL_NO_PATH;
        }
        return CHANNEL_OK;
    }
    // A late or repeated answer must not throw a channel that has moved on back to its first step.
    if (media->state > STATE_WAIT_TRY) {
        LogMsgIf(LOG_WARNING,
                 "\n Media Channel is alreayd established before we process this Port Info "
                 "response\n");
        return CHANNEL_NO_MEDIA_PORT;
    }
    media->state = STATE_WAIT_TRY;
    BuildP2PMsgHeader(*media, TRY_OP, w.camId, w.viewerId);
    // Needs a function version of at least 0x22 that also passes CheckFunctionVersion. The flag
    // later decides whether the stream is forwarded by Ovrac and whether control messages use the
    // media record.
    media->mediaUp = CheckFunctionVersion(functionVersion) && functionVersion > 0x21 ? 1 : 0;
    media->setupTries = 0;
    media->peer = *path;
    w.camNatType = camNat;
    (void)step;
    setupDelay(w, *media, camNat);
    const auto message = std::span(media->outMsg).first(media->outLength);
    // Works on the stored message itself, so it runs once, after the header is complete and before
    // both copies are sent.
    EncryptPkt(message);
    bool sent = true;
    // Two copies make up for a lost datagram. The send stands before the && so that the second
    // copy goes out even when the first failed; one failure is enough to report an error.
    for (int copy = 0; copy < 2; ++copy)
        sent =
            media->sock.sendTo(message, media->peer) == static_cast<long>(message.size()) && sent;
    media->nextActionMs = GetMonotonicMs() + kResendIntervalMs;
    if (!sent) {
        LogMsgIf(LOG_ERROR, "\n Err - ProcessPortInfo_Resp send failed!\n");
        CloseSocket(media->sock);
        return -12;
    }
    return CHANNEL_OK;
}

// Has to run before the video record is freed. The record is left with a fresh, empty recording
// state, so freeing it does not touch the recording that was moved out.
KeptRecording TakeRecording(SockInfo& video) {
    KeptRecording kept;
    kept.rec = std::move(video.rec);
    video.rec = RecordingState{};
    kept.flags = video.recordingFlags;
    kept.motionDeadlineMs = video.motionDeadlineMs;
    return kept;
}

void GiveRecording(int window, KeptRecording&& kept) {
    // The new channel may have failed before it got a media record; then nothing is handed over.
    if (SockInfo* video = WindowSockInfo(window, VIDEO_MEDIA_SOCK)) {
        video->rec = std::move(kept.rec);
        video->recordingFlags = kept.flags;
        video->motionDeadlineMs = kept.motionDeadlineMs;
    }
}

void OpenControlChannel(int window, bool afterDigest) {
    windowInfo& w = windowOf(window);
    if (!w.inUse() || WindowSockInfo(window, CONTROL_MEDIA_SOCK))
        return;  // no viewer, or the control channel is open already
    LogMsgIf(LOG_CHANNEL, "\n\n Trying to establish the Control channel for window %d\n", window);
    // A new id for each control channel keeps its answers apart from those of the video channel,
    // which uses the window's viewerId.
    RandomBytes(w.osr_id.data(), w.osr_id.size());
    const int rv = OpenP2PChannel(window, w.osr_id, CH_CONTROL, w.camAddress, afterDigest ? 1 : 0,
                                  afterDigest ? SOCKINFO_PORT_PREDICTION : 0);
    if (rv == CHANNEL_NO_PATH || rv == CHANNEL_NO_MEDIA_PORT) {
        FailPlay(window, REASON_CAMERA_UNREACHABLE, rv == CHANNEL_NO_PATH);
    } else {
        reportStatus(w, '1');
    }
}

namespace {

// A fast-connect camera, or one on the sequenced path: its media comes through Ovrac to the
// window's forward socket. False when no stream port could be bound (the PLAY has failed).
bool mediaThroughOvrac(SockInfo& s, int window, std::span<const uint8_t> message) {
    windowInfo& w = windowOf(window);
    w.robustReceiveInUse = true;
    w.flags |= WIN_ROBUST;
    s.robust = true;
    StartRecordingOnPlay(s, window);
    // The viewer is still listening on the forward socket from before, so a reconnect makes no new
    // binding and sends no second PLAY reply.
    if (w.flags & WIN_RECONNECTING) {
        LogMsgIf(LOG_CHANNEL,
                 "\n [%d] secretly reconnect success! port = %d, sockInfo = %p, motion "
                 "recording = %d\n",
                 window, MediaStreamPort(window), static_cast<void*>(&s),
                 (s.recordingFlags & REC_MOTION_ARMED) ? 1 : 0);
    } else {
        // The binding's port comes back in network order; 0 means that there is none.
        const uint16_t port = ntohs(static_cast<uint16_t>(CreateBindingWithOSR(s)));
        if (port == 0) {
            LogMsgIf(LOG_ERROR, "\n ERR - STATE_PLAY, failed to create binding for ostrel\n");
            FailPlay(window, REASON_CAMERA_UNREACHABLE, false);
            return false;
        }
        LogMsgIf(LOG_PLAY, "\n    YES! Media is playing on port %d for window %d\n", port, window);
        SendPlayReply2OSR(port, message, 0, window, 0);
    }
    // Cleared only after the test above has used it, so that the next PLAY on this window is
    // answered normally.
    w.flags = static_cast<uint8_t>(w.flags & ~WIN_RECONNECTING);
    s.state = STATE_MEDIA;
    return true;
}

// An armed motion recording (kept through a quiet reconnect) is switched on at the camera.
void resumeMotionRecording(SockInfo& s, int window) {
    if (!(s.recordingFlags & REC_MOTION_ARMED))
        return;
    InitMotionBuffer(window);
    rxMsg on;
    on.byteVar[ovra::OVRA_VAR_MOTION_RECORDING] = 1;
    // With mediaUp the command travels on the media record, otherwise through the window's control
    // path.
    if (s.mediaUp) {
        ControlMsg2IPCOverMediaCH(s, window, MOTION_SWITCH_OP, STATE_MOTION_SWITCH, &on);
    } else {
        ControlMsg2IPC(window, MOTION_SWITCH_OP, 1, STATE_MOTION_SWITCH, &on);
    }
}

}  // namespace

void VideoLoginConfirmed(SockInfo& s, int window, std::span<const uint8_t> message) {
    windowInfo& w = windowOf(window);
    w.flags = static_cast<uint8_t>(w.flags & ~WIN_UDP_TRIED);
    // Copied out first, because s may be freed below while both values are still needed at the
    // end.
    const bool mediaUp = s.mediaUp != 0;
    const uint8_t controlFirst = s.controlFirst;
    // A window already receiving through Ovrac stays that way, even if the new record lacks
    // mediaUp.
    if (mediaUp || w.robustReceiveInUse) {
        if (!mediaThroughOvrac(s, window, message))
            return;
        resumeMotionRecording(s, window);
        if (mediaUp && IsRS485Model(w.modelId))
            GetRS485AllSettings(s, window, false);
    } else {
        // The camera streams to this port, which the viewer binds after the reply: the socket
        // is closed first, so the port is free when the viewer hears of it.
        const uint16_t port = s.sock.localEndpoint().port;
        // The camera streams through the record's mapping: the window keeps it.
        if (s.upnpMapped)
            w.upnpPort = s.upnpPort;
        // Cleared before the free, so the record no longer claims a mapping that the window now
        // keeps.
        s.upnpMapped = 0;
        FreeSockInfo(&s);
        SendPlayReply2OSR(port, message, 0, window, 0);
        LogMsgIf(LOG_PLAY, "\n    YES! Media is playing on port %d for window %d\n", port, window);
    }
    // With mediaUp, control shares the media record and needs no channel of its own. The window is
    // checked again because the steps above may have ended it.
    if (!mediaUp && !controlFirst && w.inUse())
        OpenControlChannel(window, false);
}

// Replaces the video channel while the viewer keeps its stream port. An early -1 or -2 leaves the
// window as it was; a failure after the old records are freed closes it.
int ReconnectVideo(int window) {
    if (window < 0 || window >= static_cast<int>(kViewerWindows))
        return -1;
    windowInfo& w = windowOf(window);
    SockInfo* video = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    const bool hasControl = WindowSockInfo(window, CONTROL_MEDIA_SOCK) != nullptr;
    // Only a stream that passes through Ovrac can be replaced unnoticed. With a control channel
    // open, the receive state shows this; without one, the window's flag does.
    if (!video || (hasControl ? !w.robustReceiveInUse : !(w.flags & WIN_ROBUST)))
        return -1;
    if (MediaStreamPort(window) == 0)
        return -2;
    // The forward socket stays with the window; the new channel's stream starts afresh.
    ResetMediaReceiver(window);
    KeptRecording kept = TakeRecording(*video);
    w.viewerId = {};
    w.osr_id = {};
    // A tunnel, if one is needed, starts again from the first server.
    w.p2pdIndex = 0;
    w.lastFrameMs = 0;
    // The control records go too, and the video pointer is dead after this loop.
    for (WindowSock slot :
         {VIDEO_P2PD_SOCK, CONTROL_P2PD_SOCK, CONTROL_MEDIA_SOCK, VIDEO_MEDIA_SOCK}) {
        if (SockInfo* r = WindowSockInfo(window, slot))
            FreeSockInfo(r);
    }
    // With a new id, late answers to the old channel no longer match the new records.
    RandomBytes(w.viewerId.data(), w.viewerId.size());
    LogMsgIf(LOG_CHANNEL, "\n [%d] ReconnectVideo, CamID = %s, time = %s\n", window,
             w.camIdText.c_str(), FormatTimeHMS(0).c_str());
    const int rv = ReconnectP2PChannel(window, w.viewerId, CH_VIDEO, w.camAddress);
    // Comes before the result check, so that the recording is back in its record, if there is one,
    // when a failed window is closed.
    GiveRecording(window, std::move(kept));
    if (rv < 0) {
        CloseWindow2OSR(window, false);
        CloseWindowInfo(window);
    }
    return rv;
}

}  // namespace ws::ovrac
