/*
 * Sends control requests with ControlMsg2IPC and checks both the bytes that reach a camera socket
 * on loopback and what the call leaves in the record and the window. The fixture fills one window
 * and one control record in the shared client tables, a test sends through them, and sent() or
 * sentPlain() reads the datagrams back. Time stamps come from a manual clock, so deadlines compare
 * exactly, while the socket waits run in real time. The tables and the clock are global, so the
 * fixture resets them before and after each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "p2pclient/ControlMsg.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/RxMsg.h"
#include "platform/Clock.h"

namespace {

using namespace ws::ovrac;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

constexpr int kWindow = 3;

// A window whose control channel talks to a camera socket on loopback.
class Control : public ::testing::Test {
  protected:
    void SetUp() override {
        ws::platform::setClock(&clock_);
        ResetClientState();
        auto cam = UdpSocket::bound(Ipv4Endpoint::loopback(0));
        ASSERT_TRUE(cam);
        camera_ = std::move(*cam);
        windowInfo& w = g_windowInfo[kWindow];
        w.viewerSock = 0;
        w.camId = {4, 5, 6};
        w.viewerId = {0xA1, 0xB2, 0xC3, 0xD4};
        w.osr_id = {0x11, 0x22, 0x33, 0x44};
        control_ = GetFreeSockInfo("control");
        auto s = UdpSocket::bound(Ipv4Endpoint::loopback(0));
        ASSERT_TRUE(s);
        control_->sock = std::move(*s);
        // Port 0 lets the system choose, so the camera's real port is known only after binding and
        // has to be read back here.
        control_->peer = camera_.localEndpoint();
        control_->sockfd_type = SOCK_MEDIA;
        control_->ch_type = CH_CONTROL;
        control_->state = STATE_KEEP_ALIVE;
        control_->sequence = 41;
        control_->osr_id = w.osr_id;
        // The window refers to its record by table index. A window left without this entry is the
        // -2 case below.
        w.sockInfos[CONTROL_MEDIA_SOCK] = IndexOfSockInfo(control_);
    }
    // The global clock pointer aims at a member of this fixture, so it must be cleared before the
    // fixture is destroyed.
    void TearDown() override {
        ResetClientState();
        ws::platform::setClock(nullptr);
    }

    std::optional<Bytes> sent(int timeoutMs = 1000) {
        Bytes buffer(256);
        auto got = camera_.receiveFrom(buffer, timeoutMs);
        if (!got)
            return std::nullopt;
        buffer.resize(got->size);
        return buffer;
    }
    // Every datagram of one send, unscrambled.
    std::vector<Bytes> sentPlain() {
        std::vector<Bytes> out;
        // The first datagram gets a full second, later ones 50 ms, so the end of a burst costs one
        // short wait. DecryptPkt works in place, so the bytes collected are plain.
        for (auto m = sent(); m; m = sent(50)) {
            EXPECT_EQ(DecryptPkt(*m), 0);
            out.push_back(*m);
        }
        return out;
    }

    ws::platform::ManualClock clock_{500000, 1700000000000};
    UdpSocket camera_;
    SockInfo* control_ = nullptr;
};

// Each refusal has its own code: -1 for a window index out of range (-1 and 28), -2 for a window
// that was never set up, -3 for a record outside the keep-alive state.
TEST_F(Control, RefusesWithoutAWindowARecordOrTheKeepAliveState) {
    EXPECT_EQ(ControlMsg2IPC(-1, PAN_TILT_OP, 1, STATE_KEEP, nullptr), -1);
    EXPECT_EQ(ControlMsg2IPC(28, PAN_TILT_OP, 1, STATE_KEEP, nullptr), -1);
    EXPECT_EQ(ControlMsg2IPC(kWindow + 1, PAN_TILT_OP, 1, STATE_KEEP, nullptr), -2);
    control_->state = STATE_TIME;
    EXPECT_EQ(ControlMsg2IPC(kWindow, PAN_TILT_OP, 1, STATE_KEEP, nullptr), -3);
    EXPECT_EQ(ControlMsg2IPC(kWindow, PAUSE_OP, 1, STATE_PAUSE, nullptr), -3);
    // This silence check has to come before the stop, which does send.
    EXPECT_FALSE(sent(20));
    EXPECT_EQ(ControlMsg2IPC(kWindow, STOP_OP, 1, STATE_STOP, nullptr), 0);  // stop always goes
    EXPECT_EQ(control_->state, STATE_STOP);
}

TEST_F(Control, MessagesCarryTheHeaderAndTheRequestsBody) {
    struct Case {
        uint8_t opcode;
        std::vector<std::pair<uint8_t, uint8_t>> variables;
        // With 2, bytes 13 to 16 carry the record's osr_id; with 1 they carry the window's
        // viewerId.
        uint8_t addressType;
        uint8_t newState;
        std::vector<std::tuple<size_t, uint8_t, uint8_t>> body;  // offset, value, bits that count
        size_t copies;
    };
    // Variable ids do not follow body order: for pan/tilt, variable 42 (value 3) lands in byte 20
    // and variable 41 (value 9) in byte 21.
    const Case cases[] = {
        {PAN_TILT_OP, {{42, 3}, {41, 9}}, 1, STATE_KEEP, {{20, 3, 0xFF}, {21, 9, 0xFF}}, 2},
        {PATROL_SET_OP,
         {{44, 2}, {50, 1}, {51, 4}},
         1,
         STATE_PATROL_SET,
         {{20, 2, 0xFF}, {21, 1, 0xFF}, {22, 4, 0xFF}},
         1},
        {PATROL_GET_OP, {{50, 1}}, 1, STATE_PATROL_GET, {{21, 1, 0xFF}}, 1},
        {MOTION_SWITCH_OP, {{35, 1}}, 1, STATE_MOTION_SWITCH, {{18, 1, 0x01}}, 1},
        {CAMERA_SWITCH_OP, {{88, 1}}, 1, STATE_CAMERA_SWITCH, {{18, 1, 0x01}}, 1},
        {TIME_REQ_OP, {}, 2, STATE_TIME, {}, 1},
        {STOP_OP, {}, 1, STATE_STOP, {}, 2},
        {CLOSE_OP, {}, 1, STATE_CLOSE, {}, 2},
    };
    for (const auto& c : cases) {
        // The previous case may have left the record waiting for an answer, and a request in that
        // state would be refused with -3.
        control_->state = STATE_KEEP_ALIVE;
        rxMsg request;
        for (auto [id, value] : c.variables)
            request.byteVar[id] = value;
        // The number is raised before sending, so the first case carries 42. The cast makes 255
        // wrap to 0, as the one-byte field does.
        const uint8_t seq = static_cast<uint8_t>(control_->sequence + 1);
        ASSERT_EQ(ControlMsg2IPC(kWindow, c.opcode, c.addressType, c.newState, &request), 0);
        const auto got = sentPlain();
        ASSERT_EQ(got.size(), c.copies) << int(c.opcode);
        const Bytes& m = got[0];
        ASSERT_EQ(m.size(), 44u);
        EXPECT_EQ(Bytes(m.begin() + 1, m.begin() + 13),
                  (Bytes{44, seq, c.opcode, 1, 0x88, 4, 5, 6, 0x11, 0x22, 0x33, 0x44}));
        const Bytes mediaId =
            c.addressType == 2 ? Bytes{0x11, 0x22, 0x33, 0x44} : Bytes{0xA1, 0xB2, 0xC3, 0xD4};
        EXPECT_EQ(Bytes(m.begin() + 13, m.begin() + 17), mediaId) << int(c.opcode);
        for (auto [at, value, mask] : c.body)
            EXPECT_EQ(m[at] & mask, value) << int(c.opcode) << " byte " << at;
        // STATE_KEEP means the record's state stays as it is and only the resend count is
        // refilled. Any other value becomes the new state, with three sends and a deadline one
        // second ahead.
        if (c.newState == STATE_KEEP) {
            EXPECT_EQ(control_->state, STATE_KEEP_ALIVE);
            EXPECT_EQ(control_->resendCount, 5);
        } else {
            EXPECT_EQ(control_->state, c.newState);
            EXPECT_EQ(control_->resendCount, 3);
            EXPECT_EQ(control_->nextActionMs, clock_.monotonicMs() + 1000);
        }
        // The stored message is what went out, for resending unchanged.
        Bytes stored(control_->outMsg.begin(), control_->outMsg.begin() + control_->outLength);
        ASSERT_EQ(DecryptPkt(stored), 0);
        EXPECT_EQ(Bytes(stored.begin(), stored.end() - 1), Bytes(m.begin(), m.end() - 1));
    }
    // Set by the two switch cases with value 1, these flags must outlast the time, stop and close
    // requests that followed.
    EXPECT_TRUE(control_->flags & SOCKINFO_MOTION_SWITCH);
    EXPECT_TRUE(control_->flags & SOCKINFO_CAMERA_SWITCH);
}

TEST_F(Control, PauseAndResumeMarkTheWindow) {
    ASSERT_EQ(ControlMsg2IPC(kWindow, PAUSE_OP, 1, STATE_PAUSE, nullptr), 0);
    EXPECT_TRUE(g_windowInfo[kWindow].flags & WIN_PAUSED);
    // The pause moved the record out of the keep-alive state, so without this line the resume
    // would return -3.
    control_->state = STATE_KEEP_ALIVE;
    ASSERT_EQ(ControlMsg2IPC(kWindow, RESUME_OP, 1, STATE_RESUME, nullptr), 0);
    EXPECT_FALSE(g_windowInfo[kWindow].flags & WIN_PAUSED);
}

TEST_F(Control, ThroughTheTunnelTheMessageGoesPrefixedAndPlain) {
    control_->sockfd_type = SOCK_TUNNEL;
    control_->state = STATE_TUNNEL_KEEP_ALIVE;
    control_->tunnelId = 0x01020304;
    control_->tunnelServerKind = 3;
    control_->mediaUp = 0;
    ASSERT_EQ(ControlMsg2IPC(kWindow, STOP_OP, 1, STATE_STOP, nullptr), 0);
    auto m = sent();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->size(), 54u);
    // The prefix is 10 bytes, which with the 44-byte message makes 54. The tunnel id 0x01020304
    // goes out low byte first, followed by the server kind 3.
    EXPECT_EQ(Bytes(m->begin(), m->begin() + 10),
              (Bytes{0x22, STOP_OP, CH_CONTROL, 0, 0x04, 0x03, 0x02, 0x01, 3, 0}));
    EXPECT_EQ(Bytes(m->begin() + 11, m->begin() + 16), (Bytes{44, 42, STOP_OP, 1, 0x88}));
    // The caller asked for STATE_STOP; on a tunnel record the matching tunnel state is stored
    // instead.
    EXPECT_EQ(control_->state, STATE_TUNNEL_STOP);
}

TEST_F(Control, FrameCountsKeepTheChannelOrStopAQuietOne) {
    windowInfo& w = g_windowInfo[kWindow];
    w.lastFrameMs = clock_.monotonicMs() - 1000;
    control_->resendCount = 1;
    // The last argument is the frame count, which travels in byte 17. A report refills the resend
    // count to 10, not to the 5 of other STATE_KEEP requests.
    ASSERT_EQ(ControlMsg2IPC(kWindow, FRAME_COUNT_OP, 1, STATE_KEEP, nullptr, 25), 0);
    auto report = sentPlain();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0][3], FRAME_COUNT_OP);
    EXPECT_EQ(report[0][17], 25);
    EXPECT_EQ(control_->resendCount, 10);

    // No frames, but the last one is recent: the report still goes.
    ASSERT_EQ(ControlMsg2IPC(kWindow, FRAME_COUNT_OP, 1, STATE_KEEP, nullptr, 0), 0);
    report = sentPlain();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0][17], 0);

    // No frame for more than 20 s: the camera is stopped and the window reconnects.
    clock_.advance(21000);
    // The last frame is now 1000 + 21000 ms old, so 22 s. The call still returns 0, but two copies
    // of a stop go out in place of the report.
    ASSERT_EQ(ControlMsg2IPC(kWindow, FRAME_COUNT_OP, 1, STATE_KEEP, nullptr, 0), 0);
    report = sentPlain();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0][3], STOP_OP);
    EXPECT_EQ(control_->state, STATE_STOP);
    EXPECT_TRUE(w.flags & WIN_RECONNECTING);
}

}  // namespace
