// Channel logins and control opcodes against the simulated camera of tests/peers.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/InternalMsg.h"
#include "p2pclient/ControlMsg.h"
#include "p2pclient/OvracCore.h"
#include "p2pclient/OvracStates.h"
#include "p2pclient/P2PChannel.h"
#include "p2pclient/P2PMsg.h"
#include "p2pclient/P2PReceive.h"
#include "p2pclient/RxMsg.h"
#include "platform/Process.h"
#include "tests/p2pclient/LoopbackSockets.h"

namespace {

using namespace ws::ovrac;
using namespace ws::ovra;
using ws::platform::ChildProcess;
using ws::platform::Ipv4Endpoint;
using ws::platform::UdpSocket;
using Bytes = std::vector<uint8_t>;

constexpr int kWindow = 5;
constexpr int kPatienceMs = 20000;  // an upper bound on a loaded machine, not a speed check

// Four bytes become eight lower-case digits and a terminator, hence nine characters: {0x5E, 0x11,
// 0x0A, 0x77} gives "5e110a77".
std::string hex(const std::array<uint8_t, 4>& id) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    return text;
}

// Ovrac's records of one window, driven by hand: each datagram that reaches a record's
// socket goes through the channel receive path, as the main loop does.
class CameraPeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tables are cleared first, because the link record and the window entered below live
        // in them.
        ResetClientState();
        link_ = ws::test::ViewerLinkRecord();
        viewer_ = bound();
        auto out = UdpSocket::open();
        ASSERT_TRUE(out);
        g_client.sockfd2ap = std::move(*out);
        g_client.viewerAddress = viewer_.localEndpoint();
        windowInfo& w = ws::test::ViewerWindow(kWindow, link_, viewer_.localEndpoint());
        // The video channel is known by viewerId and the control channel by osr_id, so the two
        // must differ for a message to be matched to its own channel.
        w.viewerId = {0x5E, 0x11, 0x0A, 0x77};
        w.osr_id = {0x0C, 0x7A, 0x42, 0x99};
    }
    void TearDown() override { ResetClientState(); }

    static UdpSocket bound() { return ws::test::BoundLoopback(); }

    // A channel record waiting for the camera's TRY_OP.
    SockInfo& channel(WindowSock slot, uint8_t chType, const std::string& password) {
        // The record belongs to the global table and the window refers to it by index. The
        // reference returned here is good until the record is freed, which closing the window
        // does.
        SockInfo* s = GetFreeSockInfo("channel");
        s->direction = DIR_P2P;
        s->sockfd_type = SOCK_MEDIA;
        s->sock = bound();
        s->state = STATE_WAIT_TRY;
        s->ch_type = chType;
        s->osr_id =
            chType == CH_VIDEO ? g_windowInfo[kWindow].viewerId : g_windowInfo[kWindow].osr_id;
        s->password = password;
        g_windowInfo[kWindow].sockInfos[slot] = IndexOfSockInfo(s);
        return *s;
    }
    // Tells the simulator where to send its TRY_OP and which id to put in it, in the form port:id,
    // for example 40000:5e110a77.
    std::string tryArg(const SockInfo& s) {
        return std::to_string(s.sock.localEndpoint().port) + ":" + hex(s.osr_id);
    }

    void startCamera(std::vector<std::string> args) {
        // The process id in the name keeps test processes that run side by side apart; a file left
        // from an earlier run is removed so that it cannot be taken for this camera's report.
        faults_ = testing::TempDir() + "camera_faults_" + std::to_string(::getpid());
        std::remove(faults_.c_str());
        // The interpreter's path goes in front of the script because the first argument is the
        // program's own name.
        args.insert(args.begin(),
                    {"/usr/bin/python3", WS_PEERS_DIR "/p2p_camera_sim.py", "--faults", faults_});
        auto child = ChildProcess::spawn("/usr/bin/python3", args);
        ASSERT_TRUE(child);
        camera_ = std::move(*child);
    }

    // Feeds every datagram to its record until done() holds; false when it never does.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        Bytes buffer(8192);
        // The poll list is built anew on each round, since handling a datagram can open, close or
        // free records. The condition is tested before any waiting, so a state already reached
        // returns at once.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::vector<pollfd> fds;
            std::vector<SockInfo*> records;
            for (auto& s : g_sockInfo) {
                if (s.inUse() && s.sock.isOpen() && s.direction == DIR_P2P) {
                    fds.push_back({s.sock.fd(), POLLIN, 0});
                    records.push_back(&s);
                }
            }
            // The short timeout brings the loop back to the condition and the deadline even when
            // nothing arrives.
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < fds.size(); ++i) {
                // A datagram handled earlier in this round may have closed the window and freed
                // this record, so its use is checked again before its socket is read.
                if (!(fds[i].revents & POLLIN) || !records[i]->inUse())
                    continue;
                auto got = records[i]->sock.receiveFrom(buffer);
                if (got)
                    ReceiveChannelDatagram(*records[i], std::span(buffer.data(), got->size),
                                           got->source);
            }
        }
        return true;
    }
    std::optional<Bytes> toViewer(int timeoutMs = 2000) {
        return ws::test::ReceiveDatagram(viewer_, timeoutMs);
    }
    // The camera's verdict on everything it received.
    std::optional<int> cameraExit() {
        auto code = camera_.waitFor(kPatienceMs);
        // A timeout gives an empty result, which also differs from 0, so the camera's list of
        // faults is printed in that case too.
        if (code != std::optional<int>(0)) {
            std::ifstream in(faults_);
            std::cerr << in.rdbuf();
        }
        return code;
    }

    SockInfo* link_ = nullptr;
    UdpSocket viewer_;
    ChildProcess camera_;
    std::string faults_;
};

