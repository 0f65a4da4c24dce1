/*
 * Sorts the packets of a playing RTSP session into the rings of a media channel. Run pulls packets
 * from the client and HandlePacket passes RTP on by channel: video goes through the frame
 * assembler, audio straight to its ring. Counters and motion mark are atomic, so other threads can
 * read them meanwhile.
 */
#include "viewer/connections/RtspStreamSession.h"

#include "viewer/connections/FrameRing.h"

namespace ws {

RtspStreamSession::RtspStreamSession(RtspClient& client, MediaChannel& media, bool h264,
                                     int32_t width, int32_t height)
    : client_(client), media_(media), width_(width), height_(height) {
    // Either assembler is limited to the size of one ring slot.
    if (h264)
        assembler_ = std::make_unique<H264Depacketizer>(FrameRing::kSlotBytes);
    else
        assembler_ = std::make_unique<Mpeg4FrameAssembler>(FrameRing::kSlotBytes);
}

RtspStreamSession::End RtspStreamSession::Run(const std::atomic<bool>& stop) {
    InterleavedHead head;
    std::vector<uint8_t> body;
    while (!stop.load()) {
        if (client_.ReadInterleavedPacket(head, body) != RtspClient::PacketResult::Packet)
            return stop.load() ? End::Stopped : End::ConnectionLost;
        HandlePacket(head.channel, body);
    }
    return End::Stopped;
}

void RtspStreamSession::HandlePacket(uint8_t channel, std::span<const uint8_t> packet) {
    const auto kind = static_cast<InterleavedChannel>(channel);
    // Channels 1 and 3, and unknown ones above 3, are counted and dropped; their bodies are
    // already read, so the stream stays aligned.
    if (kind != InterleavedChannel::VideoRtp && kind != InterleavedChannel::AudioRtp) {
        ++counters_.controlPackets;
        return;
    }
    const auto rtp = ParseRtpPacket(packet);
    if (!rtp) {
        ++counters_.badPackets;
        return;
    }
    // Checked before the split, so padding on audio packets sets the mark too.
    if (rtp->MotionMarked())
        motion_ = 1;
    if (kind == InterleavedChannel::VideoRtp)
        HandleVideo(*rtp);
    else
        HandleAudio(*rtp);
}

void RtspStreamSession::HandleVideo(const RtpPacket& packet) {
    switch (assembler_->Push(packet.sequence, packet.marker, packet.payload)) {
        case AssemblyResult::FrameReady: {
            const auto frame = assembler_->Frame();
            // Zero means the ring took the frame; a refused one is lost, not retried.
            if (media_.PushVideo(frame.data(), frame.size(), width_, height_) == 0)
                ++counters_.videoFrames;
            else
                ++counters_.droppedFrames;
            break;
        }
        case AssemblyResult::Dropped:
            ++counters_.droppedFrames;
            break;
        case AssemblyResult::Pending:
            break;
    }
}

void RtspStreamSession::HandleAudio(const RtpPacket& packet) {
    // Chunks of another size are dropped without being counted.
    if (packet.payload.size() != kAlawChunkBytes)
        return;
    if (media_.PushAudio(packet.payload.data(), packet.payload.size()) == 0)
        ++counters_.audioChunks;
}

}  // namespace ws
