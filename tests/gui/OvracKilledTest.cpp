// The real program with the real Ovrac_1 of the build and a direct camera beside it: Ovrac
// killed under the viewer while a camera reached through it plays. The identifier tile ends
// disconnected, as when Ovrac closes its channel; the direct camera plays on; nothing hangs,
// nothing crashes and no message box opens.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "MainWindowHarness.h"
#include "platform/LinkPortFile.h"
#include "tests/integration/CameraMedia.h"
#include "tests/support/FfmpegMjpegServer.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kTimeoutMs = 60000;
constexpr int kWebPort = 8080;
constexpr int kCommandPort = 4321;
constexpr int kMjpegPort = 8095;
constexpr int kQx = 0;      // the tile of the camera reached through Ovrac
constexpr int kDirect = 1;  // the tile of the direct camera

bool Playing(const WindowState& state, int tile, int pictures) {
    return state.status(tile) == 30 && state.pictures(tile) >= pictures;
}

// Ended: a zombie not yet reaped counts, as does a process already reaped.
bool Ended(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) {
            return line.find('Z') != std::string::npos;
        }
    }
    return true;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

class OvracKilledTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run_.hasDisplay()) << "no private X server";
        const fs::path media = ws::test::MakeCameraMedia(run_.root(), "mpeg4", 6);
        ASSERT_FALSE(media.empty());
        run_.withRealOvrac();
        std::ofstream(run_.ovracHome() / "ovrac.conf") << "[P2Pd]\nAddress1=127.0.0.1\n";
        std::ofstream(run_.ovracHome() / "debug.conf") << "LogMsgDestination:2;LogMsgLevel:0xdc;";
        const fs::path ready = run_.root() / "p2pd-report";
        ASSERT_GT(run_.startPeer({"/usr/bin/python3", WS_PEERS_DIR "/p2pd_sim.py", "--password",
                                  "Secret-Pw7", "--version", "0x21", "--media", media.string(),
                                  "--loop", "--report", ready.string(), "--idle", "600"},
                                 run_.root() / "p2pd.log"),
                  0);
        ASSERT_GT(run_.startPeer(wstest::FfmpegMjpegServer::Arguments(kMjpegPort, "320x240", 25),
                                 run_.root() / "server.log"),
                  0);
        const fs::path ports = run_.root() / "camera-ports.json";
        ASSERT_GT(run_.startPeer(
                      {"/usr/bin/python3", WS_PEERS_DIR "/camera_sim.py", "--ports-file",
                       ports.string(), "--camera",
                       "name=cam,kind=34,port=" + std::to_string(kCommandPort) +
                           ",web=" + std::to_string(kWebPort) +
                           ",user=admin,password=pw,stream_port=" + std::to_string(kMjpegPort)},
                      run_.root() / "camera-sim.log"),
                  0);
        ASSERT_TRUE(
            wstest::WaitUntil([&] { return fs::exists(ready) && fs::exists(ports); }, kTimeoutMs));
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[Global]\r\nviewer_division=4\r\n"
            << "[cam0]\r\ncam_name=Remote\r\nQX_Enable=1\r\nQX_CameraID=001002003\r\n"
               "QX_Password=Secret-Pw7\r\n"
            << "[cam1]\r\ncam_name=Door\r\ncam_ip=127.0.0.1\r\ncam_port=" << kCommandPort
            << "\r\ncam_webport=" << kWebPort
            << "\r\ncam_type=34\r\ncam_login=admin\r\ncam_passwd=pw\r\nKX7752_DualMode=0\r\n";
        // The program's own pauses at start-up give Ovrac the time to find the P2Pd ports.
        run_.setEnv("WS_STARTUP_PAUSE_PERCENT", "100");
        run_.start();
    }

    ViewerRun run_;
};

TEST_F(OvracKilledTest, IdentifierTileEndsDisconnectedWhileTheDirectCameraPlaysOn) {
    const auto both = run_.waitForState(
        [](const WindowState& s) { return Playing(s, kQx, 10) && Playing(s, kDirect, 10); },
        kTimeoutMs);
    ASSERT_TRUE(both && Playing(*both, kQx, 10) && Playing(*both, kDirect, 10))
        << "the two cameras do not play; messages: " << Joined(run_.messages());
    const auto ovrac = ws::platform::readLinkPortFile(run_.runtimeDir() / "Ovrac_1.port");
    ASSERT_TRUE(ovrac) << "Ovrac named no link port";
    const size_t messagesBefore = run_.messages().size();

    ASSERT_EQ(::kill(ovrac->pid, SIGKILL), 0);
    const auto ended = run_.waitForState(
        [](const WindowState& s) {
            return s.status(kQx) == 5 && s.caption(kQx).find("Disconnected") != std::string::npos &&
                   s.hasEvent("Camera 1, Disconnected");
        },
        kTimeoutMs);
    ASSERT_TRUE(ended) << "the program reports no state";
    EXPECT_EQ(ended->status(kQx), 5);
    EXPECT_NE(ended->caption(kQx).find("Disconnected"), std::string::npos) << ended->caption(kQx);
    EXPECT_TRUE(ended->hasEvent("Camera 1, Disconnected"));
    EXPECT_TRUE(Ended(ovrac->pid));

    // The direct camera plays on: 25 more pictures (a second of its stream).
    const int direct = ended->pictures(kDirect);
    const auto later = run_.waitForState(
        [direct](const WindowState& s) { return Playing(s, kDirect, direct + 25); }, kTimeoutMs);
    ASSERT_TRUE(later && Playing(*later, kDirect, direct + 25)) << "the direct camera stopped";
    EXPECT_NE(later->status(kQx), 30);
    EXPECT_EQ(run_.messages().size(), messagesBefore) << Joined(run_.messages());

    // The program still answers and ends as usual.
    EXPECT_EQ(run_.closeWithPowerButton(), 0);
}

// The other way round: the viewer killed while Ovrac plays a camera for it. Ovrac ends with
// it instead of holding the link port that the next viewer's Ovrac needs.
TEST_F(OvracKilledTest, OvracEndsWithAKilledViewer) {
    const auto playing =
        run_.waitForState([](const WindowState& s) { return Playing(s, kQx, 10); }, kTimeoutMs);
    ASSERT_TRUE(playing && Playing(*playing, kQx, 10))
        << "the identifier camera does not play; messages: " << Joined(run_.messages());
    const auto ovrac = ws::platform::readLinkPortFile(run_.runtimeDir() / "Ovrac_1.port");
    ASSERT_TRUE(ovrac) << "Ovrac named no link port";

    ASSERT_EQ(::kill(run_.pid(), SIGKILL), 0);
    EXPECT_EQ(run_.waitExit(kTimeoutMs), 128 + SIGKILL);
    EXPECT_TRUE(wstest::WaitUntil([&] { return Ended(ovrac->pid); }, kTimeoutMs))
        << "Ovrac outlived its viewer";
}

}  // namespace
