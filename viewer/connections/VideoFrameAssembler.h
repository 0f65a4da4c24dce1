#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ws {

// What one RTP payload did to the frame being assembled.
enum class AssemblyResult {
    Pending,     // the frame goes on in the next packet
    FrameReady,  // Frame() holds a complete frame until the next push
    Dropped,     // the frame ended damaged (a lost packet, a bad unit or too large) and is gone
};

// Assembles video frames from RTP payloads in a buffer of fixed capacity. A gap in the
// sequence numbers, a unit it cannot read or a frame that would outgrow the buffer
// marks the frame damaged; a damaged frame is dropped at its end (the marker).
class VideoFrameAssembler {
  public:
    explicit VideoFrameAssembler(std::size_t capacity);
    virtual ~VideoFrameAssembler() = default;
    VideoFrameAssembler(const VideoFrameAssembler&) = delete;
    VideoFrameAssembler& operator=(const VideoFrameAssembler&) = delete;

    AssemblyResult Push(uint16_t sequence, bool marker, std::span<const uint8_t> payload);
    std::span<const uint8_t> Frame() const { return {buffer_.get(), frameLength_}; }
    std::size_t Capacity() const { return capacity_; }
    // Forgets the frame being assembled and the sequence (a new session).
    void Reset();

  protected:
    // Adds one payload's units to the frame: false when the payload cannot be read.
    virtual bool Append(std::span<const uint8_t> payload) = 0;
    // Appends bytes to the frame: false (nothing written) when they would not fit.
    bool Write(std::span<const uint8_t> bytes);
    bool WriteStartCode();
    // Called when a frame starts afresh (after a frame end or damage).
    virtual void StartFrame() {}

  private:
    std::unique_ptr<uint8_t[]> buffer_;
    std::size_t capacity_;
    std::size_t fill_ = 0;
    std::size_t frameLength_ = 0;
    bool damaged_ = false;
    bool haveSequence_ = false;
    uint16_t nextSequence_ = 0;
};

// MPEG-4 Part 2 (RFC 3016): a frame is the concatenation of its packets' payloads.
class Mpeg4FrameAssembler final : public VideoFrameAssembler {
  public:
    using VideoFrameAssembler::VideoFrameAssembler;

  private:
    bool Append(std::span<const uint8_t> payload) override;
};

// H.264 (RFC 6184, non-interleaved mode): single NAL units, STAP-A and FU-A to one
// Annex B access unit per frame, each NAL unit after a 00 00 00 01 start code. A
// payload that already begins with a start code is taken as it stands.
class H264Depacketizer final : public VideoFrameAssembler {
  public:
    using VideoFrameAssembler::VideoFrameAssembler;

  private:
    bool Append(std::span<const uint8_t> payload) override;
    bool AppendAggregate(std::span<const uint8_t> payload);
    bool AppendFragment(std::span<const uint8_t> payload);
    void StartFrame() override { inFragment_ = false; }

    bool inFragment_ = false;
};

}  // namespace ws
