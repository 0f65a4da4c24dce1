/*
 * Rebuilds the camera's media stream from datagrams that may arrive late, twice or not at all.
 * process sorts a decoded packet by offset; takeNew advances next_ and opens gaps,
 * takeRetransmission shrinks, splits or removes them, and both store the payload in the ring and
 * book it to a frame. playOut releases ring space by forwarding frames in stream order.
 * resendCheck has to be called regularly, as gap requests are sent nowhere else. There is no lock,
 * so calls on one receiver must not overlap.
 */
#include "p2pclient/RobustReceiver.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "p2pclient/OvracLog.h"

namespace ws::ovrac {

namespace {

// True when b lies beyond a, allowing for wrap-around of the stream offsets.
bool Beyond(uint32_t b, uint32_t a) {
    // Offsets wrap at 2^32: a = 0xFFFF0000 and b = 0x100 give true although b is numerically
    // smaller.
    if (a > 0xF0000000u && b < 0x40000u)
        return true;
    if (b > 0xF0000000u && a < 0x40000u)
        return false;
    return b > a && (b - a) <= 0xEFFFFFFFu;
}

// Whether an acknowledgement of "to" is not older than the highest acknowledged offset.
bool AckIsNewer(uint32_t to, uint32_t highest) {
    if (to >= highest)
        return !(highest <= 0x3FFFFu && to > 0xFC000000u);
    return highest > 0xFC000000u && to < 0x40000u;
}

}  // namespace

// Works on raw comparisons corrected by thresholds near the wrap. Retransmission only says that s
// lies behind n and not before the head gap's start; it may still hit no gap, which
// takeRetransmission checks.
RobustClass ClassifyRobustPkt(uint32_t s, uint32_t n, bool gapOpen, uint32_t g) {
    using C = RobustClass;
    if (s == n)
        return C::New;
    if (s < n) {
        if (!gapOpen)
            return (s < 0xFC000000u && n > 0xFF000000u) ? C::New : C::Discard;
        // A wrap between g and n puts g numerically above n: g = 0xFFFFFF00, n = 0x2000 and s =
        // 0x100 is a Retransmission.
        if (g >= n)
            return (n > 0xFBFFFFFFu || g <= 0xFF000000u) ? C::Discard : C::Retransmission;
        if (s >= g)
            return C::Retransmission;
        return (s < 0xFC000000u && g > 0xFF000000u) ? C::New : C::Discard;
    }
    // s = 0xFFFFFF00 with n = 0x1000 differs by 0xFFFFEF00: an old packet from before the wrap,
    // not a huge step forward.
    if (!gapOpen)
        return (s - n < 0xFC000000u) ? C::New : C::Discard;
    if (g < n)
        return (s - g < 0xFF000000u) ? C::New : C::Discard;
    if (s >= g)
        return (n > 0xFBFFFFFFu || g <= 0xFF000000u) ? C::Discard : C::Retransmission;
    return (s > 0xFBFFFFFFu || g <= 0xFF000000u) ? C::Discard : C::New;
}

RobustReceiver::RobustReceiver(RobustReceiverPorts ports) : ports_(std::move(ports)) {}

// On failure ring_ stays null, so process tries again with the next packet.
bool RobustReceiver::createRing(uint8_t windowSizeCode) {
    bool known = true;
    size_t size = RobustRingSize(windowSizeCode, known);
    if (!known)
        LogMsgIf(LOG_ERROR, "\n Err - Unknow tmp_window_size %d\n", windowSizeCode);
    ring_.reset(new (std::nothrow) uint8_t[size]);
    if (ring_ == nullptr) {
        LogMsgIf(LOG_ERROR, "\n Err - failed to allocate memory %zu bytes!\n", size);
        return false;
    }
    ringSize_ = size;
    readOffset_ = next_ = highestAck_ = kStreamStartOffset;
    readPos_ = 0;
    gapCount_ = frameCount_ = 0;
    frames_ = {};
    rtt_ = kInitialRttMs;
    keyFrameIndication_ = false;
    return true;
}

int RobustReceiver::process(std::span<const uint8_t> datagram) {
    int error = 0;
    auto pkt = DecodeRobustPkt(datagram, error);
    if (!pkt) {
        if (error == ROBUST_BAD_LENGTH)
            LogMsgIf(LOG_ERROR,
                     "\n Err- How come~ the video data len = %zu, rx pkt says len is other\n",
                     datagram.size());
        return error;
    }
    lastOffset_ = pkt->offset;
    if (ring_ == nullptr && !createRing(pkt->windowSizeCode))
        return NO_RING;
    // Whole 188-byte units only: 1316 bytes (7 x 188) and an empty payload pass, 1400 do not.
    if (pkt->payload.size() % kTsPacketSize != 0) {
        LogMsgIf(LOG_ERROR,
                 "\n Err - RobustPutIntoBuffer, rx video data %zu bytes, NOT 188 times!\n",
                 pkt->payload.size());
        return DROPPED;
    }
    bool gapOpen = gapCount_ != 0;
    switch (ClassifyRobustPkt(pkt->offset, next_, gapOpen, gapOpen ? gaps_[0].ack : 0)) {
        case RobustClass::New:
            return takeNew(*pkt);
        case RobustClass::Retransmission:
            return takeRetransmission(*pkt);
        case RobustClass::Discard:
            break;
    }
    return DROPPED;
}

// Holds only for offsets from readOffset_ on; the unsigned difference stays right across the wrap,
// as 0x10 - 0xFFFFFFF0 = 0x20.
size_t RobustReceiver::ringPos(uint32_t offset) const {
    return (readPos_ + static_cast<size_t>(offset - readOffset_)) % ringSize_;
}

void RobustReceiver::copyIn(uint32_t offset, std::span<const uint8_t> bytes) {
    size_t pos = ringPos(offset);
    // Splits at the ring's end: in a 1000-byte ring, 188 bytes at pos 900 go as 100 at the end and
    // 88 at the front. The caller must have made sure that they fit.
    size_t first = std::min(bytes.size(), ringSize_ - pos);
    std::memcpy(ring_.get() + pos, bytes.data(), first);
    std::memcpy(ring_.get(), bytes.data() + first, bytes.size() - first);
}

// Everything that can fail comes before the gap list and next_ change, so a refused packet's bytes
// still count as expected.
int RobustReceiver::takeNew(const RobustPkt& pkt) {
    uint32_t s = pkt.offset;
    uint32_t len = static_cast<uint32_t>(pkt.payload.size());
    uint64_t used = static_cast<uint32_t>(next_ - readOffset_);
    // The hole before s needs room too: next_ 1000, s 1376 and 188 bytes need 564. Without this
    // check new data would overwrite unplayed bytes.
    uint64_t needed = static_cast<uint64_t>(static_cast<uint32_t>(s - next_)) + len;
    if (used + needed > ringSize_) {
        LogMsgIf(LOG_ERROR, "\n Buffer available space NOT enough! used %llu, need %llu\n",
                 static_cast<unsigned long long>(used), static_cast<unsigned long long>(needed));
        return DROPPED;
    }
    bool opensGap = s != next_;
    if (opensGap && gapCount_ == kMaxGaps) {
        LogMsgIf(LOG_ERROR, "\n Err - failed to get free link list\n");
        return DROPPED;
    }
    FrameNode* frame = frameFor(pkt, true);
    if (frame == nullptr)
        return DROPPED;
    if (opensGap) {
        Gap& gap = gaps_[gapCount_++];
        // Recorded while next_ still holds the gap's start. dueStamp 0 makes the next resendCheck
        // ask at once, and its first request carries count 2, since the 1 is raised before
        // sending.
        gap = Gap{nextGapId_++, next_, s, 0, 1};
    }
    copyIn(s, pkt.payload);
    next_ = s + len;
    updateFrame(*frame, pkt, len);
    // With a gap open next_ is not the contiguous end, so no acknowledgement goes out here.
    if (!opensGap && gapCount_ == 0)
        sendAck(next_);
    if (frame->hasEnd && frame->received == frame->end - frame->start)
        playOut();
    return TAKEN;
}

int RobustReceiver::takeRetransmission(const RobustPkt& pkt) {
    uint32_t s = pkt.offset;
    size_t i = 0;
    // Unsigned distances work across the wrap: in a gap [0xFFFFFF00, 0x100), s = 0x20 is 0x120 in,
    // below the length 0x200.
    while (i < gapCount_ && static_cast<uint32_t>(s - gaps_[i].ack) >=
                                static_cast<uint32_t>(gaps_[i].nack - gaps_[i].ack))
        ++i;
    if (i == gapCount_)
        return DROPPED;  // lies in no gap
    Gap& gap = gaps_[i];
    uint32_t gapLeft = gap.nack - s;
    uint32_t copied = std::min<uint32_t>(gapLeft, static_cast<uint32_t>(pkt.payload.size()));
    uint32_t end = s + copied;
    bool splits = s != gap.ack && end != gap.nack;
    if (splits && gapCount_ == kMaxGaps) {
        LogMsgIf(LOG_ERROR, "\n Err - failed to get free link list\n");
        return DROPPED;
    }
    FrameNode* frame = frameFor(pkt, false);
    if (frame == nullptr)
        return DROPPED;

    uint64_t now = ports_.nowMs();
    // Only the answer to the request being timed, matched by gap id and count, gives a sample; a
    // reply to an earlier request would distort it. The old value weighs two thirds: 200 and a
    // sample of 80 give 480 / 3 = 160.
    if (gap.id == measuredGapId_ && pkt.resendCount == measuredCount_ &&
        now - measureSendMs_ < 1000) {
        uint32_t sample = static_cast<uint32_t>(now - measureSendMs_);
        rtt_ = std::max<uint32_t>(1, (sample + 2 * rtt_) / 3);
        measureSendMs_ = 0;
        measuredGapId_ = 0;
        measuredCount_ = measureStartCount_ = 0;
    }
    // Only the bytes inside the gap are copied and counted, so an overlapping resend can
    // neither overwrite data already held nor make a frame's count overshoot its length.
    copyIn(s, pkt.payload.first(copied));
    updateFrame(*frame, pkt, copied);

    // Taken before the edit: after removeGap, gap refers to whatever moved into its place.
    bool headMoved = i == 0 && s == gap.ack;
    if (s == gap.ack && end == gap.nack) {
        removeGap(i);
    } else if (s == gap.ack) {
        gap.ack = end;
    } else if (end == gap.nack) {
        gap.nack = s;
    } else {
        // Reads gap.nack before it is cut to s. Filling [500, 700) of [100, 1000) leaves [100,
        // 500) and [700, 1000).
        Gap tail{nextGapId_++, end, gap.nack, gap.dueStamp, gap.resendCount};
        gap.nack = s;
        std::move_backward(gaps_.begin() + static_cast<long>(i) + 1,
                           gaps_.begin() + static_cast<long>(gapCount_),
                           gaps_.begin() + static_cast<long>(gapCount_) + 1);
        gaps_[i + 1] = tail;
        ++gapCount_;
    }
    // Only a fill at the start of the head gap moves the contiguous end. Playing out is left to a
    // later playOut call.
    if (headMoved)
        acknowledgeHeadProgress(pkt);
    return TAKEN;
}

void RobustReceiver::acknowledgeHeadProgress(const RobustPkt& /*pkt*/) {
    closeOpenHeadFrame();
    if (frameCount_ != 0) {
        const FrameNode& head = frames_[order_[0]];
        if (head.hasStart && head.hasEnd && head.received == head.end - head.start &&
            !Beyond(head.end, contiguousEnd()) && sendAckPerFrame())
            return;
    }
    sendAck(contiguousEnd());
}

RobustReceiver::FrameNode* RobustReceiver::frameFor(const RobustPkt& pkt, bool isNew) {
    if (isNew && frameCount_ != 0 && frames_[order_[frameCount_ - 1]].frameNo == pkt.frameNo)
        return &frames_[order_[frameCount_ - 1]];
    for (size_t k = 0; k < frameCount_; ++k)
        if (frames_[order_[k]].frameNo == pkt.frameNo)
            return &frames_[order_[k]];
    if (frameCount_ == kMaxFrames) {
        LogMsgIf(LOG_ERROR, "\n Err - failed to get Frame linklist\n");
        return nullptr;
    }
    size_t slot = frameCursor_;
    while (frames_[slot].inUse)
        slot = (slot + 1) % kMaxFrames;
    frameCursor_ = (slot + 1) % kMaxFrames;
    frames_[slot] = FrameNode{};
    FrameNode& node = frames_[slot];
    node.inUse = true;
    node.frameNo = pkt.frameNo;
    node.timestampMs = pkt.timestampMs;
    node.highestEnd = pkt.offset;
    size_t at = frameCount_;
    // Goes before the first frame that reaches beyond this offset, so a frame first seen through a
    // resend still gets its place in stream order.
    for (size_t k = 0; k < frameCount_; ++k) {
        if (Beyond(frames_[order_[k]].highestEnd, pkt.offset)) {
            at = k;
            break;
        }
    }
    std::move_backward(order_.begin() + static_cast<long>(at),
                       order_.begin() + static_cast<long>(frameCount_),
                       order_.begin() + static_cast<long>(frameCount_) + 1);
    order_[at] = static_cast<uint16_t>(slot);
    ++frameCount_;
    return &node;
}

void RobustReceiver::updateFrame(FrameNode& frame, const RobustPkt& pkt, uint32_t copied) {
    uint32_t len = static_cast<uint32_t>(pkt.payload.size());
    // Counts newly stored bytes only, while the offsets below use the full payload; completeness
    // is tested as received == end - start.
    frame.received += copied;
    if (pkt.has(ROBUST_KEY))
        frame.keyFrame = true;
    if (Beyond(pkt.offset + len, frame.highestEnd))
        frame.highestEnd = pkt.offset + len;
    if (pkt.has(ROBUST_FIRST)) {
        frame.hasStart = true;
        frame.start = pkt.offset;
    }
    if (pkt.has(ROBUST_LAST)) {
        frame.hasEnd = true;
        frame.end = pkt.offset + len;
        frame.fileId = pkt.fileId;
    }
    if (pkt.has(ROBUST_END_OF_FILE))
        frame.endOfFile = true;
}

// Gives a head frame without an end mark the next frame's start as its end: start 1000 with 1880
// bytes received and next.start 2880 ends at 2880. If bytes are missing, the received count still
// holds it back.
void RobustReceiver::closeOpenHeadFrame() {
    if (frameCount_ < 2)
        return;
    FrameNode& head = frames_[order_[0]];
    const FrameNode& next = frames_[order_[1]];
    if (head.hasEnd || !head.hasStart || !next.hasStart)
        return;
    if (head.highestEnd == next.start || head.start + head.received == next.start) {
        head.hasEnd = true;
        head.end = next.start;
    }
}

long RobustReceiver::nextPlayable() const {
    // Every byte of the frame must be held: it lies between the read position and the end of
    // what arrived without a gap.
    uint32_t held = contiguousEnd() - readOffset_;
    for (size_t k = 0; k < frameCount_; ++k) {
        const FrameNode& f = frames_[order_[k]];
        if (!f.hasStart || !f.hasEnd || f.received != f.end - f.start)
            continue;
        // Play-out begins with frame number 1; later frames must start where the last one ended,
        // so a missing frame holds back those behind it.
        if (playedAny_ ? f.start != expectedStart_ : f.frameNo != 1)
            continue;
        if (static_cast<uint32_t>(f.start - readOffset_) <= held &&
            static_cast<uint32_t>(f.end - readOffset_) <= held &&
            static_cast<uint32_t>(f.end - f.start) <= held)
            return static_cast<long>(k);
    }
    return -1;
}

void RobustReceiver::playOut() {
    // A playOut call made from within forward returns at once and the outer loop carries on.
    if (ring_ == nullptr || inPlayOut_)
        return;
    inPlayOut_ = true;
    closeOpenHeadFrame();
    for (long k = nextPlayable(); k >= 0; k = nextPlayable()) {
        playOneFrame(static_cast<size_t>(k));
        closeOpenHeadFrame();
    }
    inPlayOut_ = false;
}

void RobustReceiver::playOneFrame(size_t orderIndex) {
    // A copy, since the slot is free for reuse after the removal.
    FrameNode f = frames_[order_[orderIndex]];
    removeFrameAt(orderIndex);
    if (f.frameNo == 1 && !firstPlayDone_) {
        firstPlayDone_ = true;
        keyFrameIndication_ = f.keyFrame;
    }
    ++framesPlayed_;
    PlayedFrame info{f.frameNo, f.timestampMs, f.fileId, f.keyFrame, f.endOfFile};
    size_t length = f.end - f.start;
    size_t pos = ringPos(f.start);
    size_t first = std::min(length, ringSize_ - pos);
    int result = 0;
    if (length != 0)
        result = ports_.forward({ring_.get() + pos, first}, info);
    // A negative result skips the wrapped part, but the frame still counts as played and its ring
    // space is released.
    if (result >= 0 && first < length)
        ports_.forward({ring_.get(), length - first}, info);
    // Must come before readOffset_ changes, as ringPos measures from it.
    readPos_ = ringPos(f.end);
    readOffset_ = f.end;
    playedAny_ = true;
    expectedStart_ = f.end;
    if (Beyond(f.end, highestAck_) && f.end - highestAck_ < 0x40000u)
        highestAck_ = f.end;
}

bool RobustReceiver::sendAck(uint32_t to) {
    if (!AckIsNewer(to, highestAck_))
        return true;
    auto ack = EncodeRobustAck(to);
    // Kept even if the send fails; the idle acknowledgement in resendCheck repeats it.
    highestAck_ = to;
    lastAckMs_ = ports_.nowMs();
    if (!ports_.sendToCamera(ack)) {
        LogMsgIf(LOG_ERROR, "\n Err - RobustSendAck, sendto failed!\n");
        return false;
    }
    return true;
}

bool RobustReceiver::sendAckPerFrame() {
    uint32_t limit = contiguousEnd();
    // Needs at least one listed frame. The run ends at the first frame that is incomplete, does
    // not join the one before or passes the contiguous end.
    uint32_t at = frames_[order_[0]].start;
    uint32_t last = 0;
    bool sent = false;
    for (size_t k = 0; k < frameCount_; ++k) {
        const FrameNode& f = frames_[order_[k]];
        if (!f.hasStart || !f.hasEnd || f.received != f.end - f.start || f.start != at ||
            Beyond(f.end, limit))
            break;
        auto ack = EncodeRobustAck(f.end);
        if (!ports_.sendToCamera(ack))
            LogMsgIf(LOG_ERROR, "\n Err - RobustSendAck2, sendto failed!\n");
        lastAckMs_ = ports_.nowMs();
        last = f.end;
        at = f.end;
        sent = true;
    }
    if (sent && AckIsNewer(last, highestAck_))
        highestAck_ = last;
    return sent;
}

void RobustReceiver::resendCheck() {
    if (ring_ == nullptr)
        return;
    uint64_t now = ports_.nowMs();
    if (gapCount_ == 0) {
        if (now - lastAckMs_ > kIdleAckMs && highestAck_ != 0) {
            auto ack = EncodeRobustAck(highestAck_);
            if (!ports_.sendToCamera(ack))
                LogMsgIf(LOG_ERROR,
                         "\n Err - RobustAskResendCheckGeneric, somehow sendto failed!\n");
            lastAckMs_ = now;
        }
        return;
    }
    for (size_t i = 0; i < gapCount_; ++i) {
        Gap& gap = gaps_[i];
        // dueStamp usually lies ahead of now, so the difference must be signed; unsigned it would
        // wrap to a huge value and the gap would look due.
        if (gap.dueStamp != 0 &&
            static_cast<int64_t>(now - gap.dueStamp) < static_cast<int64_t>(rtt_))
            continue;
        ++gap.resendCount;
        auto request = EncodeRobustResend(gap.ack, gap.nack, gap.resendCount);
        if (!ports_.sendToCamera(request))
            LogMsgIf(LOG_ERROR, "\n Err - RobustAskResendCheckGeneric, somehow sendto failed!\n");
        gap.dueStamp = 0;
        if (i == 0 && now - measureSendMs_ > 1000) {
            measuredCount_ = gap.resendCount;
            if (measuredGapId_ == gap.id) {
                // The cast keeps the count right when the 8-bit counter wraps: 2 - 254 gives 4. A
                // head gap still open after three or six more requests is asked for less often.
                uint8_t grown = static_cast<uint8_t>(gap.resendCount - measureStartCount_);
                if (grown >= 6)
                    gap.dueStamp = now + 2000;
                else if (grown >= 3)
                    gap.dueStamp = now + 1000;
            } else {
                measureStartCount_ = gap.resendCount;
            }
            measuredGapId_ = gap.id;
            measureSendMs_ = now;
        }
        // The check above adds another rtt_: at 200 the stamp is now + 300 and the next request
        // follows after 500 ms.
        if (gap.dueStamp == 0)
            gap.dueStamp = now + rtt_ * 3 / 2;
    }
}

void RobustReceiver::removeGap(size_t i) {
    std::move(gaps_.begin() + static_cast<long>(i) + 1,
              gaps_.begin() + static_cast<long>(gapCount_), gaps_.begin() + static_cast<long>(i));
    --gapCount_;
}

void RobustReceiver::removeFrameAt(size_t orderIndex) {
    frames_[order_[orderIndex]].inUse = false;
    std::move(order_.begin() + static_cast<long>(orderIndex) + 1,
              order_.begin() + static_cast<long>(frameCount_),
              order_.begin() + static_cast<long>(orderIndex));
    --frameCount_;
}

}  // namespace ws::ovrac
