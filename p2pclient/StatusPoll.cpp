/*
 * Finds out whether the cameras on a check list are online and sends the viewer one status per
 * list entry: '1' reachable directly, '2' only through a relay, '0' not found. AddCamID2CheckList
 * fills the list, then StartStatusPoll runs a worker thread that takes the whole list, asks the
 * servers over UDP and, if that settles nothing, through HTTP tunnels. A camera leaves the
 * worker's list when it is reported, and those left at the end are reported '0'. The threads share
 * the locked list, the running flag and UDP health counter in g_client, and the stop request in
 * g_poll.
 */
#include "p2pclient/StatusPoll.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "p2pclient/CameraLocate.h"
#include "p2pclient/HttpTunnel.h"
#include "p2pclient/NatTraversal.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/OvracReplies.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "platform/WorkerThread.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using CamId = std::array<uint8_t, 3>;

constexpr size_t kAnswerBuffer = 512;
constexpr int kStopWaitMs = 2000;
// Covers a failed write, a failed read and a time-out alike; tunnelPass then keeps the camera for
// the next server.
constexpr int kTunnelNoAnswer = -3;
constexpr uint64_t kTunnelLocateWaitMs = 2000;
constexpr size_t kOffTunnelLocateId = 20;

platform::WorkerThread g_poll;
std::mutex g_listLock;
std::vector<CamId> g_checkList;  // CamIDCheckList: guarded by g_listLock

// The wait of a try: 250 ms, 500 ms, then the try number minus 2 seconds.
int waitOfTry(int tryNo) {
    if (tryNo == 0)
        return 250;
    if (tryNo == 1)
        return 500;
    // tryNo counts from 0, so tryNo 2 waits 1000 ms and tryNo 3 waits 2000 ms.
    return (tryNo - 1) * 1000;
}

// Writes the last byte first and caps each at 9, so the text has exactly one digit per byte: {1,
// 0, 0, 0, 0, 0, 12} becomes "9000001".
std::string digitsOf(const std::array<uint8_t, 7>& features) {
    std::string digits;
    for (auto it = features.rbegin(); it != features.rend(); ++it)
        digits += static_cast<char>('0' + std::min<uint8_t>(*it, 9));
    return digits;
}

// info may be null for a camera that was not found; its model and function version then go out as
// 0.
void report(const CamId& id, char status, const CameraStatusInfo* info) {
    const std::string text = ConvertIPCID(std::span<const uint8_t, 3>(id));
    if (status == '0')
        LogMsgIf(LOG_STATUS, "\n 2 id %s --> RED\n", text.c_str());
    if (!info) {
        SendCamIDOnlineStatus2OSR(text, status, 0, 0, 0);
        return;
    }
    SendCamIDOnlineStatus2OSR(text, status, info->modelId, info->functionVersion, 0,
                              digitsOf(info->features));
}

// "2" when neither side can take a direct path: no UPnP, both behind NAT type 4.
char reachableStatus(const CameraStatusInfo& info) {
    // All four conditions must hold. A camera behind NAT type 4 still gets '1' when this side has
    // another NAT type or either side has UPnP.
    const bool relayOnly =
        info.upnp == 0 && g_client.upnpAvailable != 1 && g_client.natType == 4 && info.natType == 4;
    if (relayOnly) {
        LogMsgIf(LOG_STATUS, "\n yellow Cam 6, g_nat_type = %d, ip cam nat type = %d\n",
                 g_client.natType.load(), info.natType);
    }
    return relayOnly ? '2' : '1';
}

std::vector<CamId> takeList() {
    std::lock_guard lock(g_listLock);
    // Swapping in an empty list hands each entry to one poll only, and lets the slow network work
    // go on without the lock.
    return std::exchange(g_checkList, {});
}

// The UDP pass: true when it decided every camera (some server holds at least one).
bool udpPass(std::vector<CamId>& left, const std::vector<uint32_t>& servers) {
    // One socket serves all cameras of the pass, so an answer to an earlier question can still
    // arrive during a later one; the locate function filters these out.
    auto sock = OpenSocket("locate p2pd for specific CamID - blocking");
    if (!sock || !sock->bind({0, 0}))
        return false;
    bool anyRegistered = false;
    for (auto it = left.begin(); it != left.end() && !g_poll.stopRequested();) {
        CameraStatusInfo info;
        const int rc = LocateP2PdForSpecificCamID(*it, info, *sock, servers);
        if (rc == STATUS_LOCATE_FOUND) {
            report(*it, reachableStatus(info), &info);
            it = left.erase(it);
            anyRegistered = true;
            continue;
        }
        // A stale registration also shows that the servers can be reached and know the cameras, so
        // it counts as a decision. That camera stays in the list and ends as '0' without a tunnel
        // try; mere "not registered" answers do not count.
        anyRegistered = anyRegistered || rc == STATUS_LOCATE_STALE;
        ++it;
    }
    return anyRegistered;
}

