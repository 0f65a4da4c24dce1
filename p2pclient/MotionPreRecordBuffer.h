#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ws::ovrac {

inline constexpr size_t kMotionDataSize = 1048664;
inline constexpr size_t kMotionSlots = 4;

// The last four groups of pictures of a window, kept in a ring so that a motion recording can
// begin before the motion notice. Positions are counted in bytes ever written, so a group whose
// bytes were overwritten by newer data is known to be gone.
class MotionPreRecordBuffer {
  public:
    struct Group {
        uint64_t start = 0;  // bytes written before the group's key frame
        uint64_t end = 0;
        int64_t wallSec = 0;  // wall-clock time of its key frame
        uint32_t timestampMs = 0;
        uint32_t frameNo = 0;
        bool used = false;
    };
    // One group's bytes, in one or two pieces (two when it wraps the data area).
    struct GroupData {
        std::array<std::span<const uint8_t>, 2> pieces;
        uint32_t timestampMs = 0;
        uint32_t frameNo = 0;
        size_t size() const { return pieces[0].size() + pieces[1].size(); }
    };

    MotionPreRecordBuffer();

    // Empties the buffer (InitMotionBuffer).
    void Init();
    bool empty() const { return gopCount_ == 0; }
    int gopCount() const { return gopCount_; }
    int currentSlot() const { return current_; }
    const Group& slot(int i) const { return slots_[static_cast<size_t>(i)]; }

    // Keeps a frame: 0, or -2 for a frame that is not a key frame while the buffer is empty
    // (keyMark 1 marks a key frame).
    int Put(std::span<const uint8_t> frame, uint8_t keyMark, uint32_t frameNo, int64_t nowSec,
            uint32_t timestampMs);

    // The slot of the first group a motion recording starts with; -1 when the buffer holds
    // no group whose bytes are all still there.
    int ChooseFirstGroup(int64_t nowSec) const;
    // The groups from that slot on, in slot order, stopping at an empty group, one older than
    // the first, or one whose bytes were overwritten.
    std::vector<GroupData> GroupsFrom(int first) const;

  private:
    bool intact(const Group& g) const;
    void copyIn(std::span<const uint8_t> frame);
    void dropOverwritten();

    std::unique_ptr<uint8_t[]> data_;
    std::array<Group, kMotionSlots> slots_{};
    uint64_t written_ = 0;
    int gopCount_ = 0;
    int current_ = 0;
    int oldest_ = 0;
};

}  // namespace ws::ovrac
