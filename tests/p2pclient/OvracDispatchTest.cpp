/*
 * Hands viewer requests to the dispatcher as encoded datagrams and compares the replies, byte for
 * byte, as they arrive on a loopback viewer socket. No camera or server is present, so apart from
 * registration, ping, stop and close the tests follow the failure paths. Replies come back in the
 * order they were sent, so a test has to read each one before it checks the next. Window and
 * client state is global and is checked alongside the replies.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracDispatch.h"
#include "p2pclient/RxMsg.h"
#include "p2pclient/TimeUpPass.h"
#include "tests/p2pclient/LoopbackSockets.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

// Ovrac's link record and a viewer socket on loopback; requests are handed to the dispatcher
// directly and the replies read from the viewer socket.
class Dispatch : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetClientState();
        // Taken after the reset, since the reset clears the records the pointer refers to.
        link_ = ws::test::ViewerLinkRecord();
        viewer_ = ws::test::BoundLoopback();
        viewerAt_ = viewer_.localEndpoint();
        auto out = UdpSocket::open();
        ASSERT_TRUE(out);
        // The client state owns the outgoing socket from here on, and the reset in TearDown has to
        // come before the next test installs its own.
        g_client.sockfd2ap = std::move(*out);
    }
    void TearDown() override { ResetClientState(); }

    // Parses first and dispatches second, as the dispatcher needs both the parsed message and the
    // raw bytes. The sender is given as the viewer's address, and the dispatcher's own result is
    // returned.
    int request(const Bytes& datagram) {
        rxMsg msg;
        EXPECT_EQ(ParseRxInternalMsg(msg, datagram), 0);
        return ProcessRxInternalMsg(link_, msg, datagram, viewerAt_);
    }
    // Empty when nothing arrives in time, which is how the tests show that no reply was sent.
    std::optional<Bytes> reply(int timeoutMs = 1000) {
        return ws::test::ReceiveDatagram(viewer_, timeoutMs);
    }
    // Announces the port the viewer socket really has, as the system picks a new one for each
    // test.
    Bytes registration() {
        return MessageBuilder(OVRA_MSG_SYN_REQ)
            .be16Var(OVRA_VAR_LISTEN_PORT, viewerAt_.port)
            .finish();
    }

    SockInfo* link_ = nullptr;
    UdpSocket viewer_;
    Ipv4Endpoint viewerAt_;
};

TEST_F(Dispatch, RegistrationIsAnsweredAndSetsTheViewerPort) {
    request(registration());
    // Written out as raw bytes so that the framing is checked apart from MessageBuilder. The
    // length 0x0005 counts the bytes after it, and the type is the byte at index 5, here 0x02.
    EXPECT_EQ(reply(), (Bytes{0xAB, 0xCD, 0x00, 0x05, 0x01, 0x02, 0xFE, 0x01, 0x00}));
    EXPECT_EQ(g_client.OSR_listenPort, viewerAt_.port);
    EXPECT_EQ(g_client.viewerAddress, viewerAt_);
    EXPECT_TRUE(g_client.viewerRegistered);
}

TEST_F(Dispatch, CloseIsAnsweredAndEndsTheLoop) {
    request(MessageBuilder(OVRA_MSG_CLOSE_REQ).byteVar(OVRA_VAR_CHANNEL, 0).finish());
    EXPECT_EQ(reply(), MessageBuilder(OVRA_MSG_CLOSE_REP)
                           .byteVar(OVRA_VAR_CHANNEL, 0)
                           .byteVar(OVRA_VAR_RESPONSE_CODE, 0)
                           .finish());
    // The request only raises a flag; the loop that reads it is not run here.
    EXPECT_TRUE(g_client.closeRequested);
}

TEST_F(Dispatch, PlayWithoutAnyP2PdServerFailsAndReportsTheCameraOffline) {
    request(registration());
    // Takes the registration reply off the socket, or the next check would compare it with the
    // play reply.
    reply();
    request(MessageBuilder(OVRA_MSG_PLAY_REQ)
                .byteVar(OVRA_VAR_CHANNEL, 4)
                .textVar(OVRA_VAR_CAMID, "001002003")
                .textVar(OVRA_VAR_PASSWORD, "pw")
                .finish());
    // The request returns with the window still taken, because failure is reported by the timer
    // pass and not by the request itself.
    EXPECT_TRUE(g_windowInfo[4].inUse());  // the locate has no server to ask ...
    RetransmitCheck();                     // ... and ends on the next pass
    EXPECT_EQ(reply(), MessageBuilder(OVRA_MSG_PLAY_REP)
                           .byteVar(OVRA_VAR_CHANNEL, 4)
                           .byteVar(OVRA_VAR_IPCAM_MODEL_ID, 0)
                           .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
                           .textVar(OVRA_VAR_CAMID, "001002003")
                           .byteVar(OVRA_VAR_FAILED_REASON, 3)
                           .finish());
    // The offline report is a separate datagram that follows the play reply, so the order of these
    // two checks matters.
    EXPECT_EQ(reply(), MessageBuilder(OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP)
                           .textVar(OVRA_VAR_CAMID_ONLINE_STATUS, "001002003-0-0-0-0-0000000")
                           .finish());
    EXPECT_FALSE(g_windowInfo[4].inUse());  // freed: the viewer may ask again at once
}

TEST_F(Dispatch, RequestsThatReachNoCameraGetTheirFailureReplies) {
    request(registration());  // unasked replies go to the registered viewer
    reply();
    struct Case {
        Bytes request;
        Bytes expected;
    };
    // Builds the common reply form. The failure reason is added only for a code other than 0, so a
    // successful reply ends after its code.
    auto normal = [](uint8_t type, uint8_t window, uint8_t code, uint8_t reason) {
        MessageBuilder m(type);
        m.byteVar(OVRA_VAR_CHANNEL, window).byteVar(OVRA_VAR_RESPONSE_CODE, code);
        if (code)
            m.byteVar(OVRA_VAR_FAILED_REASON, reason);
        return m.finish();
    };
    // None of the windows named here is playing. Stopping such a window still succeeds, while
    // pausing it fails with reason 3. The two any-settings replies carry window 16 although the
    // requests name window 0.
    const Case cases[] = {
        // Any-settings requests without a setting to pass on: a failed read (5) or write (4).
        {MessageBuilder(0x5E).byteVar(1, 0).finish(), normal(0x5F, 16, 1, 5)},
        {MessageBuilder(0x62).byteVar(1, 0).finish(), normal(0x63, 16, 1, 4)},
        {MessageBuilder(OVRA_MSG_PAUSE_REQ).byteVar(1, 6).finish(), normal(0x06, 6, 1, 3)},
        {MessageBuilder(OVRA_MSG_STOP_REQ).byteVar(1, 6).finish(), normal(0x0A, 6, 0, 0)},
        {MessageBuilder(OVRA_MSG_GET_TIME_REQ).byteVar(1, 6).finish(),
         MessageBuilder(OVRA_MSG_GET_TIME_REP).byteVar(1, 6).byteVar(9, 1).finish()},
        {MessageBuilder(OVRA_MSG_MOTION_RECORDING_REQ).byteVar(1, 6).byteVar(35, 1).finish(),
         MessageBuilder(OVRA_MSG_MOTION_RECORDING_REP)
             .byteVar(1, 6)
             .byteVar(9, 1)
             .byteVar(35, 0)
             .finish()},
        {MessageBuilder(OVRA_MSG_PING_REQ).finish(), normal(0x38, 0, 0, 0)},
        {MessageBuilder(OVRA_MSG_ATUO_SEARCH_REQ).finish(),
         MessageBuilder(OVRA_MSG_ATUO_SEARCH_REP).byteVar(OVRA_VAR_RESPONSE_CODE, 1).finish()},
    };
    // One reply is read for each request, so a missing or extra one would also upset the
    // comparison in the next round.
    for (const auto& c : cases) {
        request(c.request);
        EXPECT_EQ(reply(), c.expected) << "type 0x" << std::hex << int(c.request[5]);
    }
    // A short wait, since a passing test always sits through all of it.
    EXPECT_FALSE(reply(100)) << "no camera is reported offline";
}

TEST_F(Dispatch, SettingsRequestsForACameraWithNoPathFailAsUnreachable) {
    // No LAN address, no P2Pd server that answered and no tunnel: reason 3, and the camera is
    // reported offline.
    request(registration());
    reply();
    // One request type from each of three settings groups; the reply type is the request type plus
    // 1.
    for (uint8_t type :
         {OVRA_MSG_GET_SETTINGS_REQ, OVRA_MSG_SET_3GPP_REQ, OVRA_MSG_GET_NIGHT_MODE_REQ}) {
        request(MessageBuilder(type)
                    .byteVar(OVRA_VAR_CHANNEL, 2)
                    .textVar(OVRA_VAR_CAMID, "001002003")
                    .finish());
        // The request names window 2 but the reply carries 16, because settings requests run in a
        // window of their own.
        EXPECT_EQ(reply(), MessageBuilder(static_cast<uint8_t>(type + 1))
                               .byteVar(OVRA_VAR_CHANNEL, 16)
                               .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
                               .byteVar(OVRA_VAR_FAILED_REASON, 3)
                               .finish())
            << "type 0x" << std::hex << int(type);
        EXPECT_EQ(reply(), MessageBuilder(OVRA_MSG_GET_CAMID_ONLINE_STATUS_REP)
                               .textVar(OVRA_VAR_CAMID_ONLINE_STATUS, "001002003-0-0-0-0-0000000")
                               .finish());
        // The settings window must be free again after the failure, or the next request in this
        // loop would find it taken.
        EXPECT_FALSE(g_windowInfo[kSettingsWindow].inUse());
    }
}

TEST_F(Dispatch, UnknownAndIgnoredRequestsGetNoReply) {
    request(MessageBuilder(0xF3).finish());
    request(MessageBuilder(0x77).finish());
    request(
        MessageBuilder(OVRA_MSG_REMOTE_MOTOR_CONTROL_REQ).byteVar(1, 0).byteVar(41, 6).finish());
    // Here the dispatcher's result is checked as well: -2 is returned and no reply is sent.
    EXPECT_EQ(request(MessageBuilder(OVRA_MSG_WIFI_READ_REQ).byteVar(1, 0).finish()), -2);
    // A single wait at the end covers all four requests, since a reply to any of them would still
    // be queued on the socket.
    EXPECT_FALSE(reply(100));
}

TEST_F(Dispatch, AfterRegistrationOnlyTheViewerPortIsHeard) {
    // Same host but another port, so the checks below differ from the viewer in the port alone.
    const Ipv4Endpoint other = Ipv4Endpoint::loopback(static_cast<uint16_t>(viewerAt_.port + 1));
    EXPECT_TRUE(AcceptRequestFrom(OVRA_MSG_PLAY_REQ, other));
    EXPECT_FALSE(AcceptRequestFrom(OVRA_MSG_PLAY_REQ, {0x0A000001, viewerAt_.port}));
    request(registration());
    EXPECT_TRUE(AcceptRequestFrom(OVRA_MSG_PLAY_REQ, viewerAt_));
    EXPECT_FALSE(AcceptRequestFrom(OVRA_MSG_PLAY_REQ, other));
    EXPECT_FALSE(AcceptRequestFrom(OVRA_MSG_SYN_REQ, other));  // no one registers in its place
    // The registered viewer itself may register again.
    EXPECT_TRUE(AcceptRequestFrom(OVRA_MSG_SYN_REQ, viewerAt_));
    // Close is the exception: any port on the viewer's host may ask for it after registration, but
    // another host may not.
    EXPECT_TRUE(AcceptRequestFrom(OVRA_MSG_CLOSE_REQ, other));
    EXPECT_FALSE(AcceptRequestFrom(OVRA_MSG_CLOSE_REQ, {0x0A000001, viewerAt_.port}));
}

}  // namespace