TEST_F(CameraPeer, ClassicCameraLogsInBothChannelsAndTakesControlOpcodes) {
    SockInfo& video = channel(VIDEO_MEDIA_SOCK, CH_VIDEO, "admin");
    SockInfo& control = channel(CONTROL_MEDIA_SOCK, CH_CONTROL, "admin");
    startCamera({"--password", "admin", "--version", "0x21", "--try", tryArg(video), "--try",
                 tryArg(control)});
    windowInfo& w = g_windowInfo[kWindow];
    // Waits for the robust media path and for a first answered keep-alive: the resend count is 5
    // after the first keep-alive goes out and is filled up to 10 by an answer.
    ASSERT_TRUE(pumpUntil([&] {
        return w.robustReceiveInUse && control.state == STATE_KEEP_ALIVE &&
               control.keepAliveSeq != 0 && control.resendCount == 10;
    })) << "video state "
        << int(video.state) << ", control state " << int(control.state);
    EXPECT_EQ(video.state, STATE_MEDIA);  // the media comes through Ovrac
    EXPECT_TRUE(video.robust);
    // The play reply must be the first datagram the viewer gets; byte 5 of these messages holds
    // the type.
    auto play = toViewer();
    ASSERT_TRUE(play);
    EXPECT_EQ((*play)[5], OVRA_MSG_PLAY_REP);

    rxMsg request;
    request.byteVar[41] = 6;
    request.byteVar[42] = 2;
    // Two control messages follow one another without waiting. The time request leaves the record
    // in its own state until the answer comes.
    EXPECT_EQ(ControlMsg2IPC(kWindow, PAN_TILT_OP, 1, STATE_KEEP, &request), 0);
    EXPECT_EQ(ControlMsg2IPC(kWindow, TIME_REQ_OP, 2, STATE_TIME, nullptr), 0);
    // The time answer both returns the record to keep-alive and sends the reply to the viewer, so
    // the reply can be read once the state is back.
    ASSERT_TRUE(pumpUntil([&] { return control.state == STATE_KEEP_ALIVE; }));
    auto time = toViewer();
    ASSERT_TRUE(time);
    EXPECT_EQ((*time)[5], OVRA_MSG_GET_TIME_REP);

    // The stop is a chain: the camera confirms it, Ovrac then sends the close and frees the
    // window, and the camera ends when it has the close.
    EXPECT_EQ(ControlMsg2IPC(kWindow, STOP_OP, 1, STATE_STOP, nullptr), 0);
    ASSERT_TRUE(pumpUntil([&] { return !w.inUse(); }));  // stop confirmed, close sent
    EXPECT_EQ(cameraExit(), 0);
}

TEST_F(CameraPeer, FastCameraTakesTheDigestInThePlayLogin) {
    g_windowInfo[kWindow].osr_id = {};  // a fast-connect camera gets no control channel
    SockInfo& video = channel(VIDEO_MEDIA_SOCK, CH_VIDEO, "s3cr3t-pass-word-longer");
    startCamera(
        {"--password", "s3cr3t-pass-word-longer", "--version", "0x22", "--try", tryArg(video)});
    ASSERT_TRUE(pumpUntil([&] { return g_windowInfo[kWindow].robustReceiveInUse; }));
    EXPECT_EQ(video.state, STATE_MEDIA);  // keep-alives go over the media channel now
    EXPECT_EQ(video.mediaUp, 1);
    const windowInfo& w = g_windowInfo[kWindow];
    // Without a control channel the close goes over the video record. Building fills the stored
    // message and its sequence, and sending then puts that stored message on the wire, so the
    // order matters.
    BuildP2PMsgHeader(video, CLOSE_OP, w.camId, w.viewerId);
    EXPECT_EQ(SendStoredP2PMsg(video), 0);
    EXPECT_EQ(cameraExit(), 0);
}

TEST_F(CameraPeer, WrongPasswordFailsThePlay) {
    SockInfo& video = channel(VIDEO_MEDIA_SOCK, CH_VIDEO, "wrong");
    startCamera({"--password", "admin", "--version", "0x21", "--idle", "1", "--expect-refusal",
                 "--try", tryArg(video)});
    // A refused login frees the window itself. The reply can still be read afterwards, because it
    // waits in the viewer's socket, which the fixture owns.
    ASSERT_TRUE(pumpUntil([&] { return !g_windowInfo[kWindow].inUse(); }));
    // The whole reply is compared; the 1 in the last field is the reason for a refused login.
    EXPECT_EQ(toViewer(), MessageBuilder(OVRA_MSG_PLAY_REP)
                              .byteVar(OVRA_VAR_CHANNEL, kWindow)
                              .byteVar(OVRA_VAR_IPCAM_MODEL_ID, 0)
                              .byteVar(OVRA_VAR_RESPONSE_CODE, 1)
                              .textVar(OVRA_VAR_CAMID, "001002003")
                              .byteVar(OVRA_VAR_FAILED_REASON, 1)
                              .finish());
    EXPECT_EQ(cameraExit(), 0);
}

}  // namespace
