// Control messages on a fast-connect camera's media channel: what goes out, byte by byte,
// and what the camera's messages there do.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/MediaControl.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracRecording.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RxMsg.h"
#include "platform/Clock.h"
#include "tests/p2pclient/ControlMessageHead.h"
#include "tests/p2pclient/LoopbackSockets.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

constexpr int kWindow = 4;
// These four bytes stand in front of the 44-byte message, which makes 48 bytes on the media
// channel. They are not scrambled, so they can be compared before anything is decoded.
const Bytes kMagic = {0x99, 0x99, 0x99, 0x99};

UdpSocket Bound() {
    return ws::test::BoundLoopback();
}

std::optional<Bytes> Next(const UdpSocket& s, int timeoutMs = 500) {
    return ws::test::ReceiveDatagram(s, timeoutMs);
}

// A playing window whose video record carries control messages on its media channel.
class MediaControl : public ::testing::Test {
  protected:
    void SetUp() override {
        ws::platform::setClock(&clock_);
        ResetClientState();
        camera_ = Bound();
        viewer_ = Bound();
        g_client.sockfd2ap = Bound();
        g_client.viewerAddress = viewer_.localEndpoint();
        windowInfo& w = g_windowInfo[kWindow];
        w.viewerSock = 0;
        w.viewerAddress = viewer_.localEndpoint();
        w.windowNo = kWindow;
        w.camId = {4, 5, 6};
        w.viewerId = {0xA1, 0xB2, 0xC3, 0xD4};
        video_ = GetFreeSockInfo("video");
        video_->sock = Bound();
        video_->peer = camera_.localEndpoint();
        video_->sockfd_type = SOCK_MEDIA;
        video_->ch_type = CH_VIDEO;
        video_->state = STATE_MEDIA;
        video_->mediaUp = 1;
        video_->robust = true;
        // The record counts its own messages; the first one sent by the opcode test carries 71.
        video_->sequence = 70;
        video_->osr_id = w.viewerId;
        // Only the video slot is filled. The window has no control record, so outgoing messages
        // have to take their ids from this one.
        w.sockInfos[VIDEO_MEDIA_SOCK] = IndexOfSockInfo(video_);
    }
    void TearDown() override {
        ResetClientState();
        ws::platform::setClock(nullptr);
    }

    // The next datagram at the camera as a plain 44-byte message behind the magic.
    std::optional<Bytes> atCamera() {
        // A timeout, a wrong length and a wrong magic all give nullopt. The length is checked
        // first because the comparison reads four bytes of the datagram. DecryptPkt then has to
        // work on the message without the magic.
        auto d = Next(camera_);
        if (!d || d->size() != kControlOverMediaLength ||
            !std::equal(kMagic.begin(), kMagic.end(), d->begin()))
            return std::nullopt;
        Bytes m(d->begin() + 4, d->end());
        EXPECT_EQ(DecryptPkt(m), 0);
        return m;
    }
    // A camera's control message on the media channel, from where it would come.
    void fromCamera(uint8_t opcode, const std::map<size_t, uint8_t>& fields = {},
                    uint8_t sequence = 1, const UdpSocket* from = nullptr) {
        // The fields must be in place before EncryptPkt, because the receiver drops a message that
        // was altered after it.
        Bytes m = ws::test::ControlMessageHead(0x35, sequence, opcode, 0x22, ROLE_CAMERA);
        for (const auto& [at, value] : fields)
            m[at] = value;
        EncryptPkt(m);
        Bytes datagram = kMagic;
        datagram.insert(datagram.end(), m.begin(), m.end());
        // The handler is called directly and nothing is sent. The socket passed in from serves
        // only for its address, which is enough to pose as another sender.
        const Ipv4Endpoint source = (from ? *from : camera_).localEndpoint();
        RecvMediaChannelPkt(*video_, datagram, source);
    }

    ws::platform::ManualClock clock_{500000, 1700000000000};
    UdpSocket camera_;
    UdpSocket viewer_;
    SockInfo* video_ = nullptr;
};

