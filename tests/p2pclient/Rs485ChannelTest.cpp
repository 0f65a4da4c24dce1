// RS485 messages on a playing window's media record: their framing through the HTTP tunnel
// (prefix, magic, plain message), the control state each arms, and the viewer's failed
// reply when the camera never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/MediaPath.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/Rs485.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TimeUpPass.h"
#include "p2pclient/TunnelChannel.h"
#include "p2pclient/TunnelCommand.h"
#include "platform/Clock.h"
#include "tests/p2pclient/LoopbackSockets.h"
#include "tests/p2pclient/ViewerWindow.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

// One number serves as the index into g_windowInfo and as the channel value that the viewer's
// replies must carry.
constexpr int kWindow = 3;
// These four bytes stand between the tunnel prefix and the message on the way to the camera, and
// at the very front of a datagram coming back from it.
const Bytes kMagic = {0x99, 0x99, 0x99, 0x99};

// Two loopback sockets play the camera and the viewer, while the record sends from a third socket
// of its own. Tests call the client's functions directly and then read what arrived at either end.
// Time moves only when a test advances the manual clock, so resends and timeouts need no real
// waiting.
class Rs485Channel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The manual clock goes in first, so whatever reads the platform clock from here on sees
        // test time.
        ws::platform::setClock(&clock_);
        ResetClientState();
        camera_ = ws::test::BoundLoopback();
        viewer_ = ws::test::BoundLoopback();
        windowInfo& w = ws::test::SetUpViewerWindow(kWindow, viewer_);
        w.modelId = 12;
        record_ = GetFreeSockInfo("video");
        record_->sock = ws::test::BoundLoopback();
        // With the camera socket as peer, what the record sends can be read by atCamera().
        record_->peer = camera_.localEndpoint();
        record_->mediaUp = 1;
        record_->osr_id = {0x11, 0x22, 0x33, 0x44};
        // The window refers to its record by index, not by pointer; this ties the media record to
        // the window under test.
        w.sockInfos[VIDEO_MEDIA_SOCK] = IndexOfSockInfo(record_);
    }
    // The platform holds a bare pointer to clock_, which dies with the fixture, so the pointer has
    // to be taken back here. The client state is reset before that, while the clock still exists.
    void TearDown() override {
        ResetClientState();
        ws::platform::setClock(nullptr);
    }
    // Sets the state to playing as well, so a test that wants another state must set it after this
    // call. The four bytes of the tunnel id all differ, so a swapped byte order would show in the
    // decoded prefix.
    void throughTunnel() {
        record_->sockfd_type = SOCK_TUNNEL;
        record_->state = STATE_TUNNEL_MEDIA;
        record_->tunnelId = 0x01020304;
    }
    // The camera's settings (one preset), plain behind the magic as the tunnel passes them.
    Bytes settingsFromCamera() const {
        // The datagram has no tunnel prefix in this direction: 4 magic bytes and 1024 message
        // bytes, 1028 in all. Bytes left at zero mean empty patrol sequences.
        Bytes settings(1024, 0);
        settings[kOffOpcode] = RS485_SETTINGS_OP;
        settings[kOffRole] = ROLE_CAMERA;
        std::copy(record_->osr_id.begin(), record_->osr_id.end(), settings.begin() + kOffOsrId);
        // Byte 13 is the preset count, and the first preset name starts at byte 212; the zero
        // after the 'A' ends the name.
        settings[13] = 1;
        settings[212] = 'A';
        Bytes datagram = kMagic;
        datagram.insert(datagram.end(), settings.begin(), settings.end());
        return datagram;
    }
    std::optional<Bytes> atCamera() { return ws::test::ReceiveDatagram(camera_, 500); }
    // A timeout of 0 asks whether something has arrived already, which lets a test show that no
    // reply came too early.
    std::optional<Bytes> atViewer(int timeoutMs = 500) {
        return ws::test::ReceiveDatagram(viewer_, timeoutMs);
    }

    ws::platform::ManualClock clock_{800000, 1700000000000};
    UdpSocket camera_, viewer_;
    // Points into the client's own record table; the fixture does not own it.
    SockInfo* record_ = nullptr;
};

