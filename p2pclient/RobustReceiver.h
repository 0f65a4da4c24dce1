#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "p2pclient/RobustPkt.h"

// The receive side of a window's sequenced media: a ring of the camera's stream bytes, the
// frames under construction and the gaps still missing. It acknowledges what arrived in order,
// asks again for gaps and plays out complete frames in stream order.
namespace ws::ovrac {

// A frame handed to play-out; its bytes come in one or two parts (two when it wraps the ring).
struct PlayedFrame {
    uint16_t frameNo = 0;
    uint32_t timestampMs = 0;
    uint8_t fileId = 0;
    bool keyFrame = false;
    bool endOfFile = false;
};

struct RobustReceiverPorts {
    std::function<uint64_t()> nowMs;
    // Acknowledgements and resend requests to the camera; false when the send failed.
    std::function<bool(std::span<const uint8_t>)> sendToCamera;
    // One part of a played-out frame; a negative result stops the current play-out pass.
    std::function<int(std::span<const uint8_t>, const PlayedFrame&)> forward;
};

// Classification of a packet at offset s against the next expected offset n and the head
// gap's start g (when a gap is open), with wrap-around of the 32-bit offsets.
enum class RobustClass { New, Retransmission, Discard };
RobustClass ClassifyRobustPkt(uint32_t s, uint32_t n, bool gapOpen, uint32_t g);

class RobustReceiver {
  public:
    static constexpr size_t kMaxGaps = 100;
    static constexpr size_t kMaxFrames = 960;
    static constexpr uint32_t kInitialRttMs = 200;
    static constexpr uint64_t kIdleAckMs = 1000;

    enum Result : int {
        TAKEN = 0,
        DROPPED = -1,
        BAD_MAGIC = ROBUST_BAD_MAGIC,
        BAD_LENGTH = ROBUST_BAD_LENGTH,
        NO_RING = -6,
    };

    explicit RobustReceiver(RobustReceiverPorts ports);

    int process(std::span<const uint8_t> datagram);
    // Plays out every complete frame that follows the last one played.
    void playOut();
    // Resend requests for due gaps, and an idle acknowledgement when nothing is missing.
    void resendCheck();

    bool created() const { return ring_ != nullptr; }
    size_t ringSize() const { return ringSize_; }
    uint32_t nextExpected() const { return next_; }
    // The stream offset of the last packet that decoded.
    uint32_t lastOffset() const { return lastOffset_; }
    uint32_t highestAcked() const { return highestAck_; }
    uint32_t rttMs() const { return rtt_; }
    size_t gapCount() const { return gapCount_; }
    size_t frameCount() const { return frameCount_; }
    uint32_t framesPlayed() const { return framesPlayed_; }
    bool keyFrameIndication() const { return keyFrameIndication_; }
    // Gap i in stream order: [start, end).
    std::pair<uint32_t, uint32_t> gap(size_t i) const { return {gaps_[i].ack, gaps_[i].nack}; }

  private:
    struct Gap {
        uint32_t id = 0;
        uint32_t ack = 0;
        uint32_t nack = 0;
        uint64_t dueStamp = 0;
        uint8_t resendCount = 0;
    };
    struct FrameNode {
        bool inUse = false;
        bool hasStart = false;
        bool hasEnd = false;
        bool keyFrame = false;
        bool endOfFile = false;
        uint8_t fileId = 0;
        uint16_t frameNo = 0;
        uint32_t received = 0;
        uint32_t start = 0;
        uint32_t end = 0;
        uint32_t highestEnd = 0;
        uint32_t timestampMs = 0;
    };

    bool createRing(uint8_t windowSizeCode);
    int takeNew(const RobustPkt& pkt);
    int takeRetransmission(const RobustPkt& pkt);
    FrameNode* frameFor(const RobustPkt& pkt, bool isNew);
    void updateFrame(FrameNode& frame, const RobustPkt& pkt, uint32_t copied);
    void closeOpenHeadFrame();
    // The list position of the complete frame that follows the last one played, or -1.
    long nextPlayable() const;
    void playOneFrame(size_t orderIndex);
    void acknowledgeHeadProgress(const RobustPkt& pkt);
    bool sendAck(uint32_t to);
    bool sendAckPerFrame();
    void copyIn(uint32_t offset, std::span<const uint8_t> bytes);
    size_t ringPos(uint32_t offset) const;
    uint32_t contiguousEnd() const { return gapCount_ != 0 ? gaps_[0].ack : next_; }
    void removeGap(size_t i);
    void removeFrameAt(size_t orderIndex);

    RobustReceiverPorts ports_;
    std::unique_ptr<uint8_t[]> ring_;
    size_t ringSize_ = 0;
    uint32_t readOffset_ = kStreamStartOffset;  // stream offset of the ring's read position
    size_t readPos_ = 0;
    uint32_t next_ = kStreamStartOffset;
    uint32_t lastOffset_ = 0;

    std::array<Gap, kMaxGaps> gaps_{};  // in stream order
    size_t gapCount_ = 0;
    uint32_t nextGapId_ = 1;

    std::array<FrameNode, kMaxFrames> frames_{};
    std::array<uint16_t, kMaxFrames> order_{};  // frame list in stream order
    size_t frameCount_ = 0;
    size_t frameCursor_ = 0;

    bool playedAny_ = false;
    bool firstPlayDone_ = false;
    bool keyFrameIndication_ = false;
    uint32_t expectedStart_ = 0;
    uint32_t framesPlayed_ = 0;
    uint32_t highestAck_ = kStreamStartOffset;
    uint32_t rtt_ = kInitialRttMs;
    uint64_t lastAckMs_ = 0;
    uint64_t measureSendMs_ = 0;
    uint32_t measuredGapId_ = 0;
    uint8_t measuredCount_ = 0;
    uint8_t measureStartCount_ = 0;
    bool inPlayOut_ = false;
};

}  // namespace ws::ovrac
