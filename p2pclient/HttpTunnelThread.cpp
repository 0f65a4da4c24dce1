/*
 * Runs one thread that passes messages between local UDP sockets and HTTP tunnels. Commands arrive
 * as datagrams whose prefix names a tunnel and an operation; they create or release a tunnel or
 * are scrambled and written into it. What a tunnel delivers is checked, unscrambled where needed
 * and sent back as a datagram to the socket it belongs to. A sender's port must be registered
 * before its first command, or the command is dropped. The tunnel list needs no lock because the
 * thread alone uses it; the table of registered ports is shared under a mutex.
 */
#include "p2pclient/HttpTunnelThread.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "p2pclient/HttpTunnel.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracLog.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/TunnelCommand.h"
#include "platform/WorkerThread.h"

namespace ws::ovrac {

namespace {

using platform::Ipv4Endpoint;
using platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

// The longest sleep of a pass when nothing arrives, and also the pause after a failed poll.
constexpr int kPollMs = 1000;
constexpr size_t kCommandBuffer = 2048;
constexpr int kStopWaitMs = 5000;
constexpr size_t kMagicLength = 4;
// The shortest control message accepted inside media traffic: the magic and a long message behind
// it.
constexpr size_t kControlOverMediaLength = kMagicLength + kLongMsgLength;
constexpr uint8_t kStreamSync = 'G';
constexpr uint8_t HTTP_TUNNEL_REQ_OP = 35;
constexpr uint8_t RELAY_CONNECT_OP = 37;

// Opcodes that go to the camera's control channel.
constexpr uint8_t kControlOpcodes[] = {10,  13,  16,  22,  24,  26,  28,  39,  42,  60,
                                       63,  90,  94,  96,  120, 121, 122, 123, 124, 128,
                                       130, 131, 134, 135, 137, 153, 160, 161, 164, 165};
// The other opcodes the thread writes into a tunnel.
constexpr uint8_t kLoginOpcodes[] = {
    HTTP_TUNNEL_REQ_OP, PORT_INFO_REQ_OP, TRY_OP,        USE_OP,           LOGIN_START_OP,
    LOGIN_DIGEST_OP,    CONTROL_LOGIN_OP, PLAY_LOGIN_OP, STORAGE_LOGIN_OP, TUNNEL_OP_MEDIA_ACK};

template <size_t N>
bool isIn(const uint8_t (&list)[N], uint8_t op) {
    return std::find(std::begin(list), std::end(list), op) != std::end(list);
}

// One tunnel with what the main thread told of it.
struct Tunnel {
    // Set for each tunnel in the list, since one is added only after its connections are up; the
    // code therefore uses it without a null check.
    std::unique_ptr<HttpTunnel> transport;
    uint32_t id = 0;
    std::array<uint8_t, 3> camId{};
    std::array<uint8_t, 4> osrId{};
    uint8_t serverKind = 0;
    uint8_t mediaFlag = 0;
    Ipv4Endpoint creator;  // the record that created it: the video channel
    Ipv4Endpoint control;  // the window's control-channel record, once it joined
    // Decides in routeInbound whether a stream may begin: this must be PLAY_LOGIN_OP at that
    // moment.
    uint8_t lastVideoOp = 0;
    // Used for the log text of dropped control data and for nothing else.
    uint8_t lastControlOp = 0;
    // Once set it stays set for the life of the tunnel.
    bool streamSwitch = false;  // the camera's stream flows as it is
    // Marks a tunnel that is finished but still in the list until the next pass removes it.
    bool released = false;
};

// Owns the thread, its command socket and the tunnels. The public methods are for other threads;
// the private ones run on the thread itself, which is why they use tunnels_ freely and lock just
// for requesters_.
class TunnelThread {
  public:
    bool start();
    void stop();
    Ipv4Endpoint endpoint() const { return {Ipv4Endpoint::kLoopback, port_.load()}; }
    // Counts registrations, because one port may serve several tunnels: a port registered twice
    // stays accepted until two releases have come from it.
    void registerRequester(uint16_t port) {
        std::lock_guard lock(registryMutex_);
        ++requesters_[port];
    }