TEST_F(MediaControl, OpcodesGoOutBehindTheMagicWithTheirBodies) {
    struct Case {
        uint8_t opcode;
        std::map<uint8_t, uint8_t> variables;
        // Keys are offsets counted from the start of the message, so the four magic bytes are not
        // included.
        std::map<size_t, uint8_t> body;  // offsets in the 44-byte message (18: its bit 0)
        int copies;
    };
    const Case cases[] = {
        {MOTION_SWITCH_OP, {{35, 1}}, {{18, 1}}, 1},
        {PAN_TILT_OP, {{41, 7}, {42, 1}}, {{20, 1}, {21, 7}}, 2},
        {PATROL_SET_OP, {{44, 3}, {50, 1}, {51, 2}}, {{20, 3}, {21, 1}, {22, 2}}, 1},
        {PATROL_GET_OP, {{50, 4}}, {{21, 4}}, 1},
        {CAMERA_SWITCH_OP, {{88, 1}}, {{18, 1}}, 1},
        {STOP_OP, {}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.opcode));
        rxMsg request;
        for (const auto& [id, value] : c.variables)
            request.byteVar[id] = value;
        // Read before the call, which raises the number. Both copies of a doubled message must
        // carry this same value, so the second is a true repeat and not a new request.
        const uint8_t sequence = static_cast<uint8_t>(video_->sequence + 1);
        ASSERT_EQ(ControlMsg2IPCOverMediaCH(*video_, kWindow, c.opcode, STATE_KEEP, &request), 0);
        for (int copy = 0; copy < c.copies; ++copy) {
            const auto m = atCamera();
            ASSERT_TRUE(m) << "copy " << copy;
            EXPECT_EQ((*m)[1], 44);
            EXPECT_EQ((*m)[2], sequence);
            EXPECT_EQ((*m)[3], c.opcode);
            EXPECT_EQ((*m)[4], 1);
            EXPECT_EQ((*m)[5], ROLE_OVRAC);
            EXPECT_EQ(Bytes(m->begin() + 6, m->begin() + 9), (Bytes{4, 5, 6}));
            // No control channel was opened: the channel's own id, twice.
            EXPECT_EQ(Bytes(m->begin() + 9, m->begin() + 13), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
            EXPECT_EQ(Bytes(m->begin() + 13, m->begin() + 17), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
            // The buffer is not cleared between messages: of byte 18 only bit 0 is set.
            for (const auto& [at, value] : c.body)
                EXPECT_EQ(at == 18 ? (*m)[at] & 1 : (*m)[at], value) << "byte " << at;
        }
        // A copy left in the socket would also be taken for the next case's message.
        EXPECT_FALSE(Next(camera_, 20)) << "no further copy";
    }
}

// On the media channel the awaited answer is noted in controlSubState, beside the record's own
// state. The resend copy and the keep-alive copy have separate lengths, so a keep-alive does not
// replace the request waiting to be resent.
TEST_F(MediaControl, AwaitedAnswersArmTheRecordAndTheKeepAliveIsKept) {
    ASSERT_EQ(ControlMsg2IPCOverMediaCH(*video_, kWindow, TIME_REQ_OP, STATE_TIME, nullptr), 0);
    EXPECT_EQ(video_->controlSubState, STATE_TIME);
    EXPECT_EQ(video_->resendCount, kRequestSends);
    EXPECT_EQ(video_->outLength, kControlOverMediaLength);  // the resend copy
    // The time request has to be read off the socket here, or the next read would take it for the
    // keep-alive.
    ASSERT_TRUE(atCamera());

    ASSERT_EQ(
        ControlMsg2IPCOverMediaCH(*video_, kWindow, KEEP_ALIVE_REQ_OP, STATE_KEEP_ALIVE, nullptr),
        0);
    EXPECT_EQ(video_->resendCount, kMediaKeepAliveSends);
    EXPECT_EQ(video_->keepAliveLength, kControlOverMediaLength);
    const auto first = atCamera();
    ASSERT_TRUE(first);
    EXPECT_EQ(video_->keepAliveSeq, (*first)[2]);
    ASSERT_TRUE(atCamera()) << "the keep-alive goes out one extra time";
    // The resend refreshes the copy's sequence; the answer that echoes it moves it on.
    video_->keepAliveSeq = static_cast<uint8_t>((*first)[2] + 5);
    // If the keep-alive went out with sequence s, the stored number is now s + 5. The resend must
    // therefore put s + 5 into the saved message and still leave it decodable; the answer echoing
    // s + 5 moves the number to s + 6.
    ASSERT_EQ(ResendKeepAlive(*video_), 0);
    const auto again = atCamera();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[2], video_->keepAliveSeq);
    // Lowered so that the refill by the camera's answer can be seen.
    video_->resendCount = 2;
    fromCamera(KEEP_ALIVE_RESP_OP, {}, (*again)[2]);
    EXPECT_EQ(video_->resendCount, kMediaKeepAliveSends);
    EXPECT_EQ(video_->keepAliveSeq, static_cast<uint8_t>((*again)[2] + 1));
    // The manual clock stands still during the test, so the deadline can be compared exactly.
    EXPECT_EQ(video_->nextActionMs, GetMonotonicMs() + kKeepAliveIntervalMs);
}