// Leaves info.p2pd alone: the UDP path sets it itself, the tunnel path does not.
void takeAnswer(CameraStatusInfo& info, const LocateAnswer& a) {
    info.updateAge = a.updateAge;
    info.natType = a.natType;
    info.modelId = a.modelId;
    info.upnp = a.flags & 1;
    info.functionVersion = a.functionVersion;
    info.camAddress = a.camAddress;
    info.features = a.features;
}

// The tunnel pass: a tunnel to each server's port 80 in turn, through which every camera
// still undecided is located; found cameras are reachable only through a relay.
void tunnelPass(std::vector<CamId>& left, const std::vector<uint32_t>& servers) {
    for (uint32_t server : servers) {
        if (left.empty() || g_poll.stopRequested())
            return;
        HttpTunnelTarget target;
        target.host = Ipv4Endpoint{server, 0}.addressText();
        target.port = kTunnelFallbackPort;
        auto tunnel = HttpTunnel::Open(target);
        if (!tunnel)
            continue;
        // One random id per tunnel, repeated in the request for each camera asked through it.
        std::array<uint8_t, 4> id{};
        RandomBytes(id.data(), id.size());
        for (auto it = left.begin(); it != left.end() && !g_poll.stopRequested();) {
            CameraStatusInfo info;
            const int rc = LocateCamIDOverTunnel(*tunnel, *it, info, id, target.host);
            if (rc == STATUS_LOCATE_FOUND) {
                LogMsgIf(LOG_STATUS, "\n yellow Cam 5\n");
                report(*it, '2', &info);
                it = left.erase(it);
                continue;
            }
            if (rc == STATUS_LOCATE_STALE) {
                LogMsgIf(LOG_STATUS, "\n [T] CamID %s. registered but time out\n",
                         ConvertIPCID(std::span<const uint8_t, 3>(*it)).c_str());
            }
            ++it;
        }
        LogMsgIf(LOG_TUNNEL, "\n Release Tunnel %p, reason = UpdateCamIDOnlineStatusThread\n",
                 static_cast<void*>(tunnel.get()));
        tunnel->tunnel_close();
    }
}

// Waits up to waitMs for the tunnel's input (and lets a pending write go): false on a
// time-out or a stop.
bool waitForInput(HttpTunnel& tunnel, int waitMs) {
    pollfd fds[2] = {{tunnel.inputFd(), POLLIN, 0}, {tunnel.outputFd(), POLLOUT, 0}};
    // The output is polled only while a write is pending. An idle socket is nearly always
    // writable, so polling it regardless would end the wait at once and make the caller spin.
    const nfds_t count = tunnel.hasPending() && tunnel.outputFd() >= 0 ? 2 : 1;
    if (::poll(fds, count, waitMs) <= 0)
        return false;
    if (count == 2 && (fds[1].revents & POLLOUT))
        tunnel.flush();
    // A hang-up or error counts as input, so that the caller's next read meets the failure. When
    // only the output was ready the result is false, and the caller waits again until its own
    // deadline.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void UpdateCamIDOnlineStatusThread() {
    std::vector<CamId> left = takeList();
    if (!left.empty()) {
        LogMsgIf(LOG_STATUS, "\n in UpdateCamIDOnlineStatusThread(), udpConnection2P2PdOk = %d\n",
                 g_client.udpConnection2P2PdOk.load());
        // The counter says how far UDP is still believed to work: an answer sets it to 3, a poll
        // whose UDP pass decides nothing takes one off. From 3, three silent polls in a row bring
        // it to 0, and the next poll runs this check first.
        if (g_client.udpConnection2P2PdOk <= 0)
            ConnectionBetweenP2PcAndP2PdCheck();
        const std::vector<uint32_t> servers = ConfiguredP2PdAddresses();
        bool decided = false;
        if (g_client.udpConnection2P2PdOk > 0) {
            decided = udpPass(left, servers);
            if (!decided && g_client.udpConnection2P2PdOk > 0)
                --g_client.udpConnection2P2PdOk;
        }
        if (!decided)
            tunnelPass(left, servers);
        // No camera may go without a status, so whatever neither pass could place is reported as
        // offline.
        for (const CamId& id : left)
            report(id, '0', nullptr);
    }
    // Comes last, because from here on new cameras are accepted and another poll may start.
    g_client.statusThreadRunning = false;
}

}  // namespace

