#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ws {

// Twelve frame slots between one producer and one consumer. The caller holds the
// owning MediaChannel's lock around Push and Pop and while it reads a popped slot.
// Slot memory is reserved on the first push and never cleared: a slot is written
// only up to the frame's length and read only up to the stored length.
class FrameRing {
  public:
    static constexpr int kSlotCount = 12;
    static constexpr std::size_t kSlotBytes = 1966080;

    FrameRing() = default;
    FrameRing(const FrameRing&) = delete;
    FrameRing& operator=(const FrameRing&) = delete;

    // 0 when the frame was stored, -1 when the ring is full or the frame is larger
    // than a slot (nothing changes then). Side values replace the slot's previous
    // ones only when both are non-zero.
    int Push(const uint8_t* data, std::size_t length, int32_t firstSide, int32_t secondSide);
    // Index of the oldest filled slot, or -1 when the ring is empty.
    int Pop();
    // Empties the ring: indices, count, lengths and side values to 0, capacity 12.
    void Clear();

    const uint8_t* SlotData(int slot) const;
    int32_t SlotLength(int slot) const { return lengths_.at(static_cast<std::size_t>(slot)); }
    int32_t FirstSideValue(int slot) const { return firstSide_.at(static_cast<std::size_t>(slot)); }
    int32_t SecondSideValue(int slot) const {
        return secondSide_.at(static_cast<std::size_t>(slot));
    }

    int32_t Capacity() const { return capacity_; }
    int32_t WriteIndex() const { return writeIndex_; }
    int32_t ReadIndex() const { return readIndex_; }
    int32_t Count() const { return count_; }
    bool HasStorage() const { return slots_ != nullptr; }

  private:
    std::unique_ptr<uint8_t[]> slots_;
    int32_t capacity_ = kSlotCount;
    int32_t writeIndex_ = 0;
    int32_t readIndex_ = 0;
    int32_t count_ = 0;
    std::array<int32_t, kSlotCount> lengths_{};
    std::array<int32_t, kSlotCount> firstSide_{};
    std::array<int32_t, kSlotCount> secondSide_{};
};

}  // namespace ws