// Unlike on the control channel, the resume is accepted straight after the pause, without putting
// any state back in between.
TEST_F(MediaControl, PauseAndResumeSetTheWindowsPausedFlag) {
    ASSERT_EQ(ControlMsg2IPCOverMediaCH(*video_, kWindow, PAUSE_OP, STATE_PAUSE, nullptr), 0);
    EXPECT_TRUE(g_windowInfo[kWindow].flags & WIN_PAUSED);
    ASSERT_EQ(ControlMsg2IPCOverMediaCH(*video_, kWindow, RESUME_OP, STATE_RESUME, nullptr), 0);
    EXPECT_FALSE(g_windowInfo[kWindow].flags & WIN_PAUSED);
}

// Both copies must leave before the record is given up, since its socket goes with it. They wait
// in the camera's socket, so they can be read afterwards. The pointer still refers to the table
// entry, which now reports itself unused, and the window's slot no longer leads to it.
TEST_F(MediaControl, CloseGoesOutTwiceAndFreesTheRecord) {
    ASSERT_EQ(ControlMsg2IPCOverMediaCH(*video_, kWindow, CLOSE_OP, STATE_CLOSE, nullptr), 0);
    EXPECT_TRUE(atCamera());
    EXPECT_TRUE(atCamera());
    EXPECT_FALSE(video_->inUse());
    EXPECT_EQ(WindowSockInfo(kWindow, VIDEO_MEDIA_SOCK), nullptr);
}

