/*
 * Sets up the local sockets, publishes their ports and then repeats passes on the calling thread
 * until a close request or the termination flag ends the loop and the records are torn down. A
 * pass lists the open sockets, runs the timed work, waits briefly in poll, reads one datagram per
 * ready socket and then serves the media. Viewer link datagrams are checked, parsed and
 * dispatched; those of other records go to the channel receiver. Record slots can be freed or
 * reused during a pass, so a generation number ties a poll result to its record.
 */
#include "p2pclient/OvracMainLoop.h"

#include <poll.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/LanSearch.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/NetworkInterfaces.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracDispatch.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/P2PReceive.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/StatusPoll.h"
#include "p2pclient/TimeUpPass.h"
#include "platform/LinkPortFile.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;

// Bounds the wait in poll, and so how long timers and media are held up while the sockets are
// quiet.
constexpr int kPassTimeoutMs = 10;
constexpr size_t kReceiveBufferSize = 8192;

std::atomic<bool> g_terminate{false};
// RequestTermination may run in a signal handler, where an atomic that used a hidden lock could
// deadlock.
static_assert(std::atomic<bool>::is_always_lock_free);

// Binds the link socket to 127.0.0.1 at the link port or the next free of ten more 100 apart.
// 0 when bound, kExitLinkBindFailed when all failed, -1 when no socket could be made.
int bindViewerLink(SockInfo& link) {
    uint16_t port = g_client.linkPort;
    for (;;) {
        // Each attempt uses a new socket; one that failed to bind is dropped at the end of its
        // round.
        auto sock = OpenSocket("listen on 6037 for ostrel (never close)");
        if (!sock) {
            LogMsgIf(LOG_SEVERE | LOG_STARTUP, "\n Err - create socket local2ostrel failed!\n");
            return -1;
        }
        if (sock->bind(Ipv4Endpoint::loopback(port))) {
            sock->setNonBlocking(true);
            link.sock = std::move(*sock);
            // Stores the port really bound, which the port file and the log then name. With a step
            // of 100, a start at 6037 that is taken moves on to 6137.
            g_client.linkPort = port;
            return 0;
        }
        // Saved first, because logging makes file calls that can overwrite errno.
        const int error = errno;
        LogMsgIf(LOG_WARNING, "\n Err - StartP2Pc - Bind %d failed(%d). Try %d\n", port, error,
                 port + kLinkPortStep);
        ++g_client.linkBindFailures;
        if (g_client.linkBindFailures > kLinkBindRetries) {
            LogMsgIf(LOG_SEVERE | LOG_STARTUP,
                     "\n Err - STOP P2PC!!! StartP2Pc - tried to Bind internal 10 different ports, "
                     "but still failed %d\n",
                     error);
            return kExitLinkBindFailed;
        }
        port = static_cast<uint16_t>(port + kLinkPortStep);
    }
}

// Names the link port and the port of sockfd2ap in the private runtime folder.
std::optional<platform::PidFile> WriteLinkPortFile() {
    // Stays empty both when there is no path and when writing fails; either case is logged, and
    // the start goes on without the file.
    std::optional<platform::PidFile> file;
    if (const auto path = platform::linkPortFilePath()) {
        file = platform::writeLinkPortFile(*path, g_client.linkPort,
                                           g_client.sockfd2ap.localEndpoint().port);
    }
    if (!file)
        LogMsgIf(LOG_SEVERE | LOG_STARTUP, "\n Err - cannot write the link port file\n");
    return file;
}