  private:
    void run();
    void pass();
    bool isRequester(const Ipv4Endpoint& source);
    void unregister(uint16_t port);
    void destroyReleased();
    void release(Tunnel& t, const char* reason);
    Tunnel* find(uint32_t id);

    void readInput(Tunnel& t);
    void inputEnded(Tunnel& t);
    void routeInbound(Tunnel& t, uint8_t code, std::span<const uint8_t> data);
    void toMain(const Ipv4Endpoint& to, std::span<const uint8_t> data);

    void readCommands();
    void ProcessP2PcMainThreadPackets(std::span<const uint8_t> datagram,
                                      const Ipv4Endpoint& source);
    void ProcessConnectTunnelReq(const TunnelPrefix& prefix, std::span<const uint8_t> datagram,
                                 const Ipv4Endpoint& source);
    void writeMessage(Tunnel& t, const TunnelPrefix& prefix, std::span<const uint8_t> payload,
                      const Ipv4Endpoint& source);

    platform::WorkerThread thread_;
    UdpSocket command_;
    std::atomic<uint16_t> port_{0};
    std::list<Tunnel> tunnels_;  // the tunnel list; the thread alone touches it
    std::mutex registryMutex_;
    std::map<uint16_t, int> requesters_;
};

TunnelThread g_thread;

bool TunnelThread::start() {
    if (thread_.running())
        return false;
    uint16_t port = kTunnelCommandPort;
    // Tries one port after another. If the first is taken and the second is free, the command port
    // is one higher than kTunnelCommandPort, so callers must ask for the endpoint and not assume
    // the constant.
    for (int failures = 0;; ++port) {
        auto s = UdpSocket::bound(Ipv4Endpoint::loopback(port));
        if (s) {
            command_ = std::move(*s);
            break;
        }
        if (++failures > kTunnelCommandBindFailures) {
            LogMsgIf(LOG_ERROR | LOG_TUNNEL, "\n Err - bind htsock failed over 20 times\n");
            return false;
        }
    }
    // readCommands reads until nothing is left, so a blocking socket would hold the thread there
    // and starve the tunnels.
    command_.setNonBlocking(true);
    // Published before the thread starts, so the endpoint is known as soon as start returns.
    port_ = port;
    LogMsgIf(LOG_TUNNEL, "\n HttpTunnelThread command port %d\n", port);
    return thread_.start([this] { run(); });
}

void TunnelThread::stop() {
    if (!thread_.attached())
        return;
    // The stop request comes before the shutdown, so that a wait ended by the shutdown finds it
    // set. The socket is closed after the wait for the thread, which still polls it until then.
    // Registrations do not outlive a stop.
    thread_.requestStop();
    command_.shutdown();
    thread_.waitFor(kStopWaitMs);
    command_.close();
    port_ = 0;
    std::lock_guard lock(registryMutex_);
    requesters_.clear();
}

void TunnelThread::run() {
    while (!thread_.stopRequested())
        pass();
    // Done on the thread itself, so the list keeps its single user to the end.
    for (Tunnel& t : tunnels_)
        t.transport->tunnel_close();
    tunnels_.clear();
}

void TunnelThread::pass() {
    // Must come before the pointers below are taken. Nothing else in a pass erases a tunnel, and a
    // list does not move its elements, so the pointers hold until the pass ends.
    destroyReleased();
    std::vector<pollfd> fds{{command_.fd(), POLLIN, 0}};
    // Runs parallel to fds: entry 0 is the command socket and has no owner, and a tunnel adds one
    // entry for each open connection. Two tunnels with both connections open make five entries.
    std::vector<Tunnel*> owners{nullptr};
    for (Tunnel& t : tunnels_) {
        if (t.released)
            continue;
        if (t.transport->inputFd() >= 0) {
            fds.push_back({t.transport->inputFd(), POLLIN, 0});
            owners.push_back(&t);
        }
        if (t.transport->outputFd() >= 0) {
            // Room to write is asked for only while a remainder waits; an idle output is nearly
            // always writable and would end each poll at once.
            const short events = t.transport->hasPending() ? POLLIN | POLLOUT : POLLIN;
            fds.push_back({t.transport->outputFd(), events, 0});
            owners.push_back(&t);
        }
    }
    // An interrupted poll goes on with all revents still 0, so that pass handles nothing. Other
    // errors pause first, to keep the loop from spinning.
    if (::poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR) {
        LogMsgIf(LOG_ERROR, "\n Err - HttpTunnelThread poll failed(%d)\n", errno);
        thread_.sleepUnlessStopped(kPollMs);
        return;
    }
    for (size_t k = 1; k < fds.size(); ++k) {
        Tunnel& t = *owners[k];
        // A tunnel whose input ended earlier in this loop is already released, and its output
        // entry is skipped.
        if (t.released || fds[k].revents == 0)
            continue;
        // Hang-ups and errors on the input come here as well; tunnel_read turns them into -1.
        if (fds[k].fd == t.transport->inputFd()) {
            readInput(t);
        } else if (fds[k].revents & POLLOUT) {
            t.transport->flush();
        } else {
            // The server ended the output connection (or wrote into it): it is closed.
            std::array<uint8_t, 512> discard{};
            if (::recv(fds[k].fd, discard.data(), discard.size(), MSG_DONTWAIT) <= 0) {
                LogMsgIf(LOG_TUNNEL, "\n tunnel %u: output connection ended\n", t.id);
                // The tunnel itself stays: its input is still read, while later writes to it
                // return -1.
                t.transport->closeOutput();
            }
        }
    }
    // Commands come last because they can add tunnels, which join the poll from the next pass on.
    if (fds[0].revents & POLLIN)
        readCommands();
}

// Both parts must fit: a loopback address, and a port that is registered at this moment.
bool TunnelThread::isRequester(const Ipv4Endpoint& source) {
    if (source.address != Ipv4Endpoint::kLoopback)
        return false;
    std::lock_guard lock(registryMutex_);
    return requesters_.count(source.port) != 0;
}

void TunnelThread::unregister(uint16_t port) {
    std::lock_guard lock(registryMutex_);
    auto it = requesters_.find(port);
    // Gives back one registration. The port is forgotten when the count reaches 0, and an unknown
    // port is ignored.
    if (it != requesters_.end() && --it->second <= 0)
        requesters_.erase(it);
}

void TunnelThread::destroyReleased() {
    for (auto it = tunnels_.begin(); it != tunnels_.end();) {
        if (it->released) {
            it->transport->tunnel_close();
            it = tunnels_.erase(it);
        } else {
            ++it;
        }
    }
}

// Marks the tunnel and leaves it in the list, since callers up the stack still hold a reference to
// it. The ids are cleared here, so a message that needs them must be built before. A second call
// does nothing.
void TunnelThread::release(Tunnel& t, const char* reason) {
    if (t.released)
        return;
    LogMsgIf(LOG_TUNNEL, "\n Release Tunnel %p, reason = %s\n", static_cast<void*>(&t), reason);
    t.released = true;
    t.camId = {};
    t.osrId = {};
}

// Passes over released tunnels, so an id can be created again while its old tunnel still waits for
// removal.
Tunnel* TunnelThread::find(uint32_t id) {
    for (Tunnel& t : tunnels_) {
        if (t.id == id && !t.released)
            return &t;
    }
    return nullptr;
}

void TunnelThread::readInput(Tunnel& t) {
    // Goes on until tunnel_read returns 0: one chunk can hold several requests, and poll would not
    // report those already in the buffer.
    for (;;) {
        const int length = t.transport->tunnel_read();
        if (length == 0)
            return;
        if (length < 0) {
            inputEnded(t);
            return;
        }
        routeInbound(t, t.transport->code(), t.transport->data());
    }
}

void TunnelThread::inputEnded(Tunnel& t) {
    Bytes key(1);
    RandomBytes(key.data(), 1);
    // Built before release, which zeroes the ids it carries. The control record is told when there
    // is one, otherwise the creator.
    const Bytes closed = TunnelClosedMessage(key[0], t.camId, t.osrId, t.mediaFlag != 0);
    const Ipv4Endpoint& to = t.control.port != 0 ? t.control : t.creator;
    if (to.port != 0)
        toMain(to, closed);
    LogMsgIf(LOG_TUNNEL, "\n Connection CCCCCCCClosed by Http Tunnel Server\n");
    release(t, "HttpTunnelThread");
}

void TunnelThread::toMain(const Ipv4Endpoint& to, std::span<const uint8_t> data) {
    // Port 0 means that no record is known, as for control data on a tunnel that no control
    // channel has joined yet.
    if (to.port == 0) {
        LogMsgIf(LOG_TUNNEL, "\n HttpTunnelThread: no record for %zu bytes\n", data.size());
        return;
    }
    const long sent = command_.sendTo(data, to);
    if (sent != static_cast<long>(data.size()))
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n HttpTunnelThread: sent %ld of %zu bytes to %d\n", sent,
                 data.size(), to.port);
}

// What the relay sent on a tunnel, checked and passed to the record it belongs to. Channel
// messages go unscrambled; media goes as it is.
void TunnelThread::routeInbound(Tunnel& t, uint8_t code, std::span<const uint8_t> data) {
    // A copy, because DecryptPkt changes the bytes in place and the original is needed again if a
    // stream turns out to begin here.
    Bytes m(data.begin(), data.end());
    const auto dropped = [&] {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR,
                 "\n Err - HttpTunnelThread DecryptPktFailed, sockinfo_op = 0x%x, buf[0] = 0x%x\n",
                 code == TUNNEL_DATA_CONTROL ? t.lastControlOp : t.lastVideoOp,
                 m.empty() ? 0 : m[0]);
    };
    // Control data goes to the control record alone, without falling back to the creator.
    if (code == TUNNEL_DATA_CONTROL) {
        if (DecryptPkt(m) != 0) {
            dropped();
            return;
        }
        toMain(t.control, m);
        return;
    }
    const auto magic = LeadingMagic(m);
    if (t.mediaFlag && magic == kRobustMagic) {
        toMain(t.creator, m);
        return;
    }
    // Only the part behind the 4 magic bytes is unscrambled; the magic stays in front of the
    // message passed on.
    if (t.mediaFlag && magic == kControlOverMediaMagic) {
        if (m.size() < kControlOverMediaLength ||
            DecryptPkt(std::span(m).subspan(kMagicLength)) != 0) {
            dropped();
            return;
        }
        toMain(t.creator, m);
        return;
    }
    // Until the stream starts, data is first tried as a channel message. After a play login, two
    // things start the stream: a valid CONF_OP message, which is itself still passed on
    // unscrambled, or data that fails the check and begins with 'G'. From then on nothing is
    // unscrambled here. Without a preceding play login, data that fails the check is dropped.
    if (!t.streamSwitch) {
        const bool afterPlay = t.lastVideoOp == PLAY_LOGIN_OP;
        if (DecryptPkt(m) == 0) {
            if (afterPlay && m.size() > kOffOpcode && m[kOffOpcode] == CONF_OP)
                t.streamSwitch = true;
        } else if (afterPlay && !data.empty() && data[0] == kStreamSync) {
            t.streamSwitch = true;
            // The failed attempt worked on m, so the bytes are taken afresh from the original.
            m.assign(data.begin(), data.end());
        } else {
            dropped();
            return;
        }
    }
    toMain(t.creator, m);
}

