/*
 * Runs the viewer's side of a loopback UDP link and keeps the channel table that replies change.
 * Connect binds a port, registers through SendSYN while it is still the only reader, then hands
 * reading to the receive thread, whose datagrams pass through HandleDatagram to FetchVariable.
 * Requests leave through sendRequest. Table, socket and callbacks have separate mutexes, and
 * closed channels are collected under the table lock but reported after its release.
 */
#include "viewer/connections/OvraLink.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "platform/LinkPortFile.h"
#include "platform/Process.h"

namespace ws::connections {

namespace {

using namespace ws::ovra;
using platform::Ipv4Endpoint;
using platform::UdpSocket;

__attribute__((format(printf, 1, 2))) std::string cTrace(const char* format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Checks every interval until done() holds or the wait runs out.
template <typename Done>
bool waitUntil(int waitMs, int intervalMs, Done done) {
    // Only the sleeps are counted, so time spent in done() comes on top. A wait of 2000 with an
    // interval of 100 gives 21 checks and 20 sleeps; a wait of 0 still checks once.
    for (int waited = 0;; waited += intervalMs) {
        if (done())
            return true;
        if (waited >= waitMs)
            return false;
        sleepMs(intervalMs);
    }
}

}  // namespace

OvraLink::OvraLink() : OvraLink(Timing{}) {}

OvraLink::OvraLink(Timing timing) : timing_(timing) {}

OvraLink::~OvraLink() {
    CloseSocket();
}

OvraLink& OvraLink::instance() {
    static OvraLink link;
    return link;
}

int OvraLink::Init() {
    for (int ch = 0; ch < kChannels; ++ch)
        ResetChannelInfo(ch);
    return 1;
}

// Works on a local socket and moves it into socket_ only after bind and buffer size both succeed,
// so a failed try leaves the member as it was. The lock covers the replacement because sendRequest
// uses socket_ under it.
int OvraLink::BindLocalPort(uint16_t port) {
    auto sock = UdpSocket::open();
    if (!sock) {
        trace(cTrace("Socket Error, Error Code = %d", errno));
        return 0;
    }
    if (!sock->bind(Ipv4Endpoint::loopback(port))) {
        trace("bind error");
        return 0;
    }
    trace("bind ok");
    if (!sock->setSendBuffer(kSendBufferBytes))
        return 0;
    std::lock_guard lock(socketMutex_);
    socket_ = std::move(*sock);
    boundPort_ = port;
    return 1;
}

int OvraLink::Connect(std::string_view ovracAddress, uint16_t port, uint16_t replyPort) {
    // A second connect first ends the running link, so no thread reads a replaced socket.
    if (socket_.isOpen() || receiveThread_.attached())
        CloseSocket();
    // Tries 6038, 6138 and so on up to 6938; on success listenPort is the bound port, which
    // SendSYN announces.
    uint16_t listenPort = kFirstListenPort;
    bool bound = false;
    for (int i = 0; i < kListenPortTries && !bound; ++i) {
        bound = BindLocalPort(listenPort) == 1;
        if (!bound)
            listenPort = static_cast<uint16_t>(listenPort + kListenPortStep);
    }
    // Set before SendSYN, which sends to this address and checks the reply's source against it.
    // The fallback keeps the given port.
    const auto address = Ipv4Endpoint::parse(ovracAddress, port);
    if (address && address->isLoopback()) {
        ovracAddress_ = *address;
    } else {
        trace("Ovrac address is not a loopback address; using 127.0.0.1");
        ovracAddress_ = Ipv4Endpoint::loopback(port);
    }
    replyPort_ = replyPort;
    if (!bound) {
        trace("no listen port could be bound");
        return 1;
    }
    // Registration comes before the thread starts, because SendSYN reads its reply from the same
    // socket and a second reader could take it. By default three silent attempts last about 6
    // seconds; the thread starts even if all fail.
    for (int attempt = 0; attempt < timing_.synAttempts; ++attempt) {
        if (SendSYN(listenPort) == 1) {
            registered_ = true;
            break;
        }
    }
    receiveThread_.start([this] { ReceiveQxOVRAThread(); });
    return 1;
}

// Judges only the first datagram that arrives within synWaitMs: one from another source or of
// another type uses up the attempt.
int OvraLink::SendSYN(uint16_t port) {
    MessageBuilder m(OVRA_MSG_SYN_REQ);
    AppendVariable(m, OVRA_VAR_LISTEN_PORT, 2, port, {});
    if (sendRequest(m.finish()) <= 0)
        return 0;
    std::array<uint8_t, kReceiveSize> buffer{};
    const auto got = socket_.receiveFrom(buffer, timing_.synWaitMs);
    if (!got) {
        trace("Not Recv any packet");
        return 0;
    }
    MessageView view;
    const std::span<const uint8_t> datagram(buffer.data(), got->size);
    if (fromOvrac(got->source) && checkHeader(datagram, view) == CheckResult::Ok &&
        view.type == OVRA_MSG_SYN_REP) {
        trace("Recv correct mgicid,type packet");
        return 1;
    }
    trace("Not Recv correct mgicid,type packet");
    return 0;
}

int OvraLink::SendPLAY(int channel) {
    if (!validChannel(channel))
        return 0;
    const ChannelInfo entry = this->channel(channel);
    MessageBuilder m(OVRA_MSG_PLAY_REQ);
    AppendVariable(m, OVRA_VAR_CHANNEL, 1, static_cast<uint16_t>(channel), {});
    AppendVariable(m, OVRA_VAR_CAMID, 8, 0, entry.cameraId);
    AppendVariable(m, OVRA_VAR_PASSWORD, 8, 0, entry.password);
    return sendRequest(m.finish());
}

int OvraLink::SendSTOP(int channel) {
    if (!validChannel(channel))
        return 0;
    MessageBuilder m(OVRA_MSG_STOP_REQ);
    AppendVariable(m, OVRA_VAR_CHANNEL, 1, static_cast<uint16_t>(channel), {});
    return sendRequest(m.finish());
}

// Each request carries one motor code at speed 1: up on channel 3 sends channel 3, code 6, speed
// 1.
int OvraLink::sendMotor(int channel, uint8_t code) {
    if (!validChannel(channel))
        return 0;
    MessageBuilder m(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ);
    AppendVariable(m, OVRA_VAR_CHANNEL, 1, static_cast<uint16_t>(channel), {});
    AppendVariable(m, OVRA_VAR_MOTOR_CODE, 1, code, {});
    AppendVariable(m, OVRA_VAR_MOTOR_SPEED, 1, 1, {});
    return sendRequest(m.finish());
}

int OvraLink::SendCLOSE(int channel) {
    if (!validChannel(channel))
        return 0;
    MessageBuilder m(OVRA_MSG_CLOSE_REQ);
    AppendVariable(m, OVRA_VAR_CHANNEL, 1, 0, {});
    return sendRequest(m.finish());
}

// Gives -1 when the peer has ended or the socket is closed. The peer is asked before socketMutex_
// is taken, so callbacks do not run under it; the lock keeps CloseSocket from closing the
// descriptor during a send.
int OvraLink::sendRequest(const std::vector<uint8_t>& message) {
    if (!peerRunning()) {
        trace("Ovrac has ended: nothing sent");
        return -1;
    }
    std::lock_guard lock(socketMutex_);
    if (!socket_.isOpen())
        return -1;
    return static_cast<int>(socket_.sendTo(message, ovracAddress_));
}

int OvraLink::SetChannelCamera(int channel, std::string_view cameraId, std::string_view password) {
    if (!validChannel(channel))
        return 0;
    if (cameraId.size() > kCameraIdChars || password.size() > kPasswordChars) {
        trace(cTrace("camera identifier or password of channel %d too long", channel));
        return 0;
    }
    std::lock_guard lock(tableMutex_);
    ChannelInfo& entry = channels_[static_cast<size_t>(channel)];
    // The idle test and the claim share one lock, so two threads cannot both take the channel.
    // Status -1 makes the entry busy before any reply, and playOpen lets FetchVariable store a
    // stream port.
    if (entry.status != OVRA_NO_CONNECT_STATUS)
        return 0;
    entry.status = kPlayRequested;
    entry.cameraId = std::string(cameraId);
    entry.password = std::string(password);
    entry.playOpen = true;
    return 1;
}

void OvraLink::ClosePlayRequest(int channel) {
    if (!validChannel(channel))
        return;
    std::lock_guard lock(tableMutex_);
    channels_[static_cast<size_t>(channel)].playOpen = false;
}

int OvraLink::ResetChannelInfo(int channel) {
    if (!validChannel(channel))
        return 0;
    std::lock_guard lock(tableMutex_);
    ChannelInfo& entry = channels_[static_cast<size_t>(channel)];
    std::fill(entry.password.begin(), entry.password.end(), '\0');
    entry = ChannelInfo{};
    return 1;
}

// The order matters: shutting the socket down first wakes a receive that could otherwise block for
// 2000 ms by default, longer than the 1000 ms allowed for the thread to end. The close takes
// socketMutex_ so that it cannot fall into a running send.
void OvraLink::CloseSocket() {
    socket_.shutdown();
    receiveThread_.requestStop();
    const bool ended = receiveThread_.waitFor(timing_.stopWaitMs);
    std::lock_guard lock(socketMutex_);
    // A receive thread that did not end in time may still hold the descriptor: keep it open.
    if (ended)
        socket_.close();
    boundPort_ = 0;
    registered_ = false;
}

void OvraLink::AppendVariable(MessageBuilder& message, uint8_t id, int kind, uint16_t value,
                              std::string_view text) {
    TlvAppend(message, id, kind, value, text);
}

void OvraLink::ReceiveQxOVRAThread() {
    std::array<uint8_t, kReceiveSize> buffer{};
    while (!receiveThread_.stopRequested() && !socket_.isShutDown()) {
        const auto got = socket_.receiveFrom(buffer, timing_.receiveWaitMs);
        if (got && got->size > 0)
            HandleDatagram({buffer.data(), got->size}, got->source);
        if (!peerRunning())
            closeBusyChannels();
    }
}

// An Ovrac that has ended sends no close indication: every busy channel is closed as if
// it had, so that its tile resets instead of waiting for a stream that never comes.
void OvraLink::closeBusyChannels() {
    std::vector<int> closed;
    {
        std::lock_guard lock(tableMutex_);
        for (int ch = 0; ch < kChannels; ++ch) {
            ChannelInfo& entry = channels_[static_cast<size_t>(ch)];
            if (entry.status != OVRA_NO_CONNECT_STATUS) {
                entry.status = OVRA_NO_CONNECT_STATUS;
                closed.push_back(ch);
            }
        }
    }
    if (!closed.empty())
        trace("Ovrac has ended");
    // Called with the table lock released, because a handler may read or reset a channel, which
    // takes that lock.
    notifyClosed(closed);
}

void OvraLink::notifyClosed(const std::vector<int>& channels) {
    for (int ch : channels) {
        trace(cTrace("Ovrac closed channel %d", ch));
        // Held while the handler runs, so that once a new handler is set the old one is
        // no longer running.
        std::lock_guard calling(handlerCallMutex_);
        // Copied out so that handlerMutex_ is free during the call; a handler that sends or traces
        // needs it.
        std::function<void(int)> handler;
        {
            std::lock_guard lock(handlerMutex_);
            handler = onChannelClosed_;
        }
        if (handler)
            handler(ch);
    }
}

bool OvraLink::fromOvrac(const Ipv4Endpoint& source) const {
    return source.address == Ipv4Endpoint::kLoopback &&
           (source.port == ovracAddress_.port || (replyPort_ != 0 && source.port == replyPort_));
}

// Without a check the peer counts as running. The callback runs under handlerMutex_, so it must
// not send, trace or call the setters.
bool OvraLink::peerRunning() const {
    std::lock_guard lock(handlerMutex_);
    return !peerRunning_ || peerRunning_();
}

// The source is tested first, so a foreign datagram is not parsed. True means the message reached
// FetchVariable, even with an unknown type.
bool OvraLink::HandleDatagram(std::span<const uint8_t> datagram, const Ipv4Endpoint& source) {
    if (!fromOvrac(source)) {
        trace("datagram from a port other than Ovrac's dropped");
        return false;
    }
    MessageView view;
    if (checkMessage(datagram) != CheckResult::Ok ||
        checkHeader(datagram, view) != CheckResult::Ok) {
        trace("malformed datagram dropped");
        return false;
    }
    FetchVariable(view.type, view.variables);
    return true;
}

// The first switch only traces. Every type is then walked, but only a PLAY reply or a close
// indication changes the table.
void OvraLink::FetchVariable(uint8_t type, std::span<const uint8_t> variables) {
    switch (type) {
        case OVRA_MSG_PLAY_REP:
            trace("OVRA_MSG_PLAY_REP");
            break;
        case OVRA_MSG_PAUSE_REQ:
            trace("OVRA_MSG_PAUSE_REQ");
            break;
        case OVRA_MSG_RESUME_REQ:
            trace("OVRA_MSG_RESUME_REQ");
            break;
        case OVRA_MSG_STOP_REP:
            trace("OVRA_MSG_STOP_REP");
            break;
        case OVRA_MSG_ATUO_SEARCH_REP:
            trace("OVRA_MSG_ATUO_SEARCH_REP");
            break;
        case OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP:
            trace("OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP");
            break;
        case OVRA_MSG_REMOTE_MOTOR_CONTROL_IND:
            trace("OVRA_MSG_REMOTE_MOTOR_CONTROL_IND");
            break;
        case OVRA_MSG_CLOSE_REP:
            trace("OVRA_MSG_CLOSE_REP");
            break;
        case OVRA_MSG_CLOSE_CHANNEL_IND:
            trace("OVRA_MSG_CLOSE_CHANNEL_IND");
            break;
        default:
            trace(cTrace("unknown OVRA msg type %d", type));
            break;
    }
    VariableWalker walker(type, variables);
    Variable v;
    // Order counts: a channel variable selects the entry for the variables after it. In a PLAY
    // reply, channel 3 followed by stream port bytes 0x1F 0x90 stores 8080 in entry 3 if it is
    // busy and playOpen; a port before any channel is ignored.
    int current = -1;
    std::vector<int> closed;
    {
        std::lock_guard lock(tableMutex_);
        while (walker.next(v)) {
            ChannelInfo* entry = current >= 0 ? &channels_[static_cast<size_t>(current)] : nullptr;
            const bool busy = entry && entry->status != OVRA_NO_CONNECT_STATUS;
            switch (v.id) {
                case OVRA_VAR_CHANNEL:
                    // A value of 16 or more deselects the entry, so the variables after it cannot
                    // land in the previous channel.
                    current = v.isByte() && v.byte() < kChannels ? v.byte() : -1;
                    if (type == OVRA_MSG_CLOSE_CHANNEL_IND && current >= 0 &&
                        channels_[static_cast<size_t>(current)].status != OVRA_NO_CONNECT_STATUS) {
                        channels_[static_cast<size_t>(current)].status = OVRA_NO_CONNECT_STATUS;
                        closed.push_back(current);
                    }
                    break;
                case OVRA_VAR_STREAM_PORT:
                    // Only for the channel that asked, and only while it waits.
                    if (type == OVRA_MSG_PLAY_REP && busy && entry->playOpen && v.value.size() == 2)
                        entry->streamPort = v.be16();
                    break;
                case OVRA_VAR_RESPONSE_CODE:
                    // A byte is 0 to 255, so a response code cannot collide with -2 (idle) or -1
                    // (requested), and the entry stays busy whatever the code.
                    if (type == OVRA_MSG_PLAY_REP && busy && v.isByte())
                        entry->status = v.byte();
                    break;
                case OVRA_VAR_CAMID_ONLINE_STATUS:
                case OVRA_VAR_FAILED_REASON:
                case OVRA_VAR_IPCAM_MODEL_ID:
                case OVRA_VAR_CAMERA_TIME:
                case OVRA_VAR_CAMID:
                    break;
                default:
                    break;
            }
        }
    }
    // Variables read before the failure stay applied, and channels they closed are still reported
    // below.
    if (walker.failed()) {
        trace(cTrace("\n FetchVariable - Error! This should NOT happen! i = %d\n",
                     static_cast<int>(walker.position())));
    }
    notifyClosed(closed);
}

// Returns a copy made under the lock. An invalid channel gives a default entry, so channelStatus
// reads -2 and channelStreamPort 0.
OvraLink::ChannelInfo OvraLink::channel(int channel) const {
    if (!validChannel(channel))
        return {};
    std::lock_guard lock(tableMutex_);
    return channels_[static_cast<size_t>(channel)];
}

int OvraLink::channelStatus(int channel) const {
    return this->channel(channel).status;
}

uint16_t OvraLink::channelStreamPort(int channel) const {
    return this->channel(channel).streamPort;
}

// Takes the mutexes in the same order as notifyClosed, so the two cannot deadlock. The first waits
// for a running handler, which is why a handler calling this would wait for itself.
void OvraLink::setChannelClosedHandler(std::function<void(int)> handler) {
    std::lock_guard calling(handlerCallMutex_);
    std::lock_guard lock(handlerMutex_);
    onChannelClosed_ = std::move(handler);
}

void OvraLink::setTraceSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(handlerMutex_);
    traceSink_ = std::move(sink);
}

void OvraLink::setPeerCheck(std::function<bool()> running) {
    std::lock_guard lock(handlerMutex_);
    peerRunning_ = std::move(running);
}

// The sink runs under handlerMutex_, so lines from different threads do not overlap, and a sink
// must not call anything that traces.
void OvraLink::trace(std::string_view line) const {
    std::lock_guard lock(handlerMutex_);
    if (traceSink_)
        traceSink_(line);
}

// Escalates from a close request to SIGTERM, with a wait after each. The port file is preferred
// because it also gives the link port; with the PID file alone no request is sent, and SIGTERM
// follows the first wait. The default waits total about 4 seconds.
CloseOldOvracResult OvraLink::CloseOldOvrac(const CloseOldOvracOptions& options) {
    const auto ports = platform::readLinkPortFile(options.portFile);
    const auto pid =
        ports ? std::optional<pid_t>(ports->pid) : platform::readPidFile(options.pidFile);
    // A PID from a file may be stale and belong to another program by now, so the process is
    // checked before anything is sent.
    if (!pid || !platform::isProcessOf(*pid, options.ovracExe))
        return CloseOldOvracResult::NotRunning;

    if (ports) {
        if (auto sock = UdpSocket::bound(Ipv4Endpoint::loopback(0))) {
            MessageBuilder m(OVRA_MSG_CLOSE_REQ);
            m.byteVar(OVRA_VAR_CHANNEL, 0);
            sock->sendTo(m.finish(), Ipv4Endpoint::loopback(ports->link));
        }
    }
    auto gone = [&] { return !platform::isProcessOf(*pid, options.ovracExe); };
    if (waitUntil(options.closeWaitMs, options.checkIntervalMs, gone)) {
        return CloseOldOvracResult::Closed;
    }
    // The process can end between the last check and the signal, so a failed terminate looks once
    // more before reporting StillRunning.
    if (!platform::terminateVerified(*pid, options.ovracExe)) {
        return gone() ? CloseOldOvracResult::Closed : CloseOldOvracResult::StillRunning;
    }
    return waitUntil(options.terminateWaitMs, options.checkIntervalMs, gone)
               ? CloseOldOvracResult::Terminated
               : CloseOldOvracResult::StillRunning;
}

}  // namespace ws::connections