void handleViewerDatagram(SockInfo& link, std::span<const uint8_t> datagram,
                          const Ipv4Endpoint& source) {
    // The sender is checked before the bytes are parsed, so a datagram from another host does not
    // reach the parser.
    if (!source.isLoopback()) {
        LogMsgIf(LOG_WARNING, "\n Drop datagram from 0x%x:%d on the viewer link\n", source.address,
                 source.port);
        return;
    }
    rxMsg msg;
    if (ParseRxInternalMsg(msg, datagram) != 0)
        return;
    if (!AcceptRequestFrom(msg.msgType, source)) {
        LogMsgIf(LOG_WARNING, "\n Drop msg type 0x%x from port %d: not the registered viewer\n",
                 msg.msgType, source.port);
        return;
    }
    ProcessRxInternalMsg(&link, msg, datagram, source);
    // Runs after the dispatch whatever its result, so a request that failed there is dumped as
    // well, while one dropped by the checks above is not.
    DumpPkt2File(datagram.data(), datagram.size(), msg.msgType);
}

void receiveOne(SockInfo& s, std::array<uint8_t, kReceiveBufferSize>& buffer) {
    const auto got = s.sock.receiveFrom(buffer);
    if (!got || got->size == 0) {
        // A socket with nothing to read after all is normal for non-blocking sockets and stays
        // quiet. An empty datagram takes the warning path, since there is nothing to parse.
        if (!got && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        LogMsgIf(LOG_WARNING, "\n \t\t[%d] recvfrom error %d in startp2pc, sock = %p\n",
                 IndexOfSockInfo(&s), errno, static_cast<void*>(&s));
        return;
    }
    const std::span<uint8_t> datagram(buffer.data(), got->size);
    if (s.direction == DIR_VIEWER_LINK) {
        handleViewerDatagram(s, datagram, got->source);
        return;
    }
    ReceiveChannelDatagram(s, datagram, got->source);
}

// The interface watch hands over the records of interfaces that went away.
void freeRecordsOfRemovedInterfaces() {
    for (int index : TakeRemovedInterfaceRecords()) {
        if (index >= 0 && index < static_cast<int>(kSockInfoCount))
            FreeSockInfo(&g_sockInfo[static_cast<size_t>(index)]);
    }
}

// Companion of the pollfd with the same position in fds: it records which slot the descriptor came
// from and which use of that slot it belonged to.
struct PollEntry {
    size_t index;
    uint32_t generation;
};

void runPass(std::array<uint8_t, kReceiveBufferSize>& buffer) {
    std::vector<pollfd> fds;
    std::vector<PollEntry> entries;
    fds.reserve(kSockInfoCount);
    entries.reserve(kSockInfoCount);
    for (size_t i = 0; i < g_sockInfo.size(); ++i) {
        const SockInfo& s = g_sockInfo[i];
        if (!s.inUse() || !s.sock.isOpen())
            continue;
        fds.push_back({s.sock.fd(), POLLIN, 0});
        entries.push_back({i, s.generation});
    }
    // The timed work runs before the wait, so it gets its turn even in a pass whose poll fails. It
    // can close sockets already listed: poll marks a closed descriptor POLLNVAL, which the mask
    // below ignores, and the generation check catches a reused slot. Sockets opened here are
    // polled from the next pass on.
    TakeP2PdReachability();
    RetransmitCheck();
    MotionRecordingTimeUp();
    StopAllRecordings(false);
    freeRecordsOfRemovedInterfaces();
    LanSearchTimers();
    const int ready = ::poll(fds.data(), fds.size(), kPassTimeoutMs);
    if (ready < 0) {
        // A signal ends the pass early, which lets the loop in StartP2Pc see the termination flag
        // at once. After other errors the sleep keeps a poll that fails immediately from spinning
        // the CPU.
        if (errno != EINTR) {
            LogMsgIf(LOG_ERROR, "\n Err - select() failed, code = %d\n", errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(kPassTimeoutMs));
        }
        return;
    }
    for (size_t k = 0; k < fds.size() && ready > 0; ++k) {
        // POLLERR leads to a read too, because the read collects the pending socket error; left
        // alone, it would make poll return at once again.
        if (!(fds[k].revents & (POLLIN | POLLERR)))
            continue;
        SockInfo& s = g_sockInfo[entries[k].index];
        // A handler earlier in this pass may have freed or reused the record.
        if (!s.inUse() || s.generation != entries[k].generation || !s.sock.isOpen())
            continue;
        receiveOne(s, buffer);
        // The remaining ready sockets and the media pass are skipped, as the shutdown follows.
        if (g_client.closeRequested)
            return;
    }
    RunMediaPass();
}

// Also called when the link could not be bound, so it must cope with a partial setup: only slots
// in use are closed. The NAT threads and the status poll stop before the windows and records are
// released, and recordings end while their windows still exist.
void shutDown() {
    StopNatThreads();
    StopStatusPoll();
    ResetLanSearch();
    StopAllRecordings(true);
    for (size_t w = 0; w < kWindowCount; ++w) {
        if (g_windowInfo[w].inUse())
            CloseWindowInfo(static_cast<int>(w));
    }
    for (auto& s : g_sockInfo) {
        if (s.inUse())
            FreeSockInfo(&s);
    }
    CloseSocket(g_client.sockfd2ap);
}

}  // namespace

