/*
 * Runs TCP in user space over UDP sockets. Each unit has one link socket and a list of
 * connections, and a handle names a slot that shares one control block with that list. Public
 * calls take the common mutex; those that wait loop over tcp_tick_mu, which drains the socket into
 * tcp_segment_input_mu and runs the retransmit timer, and release the mutex in pause. No thread is
 * started here, so input and timers advance only while some caller is in such a loop. A unit must
 * be initialised before sockets are made on it.
 */
#include "viewer/connections/TcpouEngine.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace ws::connections {

namespace {

using platform::Ipv4Endpoint;

// Bounds one receive step, so that a steady flow of datagrams cannot keep the timers from running.
constexpr size_t kMaxDatagramsPerStep = 64;
constexpr int kMaxCongestionWindow = 64;
constexpr int kMaxSmoothedRoundTrip = 79000;
constexpr int kMaxRoundTripDeviation = 20000;
// A smaller MSS offered by the peer is ignored, which keeps the data from being cut into tiny
// segments.
constexpr uint16_t kMinimumMss = 64;
constexpr size_t kLegacyResetAckSpan = 24;  // a reset may acknowledge our SYN's header length

// Sequence number comparisons modulo 2^32.
bool seqLess(uint32_t a, uint32_t b) {
    // The signed difference handles wrapping: 0xFFFFFFF0 against 0x10 gives -32, so the first
    // counts as earlier. This holds while the two are less than 2^31 apart.
    return static_cast<int32_t>(a - b) < 0;
}
bool seqLessEqual(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) <= 0;
}

uint32_t randomSequence() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
        // Never expected on Linux; fall back to a value that at least changes.
        value = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() *
                                      2654435761u);
    }
    return value;
}

bool isEstablishedState(TcpState state) {
    return state == TCP_ESTABLISHED || state == TCP_ESTABLISHED_CLOSING;
}

}  // namespace

TcpouEngine::TcpouEngine() : TcpouEngine(Timing{}) {}

TcpouEngine::TcpouEngine(Timing timing, platform::Clock& clock)
    : timing_(timing), clock_(clock), origin_(clock.monotonicMs()) {}

// Sends nothing: the sockets of the units may be gone by now. The exit path calls shutdownAll.
TcpouEngine::~TcpouEngine() = default;

TcpouEngine& TcpouEngine::instance() {
    static TcpouEngine engine;
    return engine;
}

// ---------------------------------------------------------------------------------------------
// Helpers

int64_t TcpouEngine::now() const {
    return static_cast<int64_t>(clock_.monotonicMs() - origin_) + 1;  // never 0 ("none")
}

int64_t TcpouEngine::deadlineAfter(int timeoutMs) const {
    // A timeout of zero or less gives 0, which the waits read as no time limit.
    return timeoutMs > 0 ? now() + timeoutMs : 0;
}

TcpouEngine::Unit* TcpouEngine::unitAt(int unit) {
    if (unit < 0 || unit >= kUnits)
        return nullptr;
    return &units_[static_cast<size_t>(unit)];
}

TcpouEngine::HandleSlot* TcpouEngine::slotOf(int unit, int handle) {
    // A handle is unit * kSlotsPerUnit + slot, and it must belong to the unit named with it.
    // Negative handles need their own test, because division rounds toward zero and could place a
    // small one in unit 0.
    if (unit < 0 || unit >= kUnits || handle / kSlotsPerUnit != unit || handle < 0)
        return nullptr;
    HandleSlot& slot =
        units_[static_cast<size_t>(unit)].slots[static_cast<size_t>(handle % kSlotsPerUnit)];
    return slot.connection ? &slot : nullptr;
}

const TcpouEngine::HandleSlot* TcpouEngine::slotOf(int handle) const {
    if (handle < 0 || handle >= kUnits * kSlotsPerUnit)
        return nullptr;
    const HandleSlot& slot = units_[static_cast<size_t>(handle / kSlotsPerUnit)]
                                 .slots[static_cast<size_t>(handle % kSlotsPerUnit)];
    return slot.connection ? &slot : nullptr;
}

void TcpouEngine::trace(std::string_view line) const {
    // Callers such as tcp_abort_mu hold the mutex here, so the sink delays other engine calls
    // until it returns.
    if (traceSink_)
        traceSink_(line);
}

void TcpouEngine::traceSegment(const char* what, const Unit& unit, const TcpSegment& segment,
                               size_t length) const {
    if (!traceSink_)
        return;
    char line[160];
    // The unit number comes from the position in units_, so unit must be an element of that array.
    // A line longer than the buffer is cut off.
    std::snprintf(line, sizeof line,
                  "%lld %s unit %d %u->%u flags %02x seq %u ack %u len %zu win %u",
                  static_cast<long long>(now()), what, static_cast<int>(&unit - units_.data()),
                  segment.sourcePort, segment.destinationPort, segment.flags, segment.sequence,
                  segment.acknowledgement, length, segment.window);
    traceSink_(line);
}

void TcpouEngine::setTraceSink(std::function<void(std::string_view)> sink) {
    std::lock_guard lock(mutex_);
    traceSink_ = std::move(sink);
}

