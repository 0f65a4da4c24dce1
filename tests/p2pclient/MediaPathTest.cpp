/*
 * Sends media datagrams through the receive path over real loopback sockets and checks what
 * reaches the viewer and what goes back to the camera. The fixture ties a socket record to one
 * window and creates a binding, whose port the viewer socket then takes. Raw, sequenced and
 * playback data enter that same record, and the window's own state decides whether they are passed
 * on.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "p2pclient/MediaForwarding.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/RobustPkt.h"
#include "p2pclient/RobustReceiver.h"

namespace {

using namespace ws::ovrac;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

// Joins datagrams until a receive yields nothing, so callers compare the bytes but not the
// datagram boundaries. Each call also empties the socket, which keeps one check from seeing the
// data of the one before.
Bytes Drain(const UdpSocket& sock) {
    Bytes got;
    std::array<uint8_t, 2048> buf{};
    while (auto r = sock.receiveFrom(buf, 200))
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(r->size));
    return got;
}

// One viewer window with a media record whose peer is a loopback "camera" socket, and a
// viewer socket standing for the viewer's stream port.
class MediaPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetClientState();
        camera = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
        media = GetFreeSockInfo("media");
        media->sock = *UdpSocket::bound(Ipv4Endpoint::loopback(0));
        media->peer = camera.localEndpoint();
        media->state = STATE_MEDIA;
        g_windowInfo[kWindow].viewerSock = 0;
        // The binding call gets only the record, while the tests look up the forwarder by window
        // number, so the two are linked before the binding is made.
        g_windowInfo[kWindow].sockInfos[VIDEO_MEDIA_SOCK] = IndexOfSockInfo(media);
        uint32_t port = CreateBindingWithOSR(*media);
        // The binding returns the port in network byte order, and it must be swapped before it can
        // be compared with a range or bound.
        streamPort = ntohs(static_cast<uint16_t>(port));
        viewer = *UdpSocket::bound(Ipv4Endpoint::loopback(streamPort));
    }
    void TearDown() override {
        CloseWindowInfo(kWindow);
        ResetClientState();
    }

    static constexpr int kWindow = 2;
    UdpSocket camera;
    UdpSocket viewer;
    SockInfo* media = nullptr;
    uint16_t streamPort = 0;
};

TEST_F(MediaPathTest, StreamPortInRangeAimedAtTheViewerAddress) {
    EXPECT_GE(streamPort, 40000);
    EXPECT_LE(streamPort, 59999);
    ASSERT_NE(MediaForwarderOf(kWindow), nullptr);
    EXPECT_EQ(MediaForwarderOf(kWindow)->target(), Ipv4Endpoint::loopback(streamPort));
}

TEST_F(MediaPathTest, RawDatagramsGoOnAsTheyCameOnlyFromThePeerAndNotWhilePaused) {
    Bytes ts(376, 0x47);
    // Two 188-byte transport stream packets, filled with the sync byte 0x47.
    RecvMediaChannelPkt(*media, ts, media->peer);
    EXPECT_EQ(Drain(viewer), ts);
    // The same bytes from another port are dropped, as the sender must equal the record's peer.
    RecvMediaChannelPkt(*media, ts, Ipv4Endpoint::loopback(1));
    EXPECT_TRUE(Drain(viewer).empty());
    SetMediaPaused(kWindow, true);
    RecvMediaChannelPkt(*media, ts, media->peer);
    EXPECT_TRUE(Drain(viewer).empty());
    SetMediaPaused(kWindow, false);
    RecvMediaChannelPkt(*media, ts, media->peer);
    // Exactly one copy arrives, so the datagram received during the pause was discarded and not
    // held back for later.
    EXPECT_EQ(Drain(viewer), ts);
}

TEST_F(MediaPathTest, SequencedFrameIsAcknowledgedToThePeerAndForwarded) {
    // Makes the same entry point treat datagrams as sequenced packets instead of passing them on
    // raw.
    media->robust = true;
    Bytes payload(3 * 188);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    RobustPkt pkt;
    pkt.offset = kStreamStartOffset;
    pkt.frameNo = 1;
    // The frame fits in one packet, so that packet is both its first and its last and the frame is
    // complete at once.
    pkt.flags = ROBUST_FIRST | ROBUST_LAST | ROBUST_KEY;
    pkt.payload = payload;
    RecvMediaChannelPkt(*media, EncodeRobustPkt(pkt), media->peer);
    EXPECT_EQ(Drain(viewer), payload);
    std::array<uint8_t, 64> buf{};
    auto ack = camera.receiveFrom(buf, 1000);
    ASSERT_TRUE(ack.has_value());
    int error = 0;
    auto decoded = DecodeRobustPkt(std::span(buf).first(ack->size), error);
    ASSERT_TRUE(decoded.has_value());
    // The acknowledgement names the next offset wanted: the start offset plus 3 * 188 = 564 bytes.
    EXPECT_EQ(decoded->ackTo, kStreamStartOffset + payload.size());
    ASSERT_NE(MediaReceiverOf(kWindow), nullptr);
    EXPECT_TRUE(MediaReceiverOf(kWindow)->keyFrameIndication());
    // The receiver belongs to the window's session, so closing the window must remove it as well.
    CloseWindowInfo(kWindow);
    EXPECT_EQ(MediaReceiverOf(kWindow), nullptr);
}

TEST_F(MediaPathTest, PlaybackFramesOfTheIgnoredFileAreNotForwarded) {
    windowInfo& w = g_windowInfo[kWindow];
    w.playbackFlags = 0x1;
    w.ignoreFileId = true;
    w.ignoredFileId = 3;
    const Bytes ts(188, 0x47);
    PlayedFrame frame;
    frame.fileId = 3;
    // The frame belongs to the ignored file 3, so -3 is returned and nothing is sent.
    EXPECT_EQ(ForwardVideo2OSR(media, ts, kWindow, &frame), -3);
    EXPECT_TRUE(Drain(viewer).empty());
    frame.fileId = 4;
    EXPECT_EQ(ForwardVideo2OSR(media, ts, kWindow, &frame), 0);
    EXPECT_EQ(Drain(viewer), ts);
    EXPECT_EQ(w.currentFileId, 4);
    w.playbackFlags = 0;  // live media knows no file ids
    frame.fileId = 3;
    // File 3 is still marked as ignored, yet the frame goes through because the playback flag is
    // now clear.
    EXPECT_EQ(ForwardVideo2OSR(media, ts, kWindow, &frame), 0);
}

}  // namespace