void TunnelThread::readCommands() {
    std::array<uint8_t, kCommandBuffer> buffer{};
    while (auto got = command_.receiveFrom(buffer)) {
        const auto datagram = std::span<const uint8_t>(buffer.data(), got->size);
        if (!isRequester(got->source)) {
            LogMsgIf(LOG_TUNNEL | LOG_WARNING, "\n HttpTunnelThread: command from %s:%d dropped\n",
                     got->source.addressText().c_str(), got->source.port);
            continue;
        }
        ProcessP2PcMainThreadPackets(datagram, got->source);
    }
}

void TunnelThread::ProcessP2PcMainThreadPackets(std::span<const uint8_t> datagram,
                                                const Ipv4Endpoint& source) {
    const auto prefix = DecodeTunnelPrefix(datagram);
    if (!prefix) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n phdr id incorrect!\n");
        return;
    }
    const uint8_t op = prefix->operation;
    // Handled before the missing-tunnel check, so the sender's registration is given back even
    // when its tunnel is already gone.
    if (op == TUNNEL_OP_RELEASE) {
        unregister(source.port);
        if (Tunnel* t = find(prefix->tunnelId))
            release(*t, "FreeSockInfo");
        return;
    }
    Tunnel* t = find(prefix->tunnelId);
    if (!t && op != TUNNEL_OP_CREATE) {
        LogMsgIf(LOG_TUNNEL, "\n tunnel == NULL! op = %d, id = %u\n", op, prefix->tunnelId);
        return;
    }
    // Media acknowledgements on the video side are left out: one sent after the play login would
    // otherwise hide it from routeInbound and keep the stream from starting.
    if (t) {
        if (prefix->chType == CH_CONTROL)
            t->lastControlOp = op;
        else if (op != TUNNEL_OP_MEDIA_ACK)
            t->lastVideoOp = op;
    }
    const auto payload = datagram.subspan(kTunnelPrefixLength);
    switch (op) {
        case TUNNEL_OP_CREATE:
            ProcessConnectTunnelReq(*prefix, datagram, source);
            return;
        case PORT_INFO_REQ_OP:
            // A control channel joins the tunnel with this message, and control data goes to its
            // port from now on. On the other channel the message supplies the ids; the 4 bytes at
            // offset 30 end at 34, hence the size check. A shorter one leaves the ids unchanged.
            if (prefix->chType == CH_CONTROL) {
                t->control = source;
            } else if (payload.size() >= 34) {
                std::copy_n(payload.begin() + kOffCameraId, 3, t->camId.begin());
                std::copy_n(payload.begin() + 30, 4, t->osrId.begin());
                t->mediaFlag = prefix->mediaFlag;
            }
            break;
        case RELAY_CONNECT_OP:
        case TRY_OP:
            t->mediaFlag = prefix->mediaFlag;
            break;
        default:
            // RELAY_CONNECT_OP is in neither list and passes through its own case above. An
            // operation that is not known is not written.
            if (!isIn(kControlOpcodes, op) && !isIn(kLoginOpcodes, op)) {
                LogMsgIf(LOG_TUNNEL, "\n HttpTunnelThread: unknown op 0x%x\n", op);
                return;
            }
            break;
    }
    writeMessage(*t, *prefix, payload, source);
}

