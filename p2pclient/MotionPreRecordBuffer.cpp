/*
 * Keeps the newest video groups in a byte ring with a four-slot table, so that a recording can
 * start in the past. Put appends frames and opens a new slot at each key frame; ChooseFirstGroup
 * picks the starting slot by age, and GroupsFrom returns views of the bytes from there on.
 * Positions grow without wrapping and are reduced modulo the ring size only to reach memory.
 */
#include "p2pclient/MotionPreRecordBuffer.h"

#include <algorithm>
#include <cstring>

namespace ws::ovrac {

namespace {

constexpr int64_t kRecentGroupSec = 3;  // a current group younger than this looks back
constexpr int64_t kLookBackSec = 2;     // looking back stops after a group older than this

int previousSlot(int slot) {
    return slot == 0 ? static_cast<int>(kMotionSlots) - 1 : slot - 1;
}

int nextSlot(int slot) {
    return (slot + 1) % static_cast<int>(kMotionSlots);
}

}  // namespace

MotionPreRecordBuffer::MotionPreRecordBuffer() : data_(new uint8_t[kMotionDataSize]) {}

void MotionPreRecordBuffer::Init() {
    // The ring's bytes stay as they are; with no slot in use they cannot be reached.
    slots_ = {};
    written_ = 0;
    gopCount_ = 0;
    current_ = 0;
    oldest_ = 0;
}

bool MotionPreRecordBuffer::intact(const Group& g) const {
    // A group starting at position 0 stays whole until more than 1048664 bytes have been written.
    return g.used && written_ - g.start <= kMotionDataSize;
}

void MotionPreRecordBuffer::copyIn(std::span<const uint8_t> frame) {
    if (frame.size() > kMotionDataSize) {
        // Only the tail of an oversized frame fits. The skipped part still counts as written: a
        // frame of 1048764 bytes advances the position by 100 and then stores the last 1048664.
        written_ += frame.size() - kMotionDataSize;
        frame = frame.subspan(frame.size() - kMotionDataSize);
    }
    const size_t at = static_cast<size_t>(written_ % kMotionDataSize);
    // At offset 1048600 a 100-byte frame puts 64 bytes at the end of the ring and 36 at its
    // beginning.
    const size_t first = std::min(frame.size(), kMotionDataSize - at);
    std::memcpy(data_.get() + at, frame.data(), first);
    std::memcpy(data_.get(), frame.data() + first, frame.size() - first);
    written_ += frame.size();
}

void MotionPreRecordBuffer::dropOverwritten() {
    for (Group& g : slots_) {
        if (g.used && !intact(g))
            g.used = false;
    }
}

int MotionPreRecordBuffer::Put(std::span<const uint8_t> frame, uint8_t keyMark, uint32_t frameNo,
                               int64_t nowSec, uint32_t timestampMs) {
    const bool key = keyMark == 1;
    if (gopCount_ == 0) {
        if (!key)
            return -2;
        gopCount_ = 1;
        current_ = oldest_ = 0;
        slots_[0] = {written_, written_, nowSec, timestampMs, frameNo, true};
    } else if (key) {
        current_ = nextSlot(current_);
        ++gopCount_;
        // gopCount_ counts groups started, not slots held. The fifth group reuses slot 0, which
        // makes slot 1 the oldest.
        if (gopCount_ > static_cast<int>(kMotionSlots))
            oldest_ = nextSlot(current_);
        slots_[static_cast<size_t>(current_)] = {written_,    written_, nowSec,
                                                 timestampMs, frameNo,  true};
    }
    copyIn(frame);
    slots_[static_cast<size_t>(current_)].end = written_;
    // A group whose start was overwritten (a group larger than the data area, or an older one
    // that the newest overtook) is never written.
    dropOverwritten();
    return 0;
}

int MotionPreRecordBuffer::ChooseFirstGroup(int64_t nowSec) const {
    if (gopCount_ == 0)
        return -1;
    const Group& current = slots_[static_cast<size_t>(current_)];
    if (!intact(current))
        return -1;
    if (nowSec - current.wallSec >= kRecentGroupSec)
        return current_;
    int taken = -1;
    // With groups aged 1 (current), 2 and 4 seconds, the 2-second one is taken and the walk goes
    // on; the 4-second one is taken and ends it.
    for (int i = previousSlot(current_); i != current_; i = previousSlot(i)) {
        const Group& g = slots_[static_cast<size_t>(i)];
        if (!intact(g))
            break;
        taken = i;
        if (nowSec - g.wallSec > kLookBackSec)
            break;
    }
    if (taken >= 0)
        return taken;
    return intact(slots_[static_cast<size_t>(oldest_)]) ? oldest_ : current_;
}

std::vector<MotionPreRecordBuffer::GroupData> MotionPreRecordBuffer::GroupsFrom(int first) const {
    std::vector<GroupData> out;
    if (first < 0 || first >= static_cast<int>(kMotionSlots))
        return out;
    const uint64_t firstStart = slots_[static_cast<size_t>(first)].start;
    int i = first;
    for (size_t n = 0; n < kMotionSlots; ++n) {
        const Group& g = slots_[static_cast<size_t>(i)];
        // Past the newest group the slots wrap round to older ones; their smaller start position
        // ends the walk.
        if (!intact(g) || g.start < firstStart)
            break;
        const size_t at = static_cast<size_t>(g.start % kMotionDataSize);
        const size_t length = static_cast<size_t>(g.end - g.start);
        const size_t head = std::min(length, kMotionDataSize - at);
        GroupData d;
        // The pieces point into the ring and are not copies, so use them before the next Put
        // overwrites it.
        d.pieces[0] = {data_.get() + at, head};
        d.pieces[1] = {data_.get(), length - head};
        d.timestampMs = g.timestampMs;
        d.frameNo = g.frameNo;
        out.push_back(d);
        i = nextSlot(i);
        if (i == first)
            break;
    }
    return out;
}

}  // namespace ws::ovrac