void RunMainLoopPass() {
    // Kept between calls, so a benchmark does not pay for clearing 8 KB in each pass; calls must
    // therefore not overlap.
    static std::array<uint8_t, kReceiveBufferSize> buffer{};
    runPass(buffer);
}

void RequestTermination() {
    g_terminate.store(true);
}

int StartP2Pc() {
    g_terminate = false;
    g_client.clientByte = static_cast<uint8_t>(RandomU16());
    InitWindowTable();
    LogMsgIf(LOG_INFO, "\n My local IP = 0x%x\n", g_client.localIp.load());
    g_client.clientId = {RandomU16(), RandomU16()};
    g_client.mediaPortCounter = 0;
    GetNextMediaPort();

    // A failure here is logged but does not stop the start. Port 0 lets the system choose a free
    // port, which WriteLinkPortFile later reads back from the socket.
    if (auto s = OpenSocket("sockfd to ostrel (never close)")) {
        // The viewer is on this host: unasked messages to it leave from 127.0.0.1.
        if (!s->bind(Ipv4Endpoint::loopback(0)))
            LogMsgIf(LOG_STARTUP, "\n Err - bind sockfd2ap failed(%d)\n", errno);
        g_client.sockfd2ap = std::move(*s);
    } else {
        LogMsgIf(LOG_STARTUP, "\n Err - create socket for sockfd2ap failed!\n");
    }
    // Until the registration names its port, unasked messages go to the command line's port.
    if (auto viewer = Ipv4Endpoint::parse(g_client.apIP_str, g_client.OSR_listenPort)) {
        g_client.viewerAddress = *viewer;
    }

    SockInfo* link = GetFreeSockInfo("listen for ostrel");
    if (!link) {
        LogMsgIf(LOG_SEVERE, "\n Err - failed to get free sock info, local2ostrel\n");
        return 0;
    }
    link->direction = DIR_VIEWER_LINK;
    link->state = 0;
    link->sockfd_type = SOCK_VIEWER_LINK;
    const int bound = bindViewerLink(*link);
    if (bound != 0) {
        shutDown();
        // A bind failure keeps its own exit code, 5; the -1 for a socket that could not be created
        // becomes 0.
        return bound == kExitLinkBindFailed ? kExitLinkBindFailed : 0;
    }
    LogMsgIf(LOG_INFO, "\n Viewer link on 127.0.0.1:%d\n", g_client.linkPort);
    // The viewer that started this program learns the link's ports from this file alone.
    const auto portFile = WriteLinkPortFile();
    ListenForIpcamStartupNotification();
    if (!g_client.searchInProgress)
        GoAutoSearch(nullptr, {});
    StartInterfaceWatch();

    std::array<uint8_t, kReceiveBufferSize> buffer{};
    while (!g_client.closeRequested && !g_terminate.load())
        runPass(buffer);
    if (g_terminate.load())
        LogMsg("Ovrac.exe exit!");
    // Both ways out of the loop come through here and give the same exit code.
    shutDown();
    return kExitClosed;
}

}  // namespace ws::ovrac
