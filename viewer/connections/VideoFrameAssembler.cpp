/*
 * Rebuilds video frames from RTP payloads. Push checks the sequence number, lets the subclass's
 * Append turn the payload into bytes through Write, and closes the frame at the marker. Once a
 * frame is damaged, further payloads are skipped until a marker arrives, so a gap that swallowed a
 * marker costs the following frame too.
 */
#include "viewer/connections/VideoFrameAssembler.h"

#include <array>

#include "common/ByteReader.h"

namespace ws {

namespace {
constexpr std::array<uint8_t, 4> kStartCode{0, 0, 0, 1};
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
}  // namespace

VideoFrameAssembler::VideoFrameAssembler(std::size_t capacity)
    : buffer_(new uint8_t[capacity]), capacity_(capacity) {}

void VideoFrameAssembler::Reset() {
    fill_ = 0;
    frameLength_ = 0;
    damaged_ = false;
    haveSequence_ = false;
    StartFrame();
}

AssemblyResult VideoFrameAssembler::Push(uint16_t sequence, bool marker,
                                         std::span<const uint8_t> payload) {
    // Frame() is emptied first, since this payload may overwrite the bytes of the frame handed out
    // last.
    frameLength_ = 0;
    // The 16-bit cast below wraps, so 0 is expected after 65535. A repeated or late packet differs
    // too and damages the frame.
    if (haveSequence_ && sequence != nextSequence_)
        damaged_ = true;
    haveSequence_ = true;
    nextSequence_ = static_cast<uint16_t>(sequence + 1);
    if (!damaged_ && !Append(payload))
        damaged_ = true;
    if (!marker)
        return AssemblyResult::Pending;
    const bool complete = !damaged_ && fill_ > 0;
    const bool wasDamaged = damaged_;
    frameLength_ = complete ? fill_ : 0;
    fill_ = 0;
    damaged_ = false;
    StartFrame();
    if (complete)
        return AssemblyResult::FrameReady;
    return wasDamaged ? AssemblyResult::Dropped : AssemblyResult::Pending;
}

// fill_ never exceeds capacity_, so the subtraction cannot wrap, as adding the sizes might.
bool VideoFrameAssembler::Write(std::span<const uint8_t> bytes) {
    if (bytes.size() > capacity_ - fill_)
        return false;
    std::copy(bytes.begin(), bytes.end(), buffer_.get() + fill_);
    fill_ += bytes.size();
    return true;
}

bool VideoFrameAssembler::WriteStartCode() {
    return Write(kStartCode);
}

bool Mpeg4FrameAssembler::Append(std::span<const uint8_t> payload) {
    return Write(payload);
}

bool H264Depacketizer::Append(std::span<const uint8_t> payload) {
    if (payload.empty())
        return false;
    const uint8_t type = payload[0] & kNalTypeMask;
    // Tested before the type, because a leading zero byte gives type 0, which is refused below.
    if (payload[0] == 0 && payload.size() >= 3 && payload[1] == 0) {
        inFragment_ = false;
        return Write(payload);  // already Annex B
    }
    if (payload[0] & 0x80)
        return false;  // forbidden bit
    if (type == kFuA)
        return AppendFragment(payload);
    if (inFragment_)
        return false;  // a fragmented unit lost its end
    if (type == kStapA)
        return AppendAggregate(payload);
    if (type >= 1 && type <= 23)
        return WriteStartCode() && Write(payload);
    return false;
}

// Each unit follows its 16-bit size: after the first byte, 00 02 AA BB adds a start code and AA
// BB. A payload without any unit fails.
bool H264Depacketizer::AppendAggregate(std::span<const uint8_t> payload) {
    ByteReader reader(payload.subspan(1));
    bool any = false;
    while (!reader.atEnd()) {
        uint16_t size = 0;
        std::span<const uint8_t> unit;
        if (!reader.be16(size) || size == 0 || !reader.view(unit, size))
            return false;
        if (!WriteStartCode() || !Write(unit))
            return false;
        any = true;
    }
    return any;
}

bool H264Depacketizer::AppendFragment(std::span<const uint8_t> payload) {
    if (payload.size() < 3)
        return false;
    const uint8_t indicator = payload[0];
    const uint8_t header = payload[1];
    const bool start = (header & 0x80) != 0;
    const bool end = (header & 0x40) != 0;
    if (start == inFragment_)
        return false;  // a start inside a unit, or a middle without one
    if (start) {
        // The unit's own header byte is put together again: its top three bits come from the
        // indicator, its type from the fragment header. 7C and 85 give 60 | 05 = 65.
        const std::array<uint8_t, 1> nalHeader{
            static_cast<uint8_t>((indicator & 0xE0) | (header & kNalTypeMask))};
        if (!WriteStartCode() || !Write(nalHeader))
            return false;
    }
    if (!Write(payload.subspan(2)))
        return false;
    inFragment_ = !end;
    return true;
}

}  // namespace ws
