// Cameras that lie and stall, against the real program under X: a picture that does not
// arrive whole in time ends the read, and the channel reconnects after its retry pause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "MainWindowHarness.h"
#include "tests/gui/CameraPeerRuns.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;
// What the program waits for a picture in these tests (it keeps its own 10 s and 45 s).
const char* const kReceiveLimitMs = "1500";

class HostileCamerasTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(run_.hasDisplay()) << "no private X server"; }

    // An HTTP-MJPEG-only camera whose stream turns hostile after three parts.
    void startMjpegCamera(const std::string& breakMode) {
        streamLog_ = wstest::StartMjpegStreamServer(run_, breakMode);
        ASSERT_FALSE(streamLog_.empty()) << "the stream server did not start";
        ASSERT_TRUE(wstest::StartDirectCamera(run_, 34, 0)) << "the camera did not start";
    }

    void startPullCamera() {
        ASSERT_TRUE(wstest::StartDirectCamera(run_, 3, -1)) << "the camera did not start";
    }

    // A line to the camera simulator's control port; its answer.
    std::string control(const std::string& line) {
        const auto answer =
            run_.runInNetwork({"/usr/bin/python3", "-c",
                               "import socket,sys\ns=socket.create_connection(('127.0.0.1'," +
                                   std::to_string(wstest::kCameraControlPort) +
                                   "),5)\ns.sendall(sys.argv[1].encode()+b'\\n')\n"
                                   "print(s.makefile().readline().strip())",
                               line});
        std::string text = answer.value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        return text;
    }

    int logins() {
        std::smatch found;
        const std::string stats = control("stats cam");
        static const std::regex kLogins("\"logins\": (\\d+)");
        return std::regex_search(stats, found, kLogins) ? std::atoi(found[1].str().c_str()) : -1;
    }

    void startProgram() {
        run_.setEnv("WS_RECEIVE_LIMIT_MS", kReceiveLimitMs);
        run_.start();
        const auto started = run_.waitForState(
            [](const WindowState& s) { return s.number("started") == 1; }, kStartTimeoutMs);
        ASSERT_TRUE(started && started->number("started") == 1) << "the program did not start";
    }

    // The HTTP MJPEG reader gave the broken part up and opened a new connection.
    void expectMjpegReconnect() {
        EXPECT_TRUE(wstest::WaitUntil(
            [&] { return wstest::CountLines(streamLog_, "CONNECTION") >= 2; }, 20000))
            << "the reader never gave the part up";
        const auto state = run_.waitForState(
            [](const WindowState& s) { return s.hasEvent("Camera 01, Reconnect..."); }, 10000);
        EXPECT_TRUE(state && state->hasEvent("Camera 01, Reconnect..."));
        const auto shown = run_.waitForState(
            [](const WindowState& s) { return s.numbers("pictures").at(0) >= 6; }, 20000);
        EXPECT_TRUE(shown && shown->numbers("pictures").at(0) >= 6) << "no pictures after it";
    }

    ViewerRun run_;
    fs::path streamLog_;
};

// A part that announces 10^12 bytes is no picture: the stream counts as broken at once.
TEST_F(HostileCamerasTest, AnMjpegPartOfATerabyteBreaksTheStream) {
    startMjpegCamera("huge");
    startProgram();
    expectMjpegReconnect();
}

// A part whose bytes come one every 100 ms does not arrive within the receive limit.
TEST_F(HostileCamerasTest, AnMjpegPartThatDripsEndsTheRead) {
    startMjpegCamera("drip");
    startProgram();
    expectMjpegReconnect();
}

TEST_F(HostileCamerasTest, AJpegPullPictureThatDripsEndsTheRead) {
    startPullCamera();
    ASSERT_EQ(control("fault cam drip 0"), "ok");
    startProgram();
    EXPECT_TRUE(wstest::WaitUntil([&] { return logins() >= 2; }, 20000))
        << "the pull thread never gave the picture up";
}

// Every picture announced longer than the buffer: each connection fails at its first
// picture, and the next login follows only after the retry pause (one a second).
TEST_F(HostileCamerasTest, BadFrameLengthsKeepTheLoginRateBounded) {
    startPullCamera();
    ASSERT_EQ(control("fault cam oversize 0"), "ok");
    startProgram();
    ASSERT_TRUE(wstest::WaitUntil([&] { return logins() >= 1; }, 20000));
    const int first = logins();
    const auto from = Clock::now();
    ASSERT_TRUE(wstest::WaitUntil([&] { return logins() >= first + 4; }, 30000))
        << "the channel did not keep reconnecting";
    const int count = logins() - first;
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    EXPECT_LE(count, seconds / 1.0 + 1.5) << count << " logins in " << seconds << " s";
}

// An RTSP camera that sends junk after every PLAY: each session ends at once, and the next
// full set-up follows only after the retry pause.
TEST_F(HostileCamerasTest, JunkAfterEveryRtspPlayKeepsTheSetUpRateBounded) {
    constexpr int kRtspPort = 8554;
    const fs::path requests = run_.root() / "rtsp-requests.log";
    const fs::path log = run_.root() / "rtsp.log";
    ASSERT_GT(
        run_.startPeer({"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/rtsp_scripted_camera.py",
                        "--log", requests.string(), "--port", std::to_string(kRtspPort),
                        "--clients", "0", "--damaged-stream"},
                       log),
        0);
    ASSERT_TRUE(wstest::WaitUntil([&] { return wstest::CountLines(log, "PORT") == 1; }, 20000));
    ASSERT_TRUE(wstest::StartDirectCamera(run_, 22, 2, "rtsp_port=" + std::to_string(kRtspPort)));
    startProgram();
    const auto plays = [&] { return wstest::CountLines(requests, "PLAY "); };
    ASSERT_TRUE(wstest::WaitUntil([&] { return plays() >= 1; }, 30000)) << "no RTSP set-up";
    const int first = plays();
    const auto from = Clock::now();
    ASSERT_TRUE(wstest::WaitUntil([&] { return plays() >= first + 4; }, 30000))
        << "the channel did not keep reconnecting";
    const int count = plays() - first;
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    EXPECT_LE(count, seconds / 1.0 + 1.5) << count << " set-ups in " << seconds << " s";
}

}  // namespace
