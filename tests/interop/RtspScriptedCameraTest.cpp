// The RTSP client against a scripted camera: refused steps and a damaged stream.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "MailPeerProcess.h"
#include "platform/Clock.h"
#include "viewer/connections/RtspClient.h"
#include "viewer/connections/RtspStreamSession.h"

namespace ws {
namespace {

// Runs the scripted camera as a child process that logs the requests it receives, so a test can
// check both the state of the client and the exact text it sent. A test starts the camera with its
// switches, drives the client, tears it down and then reads the log through Requests.
class RtspScriptedCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep the logs of tests running side by side apart.
        log_ = (std::filesystem::temp_directory_path() /
                ("ws-rtsp-log-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
    }
    void TearDown() override { std::filesystem::remove(log_); }
    std::unique_ptr<test::MailPeerProcess> Start(std::vector<std::string> extra) {
        std::vector<std::string> args{std::string(WS_PEERS_DIR) + "/rtsp_scripted_camera.py",
                                      "--log", log_};
        args.insert(args.end(), extra.begin(), extra.end());
        auto camera = std::make_unique<test::MailPeerProcess>(args);
        EXPECT_NE(camera->Port(), 0);
        return camera;
    }
    // Waiting for the exit first makes sure the log is complete before it is read. Both tests call
    // TeardownRTSP before this. A log that cannot be opened gives an empty string.
    std::string Requests(test::MailPeerProcess& camera) {
        camera.WaitExit(std::chrono::seconds(30));
        std::ifstream in(log_);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::string log_;
    platform::SystemClock clock_;
};

TEST_F(RtspScriptedCamera, EveryStepRunsAfterARefusalWithOneBoxEach) {
    auto camera = Start({"--refuse", "SETUP0"});
    CameraLink link;
    link.h264Stream = 1;
    HeadlessMessageBoxService boxes;
    RtspClient client(link, clock_, boxes);
    EXPECT_EQ(client.SetupRTSP("127.0.0.1", std::to_string(camera->Port()), "ipcam_h264.sdp",
                               "50000-60000"),
              0);
    // A single refused SETUP leaves a box for each of the four steps, in the order in which they
    // ran, and a result of 0. So the client goes on after a failure and does not return at the
    // first one.
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{
                  "Fail to setup RTSP video socket", "Fail to setup RTSP audio socket",
                  "option RTSP video socket failed", "Fail to play RTSP video"}));
    client.TeardownRTSP();
    const std::string requests = Requests(*camera);
    const std::size_t first = requests.find("SETUP rtsp://127.0.0.1:");
    const std::size_t second = requests.find("/ipcam_h264.sdp/track1 RTSP/1.0");
    const std::size_t describe = requests.find("DESCRIBE ");
    // The comparisons below form a chain, first < second < describe < play. As npos is the largest
    // value, a found PLAY at its end means that the other three were found as well.
    const std::size_t play = requests.find("PLAY ");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, describe);
    EXPECT_LT(describe, play);
    EXPECT_NE(play, std::string::npos);
    EXPECT_EQ(requests.find("TEARDOWN"), std::string::npos) << "the session never played";
}

TEST_F(RtspScriptedCamera, SessionParametersEchoAndADamagedStreamEndsCleanly) {
    auto camera = Start({"--damaged-stream"});
    CameraLink link;
    link.h264Stream = 1;
    HeadlessMessageBoxService boxes;
    RtspClient client(link, clock_, boxes);
    ASSERT_EQ(client.SetupRTSP("127.0.0.1", std::to_string(camera->Port()), "ipcam_h264.sdp",
                               "50000-60000"),
              1);
    EXPECT_TRUE(boxes.texts().empty());
    // The whole header value is kept, with its timeout part, because the requests checked below
    // must send it back unchanged.
    EXPECT_EQ(link.rtspSession, "12345678;timeout=30");
    // The parameter sets are stored without a start code, so the first byte is the NAL header
    // itself: 0x67 & 0x1F is 7. The vectors are cut to the stored lengths before they are
    // compared.
    EXPECT_EQ(std::vector<uint8_t>(link.sps.begin(), link.sps.begin() + link.spsLength),
              (std::vector<uint8_t>{0x67, 0x42, 0x00, 0x1E}));
    EXPECT_EQ(std::vector<uint8_t>(link.pps.begin(), link.pps.begin() + link.ppsLength),
              (std::vector<uint8_t>{0x68, 0xCE, 0x31, 0xB2}));
    MediaChannel media;
    RtspStreamSession session(client, media, true, 640, 480);
    std::atomic<bool> stop{false};
    // Run is called on the test's own thread and stop stays false, so it returns just because the
    // stream ended. That is why the result is ConnectionLost and not Stopped.
    EXPECT_EQ(session.Run(stop), RtspStreamSession::End::ConnectionLost);
    EXPECT_EQ(session.Counters().videoFrames, 1U);
    EXPECT_EQ(session.Counters().audioChunks, 1U);
    EXPECT_EQ(session.Counters().controlPackets, 1U);
    // The damaged packet is counted here, while the picture, the sound chunk and the control
    // packet of the same stream are still counted as one each.
    EXPECT_EQ(session.Counters().badPackets, 1U);
    client.TeardownRTSP();
    const std::string requests = Requests(*camera);
    // Matches header order and line ends as well as values, so a header added between these lines
    // would fail the test.
    EXPECT_NE(
        requests.find("DESCRIBE rtsp://127.0.0.1:" + std::to_string(camera->Port()) +
                      "/ipcam_h264.sdp/ RTSP/1.0\r\nCSeq: 1\r\nSession: 12345678;timeout=30\r\n"),
        std::string::npos)
        << requests;
    EXPECT_NE(requests.find("\r\nSession: 12345678;timeout=30\r\nRange: npt=0-\r\n"),
              std::string::npos);
    // Channels 2-3 belong to the second SETUP. It can carry the session value only if that was
    // taken from the reply to the first one.
    EXPECT_NE(requests.find("interleaved=2-3;client_port=50000-60000\r\nSession: "
                            "12345678;timeout=30\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace ws
