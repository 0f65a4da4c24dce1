// The keep-alive of a camera-storage playback through the HTTP tunnel: armed by the list
// reply, resent plainly behind the tunnel prefix with the current sequence while the budget
// lasts, and the playback stopped and closed when the camera stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "p2pclient/CameraPlayback.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/TunnelCommand.h"
#include "platform/Clock.h"
#include "tests/p2pclient/LoopbackSockets.h"
#include "tests/p2pclient/ViewerWindow.h"

namespace {

using namespace ws::ovrac;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

constexpr int kWindow = 2;
constexpr uint8_t kCommandSequence = 9;

class PlaybackThroughTunnel : public ::testing::Test {
  protected:
    void SetUp() override {
        ws::platform::setClock(&clock_);
        ResetClientState();
        tunnelThread_ = ws::test::BoundLoopback();
        viewer_ = ws::test::BoundLoopback();
        windowInfo& w = ws::test::SetUpViewerWindow(kWindow, viewer_);
        record_ = GetFreeSockInfo("playback");
        record_->sock = ws::test::BoundLoopback();
        record_->peer = tunnelThread_.localEndpoint();
        record_->sockfd_type = SOCK_TUNNEL;
        record_->tunnelId = 0x01020304;
        record_->mediaUp = 1;
        record_->osr_id = {0x11, 0x22, 0x33, 0x44};
        record_->state = STATE_PLAYBACK_LIST_WAIT;
        record_->playbackCmdSeq = kCommandSequence;
        w.sockInfos[VIDEO_P2PD_SOCK] = IndexOfSockInfo(record_);
    }
    void TearDown() override {
        ResetClientState();
        ws::platform::setClock(nullptr);
    }
    // The camera's plain answer through the tunnel: the magic, then a 56-byte message.
    void fromCamera(uint8_t opcode, uint8_t sequence) {
        Bytes packet = {0x99, 0x99, 0x99, 0x99};
        Bytes m(56, 0);
        m[kOffLength] = 56;
        m[kOffSequence] = sequence;
        m[kOffOpcode] = opcode;
        m[kOffVersion] = 1;
        m[kOffRole] = ROLE_CAMERA;
        std::copy(record_->osr_id.begin(), record_->osr_id.end(), m.begin() + kOffOsrId);
        packet.insert(packet.end(), m.begin(), m.end());
        RecvFileOverMediaChannel(*record_, packet);
    }
    // The opcodes and sequences of what reached the tunnel thread, each checked to be a plain
    // message behind the prefix and the magic.
    std::vector<std::pair<uint8_t, uint8_t>> sent() {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        while (const auto d = ws::test::ReceiveDatagram(tunnelThread_, 50)) {
            const auto prefix = DecodeTunnelPrefix(*d);
            EXPECT_TRUE(prefix && prefix->tunnelId == 0x01020304u);
            const size_t at = kTunnelPrefixLength + 4;
            if (prefix && d->size() == kTunnelPrefixLength) {
                out.emplace_back(prefix->operation, 0);  // the tunnel's release
                continue;
            }
            if (d->size() <= at + kOffOpcode) {
                ADD_FAILURE() << d->size() << " bytes";
                continue;
            }
            EXPECT_EQ((*d)[at + kOffRole], ROLE_OVRAC) << "scrambled";
            out.emplace_back((*d)[at + kOffOpcode], (*d)[at + kOffSequence]);
        }
        return out;
    }
    void tick(uint64_t ms) {
        clock_.advance(ms);
        PlaybackRetransmitCheck(*record_, kWindow, GetMonotonicMs());
    }

    ws::platform::ManualClock clock_{900000, 1700000000000};
    UdpSocket tunnelThread_, viewer_;
    SockInfo* record_ = nullptr;
};

TEST_F(PlaybackThroughTunnel, KeepAlivesAreResentPlainlyUntilTheSilentCameraIsGivenUp) {
    fromCamera(PLAY_RESP_OP, kCommandSequence);
    ASSERT_EQ(record_->state, STATE_PLAYBACK_LIST);
    ASSERT_TRUE(g_windowInfo[kWindow].inUse());
    const auto first = sent();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().first, KEEP_ALIVE_REQ_OP);
    const uint8_t sequence = first.front().second;

    tick(9999);
    EXPECT_TRUE(sent().empty()) << "not due yet";
    tick(1);
    using Sent = std::vector<std::pair<uint8_t, uint8_t>>;
    EXPECT_EQ(sent(), (Sent{{KEEP_ALIVE_REQ_OP, sequence}, {KEEP_ALIVE_REQ_OP, sequence}}));

    // An echo advances the sequence and puts the next keep-alive ten seconds on.
    fromCamera(KEEP_ALIVE_RESP_OP, sequence);
    tick(9999);
    EXPECT_TRUE(sent().empty());
    tick(1);
    const uint8_t next = static_cast<uint8_t>(sequence + 1);
    EXPECT_EQ(sent(), (Sent{{KEEP_ALIVE_REQ_OP, next}, {KEEP_ALIVE_REQ_OP, next}}));

    // Silence: the rest of the budget a second apart, then the stop and the close.
    for (int i = 0; i < 9; ++i) {
        tick(1000);
        EXPECT_EQ(sent().size(), 2u) << i;
    }
    tick(1000);
    std::vector<uint8_t> opcodes;
    for (const auto& [op, seq] : sent())
        opcodes.push_back(op);
    ASSERT_FALSE(opcodes.empty());
    EXPECT_EQ(opcodes.front(), STOP_OP);
    EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), CLOSE_OP), opcodes.end());
    EXPECT_EQ(opcodes.back(), TUNNEL_OP_RELEASE);
    EXPECT_FALSE(g_windowInfo[kWindow].inUse());
}

}  // namespace