// Tries the ports in order, one per try, asking each server that has not answered yet. The try in
// which a holder turns up still waits for the other servers, so the most recent registration wins.
// info is filled only when some server holds the camera, stale or not.
int LocateP2PdForSpecificCamID(std::span<const uint8_t, 3> identifier, CameraStatusInfo& info,
                               const platform::UdpSocket& sock,
                               const std::vector<uint32_t>& servers) {
    if (servers.empty()) {
        LogMsgIf(LOG_LOCATE, "\n Err, LocateP2PdForSpecificCamID, p2pd_using_ip_count == 0\n");
        return STATUS_LOCATE_NO_SERVER;
    }
    const std::string text = ConvertIPCID(identifier);
    LogMsgIf(LOG_LOCATE, "\n *** Checking CamID %s ***\n", text.c_str());
    // The answer must carry the same byte, which weeds out late answers about the camera asked
    // before on the shared socket.
    const uint8_t sequence = RandomKeyByte();
    std::vector<uint8_t> request = BuildLocateRequest(identifier, sequence);
    EncryptPkt(request);
    std::vector<bool> answered(servers.size(), false);
    bool anyAnswer = false, holder = false;
    std::array<uint8_t, kAnswerBuffer> buffer{};
    for (int tryNo = 0; tryNo < static_cast<int>(kP2PdPorts.size()) && !holder; ++tryNo) {
        const uint16_t port = kP2PdPorts[static_cast<size_t>(tryNo)];
        for (size_t i = 0; i < servers.size(); ++i) {
            // Each request goes out twice because UDP may lose a datagram; a server that answered
            // on an earlier port is not asked again.
            for (int copy = 0; copy < 2 && !answered[i]; ++copy) {
                // With no route to the host the remaining ports are not tried. Other send errors
                // are ignored, and the try goes on to its wait.
                if (sock.sendTo(request, {servers[i], port}) < 0 && errno == EHOSTUNREACH)
                    return anyAnswer ? STATUS_LOCATE_NOT_REGISTERED : STATUS_LOCATE_NO_ANSWER;
            }
        }
        const uint64_t deadline = GetMonotonicMs() + static_cast<uint64_t>(waitOfTry(tryNo));
        while (!g_poll.stopRequested() &&
               !std::all_of(answered.begin(), answered.end(), [](bool b) { return b; })) {
            const uint64_t now = GetMonotonicMs();
            if (now >= deadline)
                break;
            // Waits only for what is left of the try, so unrelated datagrams cannot stretch it:
            // 100 ms into a 250 ms try, 150 ms remain.
            const auto got = sock.receiveFrom(buffer, static_cast<int>(deadline - now));
            if (!got)
                continue;
            const auto from = std::find(servers.begin(), servers.end(), got->source.address);
            if (from == servers.end() || got->source.port != port)
                continue;  // only the servers asked, on the port asked
            std::span<uint8_t> m(buffer.data(), got->size);
            // Decryption works in place, and the sequence byte has no meaning before it, so the
            // order of the two tests matters.
            if (DecryptPkt(m) != 0 || m[kOffSequence] != sequence)
                continue;
            const auto a = ReadLocateAnswer(m);
            if (!a)
                continue;
            // Marked even if the server does not hold the camera: it has spoken, and waiting for
            // it any longer would gain nothing.
            answered[static_cast<size_t>(from - servers.begin())] = true;
            anyAnswer = true;
            g_client.udpConnection2P2PdOk = 3;
            if (a->camAddress == 0 ||
                a->camId != std::array<uint8_t, 3>{identifier[0], identifier[1], identifier[2]}) {
                LogMsgIf(LOG_LOCATE, "\n (U) Cam ID = %s NOT registered on me %s\n", text.c_str(),
                         got->source.addressText().c_str());
                continue;
            }
            // The smaller age is the more recent registration: ages 40 and 12 keep the server with
            // 12. On equal ages the first answer stays.
            if (!holder || a->updateAge < info.updateAge) {
                info.p2pd = got->source;
                takeAnswer(info, *a);
            }
            holder = true;
            LogMsgIf(LOG_LOCATE,
                     "\n (U) Cam ID = %s, nat_type = %d, cam_ip = 0x%x, update time = %u. On me "
                     "%s, modelID = %d, upnp = %d, function_version = 0x%x\n",
                     text.c_str(), a->natType, a->camAddress, a->updateAge,
                     got->source.addressText().c_str(), a->modelId, a->flags & 1,
                     a->functionVersion);
        }
    }
    if (holder)
        return info.updateAge > kStatusMaxAgeSec ? STATUS_LOCATE_STALE : STATUS_LOCATE_FOUND;
    return anyAnswer ? STATUS_LOCATE_NOT_REGISTERED : STATUS_LOCATE_NO_ANSWER;
}