TEST_F(MediaControl, CameraMessagesAnswerTheViewerAndReturnToTheKeepAlive) {
    struct Case {
        uint8_t opcode;
        std::map<size_t, uint8_t> fields;
        Bytes reply;  // to the viewer; empty: none
    };
    // Field offsets are those of the 44-byte message. For the time answer, bytes 20 to 25 are
    // joined with dashes and without leading zeros, so 26, 3, 4, 5, 6, 7 becomes "26-3-4-5-6-7".
    // The last two opcodes give the viewer no message but still end the wait.
    const Case cases[] = {
        {MOTION_SWITCH_RESP_OP,
         {{18, 1}},
         MessageBuilder(OVRA_MSG_MOTION_RECORDING_REP)
             .byteVar(OVRA_VAR_CHANNEL, kWindow)
             .byteVar(OVRA_VAR_RESPONSE_CODE, 0)
             .byteVar(OVRA_VAR_MOTION_RECORDING, 1)
             .finish()},
        {MOTION_EVENT_OP,
         {},
         MessageBuilder(OVRA_MSG_MOTION_EVENT_IND).byteVar(1, kWindow).finish()},
        {CAMERA_SWITCH_RESP_OP,
         {{18, 1}},
         MessageBuilder(OVRA_MSG_CAMERA_SWITCH_REP)
             .byteVar(OVRA_VAR_CHANNEL, kWindow)
             .byteVar(OVRA_VAR_RESPONSE_CODE, 0)
             .byteVar(OVRA_VAR_CAMERA_SWITCH, 1)
             .finish()},
        {TIME_RESP_OP,
         {{20, 26}, {21, 3}, {22, 4}, {23, 5}, {24, 6}, {25, 7}},
         MessageBuilder(OVRA_MSG_GET_TIME_REP)
             .byteVar(OVRA_VAR_CHANNEL, kWindow)
             .byteVar(OVRA_VAR_RESPONSE_CODE, 0)
             .textVar(OVRA_VAR_CAMERA_TIME, "26-3-4-5-6-7")
             .finish()},
        {DI_DETECTED_OP,
         {},
         MessageBuilder(OVRA_MSG_DIGITAL_INPUT_IND).byteVar(1, kWindow).finish()},
        {CONTROL_CONF_OP, {}, {}},
        {CONTROL_FAIL_OP, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.opcode));
        // Both values are moved away from their resting state before each message, so the checks
        // below prove that this message restored them.
        video_->controlSubState = STATE_TIME;
        video_->resendCount = 1;
        // Using the opcode as the sequence gives each kind of message its own number, so none is
        // mistaken for a repeat of an earlier one.
        fromCamera(c.opcode, c.fields, static_cast<uint8_t>(c.opcode));
        EXPECT_EQ(video_->controlSubState, STATE_KEEP_ALIVE);
        EXPECT_EQ(video_->resendCount, kMediaKeepAliveSends);
        if (c.reply.empty()) {
            EXPECT_FALSE(Next(viewer_, 20));
        } else {
            EXPECT_EQ(Next(viewer_), c.reply);
        }
    }
    // A digital-input event the camera repeats with the same sequence is told once.
    fromCamera(DI_DETECTED_OP, {}, DI_DETECTED_OP);
    // Two other messages arrived since the first event, so the repeat has to be recognised by the
    // event's own last sequence and not by that of the latest message.
    EXPECT_FALSE(Next(viewer_, 20));
}

// Three closes or fragments that must be ignored come first, then a valid close. The last one
// shows that the earlier ones were dropped for their address or content and not because closes
// have no effect here.
TEST_F(MediaControl, ForgedOrDamagedMessagesChangeNothing) {
    UdpSocket stranger = Bound();
    fromCamera(CLOSE_OP, {}, 1, &stranger);
    EXPECT_TRUE(video_->inUse()) << "a close from another address";
    // A wrong checksum from the camera itself.
    Bytes m = ws::test::ControlMessageHead(0, 0, CLOSE_OP, 0, ROLE_CAMERA);
    EncryptPkt(m);
    // The last byte belongs to the check on the message, so changing it after scrambling makes
    // DecryptPkt fail although the sender's address is right.
    m.back() ^= 0x5A;
    Bytes datagram = kMagic;
    datagram.insert(datagram.end(), m.begin(), m.end());
    RecvMediaChannelPkt(*video_, datagram, camera_.localEndpoint());
    EXPECT_TRUE(video_->inUse()) << "a close that does not unscramble";
    // Nothing follows the magic here, so the handler has to check the length before it reads a
    // message.
    RecvMediaChannelPkt(*video_, Bytes(kMagic.begin(), kMagic.end()), camera_.localEndpoint());
    EXPECT_TRUE(video_->inUse()) << "the magic alone";
    // One silence check covers all three attempts: none of them may tell the viewer that the
    // channel closed.
    EXPECT_FALSE(Next(viewer_, 20));

    // Same opcode, but from the camera's address and intact: it frees the whole window and tells
    // the viewer which channel closed.
    fromCamera(CLOSE_OP, {{19, 9}});
    EXPECT_FALSE(g_windowInfo[kWindow].inUse()) << "the camera's own close ends the window";
    EXPECT_EQ(
        Next(viewer_),
        MessageBuilder(OVRA_MSG_CLOSE_CHANNEL_IND).byteVar(OVRA_VAR_CHANNEL, kWindow).finish());
}

}  // namespace