// All cases run on one record with no reset between them, so their order matters: "settings
// refreshed" expects the asked state only because the case before it left the viewer's read
// pending.
TEST_F(Rs485Channel, ThroughTheTunnelMessagesGoPlainBehindThePrefixAndArmTheTunnelStates) {
    throughTunnel();
    rxMsg patrol;
    patrol.msgType = OVRA_MSG_PATROL_SET_REQ;
    // Operation 7 with preset 4 becomes device command 11 with parameter 4, which the loop finds
    // at bytes 13 and 19 of the message.
    patrol.byteVar[50] = 7;
    patrol.byteVar[51] = 4;
    rxMsg write;
    write.msgType = OVRA_MSG_RS485_SET_SETTINGS_REQ;
    // Only slot 1 is filled, with two points, so a write to the wrong slot would be noticed.
    write.patrolCounts[1] = 2;
    write.patrolPoints[1] = "35";
    struct Case {
        const char* name;
        std::function<int()> send;
        size_t length;
        uint8_t opcode, lengthByte, awaited;
    };
    // Each length is the message plus 14 bytes of prefix and magic: 72 + 14 = 86, 224 + 14 = 238
    // and 1024 + 14 = 1038. The length byte expected for the 1024-byte message is 0, which is also
    // the low byte of 1024.
    const Case cases[] = {
        {"settings unasked", [&] { return GetRS485AllSettings(*record_, kWindow, false); }, 1038,
         RS485_GET_SETTINGS_OP, 0, STATE_TUNNEL_RS485_SETTINGS},
        {"settings for the viewer", [&] { return GetRS485AllSettings(*record_, kWindow, true); },
         1038, RS485_GET_SETTINGS_OP, 0, STATE_TUNNEL_RS485_SETTINGS_ASKED},
        // The camera's change notice while the viewer's read is pending: the viewer still
        // gets the answer.
        {"settings refreshed", [&] { return GetRS485AllSettings(*record_, kWindow, false); }, 1038,
         RS485_GET_SETTINGS_OP, 0, STATE_TUNNEL_RS485_SETTINGS_ASKED},
        {"command",
         [&] { return RS485ControlMsg2IPC(*record_, kWindow, STATE_PATROL_SET, &patrol); }, 86,
         RS485_COMMAND_OP, 72, STATE_TUNNEL_PATROL_SET},
        {"write", [&] { return SetRS485Settings(*record_, kWindow, write); }, 238,
         RS485_SET_SETTINGS_OP, 224, STATE_TUNNEL_RS485_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(), 0);
        const auto d = atCamera();
        ASSERT_TRUE(d);
        ASSERT_EQ(d->size(), c.length);
        const auto prefix = DecodeTunnelPrefix(*d);
        ASSERT_TRUE(prefix);
        EXPECT_EQ(prefix->operation, c.opcode);
        EXPECT_EQ(prefix->tunnelId, 0x01020304u);
        EXPECT_TRUE(std::equal(kMagic.begin(), kMagic.end(), d->begin() + kTunnelPrefixLength));
        // Offsets from here on count from the start of the plain message. The span only views the
        // datagram, which lives until the end of the pass.
        const auto m = std::span(*d).subspan(kTunnelPrefixLength + 4);
        EXPECT_EQ(m[kOffLength], c.lengthByte);
        EXPECT_EQ(m[kOffOpcode], c.opcode) << "not scrambled";
        EXPECT_EQ(m[kOffRole], ROLE_OVRAC);
        EXPECT_EQ(Bytes(m.begin() + kOffOsrId, m.begin() + kOffOsrId + 4),
                  Bytes(record_->osr_id.begin(), record_->osr_id.end()));
        // With media up, the wait is kept in controlSubState. The test of a record without media
        // finds it in state instead.
        EXPECT_EQ(record_->controlSubState, c.awaited);
        if (c.opcode == RS485_COMMAND_OP) {
            EXPECT_EQ(m[13], 11);
            EXPECT_EQ(m[19], 4);
        }
        if (c.opcode == RS485_SET_SETTINGS_OP) {
            EXPECT_EQ(m[17], 2);
            // Sequences start at byte 20 and take 48 bytes each, so slot 1 starts at 68. The text
            // "35" arrives as the values 3 and 5, not as characters.
            EXPECT_EQ(m[20 + 48], 3);
            EXPECT_EQ(m[21 + 48], 5);
        }
    }

    // The camera's settings come back plain behind the magic; the viewer asked for them.
    ASSERT_EQ(GetRS485AllSettings(*record_, kWindow, true), 0);
    // Takes the request off the camera's socket and proves that it was sent before the answer is
    // fed in.
    ASSERT_TRUE(atCamera());
    RecvMediaChannelPkt(*record_, settingsFromCamera(), camera_.localEndpoint());
    const auto reply = atViewer();
    ASSERT_TRUE(reply);
    // Byte 5 of an internal message is its type. A reply, not an indication, is due because the
    // viewer asked.
    EXPECT_EQ((*reply)[5], OVRA_MSG_RS485_GET_SETTINGS_REP);
    EXPECT_EQ(record_->controlSubState, STATE_TUNNEL_KEEP_ALIVE);
}