// A camera offered while a poll runs is not queued, so it has to be added again once the poll has
// ended. Duplicates are kept, and each one is looked up and reported.
void AddCamID2CheckList(std::span<const uint8_t, 3> identifier) {
    if (g_client.statusThreadRunning)
        return;  // cameras asked during a poll wait for the next request
    std::lock_guard lock(g_listLock);
    g_checkList.push_back({identifier[0], identifier[1], identifier[2]});
}

void StartStatusPoll() {
    if (g_client.statusThreadRunning)
        return;
    g_poll.waitFor(0);  // the last poll's thread has ended: join it
    // Set before the thread starts. Set afterwards, it could overwrite the false of a poll that
    // had already finished, and no later poll would start.
    g_client.statusThreadRunning = true;
    if (!g_poll.start(UpdateCamIDOnlineStatusThread))
        g_client.statusThreadRunning = false;
}

void StopStatusPoll() {
    // The request must precede the wait: the passes test it between cameras and between waits,
    // which is how the thread comes to an end early.
    g_poll.requestStop();
    g_poll.waitFor(kStopWaitMs);
}

int LocateCamIDOverTunnel(HttpTunnel& tunnel, std::span<const uint8_t, 3> identifier,
                          CameraStatusInfo& info, std::span<const uint8_t, 4> id,
                          const std::string& serverText) {
    const uint8_t sequence = RandomKeyByte();
    std::vector<uint8_t> request = BuildLocateRequest(identifier, sequence);
    // The id has to go in before encryption, as the bytes cannot be patched afterwards.
    std::copy(id.begin(), id.end(), request.begin() + kOffTunnelLocateId);
    EncryptPkt(request);
    if (tunnel.TunnelWriteData(request) < 0)
        return kTunnelNoAnswer;
    const uint64_t deadline = GetMonotonicMs() + kTunnelLocateWaitMs;
    for (uint64_t now = GetMonotonicMs(); now < deadline && !g_poll.stopRequested();
         now = GetMonotonicMs()) {
        // Slices of at most 100 ms let a stop request be noticed soon, though the whole wait may
        // last 2000 ms.
        if (!waitForInput(tunnel, static_cast<int>(std::min<uint64_t>(deadline - now, 100))))
            continue;
        // One wake-up may bring several messages, so reading goes on until nothing complete is
        // left (0). A negative length means the tunnel failed, and waiting on would be pointless.
        for (int length = tunnel.tunnel_read(); length != 0; length = tunnel.tunnel_read()) {
            if (length < 0)
                return kTunnelNoAnswer;
            // A copy, because decryption changes the bytes in place and the tunnel's own buffer
            // should stay as it is.
            std::vector<uint8_t> m(tunnel.data().begin(), tunnel.data().end());
            if (DecryptPkt(m) != 0 || m[kOffSequence] != sequence)
                continue;
            const auto a = ReadLocateAnswer(m);
            // A late answer about the camera asked before, on this same tunnel, is not this one's.
            if (!a ||
                a->camId != std::array<uint8_t, 3>{identifier[0], identifier[1], identifier[2]})
                continue;
            // Tested only after the camera id matched, so a "not registered" about another camera
            // cannot end this search.
            if (a->camAddress == 0) {
                LogMsgIf(LOG_STATUS, "\n (T) NOT registerd on me %s!\n", serverText.c_str());
                return STATUS_LOCATE_NOT_REGISTERED;
            }
            takeAnswer(info, *a);
            LogMsgIf(LOG_STATUS,
                     "\n (T) CamID %s, nat_type = %d, cam ip = 0x%x, updated time = %u. On me %s. "
                     "modelID = %d, upnp = %d, function_version = 0x%x\n",
                     ConvertIPCID(identifier).c_str(), a->natType, a->camAddress, a->updateAge,
                     serverText.c_str(), a->modelId, a->flags & 1, a->functionVersion);
            return a->updateAge <= kStatusMaxAgeSec ? STATUS_LOCATE_FOUND : STATUS_LOCATE_STALE;
        }
    }
    LogMsgIf(LOG_STATUS, "\n time out~\n");
    return kTunnelNoAnswer;
}

}  // namespace ws::ovrac
