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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;
// Fixed ports: the run's network namespace is its own.
constexpr int kWebPort = 8080;
constexpr int kCommandPort = 4321;
constexpr int kStreamPort = 8095;
constexpr int kControlPort = 8099;
// What the program waits for a picture in these tests (it keeps its own 10 s and 45 s).
const char* const kReceiveLimitMs = "1500";

class HostileCamerasTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(run_.hasDisplay()) << "no private X server"; }

    void startStreamServer(const std::string& breakMode) {
        const fs::path jpegs = run_.root() / "jpegs";
        fs::create_directories(jpegs);
        ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=160x120 "
                               "-frames:v 4 '" +
                               (jpegs / "p%02d.jpg").string() + "'")
                                  .c_str()),
                  0);
        streamLog_ = run_.root() / "stream.log";
        ASSERT_GT(
            run_.startPeer(
                {"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/mjpeg_camera.py", "--jpeg-dir",
                 jpegs.string(), "--port", std::to_string(kStreamPort), "--user", "admin",
                 "--password", "pw", "--break-after", "3", "--break", breakMode},
                streamLog_),
            0);
        ASSERT_TRUE(
            wstest::WaitUntil([&] { return wstest::CountLines(streamLog_, "PORT") == 1; }, 20000));
    }

    // The configuration interface (and, for kind 3, the JPEG-pull command port).
    void startCamera(int kind) {
        const fs::path ports = run_.root() / "camera-ports.json";
        std::string options = "name=cam,kind=" + std::to_string(kind) +
                              ",port=" + std::to_string(kCommandPort) +
                              ",web=" + std::to_string(kWebPort) + ",user=admin,password=pw";
        if (kind == 34) {
            options += ",stream_port=" + std::to_string(kStreamPort);
        }
        ASSERT_GT(run_.startPeer({"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/camera_sim.py",
                                  "--control-port", std::to_string(kControlPort), "--ports-file",
                                  ports.string(), "--camera", options},
                                 run_.root() / "camera-sim.log"),
                  0);
        ASSERT_TRUE(wstest::WaitUntil([&] { return fs::exists(ports); }, 60000))
            << wstest::ReadFile(run_.root() / "camera-sim.log");
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[cam0]\r\ncam_name=Hostile\r\ncam_ip=127.0.0.1\r\ncam_port=" << kCommandPort
            << "\r\ncam_webport=" << kWebPort << "\r\ncam_type=" << kind
            << "\r\ncam_login=admin\r\ncam_passwd=pw\r\nKX7752_DualMode=0\r\n";
    }

    // A line to the camera simulator's control port; its answer.
    std::string control(const std::string& line) {
        const auto answer =
            run_.runInNetwork({"/usr/bin/python3", "-c",
                               "import socket,sys\ns=socket.create_connection(('127.0.0.1'," +
                                   std::to_string(kControlPort) +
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
    startStreamServer("huge");
    startCamera(34);
    startProgram();
    expectMjpegReconnect();
}

// A part whose bytes come one every 100 ms does not arrive within the receive limit.
TEST_F(HostileCamerasTest, AnMjpegPartThatDripsEndsTheRead) {
    startStreamServer("drip");
    startCamera(34);
    startProgram();
    expectMjpegReconnect();
}

TEST_F(HostileCamerasTest, AJpegPullPictureThatDripsEndsTheRead) {
    startCamera(3);
    ASSERT_EQ(control("fault cam drip 0"), "ok");
    startProgram();
    EXPECT_TRUE(wstest::WaitUntil([&] { return logins() >= 2; }, 20000))
        << "the pull thread never gave the picture up";
}

// Every picture announced longer than the buffer: each connection fails at its first
// picture, and the next login follows only after the retry pause (one a second).
TEST_F(HostileCamerasTest, BadFrameLengthsKeepTheLoginRateBounded) {
    startCamera(3);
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

}  // namespace
