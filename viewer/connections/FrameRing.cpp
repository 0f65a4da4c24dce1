/*
 * Keeps up to twelve frames in fixed slots for a producer and a consumer. Push copies a frame to
 * the write index and Pop hands out the slot index at the read index; both wrap round by modulo,
 * and count_ tells a full ring from an empty one.
 */
#include "viewer/connections/FrameRing.h"

#include <cstring>

namespace ws {

int FrameRing::Push(const uint8_t* data, std::size_t length, int32_t firstSide,
                    int32_t secondSide) {
    if (count_ >= capacity_ || length > kSlotBytes || (length > 0 && data == nullptr)) {
        return -1;
    }
    if (!slots_) {
        // Default-initialised: the pages stay uncommitted until a frame is written.
        slots_.reset(new uint8_t[kSlotBytes * kSlotCount]);
    }
    const auto slot = static_cast<std::size_t>(writeIndex_);
    if (length > 0) {
        std::memcpy(slots_.get() + slot * kSlotBytes, data, length);
    }
    lengths_[slot] = static_cast<int32_t>(length);
    if (firstSide != 0 && secondSide != 0) {
        firstSide_[slot] = firstSide;
        secondSide_[slot] = secondSide;
    }
    writeIndex_ = (writeIndex_ + 1) % capacity_;
    ++count_;
    return 0;
}

int FrameRing::Pop() {
    if (count_ <= 0) {
        return -1;
    }
    // Pop frees the slot at once but leaves its bytes. With a full ring, Pop returns slot 0 and
    // the very next Push writes slot 0 again, so read it before releasing the lock.
    const int slot = readIndex_;
    readIndex_ = (readIndex_ + 1) % capacity_;
    --count_;
    return slot;
}

void FrameRing::Clear() {
    capacity_ = kSlotCount;
    writeIndex_ = 0;
    readIndex_ = 0;
    count_ = 0;
    lengths_.fill(0);
    firstSide_.fill(0);
    secondSide_.fill(0);
}

const uint8_t* FrameRing::SlotData(int slot) const {
    if (slot < 0 || slot >= kSlotCount || !slots_) {
        return nullptr;
    }
    return slots_.get() + static_cast<std::size_t>(slot) * kSlotBytes;
}

}  // namespace ws
