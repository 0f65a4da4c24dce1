#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/RtspClient.h"
#include "viewer/connections/VideoFrameAssembler.h"

namespace ws {

// What the playing RTSP session counts; read by tests and traces.
struct RtspStreamCounters {
    std::atomic<uint64_t> videoFrames{0};    // pushed into the video ring
    std::atomic<uint64_t> droppedFrames{0};  // damaged, oversized or refused by a full ring
    std::atomic<uint64_t> audioChunks{0};
    std::atomic<uint64_t> badPackets{0};  // RTP shorter than its header and the like
    std::atomic<uint64_t> controlPackets{0};
};

// The receive loop of a playing RTSP session (step 4 of the RTSP data thread): video
// frames assembled from channel 0 into the channel's video ring with the picture size,
// 160-byte A-law chunks of channel 2 into its audio ring, RTCP skipped by its length.
class RtspStreamSession {
  public:
    static constexpr std::size_t kAlawChunkBytes = 160;
    enum class End { Stopped, ConnectionLost };

    RtspStreamSession(RtspClient& client, MediaChannel& media, bool h264, int32_t width,
                      int32_t height);

    // Runs until stop is set (Stopped) or the stream breaks or falls silent (ConnectionLost).
    End Run(const std::atomic<bool>& stop);
    // The session's motion mark (RTP padding 01 xx), set by the stream; readers clear it.
    std::atomic<int>& Motion() { return motion_; }
    const RtspStreamCounters& Counters() const { return counters_; }
    // One interleaved packet as the loop handles it (exposed for table tests).
    void HandlePacket(uint8_t channel, std::span<const uint8_t> packet);

  private:
    void HandleVideo(const RtpPacket& packet);
    void HandleAudio(const RtpPacket& packet);

    RtspClient& client_;
    MediaChannel& media_;
    int32_t width_;
    int32_t height_;
    std::unique_ptr<VideoFrameAssembler> assembler_;
    std::atomic<int> motion_{0};
    RtspStreamCounters counters_;
};

}  // namespace ws