// A tunnel record without the media channel (the control channel at its keep-alive) awaits
// the answer in its state: the answer reaches the viewer, a silent camera gets the viewer its
// failed reply, and either way the record is back at its keep-alive.
TEST_F(Rs485Channel, ThroughTheTunnelARecordWithoutMediaAwaitsInItsState) {
    throughTunnel();
    record_->mediaUp = 0;
    // Must follow throughTunnel(), which would set the state back to playing.
    record_->state = STATE_TUNNEL_KEEP_ALIVE;
    ASSERT_EQ(GetRS485AllSettings(*record_, kWindow, true), 0);
    ASSERT_TRUE(atCamera());
    EXPECT_EQ(record_->state, STATE_TUNNEL_RS485_SETTINGS_ASKED);
    Bytes datagram = settingsFromCamera();
    ReceiveTunnelDatagram(*record_, datagram, camera_.localEndpoint());
    auto reply = atViewer();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[5], OVRA_MSG_RS485_GET_SETTINGS_REP);
    EXPECT_EQ(record_->state, STATE_TUNNEL_KEEP_ALIVE);

    // The second request is left without an answer, so only the passing of time can end the wait.
    ASSERT_EQ(GetRS485AllSettings(*record_, kWindow, true), 0);
    // Four passes, a second apart, use up the resends and bring the failure.
    for (int pass = 0; pass < 4; ++pass) {
        clock_.advance(1000);
        TunnelTimeUp(*record_, kWindow, GetMonotonicMs());
    }
    reply = atViewer();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, MessageBuilder(OVRA_MSG_RS485_GET_SETTINGS_REP)
                          .byteVar(OVRA_VAR_CHANNEL, kWindow)
                          .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
                          .byteVar(OVRA_VAR_FAILED_REASON, 5)
                          .finish());
    EXPECT_EQ(record_->state, STATE_TUNNEL_KEEP_ALIVE);
    // A failed read costs the viewer its answer but not its window.
    EXPECT_TRUE(g_windowInfo[kWindow].inUse());
}

