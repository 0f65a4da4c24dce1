#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/connections/BufferedStreamReader.h"
#include "viewer/connections/FrameRing.h"

namespace ws {

// Reads the parts of a camera's multipart MJPEG reply: head lines up to one with
// "Content-Length" (any case), the rest of the head up to its blank line, then exactly
// that many JPEG bytes. A line "Motion-Event: 1" in a head marks motion.
class MjpegMultipartReader {
  public:
    static constexpr std::size_t kHeadLineBytes = 126;
    // Bytes searched for a part head before the stream counts as broken (resynchronises
    // after a part whose length lied).
    static constexpr std::size_t kMaxHeadBytes = 1 << 20;
    // A part larger than a ring slot is no camera's picture: the stream counts as broken
    // (a length of 10^12 would otherwise be drained for good).
    static constexpr std::size_t kMaxPartBytes = FrameRing::kSlotBytes;
    static constexpr long kFailed = -1;     // closed, failed, refused or unreadable: reconnect
    static constexpr long kOversized = -2;  // a part larger than the buffer, drained and dropped

    explicit MjpegMultipartReader(BufferedStreamReader& reader) : reader_(reader) {}

    // One part into buffer: its byte count (0 for an empty part), kOversized or kFailed.
    // motion is set when the part's head carried the motion mark.
    long ReadMJPEGFrame(uint8_t* buffer, std::size_t size, bool& motion);

  private:
    BufferedStreamReader& reader_;
};

}  // namespace ws
