// What the playing RTSP session does with each interleaved packet.

#include <gtest/gtest.h>

#include "RtpPacketizing.h"
#include "platform/Clock.h"
#include "viewer/connections/RtspStreamSession.h"

namespace ws {
namespace {

using test::RtpPacketBytes;
using test::TestRtpPayload;

// Feeds hand-built packets straight into a streaming session and reads the results back from the
// media channel and the session's counters. Channel 0 carries video, channel 2 sound, and channel
// 1 is counted as control. Each test gets a new fixture, so counters and queues start afresh.
class RtspStreamSessionTest : public ::testing::Test {
  protected:
    std::vector<uint8_t> Video(uint16_t sequence, bool marker, std::vector<uint8_t> payload,
                               std::vector<uint8_t> padding = {}) {
        return RtpPacketBytes(96, TestRtpPayload{sequence, marker, std::move(payload)}, padding);
    }
    std::vector<uint8_t> Audio(uint16_t sequence, std::size_t size) {
        return RtpPacketBytes(8, TestRtpPayload{sequence, false, std::vector<uint8_t>(size, 0xD5)});
    }
    std::vector<uint8_t> PoppedVideo() {
        std::vector<uint8_t> frame;
        int32_t width = 0;
        int32_t height = 0;
        EXPECT_TRUE(media.PopVideo(frame, width, height));
        // These sizes are the ones passed to the session below; they travel with each frame, so
        // change both places together.
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        return frame;
    }

    // Members are constructed in the order declared: client is built from link, clock and boxes,
    // and session from client and media, so session has to stay last.
    platform::SystemClock clock;
    CameraLink link;
    HeadlessMessageBoxService boxes;
    RtspClient client{link, clock, boxes};
    MediaChannel media;
    RtspStreamSession session{client, media, true, 640, 480};
};

TEST_F(RtspStreamSessionTest, SoundBetweenFragmentsLeavesTheFrameWhole) {
    // 0x7C is a fragment and 0x85 marks its start with unit type 5; 0x45 below marks the end. The
    // rebuilt unit header is (0x7C & 0xE0) | 5 = 0x65. Sound has its own sequence numbers, so the
    // packets in between must not look like a gap in the video.
    session.HandlePacket(0, Video(1, false, {0x7C, 0x85, 1, 2}));
    session.HandlePacket(2, Audio(1, 160));
    session.HandlePacket(
        1, std::vector<uint8_t>{0x80, 0xC9, 0, 1, 0, 0, 0, 0});  // an 8-byte receiver report
    session.HandlePacket(2, Audio(2, 100));                      // not a 160-byte chunk
    session.HandlePacket(0, Video(2, true, {0x7C, 0x45, 3}));
    EXPECT_EQ(PoppedVideo(), (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 1, 2, 3}));
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(media.PopAudio(chunk));
    EXPECT_EQ(chunk.size(), 160U);
    EXPECT_FALSE(media.PopAudio(chunk));
    EXPECT_EQ(session.Counters().controlPackets, 1U);
    EXPECT_EQ(session.Counters().audioChunks, 1U);
}

TEST_F(RtspStreamSessionTest, MotionPaddingIsNoFrameData) {
    // The two padding bytes must set the motion state and yet be cut from the frame, which ends at
    // 9.
    session.HandlePacket(0, Video(1, true, {0x65, 9}, {0x01, 0x02}));
    EXPECT_EQ(PoppedVideo(), (std::vector<uint8_t>{0, 0, 0, 1, 0x65, 9}));
    EXPECT_EQ(session.Motion(), 1);
}

TEST_F(RtspStreamSessionTest, PacketsShorterThanTheirHeaderAreCountedAndDropped) {
    session.HandlePacket(0, std::vector<uint8_t>{0x80, 0xE0, 0, 1});
    // An empty packet on the sound channel counts as bad too, which makes two with the four-byte
    // one above.
    session.HandlePacket(2, {});
    session.HandlePacket(0, Video(7, true, {0x41, 1}));
    EXPECT_EQ(session.Counters().badPackets, 2U);
    EXPECT_EQ(PoppedVideo().size(), 6U);
}

}  // namespace
}  // namespace ws