TEST_F(Rs485Channel, AnUnansweredReadOrWriteGetsItsFailedReply) {
    record_->sockfd_type = SOCK_MEDIA;
    record_->state = STATE_MEDIA;
    rxMsg write;
    write.msgType = OVRA_MSG_RS485_SET_SETTINGS_REQ;
    struct Case {
        const char* name;
        std::function<int()> send;
        uint8_t reply, reason;
    };
    // The reason in the failed reply depends on the request: 5 for a read, 4 for a write.
    const Case cases[] = {
        {"read", [&] { return GetRS485AllSettings(*record_, kWindow, true); },
         OVRA_MSG_RS485_GET_SETTINGS_REP, 5},
        {"write", [&] { return SetRS485Settings(*record_, kWindow, write); },
         OVRA_MSG_RS485_SET_SETTINGS_REP, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.send(), 0);
        // Three resends a second apart, then the failure.
        for (int pass = 0; pass < 4; ++pass) {
            // Looks before each step, so it runs after zero, one, two and three checks; the
            // failure may come only from the fourth.
            EXPECT_FALSE(atViewer(0));
            clock_.advance(1000);
            RetransmitCheck();
        }
        const auto reply = atViewer();
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, MessageBuilder(c.reply)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
                              .byteVar(OVRA_VAR_FAILED_REASON, c.reason)
                              .finish());
        // The failure ends the wait, which also leaves the record ready for the next case.
        EXPECT_EQ(record_->controlSubState, STATE_KEEP_ALIVE);
    }
}

// A viewer's read or write goes only to a channel that plays: during the set-up the record's
// message and resends are the login's, and a classic camera's video record without media has
// no control that would answer. Those get the failed reply at once and keep their message.
TEST_F(Rs485Channel, AViewerRequestReachesOnlyAPlayingChannel) {
    struct Case {
        const char* name;
        bool tunnel;
        uint8_t state;
        uint8_t mediaUp;
        bool sent;
    };
    // The two rows with mediaUp at 0 and opposite results show that missing media alone does not
    // decide: a tunnel control channel at its keep-alive can still carry the request.
    const Case cases[] = {
        {"playing", false, STATE_MEDIA, 1, true},
        {"playing through the tunnel", true, STATE_TUNNEL_MEDIA, 1, true},
        {"tunnel control channel at its keep-alive", true, STATE_TUNNEL_KEEP_ALIVE, 0, true},
        {"logging in", false, STATE_CONTROL_LOGIN, 1, false},
        {"logging in through the tunnel", true, STATE_TUNNEL_LOGIN, 1, false},
        {"no media on a classic camera's record", false, STATE_MEDIA, 0, false},
    };
    const ws::platform::Ipv4Endpoint source = viewer_.localEndpoint();
    for (const uint8_t type : {OVRA_MSG_RS485_GET_SETTINGS_REQ, OVRA_MSG_RS485_SET_SETTINGS_REQ}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) +
                         (type == OVRA_MSG_RS485_GET_SETTINGS_REQ ? ", read" : ", write"));
            record_->sockfd_type = SOCK_MEDIA;
            if (c.tunnel)
                throughTunnel();
            // Set after throughTunnel(), which writes a state of its own.
            record_->state = c.state;
            record_->mediaUp = c.mediaUp;
            record_->controlSubState = c.tunnel ? STATE_TUNNEL_KEEP_ALIVE : STATE_KEEP_ALIVE;
            // The 3 is a marker for a pending message. A send replaces it with its own length, so
            // a 3 found later shows that the pending message was left alone.
            record_->outLength = 3;
            // The write case uses this request with empty sequences, which is still valid and is
            // sent.
            rxMsg request;
            request.msgType = type;
            Rs485ViewerRequest(kWindow, request, nullptr, source);
            if (c.sent) {
                EXPECT_TRUE(atCamera());
                EXPECT_NE(record_->outLength, 3);
                // A request that went out leaves the record waiting; this ends the wait before the
                // next case.
                Rs485BackToKeepAlive(*record_);
                record_->state = c.state;
                continue;
            }
            // Nothing should come, so the wait is kept short; it is spent in full each time.
            EXPECT_FALSE(ws::test::ReceiveDatagram(camera_, 50));
            EXPECT_EQ(record_->outLength, 3);
            EXPECT_EQ(record_->state, c.state);
            const auto reply = atViewer();
            ASSERT_TRUE(reply);
            // The reply's type is the request's type plus one, for the read and for the write.
            EXPECT_EQ((*reply)[5], type + 1);
        }
    }
}

}  // namespace