uint16_t TcpouEngine::freeLocalPort(uint16_t first, uint16_t last) const {
    // The counter is wider than a port, so a range ending at 65535 still terminates. Connections
    // of every unit are searched, which makes the port unique in the whole engine; 0 means that
    // none is free.
    for (uint32_t port = first; port <= last; ++port) {
        bool used = false;
        for (const Unit& u : units_) {
            for (const Connection& c : u.connections)
                used = used || c->myPort == port;
        }
        if (!used)
            return static_cast<uint16_t>(port);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Link

void TcpouEngine::tcpou_link_init(Unit& unit, platform::UdpSocket* socket, uint32_t ownAddress) {
    // An initialised unit is left as it is; tcpou_init_mu therefore ends the old link before it
    // calls this.
    if (unit.initialised)
        return;
    unit.socket = socket;
    unit.ownAddress = ownAddress;
    unit.peer.reset();
    unit.connections.clear();
    unit.retransmitterDeadline = 0;
    unit.initialised = true;
}

bool TcpouEngine::eth_send_mu(Unit& unit, const TcpSegment& header, std::span<const uint8_t> data,
                              const std::optional<Ipv4Endpoint>& to) {
    if (!unit.socket)
        return false;
    // Until a peer is known, the segment's own TCP destination serves as the UDP destination as
    // well.
    const Ipv4Endpoint target =
        to ? *to : Ipv4Endpoint{header.destinationAddress, header.destinationPort};
    const std::vector<uint8_t> datagram = TcpouDatagram::build(header, ++identification_, data);
    traceSegment("send", unit, header, data.size());
    // The callers do not look at this result: a SYN, data or FIN that failed to go out is treated
    // as lost and is sent again by the retransmit timer.
    return unit.socket->sendTo(datagram, target) == static_cast<long>(datagram.size());
}

void TcpouEngine::eth_receive_mu(Unit& unit) {
    // One buffer serves all rounds and the parsed segment points into it, so the input path must
    // copy the data it keeps before the next receive. acceptData does.
    std::array<uint8_t, TcpouDatagram::kMaximumReceive> buffer{};
    for (size_t n = 0; n < kMaxDatagramsPerStep && unit.socket; ++n) {
        const auto got = unit.socket->receiveFrom(buffer);
        if (!got)
            return;
        // Once the unit knows its peer, only datagrams from the peer's address count.
        if (unit.peer && got->source.address != unit.peer->address)
            continue;
        const ParsedDatagram parsed =
            TcpouDatagram::parse(std::span<const uint8_t>(buffer.data(), got->size));
        if (parsed.fault != DatagramFault::None)
            continue;
        tcp_segment_input_mu(unit, parsed.segment, got->source);
    }
}

// ---------------------------------------------------------------------------------------------
// Opens

// A block opened again after its connection ended starts afresh.
void TcpouEngine::renew(TcpControlBlock& s) {
    const int unit = s.unit;
    // This also clears protocol, so the block must be off the list here; the opener sets it again
    // when it lists the block.
    s = TcpControlBlock{};
    s.unit = unit;
}

void TcpouEngine::tcp_passive_open(Unit& unit, TcpControlBlock& s, uint16_t port, int lifeMs) {
    s.myPort = port;
    s.myAddress = unit.ownAddress;
    // A zero peer port marks the block as open to any sender in the listener search of
    // tcp_segment_input_mu.
    s.hisPort = 0;
    s.hisAddress = 0;
    s.state = TCP_LISTEN;
    s.flagsToSend = 0;
    s.unhappy = false;
    // When this deadline passes, the retransmit timer aborts the listener. A lifeMs of zero or
    // less lets it listen without limit.
    s.connectionDeadline = deadlineAfter(lifeMs);
}

bool TcpouEngine::tcp_active_open(Unit& unit, TcpControlBlock& s, uint16_t portRequest,
                                  const Ipv4Endpoint& to) {
    // 0 and kLowPortRequest each ask for a free port from their own range; any other value is used
    // as given. False means that the range is used up.
    uint16_t port = portRequest;
    if (port == 0)
        port = freeLocalPort(kFirstLocalPort, kLastLocalPort);
    else if (port == kLowPortRequest)
        port = freeLocalPort(kFirstLowPort, kLastLowPort);
    if (port == 0)
        return false;
    s.myPort = port;
    s.myAddress = unit.ownAddress;
    s.hisPort = to.port;
    s.hisAddress = to.address;
    s.sequenceNumber = randomSequence();
    // Equal to the sequence number, as nothing is out yet; sending the SYN raises it by one.
    s.sentUpTo = s.sequenceNumber;
    s.state = TCP_SYN_SENT;
    s.flagsToSend = TCP_SYN;
    // Makes the retransmit timer repeat the SYN until it is answered. No connection deadline is
    // set, since tcp_wait_open brings its own time limit.
    s.unhappy = true;
    s.connectionDeadline = 0;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Segment input

bool TcpouEngine::resetAcceptable(const TcpControlBlock& s, const TcpSegment& segment) const {
    if (s.state == TCP_SYN_SENT) {
        // Our SYN must be what it answers: with ACK the exact acknowledgement; a bare reset
        // may acknowledge the SYN's sequence plus up to its header length.
        const uint32_t span = segment.acknowledgement - s.sequenceNumber;
        // With our SYN at 1000, a reset with ACK must acknowledge exactly 1001, while a bare one
        // passes with 1001 to 1024. A number below 1001 gives a span of 0 or, through wrapping, a
        // huge one, and is refused.
        if (segment.has(TCP_ACK))
            return span == 1;
        return span >= 1 && span <= kLegacyResetAckSpan;
    }
    // In the receive window: a blind reset would have to guess it.
    const uint32_t offset = segment.sequence - s.acknowledgementNumber;
    // With 5000 expected, sequences 5000 to 9096 are accepted; 4999 wraps to the largest offset
    // and is refused.
    return offset <= TcpControlBlock::kBufferSize;
}

void TcpouEngine::resetReply(Unit& unit, const TcpSegment& segment, const Ipv4Endpoint& from) {
    // A reset is not answered with a reset, else two ends could go on answering each other.
    if (segment.has(TCP_RST))
        return;
    // The limit is shared by all units. Stray segments that keep arriving closer together than
    // resetEveryMs get one reset, for the first of them.
    const int64_t t = now();
    const bool allowed = t >= resetDeadline_;
    resetDeadline_ = t + timing_.resetEveryMs;  // every candidate restarts the interval
    if (!allowed)
        return;
    TcpSegment reply;
    reply.typeOfService = segment.typeOfService;
    reply.sourceAddress = segment.destinationAddress;
    reply.destinationAddress = segment.sourceAddress;
    reply.sourcePort = segment.destinationPort;
    reply.destinationPort = segment.sourcePort;
    reply.window = 0;
    // A reset must look plausible to its receiver. With an ACK it takes the sequence he
    // acknowledged; without one it acknowledges all that his segment occupied, so an empty SYN at
    // 500 is answered with 501.
    if (segment.has(TCP_ACK)) {
        reply.flags = TCP_RST;
        reply.sequence = segment.acknowledgement;
    } else {
        reply.flags = TCP_RST | TCP_ACK;
        reply.acknowledgement = segment.sequence + static_cast<uint32_t>(segment.data.size()) +
                                (segment.has(TCP_SYN) ? 1 : 0) + (segment.has(TCP_FIN) ? 1 : 0);
    }
    // Sent to the datagram's source, not to unit.peer, because the sender need not be the unit's
    // peer.
    eth_send_mu(unit, reply, {}, from);
}

void TcpouEngine::updateTiming(TcpControlBlock& s) {
    const int64_t t = now();
    // An acknowledgement after a repeat may belong to either sending, so its time says nothing
    // about the round trip.
    if (s.timing == TcpTiming::Retransmitting) {
        s.timing = TcpTiming::Normal;  // no sample from a retransmitted send
    } else if (s.measurementStart != 0 && t >= s.measurementStart) {
        // The averages are kept scaled, by 8 and by 4. From the initial 250 and 0, a sample of 100
        // ms gives 250 + 100 - 31 = 319, a deviation of 100 - 39 = 61 and a timeout of (79 + 61) /
        // 2 + 100 = 170 ms, unless the configured maximum is lower.
        const int error = static_cast<int>(std::min<int64_t>(t - s.measurementStart, 1000000));
        s.smoothedRoundTrip =
            std::min(s.smoothedRoundTrip + error - s.smoothedRoundTrip / 8, kMaxSmoothedRoundTrip);
        const int deviation = std::abs(error - s.smoothedRoundTrip / 8);
        s.roundTripDeviation = std::min(s.roundTripDeviation + deviation - s.roundTripDeviation / 4,
                                        kMaxRoundTripDeviation);
        s.retransmissionTimeout =
            std::min((s.smoothedRoundTrip / 4 + s.roundTripDeviation) / 2 + 100,
                     timing_.maxRetransmissionTimeoutMs);
    }
    // Each measured send yields one sample; the next one begins with the next tcp_send that needs
    // an answer.
    s.measurementStart = 0;
    s.timing = TcpTiming::Normal;
    // The window grows by one segment after as many acknowledgements as it is wide: a window of 3
    // becomes 4 after three of them.
    if (++s.windowCounter >= s.congestionWindow) {
        s.congestionWindow = std::min(s.congestionWindow + 1, kMaxCongestionWindow);
        s.windowCounter = 0;
    }
    // An acknowledgement can push the deadline back but does not bring it forward.
    s.retransmitDeadline = std::max(s.retransmitDeadline, t + s.retransmissionTimeout + 200);
}

size_t TcpouEngine::acknowledge(TcpControlBlock& s, const TcpSegment& segment,
                                bool& finAcknowledged) {
    finAcknowledged = false;
    if (!segment.has(TCP_ACK))
        return 0;
    const uint32_t ack = segment.acknowledgement;
    if (seqLessEqual(ack, s.sequenceNumber))
        return 0;  // nothing new
    if (seqLess(s.sentUpTo, ack)) {
        s.unacknowledged = 0;  // beyond what was sent: send again from the start
        return 0;
    }
    // The span may cover our FIN too. With sequence 1000, 10 bytes buffered and the FIN sent, an
    // acknowledgement of 1011 gives a span of 11 and 10 bytes of data; the one left over is the
    // FIN.
    const size_t span = ack - s.sequenceNumber;
    const size_t data = std::min(span, s.sendLength);
    if (data > 0) {
        std::memmove(s.sendBuffer.data(), s.sendBuffer.data() + data, s.sendLength - data);
        s.sendLength -= data;
        // This count is an offset into the send buffer and moves down with the data. After a
        // rewind it can be smaller than what was acknowledged, hence the stop at 0.
        s.unacknowledged = s.unacknowledged > data ? s.unacknowledged - data : 0;
        s.sequenceNumber += static_cast<uint32_t>(data);
    }
    // The FIN counts as acknowledged only once no data is left before it. Dropping the flag keeps
    // later sends from carrying another FIN.
    if (span > data && s.finSent && s.sendLength == 0) {
        s.sequenceNumber += 1;
        s.finSent = false;
        s.flagsToSend = static_cast<uint8_t>(s.flagsToSend & ~TCP_FIN);
        s.unhappy = false;
        finAcknowledged = true;
    }
    return span;
}

size_t TcpouEngine::acceptData(TcpControlBlock& s, const TcpSegment& segment) {
    s.hisWindow = std::min(segment.window, TcpControlBlock::kMaxHisWindow);
    // The MSS can only shrink, from the default of 1200 down to kMinimumMss.
    if (segment.mss >= kMinimumMss && segment.mss < s.mss)
        s.mss = segment.mss;
    // A SYN takes up one sequence number, so data in the same segment starts one later.
    const uint32_t first = segment.sequence + (segment.has(TCP_SYN) ? 1 : 0);
    const size_t length = segment.data.size();
    size_t kept = 0;
    const bool inOrder = first == s.acknowledgementNumber;
    if (length > 0) {
        if (seqLessEqual(first, s.acknowledgementNumber)) {
            // The part already received is skipped: with 1000 expected, 30 bytes starting at 990
            // have 10 old ones, and 20 are kept.
            const size_t old = s.acknowledgementNumber - first;
            if (old < length) {
                // Bytes that do not fit are left unacknowledged, so he has to send them again.
                kept = std::min(length - old, s.receiveRoom());
                std::memcpy(s.receiveBuffer.data() + s.receiveLength, segment.data.data() + old,
                            kept);
                s.receiveLength += kept;
                s.acknowledgementNumber += static_cast<uint32_t>(kept);
            }
            if (kept == 0)
                tcp_sendsoon(units_[static_cast<size_t>(s.unit)], s);  // old data: ack again
        } else {
            // The data after a gap is not stored, since there is no queue for segments that arrive
            // out of order.
            tcp_sendsoon(units_[static_cast<size_t>(s.unit)], s);  // a gap: ack what we have
        }
    } else if (seqLess(first, s.acknowledgementNumber) && !segment.has(TCP_FIN)) {
        // An empty segment before the next byte: a window probe (or a keep-alive) of a peer
        // that was told the window is closed. It is answered with the window as it is now,
        // else a lost window update would stall the connection for good.
        tcp_sendsoon(units_[static_cast<size_t>(s.unit)], s);
    }
    // Computed anew from what we still owe him: data, an unacknowledged FIN or one still to send.
    // While it is true the retransmit timer stays active.
    s.unhappy = s.sendLength > 0 || s.finSent || (s.flagsToSend & TCP_FIN) != 0;
    // He is alive, yet our last measured send is overdue: the next tcp_send begins again at the
    // first unacknowledged byte.
    if (inOrder && s.unacknowledged > 0 && s.measurementStart != 0 &&
        now() - s.measurementStart > s.retransmissionTimeout)
        s.unacknowledged = 0;
    // Bounds the closing states; for the open ones synchronizedInput clears it again.
    s.connectionDeadline = now() + timing_.dataLifeMs;
    return kept;
}

// Must run after acceptData, which moves acknowledgementNumber past the data of this segment. A
// FIN behind data that was missing or did not fit is thus not yet in order, and it is accepted
// when he repeats it.
bool TcpouEngine::finInOrder(const TcpControlBlock& s, const TcpSegment& segment) const {
    if (!segment.has(TCP_FIN))
        return false;
    const uint32_t first = segment.sequence + (segment.has(TCP_SYN) ? 1 : 0);
    return first + static_cast<uint32_t>(segment.data.size()) == s.acknowledgementNumber;
}

void TcpouEngine::tcp_segment_input_mu(Unit& unit, const TcpSegment& segment,
                                       const Ipv4Endpoint& from) {
    if (unit.ownAddress != 0 && segment.destinationAddress != unit.ownAddress)
        return;  // not addressed to this unit
    traceSegment("receive", unit, segment, segment.data.size());
    // A shared reference, which keeps the block alive even when it leaves the list below. Exact
    // matches are looked for before listeners, so a repeated SYN reaches the connection it has
    // already begun.
    Connection s;
    for (const Connection& c : unit.connections) {
        if (c->myPort == segment.destinationPort && c->hisPort == segment.sourcePort &&
            c->myAddress == segment.destinationAddress && c->hisAddress == segment.sourceAddress &&
            c->state != TCP_LISTEN) {
            s = c;
            break;
        }
    }
    if (s && (s->state == TCP_TIME_WAIT || s->state == TCP_CLOSED) && segment.has(TCP_SYN) &&
        !segment.has(TCP_ACK)) {
        tcp_unthread_mu(unit, s);  // a new connection on the four-tuple of one that ended
        s.reset();
    }
    // Only a bare SYN may reach a listener; any other segment without a connection gets a reset.
    if (!s && segment.has(TCP_SYN) && !segment.has(TCP_ACK)) {
        for (const Connection& c : unit.connections) {
            if (c->state == TCP_LISTEN && c->hisPort == 0 && c->myPort == segment.destinationPort) {
                s = c;
                break;
            }
        }
    }
    if (!s) {
        resetReply(unit, segment, from);
        return;
    }
    if (segment.has(TCP_RST)) {
        // A reset that does not fit is dropped without an answer and leaves the connection as it
        // is.
        if (s->state == TCP_LISTEN || !resetAcceptable(*s, segment))
            return;
        // Data he sent before the reset stays readable; ours is dropped.
        s->sendLength = 0;
        s->unacknowledged = 0;
        s->unhappy = false;
        s->message = "Remote reset connection";
        tcp_unthread_mu(unit, s);
        return;
    }
    // A well-formed segment of one of our connections: its sender is where the peer is.
    unit.peer = from;

    bool finAcknowledged = false;
    size_t newlyAcknowledged = 0;
    // The states are compared by number, so this means everything after the handshake. During the
    // handshake the switch below counts our SYN itself, since acknowledge deals with data and FIN.
    if (s->state > TCP_SYN_RECEIVED) {
        newlyAcknowledged = acknowledge(*s, segment, finAcknowledged);
        if (newlyAcknowledged > 0)
            updateTiming(*s);
    }

    TcpControlBlock& c = *s;
    switch (c.state) {
        // The listening block itself becomes the connection. The port therefore has no listener
        // afterwards until a block is set to listen on it again.
        case TCP_LISTEN:
            c.typeOfService = std::max(c.typeOfService, segment.typeOfService);
            c.acknowledgementNumber = segment.sequence + 1;
            c.hisPort = segment.sourcePort;
            c.hisAddress = segment.sourceAddress;
            c.myAddress = segment.destinationAddress;
            c.sequenceNumber = randomSequence();
            c.sentUpTo = c.sequenceNumber;
            c.hisWindow = std::min(segment.window, TcpControlBlock::kMaxHisWindow);
            if (segment.mss >= kMinimumMss && segment.mss < c.mss)
                c.mss = segment.mss;
            c.flagsToSend = TCP_SYN | TCP_ACK;
            c.unhappy = true;
            c.state = TCP_SYN_RECEIVED;
            // If the handshake is not completed in this time, the retransmit timer aborts the
            // block.
            c.connectionDeadline = now() + timing_.synReceivedLifeMs;
            tcp_send(unit, c);
            break;

        case TCP_SYN_SENT:
            // Both sides opened at once. Our sequence number stays, so the SYN+ACK repeats the SYN
            // already sent.
            if (segment.has(TCP_SYN) && !segment.has(TCP_ACK)) {
                c.acknowledgementNumber = segment.sequence + 1;
                c.flagsToSend = TCP_SYN | TCP_ACK;
                c.state = TCP_SYN_RECEIVED;
                c.connectionDeadline = now() + timing_.synReceivedLifeMs;
                tcp_send(unit, c);
            } else if (segment.has(TCP_SYN) && segment.has(TCP_ACK)) {
                if (segment.acknowledgement == c.sequenceNumber + 1) {
                    // Our SYN took up one sequence number. The handshake also serves as the first
                    // round-trip sample, if the SYN was not repeated.
                    c.sequenceNumber += 1;
                    c.acknowledgementNumber = segment.sequence + 1;
                    c.flagsToSend = TCP_ACK;
                    c.state = TCP_ESTABLISHED;
                    updateTiming(c);
                    acceptData(c, segment);
                    c.unhappy = false;
                    // acceptData has just set a deadline, which an open connection does not have;
                    // hence the reset after that call.
                    c.connectionDeadline = 0;
                    tcp_send(unit, c);
                } else {
                    resetReply(unit, segment, from);
                    tcp_send(unit, c);  // our SYN again
                }
            } else {
                resetReply(unit, segment, from);
            }
            break;

        case TCP_SYN_RECEIVED:
            // His SYN again means that our SYN+ACK has not reached him, so it is repeated and
            // given fresh time.
            if (segment.has(TCP_SYN) && !segment.has(TCP_ACK)) {
                tcp_send(unit, c);
                c.connectionDeadline = now() + timing_.synReceivedLifeMs;
            } else if (segment.has(TCP_ACK) && segment.acknowledgement == c.sequenceNumber + 1) {
                c.hisWindow = std::min(segment.window, TcpControlBlock::kMaxHisWindow);
                c.sequenceNumber += 1;
                c.connectionDeadline = 0;
                c.flagsToSend = TCP_ACK;
                c.unhappy = false;
                c.state = TCP_ESTABLISHED;
                updateTiming(c);
                // Passed as 0 because this acknowledgement covered our SYN and no data.
                synchronizedInput(unit, s, segment, 0);  // data riding on the handshake
            } else if (segment.has(TCP_ACK)) {
                resetReply(unit, segment, from);
            }
            break;

        default:
            synchronizedInput(unit, s, segment, newlyAcknowledged);
            // FIN_WAIT_1 is not handled here: synchronizedInput sees the acknowledged FIN there by
            // finSent being false.
            if (finAcknowledged) {
                if (c.state == TCP_CLOSING) {
                    c.state = TCP_TIME_WAIT;
                    c.connectionDeadline = now() + timing_.timeWaitLifeMs;
                } else if (c.state == TCP_LAST_ACK) {
                    c.state = TCP_CLOSED;
                    c.connectionDeadline = now() + timing_.closedLifeMs;
                }
            }
            break;
    }
    // A handler above may have taken the block off the list, so that is tested before another send
    // is scheduled.
    if (s->onList() && s->unhappy)
        tcp_sendsoon(unit, *s);
}

// Input in the states after the handshake. The acknowledgement was applied already.
void TcpouEngine::synchronizedInput(Unit& unit, const Connection& s, const TcpSegment& segment,
                                    size_t newlyAcknowledged) {
    TcpControlBlock& c = *s;
    if (segment.has(TCP_SYN)) {
        if (segment.has(TCP_ACK))
            tcp_send(unit, c);  // his SYN+ACK again: our ACK was lost
        return;
    }
    // After the handshake a segment without ACK is ignored, including its data.
    if (!segment.has(TCP_ACK))
        return;
    // acceptData goes first, because finInOrder compares against the number it advances.
    const size_t kept = acceptData(c, segment);
    const bool fin = finInOrder(c, segment);

    switch (c.state) {
        case TCP_FIN_WAIT_1:
            // finSent is false once our FIN was acknowledged. With his FIN in order too, both
            // directions are finished and the block needs no further wait for him.
            if (fin && !c.finSent) {
                c.acknowledgementNumber += 1;
                c.flagsToSend = TCP_ACK;
                tcp_send(unit, c);
                c.state = TCP_CLOSED;
                c.connectionDeadline = now() + timing_.closedLifeMs;
            } else if (!c.finSent) {
                c.state = TCP_FIN_WAIT_2;
                c.flagsToSend = TCP_ACK;
                c.connectionDeadline = now() + timing_.finWait2LifeMs;
            } else if (fin) {
                c.acknowledgementNumber += 1;
                tcp_send(unit, c);
                c.state = TCP_CLOSING;
            }
            return;
        case TCP_FIN_WAIT_2:
            if (fin) {
                c.acknowledgementNumber += 1;
                tcp_send(unit, c);
                c.state = TCP_CLOSED;
                c.connectionDeadline = now() + timing_.closedLifeMs;
            }
            return;
        case TCP_CLOSING:
            return;
        case TCP_LAST_ACK:
            // acknowledgementNumber already includes his FIN: one at 700 without data made it 701,
            // and its repeat again gives 700 + 0 + 1.
            if (segment.has(TCP_FIN) &&
                segment.sequence + segment.data.size() + 1 == c.acknowledgementNumber)
                tcp_send(unit, c);  // his FIN again: our answer was lost
            else if (newlyAcknowledged > 0 && c.sendLength > c.unacknowledged)
                tcp_send(unit, c);
            return;
        case TCP_TIME_WAIT:
            // His FIN again shows that our last acknowledgement was lost; it is repeated once and
            // the block then counts as closed.
            if (segment.has(TCP_FIN)) {
                tcp_send(unit, c);
                c.state = TCP_CLOSED;
                c.connectionDeadline = now() + timing_.closedLifeMs;
            }
            return;
        default:
            break;
    }

    // ESTABLISHED, its closing variant and CLOSE-WAIT.
    c.connectionDeadline = 0;
    // His FIN ends our direction as well: the answer carries our own FIN and the state goes
    // straight to LAST_ACK, where tcp_write takes no more data. Bytes already received stay
    // readable.
    if (fin && c.state != TCP_CLOSE_WAIT) {
        c.acknowledgementNumber += 1;
        if (c.message.empty())
            c.message = "Connection closed";
        // Our FIN follows the data still waiting; one segment acknowledges his FIN.
        c.flagsToSend = TCP_ACK | TCP_FIN;
        c.unhappy = true;
        c.state = TCP_LAST_ACK;
        tcp_send(unit, c);
        return;
    }
    // An acknowledgement that makes room lets waiting data go at once, and that also acknowledges
    // his. Otherwise the size decides: at an MSS of 1200, more than 600 new bytes are acknowledged
    // immediately, fewer after a short delay that may merge several answers.
    if (newlyAcknowledged > 0 && c.sendLength > c.unacknowledged)
        tcp_send(unit, c);
    else if (kept > c.mss / 2u)
        tcp_send(unit, c);
    else if (kept > 0)
        tcp_sendsoon(unit, c);
    // The last byte of a requested close has been acknowledged, so this second call finds an empty
    // buffer and sends the FIN.
    if (c.state == TCP_ESTABLISHED_CLOSING && c.sendLength == 0)
        tcp_begin_close_mu(unit, s);
}

// ---------------------------------------------------------------------------------------------
// Sending

TcpSegment TcpouEngine::headerOf(const TcpControlBlock& s) const {
    // Sequence, flags and MSS are left to the caller; the acknowledgement and window are those of
    // this moment.
    TcpSegment h;
    h.typeOfService = s.typeOfService;
    h.sourceAddress = s.myAddress;
    h.destinationAddress = s.hisAddress;
    h.sourcePort = s.myPort;
    h.destinationPort = s.hisPort;
    h.acknowledgement = s.acknowledgementNumber;
    h.window = s.ownWindow();
    return h;
}

// Sends what the state calls for and sets the next deadline: the SYN during the handshake,
// afterwards up to congestionWindow segments of buffered data. With nothing to send it still emits
// one empty segment, which is how plain acknowledgements and window updates go out.
void TcpouEngine::tcp_send(Unit& unit, TcpControlBlock& s) {
    const int64_t t = now();
    bool outstanding = false;
    TcpSegment h = headerOf(s);
    if (s.state == TCP_SYN_SENT || s.state == TCP_SYN_RECEIVED) {
        h.flags = s.flagsToSend & (TCP_SYN | TCP_ACK);
        h.sequence = s.sequenceNumber;
        h.mss = TcpControlBlock::kDefaultMss;
        if (s.state == TCP_SYN_SENT)
            h.acknowledgement = 0;
        eth_send_mu(unit, h, {}, unit.peer);
        // Counts the SYN as sent, which is also the sequence an abort would use for its reset.
        s.sentUpTo = s.sequenceNumber + 1;
        outstanding = true;
        s.unacknowledged = 0;
    } else {
        // Neither more than is buffered nor more than he has room for. A retransmission begins at
        // offset 0, any other send behind what is already out.
        const size_t limit = std::min<size_t>(s.sendLength, s.hisWindow);
        size_t offset = s.timing == TcpTiming::Retransmitting ? 0 : s.unacknowledged;
        int segments = 0;
        do {
            // With 3000 bytes buffered, a peer window of 2500 and an MSS of 1200, the segments are
            // 1200, 1200 and 100 long; a congestion window of 1 stops after the first.
            const size_t length = offset < limit ? std::min<size_t>(s.mss, limit - offset) : 0;
            h.sequence = s.sequenceNumber + static_cast<uint32_t>(offset);
            // SYN and FIN are masked out of the stored flags; the FIN returns below for the
            // segment that reaches the end of the buffer, so it cannot overtake data.
            h.flags = static_cast<uint8_t>((s.flagsToSend | TCP_ACK) & ~(TCP_SYN | TCP_FIN));
            if (length > 0)
                h.flags |= TCP_PSH;
            const bool fin = (s.flagsToSend & TCP_FIN) != 0 && offset + length == s.sendLength;
            if (fin)
                h.flags |= TCP_FIN;
            eth_send_mu(unit, h, std::span<const uint8_t>(s.sendBuffer.data() + offset, length),
                        unit.peer);
            offset += length;
            // The FIN takes up one number. sentUpTo moves only forward, so a repeat from the start
            // does not make acknowledge reject what he confirms from earlier sends.
            const uint32_t end = s.sequenceNumber + static_cast<uint32_t>(offset) + (fin ? 1 : 0);
            if (seqLess(s.sentUpTo, end))
                s.sentUpTo = end;
            if (fin)
                s.finSent = true;
            outstanding = outstanding || length > 0 || fin;
            ++segments;
        } while (offset < limit && segments < s.congestionWindow);
        s.unacknowledged = offset;
    }

    // Each repeat waits half as long again, up to the maximum: from 0 the timeouts run 400, 600,
    // 900, 1350 ms. This mode lasts until an acknowledgement reaches updateTiming.
    if (s.timing == TcpTiming::Retransmitting) {
        s.retransmissionTimeout =
            s.retransmissionTimeout == 0
                ? 400
                : std::min(s.retransmissionTimeout * 3 / 2, timing_.maxRetransmissionTimeoutMs);
    } else {
        // A plain acknowledgement gets no answer, so it must not start a measurement.
        if (outstanding)
            s.measurementStart = t;
        s.timing = TcpTiming::Normal;
    }
    s.retransmitDeadline = t + s.retransmissionTimeout + 200;
}

// Schedules a send shortly ahead instead of sending now, so that acknowledgements and small writes
// can share a segment. The retransmit timer carries it out, without treating it as a loss.
void TcpouEngine::tcp_sendsoon(Unit& unit, TcpControlBlock& s) {
    if (!s.onList())
        return;
    const int64_t t = now();
    // A deadline exactly 100 ms ahead with a short timeout lets one send go immediately. sentSoon
    // stays set until the block is renewed, so this happens once per opening.
    if (s.retransmitDeadline == t + 100 && s.retransmissionTimeout < 200 && !s.sentSoon) {
        tcp_send(unit, s);
        s.sentSoon = true;
        return;
    }
    // A send that is due sooner already serves the purpose; postponing it would let repeated calls
    // push it back again and again.
    if ((s.unhappy || s.sendLength > 0 || s.timing == TcpTiming::SendPending) &&
        s.retransmitDeadline < t + 100)
        return;
    // A timeout of 320 ms gives 320 / 16 + 100 = 120 ms.
    s.retransmitDeadline = t + s.retransmissionTimeout / 16 + 100;
    s.timing = TcpTiming::SendPending;
}

// ---------------------------------------------------------------------------------------------
// Stepping, timers and closing

int TcpouEngine::tcp_tick_mu(Unit& unit, const Connection& s) {
    // A closed connection is kept on the list until its received bytes have been read.
    if (s && s->onList() && s->state == TCP_CLOSED && s->receiveLength == 0) {
        trace("tcp_tick tcp_unthread :" + std::to_string(s->unit));
        tcp_unthread_mu(unit, s);
    }
    eth_receive_mu(unit);
    const int64_t t = now();
    // The interval belongs to the unit, so several waiting callers do not make the timer run more
    // often.
    if (t >= unit.retransmitterDeadline) {
        tcp_retransmit_timer_mu(unit);
        unit.retransmitterDeadline = t + timing_.retransmitterEveryMs;
    }
    return s ? s->protocol : 0;
}

void TcpouEngine::tcp_retransmit_timer_mu(Unit& unit) {
    const int64_t t = now();
    const std::list<Connection> connections = unit.connections;  // aborts edit the list
    // One connection at most is ended per pass; others that are due wait for the next.
    bool ended = false;
    for (const Connection& s : connections) {
        TcpControlBlock& c = *s;
        if ((c.sendLength > 0 || c.unhappy || c.timing == TcpTiming::SendPending) &&
            c.retransmitDeadline != 0 && t >= c.retransmitDeadline && c.state != TCP_LISTEN &&
            c.state != TCP_CLOSED) {
            // Only a normal send that went unanswered counts as loss, not a delayed one falling
            // due. The congestion window shrinks to about three quarters: 8 becomes 6, and 1 stays
            // 1.
            if (c.timing == TcpTiming::Normal) {
                c.timing = TcpTiming::Retransmitting;
                c.unacknowledged = 0;
                c.congestionWindow = (3 * c.congestionWindow + 3) / 4;
                c.windowCounter = 0;
            }
            // One byte is then allowed out, and his answer to it brings the real window.
            if (c.timing == TcpTiming::Retransmitting && c.hisWindow == 0)
                c.hisWindow = 1;  // probe a closed window
            if (c.sendLength > 0)
                c.flagsToSend |= TCP_ACK;
            tcp_send(unit, c);
        }
        if (ended || c.connectionDeadline == 0 || t < c.connectionDeadline)
            continue;
        // An open connection may be idle without limit, so its deadline is not applied.
        if (isEstablishedState(c.state))
            continue;
        ended = true;
        // Both sides are finished in this state, so it ends without a reset and without a message.
        if (c.state == TCP_TIME_WAIT) {
            trace("tcp_sendsoon timeout tcp_unthread");
            tcp_unthread_mu(unit, s);
        } else {
            // A block that is already closed keeps the reason it has; in the other states the
            // timeout replaces it.
            if (c.message.empty() || c.state != TCP_CLOSED)
                c.message = "Timeout, aborting";
            tcp_abort_mu(unit, s);
        }
    }
}

void TcpouEngine::tcp_begin_close_mu(Unit& unit, const Connection& s) {
    TcpControlBlock& c = *s;
    switch (c.state) {
        case TCP_LISTEN:
        case TCP_SYN_SENT:
        case TCP_SYN_RECEIVED:
            // Before the handshake is complete there is nothing to close in order, so the attempt
            // is dropped.
            tcp_abort_mu(unit, s);
            break;
        case TCP_ESTABLISHED:
        case TCP_ESTABLISHED_CLOSING:
            // Buffered data goes first. synchronizedInput calls this again once the last byte is
            // acknowledged, and the FIN follows then.
            if (c.sendLength > 0) {
                c.flagsToSend |= TCP_ACK;
                c.state = TCP_ESTABLISHED_CLOSING;
                tcp_sendsoon(unit, c);
            } else {
                c.flagsToSend = TCP_FIN | TCP_ACK;
                if (c.message.empty())
                    c.message = "Connection closed normally";
                c.state = TCP_FIN_WAIT_1;
                c.connectionDeadline = now() + timing_.finWait1LifeMs;
                c.unhappy = true;
                tcp_send(unit, c);
            }
            break;
        case TCP_CLOSE_WAIT:
            c.flagsToSend |= TCP_FIN | TCP_ACK;
            c.state = TCP_LAST_ACK;
            c.unhappy = true;
            tcp_send(unit, c);
            break;
        default:
            // In the later states a close is already under way, and on a closed block there is
            // nothing to do.
            break;
    }
}

void TcpouEngine::tcp_abort_mu(Unit& unit, const Connection& s) {
    TcpControlBlock& c = *s;
    // An earlier reason is kept, since callers such as the timer set theirs before aborting.
    if (c.message.empty())
        c.message = "TCP_ABORT";
    // A listener has no peer to tell, and a closed connection needs no reset.
    if (c.onList() && c.state != TCP_LISTEN && c.state != TCP_CLOSED) {
        TcpSegment h = headerOf(c);
        h.flags = TCP_RST | TCP_ACK;
        // The number after everything sent is the one he expects next if all of it arrived, so he
        // can accept the reset.
        h.sequence = c.sentUpTo;
        eth_send_mu(unit, h, {}, unit.peer);
    }
    c.unhappy = false;
    // What we had to send is dropped, but the receive buffer is left alone, so bytes that already
    // arrived can still be read.
    c.sendLength = 0;
    c.unacknowledged = 0;
    c.flagsToSend = 0;
    c.timing = TcpTiming::Normal;
    tcp_unthread_mu(unit, s);
}

void TcpouEngine::tcp_unthread_mu(Unit& unit, const Connection& s) {
    s->state = TCP_CLOSED;
    if (!s->onList())
        return;
    trace("tcp_unthread:release socket resources mu :" + std::to_string(s->unit) +
          " before free\n");
    // protocol and list membership must change together, because onList reads protocol alone. The
    // handle's slot still holds the block, which keeps the message and received data available.
    s->protocol = 0;
    unit.connections.remove(s);
    trace("tcp_unthread:release socket resources mu :" + std::to_string(s->unit) + " after free\n");
}

// ---------------------------------------------------------------------------------------------
// Blocking waits

void TcpouEngine::pause(Lock& lock, Unit& unit) {
    platform::UdpSocket* socket = unit.socket;
    // Other callers can work on the engine during this wait, so after it the loops test the
    // connection's state afresh.
    lock.unlock();
    // A failed wait returns at once; the sleep keeps the calling loop from spinning.
    if (!socket || socket->waitReadable(timing_.pollMs) < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(timing_.pollMs));
    lock.lock();
}

void TcpouEngine::pushWaitingData(Unit& unit, TcpControlBlock& s) {
    // Data can be left unsent when the congestion or peer window stopped an earlier send; it gets
    // another chance before the caller begins to wait.
    if (s.onList() && s.sendLength > s.unacknowledged && isEstablishedState(s.state))
        tcp_send(unit, s);
}

int TcpouEngine::tcp_wait_open(Lock& lock, Unit& unit, const Connection& s, int timeoutMs) {
    const int64_t deadline = deadlineAfter(timeoutMs);
    for (;;) {
        tcp_tick_mu(unit, s);
        // Whatever took the block off the list, this message replaces the one set there.
        if (!s->onList()) {
            s->message = "Host refused connection";
            return -1;
        }
        // Later states count too: a peer may have connected, sent its data and closed between two
        // rounds.
        if (s->state > TCP_SYN_RECEIVED)
            return 0;
        if (deadline != 0 && now() >= deadline) {
            s->message = "Open timed out";
            trace("TRACE_CLOSE:open timeout\n");
            tcp_begin_close_mu(unit, s);
            return -1;
        }
        pause(lock, unit);
    }
}

int TcpouEngine::tcp_wait_readable(Lock& lock, Unit& unit, const Connection& s, int timeoutMs) {
    const int64_t deadline = deadlineAfter(timeoutMs);
    pushWaitingData(unit, *s);
    for (;;) {
        tcp_tick_mu(unit, s);
        // Tested before the state, so that data which arrived ahead of a close or reset is still
        // delivered.
        if (s->receiveLength > 0)
            return WAIT_READY;
        if (!s->onList())
            return WAIT_VANISHED;
        if (!isEstablishedState(s->state))
            return WAIT_NOT_ESTABLISHED;
        // Running out of time starts closing the connection; it does not merely end this read.
        if (deadline != 0 && now() >= deadline) {
            s->message = "Connection timed out";
            tcp_begin_close_mu(unit, s);
            return WAIT_TIMED_OUT;
        }
        pause(lock, unit);
    }
}

int TcpouEngine::tcp_wait_writable(Lock& lock, Unit& unit, const Connection& s, int64_t deadline) {
    // The deadline comes in as a point in time, so that all rounds of one blocking write share it.
    pushWaitingData(unit, *s);
    for (;;) {
        tcp_tick_mu(unit, s);
        if (!s->onList())
            return WAIT_VANISHED;
        // A connection with a close requested takes no more data, so its closing variant does not
        // count here.
        if (s->state != TCP_ESTABLISHED)
            return WAIT_NOT_ESTABLISHED;
        if (s->sendRoom() > 0)
            return WAIT_READY;
        if (deadline != 0 && now() >= deadline) {
            s->message = "Write timed out";
            tcp_begin_close_mu(unit, s);
            return WAIT_TIMED_OUT;
        }
        pause(lock, unit);  // full: wait for his acknowledgements without spinning
    }
}

int TcpouEngine::tcp_wait_closed(Lock& lock, Unit& unit, const Connection& s, int timeoutMs,
                                 int dataTimeoutMs) {
    if (!s->onList())
        return WAIT_NOT_ESTABLISHED;
    // Written data still unacknowledged may take up to dataTimeoutMs; the close itself then
    // gets timeoutMs.
    const bool draining = s->sendLength > 0 && dataTimeoutMs > 0;
    int64_t deadline = now() + (draining ? dataTimeoutMs : std::max(timeoutMs, 0));
    bool drained = !draining;
    for (;;) {
        // Incoming data has no reader any more. Discarding it keeps our window open and lets
        // tcp_tick_mu release a closed block.
        s->receiveLength = 0;
        tcp_tick_mu(unit, s);
        if (!s->onList())
            return WAIT_VANISHED;
        // FIN_WAIT_2 is enough: he has acknowledged our FIN, and his own is not waited for.
        if (s->state > TCP_FIN_WAIT_1) {
            trace("tcp_sendsoon FTNWT2 tcp_unthread mu " + std::to_string(s->unit) + "\n");
            tcp_unthread_mu(unit, s);
            return WAIT_READY;
        }
        if (!drained && s->sendLength == 0) {
            drained = true;
            // The close can shorten the time but not extend it. With 30 s for data and 5 s for the
            // close, draining after 2 s leaves until 7 s, while draining after 28 s leaves until
            // 30 s.
            deadline = std::min(deadline, now() + std::max(timeoutMs, 0));
        }
        if (now() >= deadline) {
            s->message = "Close timed out";
            tcp_abort_mu(unit, s);
            return WAIT_TIMED_OUT;
        }
        pause(lock, unit);
    }
}

size_t TcpouEngine::tcp_write(Unit& unit, TcpControlBlock& s, std::span<const uint8_t> data) {
    if (s.state != TCP_ESTABLISHED)
        return 0;
    const size_t waiting = s.sendLength;
    const size_t n = std::min(data.size(), s.sendRoom());
    if (n == 0)
        return 0;
    std::memcpy(s.sendBuffer.data() + s.sendLength, data.data(), n);
    s.sendLength += n;
    s.unhappy = true;
    // A small addition behind waiting data is delayed so that more can join it, up to 600 bytes at
    // an MSS of 1200. The first write into an empty buffer goes out at once.
    if (waiting > 0 && s.sendLength <= s.mss / 2u)
        tcp_sendsoon(unit, s);
    else
        tcp_send(unit, s);
    return n;
}

long TcpouEngine::tcp_write_blocking(Lock& lock, Unit& unit, const Connection& s,
                                     std::span<const uint8_t> data, int timeoutMs) {
    const int64_t deadline = deadlineAfter(timeoutMs);
    size_t written = 0;
    while (written < data.size()) {
        const int ready = tcp_wait_writable(lock, unit, s, deadline);
        // A timeout gives -1 even if part of the data was taken. A connection that ended otherwise
        // gives the count so far, which may be 0.
        if (ready == WAIT_TIMED_OUT) {
            trace("Write timed out!!!!!!\n");
            return -1;
        }
        if (ready != WAIT_READY)
            break;
        written += tcp_write(unit, *s, data.subspan(written));
    }
    return static_cast<long>(written);
}

// ---------------------------------------------------------------------------------------------
// Socket-style interface

int TcpouEngine::tcpou_init_mu(int unitIndex, platform::UdpSocket* socket, uint32_t ownAddress) {
    Unit* unit = unitAt(unitIndex);
    if (!unit)
        return -1;
    // Done before the lock is taken, since tcpou_exit_mu takes the mutex itself.
    if (unit->initialised)
        tcpou_exit_mu(unitIndex);
    std::unique_ptr<platform::UdpSocket> own;
    if (!socket) {
        auto opened = platform::UdpSocket::open();
        if (!opened) {
            trace("_eth_init error!!");
            return -1;
        }
        own = std::make_unique<platform::UdpSocket>(std::move(*opened));
        socket = own.get();
    }
    std::lock_guard lock(mutex_);
    // Old handles of the unit become invalid here, as their slots are empty now.
    for (HandleSlot& slot : unit->slots)
        slot = HandleSlot{};
    // Moving the pointer leaves the socket object in place, so the raw pointer stored by
    // tcpou_link_init stays valid.
    unit->ownSocket = std::move(own);
    tcpou_link_init(*unit, socket, ownAddress);
    return 0;
}

int TcpouEngine::tcpou_exit_mu(int unitIndex) {
    Unit* unit = unitAt(unitIndex);
    if (!unit)
        return -1;
    std::lock_guard lock(mutex_);
    // A copy, because each abort removes its connection from the unit's list.
    const std::list<Connection> connections = unit->connections;
    for (const Connection& c : connections)
        tcp_abort_mu(*unit, c);
    // Only after the aborts, whose resets still need the socket and the peer. The slots are left,
    // so the last messages stay readable until the next init.
    unit->initialised = false;
    unit->peer.reset();
    unit->socket = nullptr;
    unit->ownSocket.reset();
    return 0;
}

void TcpouEngine::shutdownAll() {
    std::lock_guard lock(mutex_);
    trace("shutting down...");
    // The links stay initialised; only the connections end, each with a reset where its state
    // calls for one.
    for (Unit& unit : units_) {
        const std::list<Connection> connections = unit.connections;
        for (const Connection& c : connections)
            tcp_abort_mu(unit, c);
    }
}

int TcpouEngine::tcpou_socket_mu(int unitIndex, const Ipv4Endpoint* peer) {
    Unit* unit = unitAt(unitIndex);
    if (!unit)
        return kNoHandle;
    std::lock_guard lock(mutex_);
    if (!unit->initialised)
        return kNoHandle;
    for (size_t i = 0; i < unit->slots.size(); ++i) {
        HandleSlot& slot = unit->slots[i];
        // A slot is free when unused, or closed and its connection gone.
        if (slot.connection && (slot.open || slot.connection->onList()))
            continue;
        slot = HandleSlot{};
        // A new block rather than a renewed one: a call that still holds the old block is not
        // disturbed.
        slot.connection = std::make_shared<TcpControlBlock>();
        slot.connection->unit = unitIndex;
        slot.open = true;
        // The peer belongs to the unit, so this redirects the unit's other connections as well.
        if (peer)
            unit->peer = *peer;
        return unitIndex * kSlotsPerUnit + static_cast<int>(i);
    }
    return kNoHandle;
}

int TcpouEngine::tcpou_set_addr(int handle, const Ipv4Endpoint& address) {
    std::lock_guard lock(mutex_);
    HandleSlot* slot = slotOf(handle / kSlotsPerUnit, handle);
    if (!slot)
        return -1;
    // Stored for later: listening uses the port as its own, and connecting takes it as the request
    // for a local port.
    slot->address = address;
    return 0;
}

int TcpouEngine::tcpou_setopt(int handle, int option, int value) {
    std::lock_guard lock(mutex_);
    HandleSlot* slot = slotOf(handle / kSlotsPerUnit, handle);
    if (!slot)
        return -1;
    // A value is used by calls that begin after this one. For the waits zero or less means no
    // limit, but a close then allows no extra time for unsent data.
    switch (option) {
        case TCPOU_READ_TIMEOUT:
            slot->readTimeoutMs = value;
            return 0;
        case TCPOU_OPEN_TIMEOUT:
            slot->openTimeoutMs = value;
            return 0;
        case TCPOU_WRITE_TIMEOUT:
            slot->writeTimeoutMs = value;
            return 0;
        default:
            return -1;
    }
}

int TcpouEngine::tcpou_listen_mu(int unitIndex, int handle) {
    std::lock_guard lock(mutex_);
    HandleSlot* slot = slotOf(unitIndex, handle);
    Unit* unit = unitAt(unitIndex);
    // slotOf has already checked the unit's range, so unit is not null once a slot was found. A
    // block still on the list must end before it is reused.
    if (!slot || !unit->initialised || slot->connection->onList() || slot->address.port == 0)
        return -1;
    for (const Connection& c : unit->connections) {
        if (c->state == TCP_LISTEN && c->myPort == slot->address.port)
            return -1;  // one listener per port
    }
    const Connection& s = slot->connection;
    renew(*s);
    // The open timeout limits the life of the listener from here on, in addition to the wait in
    // tcpou_accept_mu.
    tcp_passive_open(*unit, *s, slot->address.port, slot->openTimeoutMs);
    s->protocol = TcpControlBlock::kProtocolTcp;
    unit->connections.push_front(s);
    return 0;
}

int TcpouEngine::tcpou_accept_mu(int unitIndex, int handle, Ipv4Endpoint* peer) {
    Lock lock(mutex_);
    HandleSlot* slot = slotOf(unitIndex, handle);
    if (!slot)
        return -1;
    // Copied because the wait releases the mutex and the slot may be given another block
    // meanwhile.
    const Connection s = slot->connection;
    // No new handle is made: the listening one carries the connection from now on.
    if (tcp_wait_open(lock, units_[static_cast<size_t>(unitIndex)], s, slot->openTimeoutMs) != 0)
        return -1;
    if (peer)
        *peer = Ipv4Endpoint{s->hisAddress, s->hisPort};
    return 0;
}

int TcpouEngine::tcpou_connect_mu(int unitIndex, int handle, const Ipv4Endpoint& address) {
    Lock lock(mutex_);
    HandleSlot* slot = slotOf(unitIndex, handle);
    Unit* unit = unitAt(unitIndex);
    if (!slot || !unit->initialised || slot->connection->onList())
        return -1;
    const Connection s = slot->connection;
    renew(*s);
    if (!tcp_active_open(*unit, *s, slot->address.port, address))
        return -1;
    // Listed before the wait, since tcp_wait_open takes a block off the list as a refusal.
    s->protocol = TcpControlBlock::kProtocolTcp;
    unit->connections.push_front(s);
    tcp_send(*unit, *s);
    return tcp_wait_open(lock, *unit, s, slot->openTimeoutMs);
}

long TcpouEngine::tcpou_read_mu(int unitIndex, int handle, std::span<uint8_t> buffer) {
    Lock lock(mutex_);
    HandleSlot* slot = slotOf(unitIndex, handle);
    if (!slot) {
        trace("************************tcpou_read_mu: ps=NULL************************");
        return -1;
    }
    const Connection s = slot->connection;
    Unit& unit = units_[static_cast<size_t>(unitIndex)];
    const int ready = tcp_wait_readable(lock, unit, s, slot->readTimeoutMs);
    // -1 stands for a timeout or a bad handle, 0 for a connection that has ended with nothing left
    // to read.
    if (ready == WAIT_TIMED_OUT)
        return -1;
    if (ready != WAIT_READY) {
        if (s->onList() && s->state == TCP_CLOSE_WAIT)
            tcp_begin_close_mu(unit, s);
        return 0;
    }
    const size_t n = std::min(buffer.size(), s->receiveLength);
    std::memcpy(buffer.data(), s->receiveBuffer.data(), n);
    // The unread rest moves to the front, as the buffer is always read from its start.
    std::memmove(s->receiveBuffer.data(), s->receiveBuffer.data() + n, s->receiveLength - n);
    s->receiveLength -= n;
    if (s->onList() && s->state >= TCP_ESTABLISHED && s->state != TCP_CLOSED) {
        // An emptied buffer is announced at once, because he may be waiting on a closed window; a
        // partly read one can wait for the delayed send.
        if (s->receiveLength == 0)
            tcp_send(unit, *s);  // window update
        else
            tcp_sendsoon(unit, *s);
    }
    return static_cast<long>(n);
}

long TcpouEngine::tcpou_write_mu(int unitIndex, int handle, std::span<const uint8_t> data) {
    Lock lock(mutex_);
    HandleSlot* slot = slotOf(unitIndex, handle);
    if (!slot) {
        trace("************************tcpou_write_mu: ps=NULL************************");
        return -1;
    }
    const Connection s = slot->connection;
    return tcp_write_blocking(lock, units_[static_cast<size_t>(unitIndex)], s, data,
                              slot->writeTimeoutMs);
}

int TcpouEngine::tcpou_close_mu(int unitIndex, int handle) {
    Lock lock(mutex_);
    HandleSlot* slot = slotOf(unitIndex, handle);
    if (!slot)
        return -1;
    const Connection s = slot->connection;
    // Read before the wait: with open cleared, the slot can be given to a new socket as soon as
    // the connection leaves the list.
    const int writeTimeoutMs = slot->writeTimeoutMs;
    slot->open = false;
    // Already ended, so nothing is sent and the slot is free at once.
    if (!s->onList())
        return WAIT_NOT_ESTABLISHED;
    Unit& unit = units_[static_cast<size_t>(unitIndex)];
    tcp_begin_close_mu(unit, s);
    return tcp_wait_closed(lock, unit, s, timing_.closeWaitMs, writeTimeoutMs);
}

// ---------------------------------------------------------------------------------------------
// Inspection

std::string TcpouEngine::lastMessage(int handle) const {
    std::lock_guard lock(mutex_);
    const HandleSlot* slot = slotOf(handle);
    // Still answers after a close, until the slot is reused or the unit is initialised again.
    return slot ? slot->connection->message : std::string();
}

int TcpouEngine::connectionState(int handle) const {
    std::lock_guard lock(mutex_);
    const HandleSlot* slot = slotOf(handle);
    // -1 covers both an unknown handle and a connection that has left the list, so a state of 0
    // means listening.
    if (!slot || !slot->connection->onList())
        return -1;
    return slot->connection->state;
}

uint16_t TcpouEngine::localPort(int handle) const {
    std::lock_guard lock(mutex_);
    const HandleSlot* slot = slotOf(handle);
    return slot ? slot->connection->myPort : 0;
}

std::optional<Ipv4Endpoint> TcpouEngine::peerAddress(int unit) const {
    std::lock_guard lock(mutex_);
    if (unit < 0 || unit >= kUnits)
        return std::nullopt;
    return units_[static_cast<size_t>(unit)].peer;
}

}  // namespace ws::connections
