/*
 * Holds the tables the client works on: a fixed pool of socket records, a table of windows that
 * refer to those records by index, and one global state record. A record is taken from the pool
 * and its index stored in a window slot; freeing it closes its socket and clears the slots that
 * name it, so no slot keeps the index of a record about to be reused. Closing a window frees its
 * records first and zeroes the window last. The remaining helpers give out local media ports,
 * random values and UDP sockets. No lock is taken here, so callers must order their access.
 */
#include "p2pclient/OvracCore.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/TunnelChannel.h"
#include "p2pclient/UpnpPortMapping.h"
#include "platform/Clock.h"

namespace ws::ovrac {

ClientState g_client;
std::array<SockInfo, kSockInfoCount> g_sockInfo;
std::array<windowInfo, kWindowCount> g_windowInfo;

namespace {

constexpr uint16_t kMediaPortFirst = 3250;
constexpr uint16_t kMediaPortLast = 11249;
// The span counts both ends: a remainder of 7999 gives 3250 + 7999 = 11249, the last media port.
constexpr uint16_t kMediaPortSpan = 8000;

// The generation survives the wipe because GetFreeSockInfo raises it on each take; starting again
// from 0 could make a reused record look like its predecessor.
void resetSockInfo(SockInfo& s) {
    const uint32_t generation = s.generation;
    s = SockInfo{};
    s.generation = generation;
}

}  // namespace

SockInfo* GetFreeSockInfo(const char* purpose) {
    for (size_t i = 0; i < g_sockInfo.size(); ++i) {
        SockInfo& s = g_sockInfo[i];
        if (s.inUse())
            continue;
        resetSockInfo(s);
        s.flags = SOCKINFO_IN_USE;
        ++s.generation;
        LogMsgIf(LOG_CHANNEL, "\n GetFreeSockInfo sock[%d] = %p, msg = %s\n", static_cast<int>(i),
                 static_cast<void*>(&s), purpose);
        return &s;
    }
    return nullptr;
}

// A pointer outside the pool gives -1, which FreeSockInfo ignores and FindWindowNo takes as a cue
// to search by id instead.
int IndexOfSockInfo(const SockInfo* sockInfo) {
    if (sockInfo < g_sockInfo.data() || sockInfo >= g_sockInfo.data() + g_sockInfo.size()) {
        return -1;
    }
    return static_cast<int>(sockInfo - g_sockInfo.data());
}

void FreeSockInfo(SockInfo* sockInfo) {
    const int index = IndexOfSockInfo(sockInfo);
    if (index < 0)
        return;
    // Runs before the window slots are cleared, while FindWindowNo can still lead from the record
    // to its window.
    EndRecordOfSockInfo(*sockInfo);
    for (auto& w : g_windowInfo) {
        for (int& ref : w.sockInfos) {
            if (ref == index)
                ref = windowInfo::kNone;
        }
    }
    ReleaseRecordTunnel(*sockInfo);
    if (sockInfo->upnpMapped)
        ReleasePortMapping(sockInfo->upnpPort);
    if (sockInfo->sock.isOpen()) {
        CloseSocket(sockInfo->sock, sockInfo->sockfd_type == SOCK_VIEWER_LINK);
    }
    LogMsgIf(LOG_CHANNEL, "\n FreeSockInfo sock[%d]\n", index);
    // Comes last, because the steps above still read the tunnel, mapping and socket fields that
    // this wipes.
    resetSockInfo(*sockInfo);
}

void ClearAllSockInfoForOneWindow(int window, SockInfo* sockInfo) {
    if (window < 0)
        window = FindWindowNo(sockInfo, nullptr);
    if (window < 0)
        return;
    if (window >= static_cast<int>(kWindowCount)) {
        LogMsgIf(LOG_ERROR, "\n Err, ClearAllSockInfoForOneWindow(), invalid window no %d\n",
                 window);
        return;
    }
    // FreeSockInfo rewrites this same array during the loop, so a record named in two slots is
    // freed once: the later slot already reads kNone.
    for (int ref : g_windowInfo[static_cast<size_t>(window)].sockInfos) {
        if (ref != windowInfo::kNone)
            FreeSockInfo(&g_sockInfo[static_cast<size_t>(ref)]);
    }
}

bool CloseWindowInfo(int window) {
    if (window < 0 || window >= static_cast<int>(kWindowCount)) {
        LogMsgIf(LOG_ERROR, "\n Err - CloseWindowInfo %d Failed!!!\n", window);
        return false;
    }
    ClearAllSockInfoForOneWindow(window, nullptr);
    // Reads the port from the window, so it must run before the window is zeroed. The viewer link
    // in viewerSock is not one of the four slots and stays open for other windows.
    ReleasePortMapping(g_windowInfo[static_cast<size_t>(window)].upnpPort);
    CloseMediaWindow(window);
    g_windowInfo[static_cast<size_t>(window)] = windowInfo{};
    LogMsgIf(LOG_CHANNEL, "\n CloseWindowInfo %d OK!\n", window);
    return true;
}

int FindWindowNo(const SockInfo* sockInfo, const uint8_t* id) {
    const int index = IndexOfSockInfo(sockInfo);
    if (index >= 0) {
        for (size_t w = 0; w < kWindowCount; ++w) {
            for (int ref : g_windowInfo[w].sockInfos) {
                if (ref == index)
                    return static_cast<int>(w);
            }
        }
    }
    // Free windows hold all-zero ids, so an all-zero id would match the first of them; it is
    // turned away before the search.
    if (!id || (id[0] | id[1] | id[2] | id[3]) == 0)
        return -1;
    for (size_t w = 0; w < kWindowCount; ++w) {
        const auto& win = g_windowInfo[w];
        if (std::memcmp(win.viewerId.data(), id, 4) == 0 ||
            std::memcmp(win.osr_id.data(), id, 4) == 0) {
            return static_cast<int>(w);
        }
    }
    return -1;
}

void InitWindowTable() {
    for (auto& w : g_windowInfo)
        w = windowInfo{};
}

SockInfo* WindowSockInfo(int window, WindowSock slot) {
    if (window < 0 || window >= static_cast<int>(kWindowCount))
        return nullptr;
    const int ref = g_windowInfo[static_cast<size_t>(window)].sockInfos[slot];
    if (ref < 0 || ref >= static_cast<int>(kSockInfoCount))
        return nullptr;
    SockInfo& s = g_sockInfo[static_cast<size_t>(ref)];
    return s.inUse() ? &s : nullptr;
}

SockInfo* FindSockInfoForControlMsg(int window) {
    if (window < 0 || window >= static_cast<int>(kViewerWindows)) {
        LogMsgIf(LOG_ERROR, "\n FindSockInfoForControlMsg, invalid window_no %d\n", window);
        return nullptr;
    }
    // A tunnel in the media slot is passed over for the P2Pd record. Whichever is found counts
    // only with mediaUp set; otherwise the control slot decides, and it may be empty.
    SockInfo* media = WindowSockInfo(window, VIDEO_MEDIA_SOCK);
    if (!media || media->isTunnel())
        media = WindowSockInfo(window, VIDEO_P2PD_SOCK);
    if (media && media->mediaUp)
        return media;
    return WindowSockInfo(window, CONTROL_MEDIA_SOCK);
}

SockInfo* FindSockInfoByOsrId(const uint8_t* id, uint8_t kind) {
    for (auto& s : g_sockInfo) {
        if (!s.inUse() || s.sockfd_type != kind)
            continue;
        // For a viewer link the id is not read at all, so its content does not matter there.
        if (kind == SOCK_VIEWER_LINK || std::memcmp(s.osr_id.data(), id, 4) == 0)
            return &s;
    }
    return nullptr;
}

uint64_t GetMonotonicMs() {
    return platform::clock().monotonicMs();
}

// Link ports run from 6037 to 7037 in steps of 100, so 6137 is reserved but 7137 is not. Viewer
// ports have no upper bound here: 6038, 6138 and so on.
bool IsReservedPort(uint16_t port) {
    const bool linkPort = port >= kDefaultLinkPort &&
                          port <= kDefaultLinkPort + kLinkBindRetries * kLinkPortStep &&
                          port % kLinkPortStep == kDefaultLinkPort % kLinkPortStep;
    const bool viewerPort =
        port >= kDefaultViewerPort && port % kLinkPortStep == kDefaultViewerPort % kLinkPortStep;
    return linkPort || viewerPort || (port >= 11109 && port <= 11111) || port == 11130 ||
           port == 11131;
}

// Counts up from the last port and draws a random start when the counter is 0 (after a reset) or
// has reached 11249. Reserved ports are stepped over: after 6036 come 6037 and 6038, both
// reserved, so the result is 6039.
uint16_t GetNextMediaPort() {
    do {
        if (g_client.mediaPortCounter >= 1 && g_client.mediaPortCounter < kMediaPortLast) {
            ++g_client.mediaPortCounter;
        } else {
            g_client.mediaPortCounter =
                static_cast<uint16_t>(RandomU16() % kMediaPortSpan + kMediaPortFirst);
        }
    } while (IsReservedPort(g_client.mediaPortCounter));
    g_client.lastMediaPort = g_client.mediaPortCounter;
    return g_client.mediaPortCounter;
}

void RandomBytes(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from what has arrived. Another error ends it and leaves the rest of the buffer
        // as it was.
        const ssize_t n = getrandom(out + done, count - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
}

uint16_t RandomU16() {
    uint8_t b[2] = {};
    RandomBytes(b, sizeof b);
    // The first byte is the high one: 0x12, 0x34 gives 0x1234.
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

std::optional<platform::UdpSocket> OpenSocket(const char* purpose) {
    auto s = platform::UdpSocket::open();
    if (!s) {
        LogMsgIf(LOG_STARTUP, "\n Err - socket() for %s failed(%d)\n", purpose, errno);
        return std::nullopt;
    }
    LogMsgIf(LOG_SOCKET, "\n \t\t\tO QX Open socket fd %d (%s) - %s\n", s->fd(), "UDP", purpose);
    return s;
}

void CloseSocket(platform::UdpSocket& socket, bool isLink) {
    if (!socket.isOpen())
        return;
    if (isLink)
        LogMsgIf(LOG_SOCKET, "\n Close local sockfd %d for Ostrel\n", socket.fd());
    socket.shutdown();
    socket.close();
}

void ResetClientState() {
    // Records go before the window table is wiped, since InitWindowTable only overwrites the
    // windows and closes nothing.
    for (auto& s : g_sockInfo) {
        if (s.inUse())
            FreeSockInfo(&s);
    }
    InitWindowTable();
    FreeCamIDCheckList();
    g_client.sockfd2ap.close();
    g_client.localIp = g_client.broadcastIp = g_client.wanIp = 0;
    // The -1 values differ from a tested 0: playRequest compares udpConnection2P2PdOk with 0, so
    // an untested connection still permits a locate.
    g_client.natType = -1;
    g_client.udpConnection2P2PdOk = -1;
    g_client.upnpAvailable = -1;
    g_client.OSR_listenPort = kDefaultViewerPort;
    g_client.apIP_str = "127.0.0.1";
    g_client.viewerAddress = platform::Ipv4Endpoint::loopback(kDefaultViewerPort);
    g_client.viewerRegistered = false;
    g_client.linkPort = kDefaultLinkPort;
    g_client.linkBindFailures = 0;
    g_client.mediaPortCounter = g_client.lastMediaPort = 0;
    g_client.searchInProgress = false;
    g_client.interfaceCheckRunning = false;
    g_client.currentRequest = nullptr;
    g_client.conf = OvracConf{};
    g_client.closeRequested = false;
}

}  // namespace ws::ovrac