// Writes a payload into the tunnel, scrambled as a channel message (media acknowledgements
// as they are; the control magic stays in front).
void TunnelThread::writeMessage(Tunnel& t, const TunnelPrefix& prefix,
                                std::span<const uint8_t> payload, const Ipv4Endpoint& source) {
    const uint8_t op = prefix.operation;
    if (payload.size() < kHeaderLength + kTrailerLength) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n HttpTunnelThread: op 0x%x of %zu bytes\n", op,
                 payload.size());
        return;
    }
    Bytes m(payload.begin(), payload.end());
    const bool overMedia = LeadingMagic(m) == kControlOverMediaMagic;
    const auto message = overMedia ? std::span(m).subspan(kMagicLength) : std::span(m);
    // Kept from before the scrambling, because the close confirmation below reads the sequence and
    // ids in plain form.
    const Bytes plain(message.begin(), message.end());
    if (op != TUNNEL_OP_MEDIA_ACK)
        EncryptPkt(message);
    // Control operations normally travel as TUNNEL_DATA_CONTROL, but on the video channel of a
    // tunnel with the media flag they go as TUNNEL_DATA. Operation 13 on CH_VIDEO is thus sent as
    // control data with mediaFlag 0 and as plain data with mediaFlag 1.
    uint8_t code = TUNNEL_DATA;
    if (op == RELAY_CONNECT_OP) {
        code = TUNNEL_DATA_VIDEO;
    } else if (prefix.chType == CH_CONTROL || isIn(kControlOpcodes, op)) {
        code = prefix.chType == CH_VIDEO && t.mediaFlag ? TUNNEL_DATA : TUNNEL_DATA_CONTROL;
    }
    // Both 0 (an earlier remainder is still waiting) and -1 mean that the message was not taken;
    // it is logged and not kept for another try.
    if (t.transport->write_request(code, m) <= 0)
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n HttpTunnelThread: op 0x%x not written to tunnel %u\n",
                 op, t.id);
    // Confirmed from here whether or not the write succeeded, so the sender need not wait for the
    // server. The size is tested again because the first check also counted the 4 magic bytes,
    // which plain does not contain.
    if (op == CLOSE_OP && plain.size() >= kHeaderLength) {
        Bytes key(1);
        RandomBytes(key.data(), 1);
        std::array<uint8_t, 3> camId{};
        std::array<uint8_t, 4> osrId{};
        std::copy_n(plain.begin() + kOffCameraId, 3, camId.begin());
        std::copy_n(plain.begin() + kOffOsrId, 4, osrId.begin());
        toMain(source, TunnelCloseConfirmation(key[0], plain[kOffSequence], camId, osrId));
    }
}

void TunnelThread::ProcessConnectTunnelReq(const TunnelPrefix& prefix,
                                           std::span<const uint8_t> datagram,
                                           const Ipv4Endpoint& source) {
    auto body = DecodeTunnelCreateBody(datagram);
    if (!body) {
        LogMsgIf(LOG_TUNNEL | LOG_ERROR, "\n HttpTunnelThread: create of %zu bytes\n",
                 datagram.size());
        return;
    }
    body->direction = ROLE_RELAY;
    // A create sent again while its tunnel is up gets the same answer.
    const bool known = find(prefix.tunnelId) != nullptr;
    const bool noCamera = body->camId == std::array<uint8_t, 3>{};
    std::unique_ptr<HttpTunnel> transport;
    // Without a camera id, relay address or relay port no connection is tried, and the answer is
    // TUNNEL_OP_FAILED.
    if (!known && !noCamera && body->relayAddress != 0 && body->relayPort != 0) {
        const Ipv4Endpoint server{body->relayAddress, body->relayPort};
        LogMsgIf(LOG_TUNNEL, "\n connecting to tunnel IP %s:%d\n", server.addressText().c_str(),
                 server.port);
        HttpTunnelTarget target;
        target.host = server.addressText();
        target.port = server.port;
        // Opening waits on this thread for both connects and the response, so the other tunnels
        // get their turn after it returns.
        transport = HttpTunnel::Open(target);
    }
    const bool up = known || transport != nullptr;
    if (transport) {
        Tunnel t;
        t.transport = std::move(transport);
        t.id = prefix.tunnelId;
        t.camId = body->camId;
        t.osrId = body->osrId;
        t.serverKind = prefix.serverKind;
        t.mediaFlag = prefix.mediaFlag;
        t.creator = source;
        if (prefix.chType == CH_CONTROL)
            t.control = source;  // a camera request's tunnel: its answers come as control data
        tunnels_.push_front(std::move(t));
    }
    // The answer is the request's own body with a new opcode. Each create whose body could be
    // decoded gets one, whether the tunnel is up or not.
    body->opcode = up ? TUNNEL_OP_CREATED : TUNNEL_OP_FAILED;
    toMain(source, TunnelCreateDatagram(prefix, *body));
}

}  // namespace

bool StartHttpTunnelThread() {
    return g_thread.start();
}

void StopHttpTunnelThread() {
    g_thread.stop();
}

// The port is 0 before a successful start and again after a stop, so ask once the thread is
// running.
Ipv4Endpoint TunnelCommandEndpoint() {
    return g_thread.endpoint();
}

// Each call is matched by one TUNNEL_OP_RELEASE datagram sent from the same port.
void RegisterTunnelRequester(uint16_t port) {
    g_thread.registerRequester(port);
}

}  // namespace ws::ovrac
