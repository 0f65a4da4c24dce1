// Sixteen direct cameras played by the real program under X drop at once (their simulator
// ends) and come back (it starts again on the same ports): every channel reconnects by
// itself, and the drop opens no message box.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MainWindowHarness.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kCameras = 16;
constexpr int kTimeoutMs = 90000;
constexpr int kCommandPort = 4400;  // camera i on kCommandPort + i; the namespace is the run's
constexpr int kWebPort = 8100;
constexpr int kPullKind = 3;  // a JPEG-pull model: the family that reconnects by itself

std::vector<int> Pictures(const WindowState& state) {
    std::vector<int> counts = state.numbers("pictures");
    counts.resize(kCameras, -1);
    return counts;
}

// Every channel plays and has shown more pictures than it had in from.
bool AllPlayBeyond(const WindowState& state, const std::vector<int>& from) {
    if (state.tiles.size() < static_cast<size_t>(kCameras)) {
        return false;
    }
    const std::vector<int> counts = Pictures(state);
    for (int ch = 0; ch < kCameras; ++ch) {
        if (state.tiles[ch].status != 30 || counts[ch] <= from[ch] + 2) {
            return false;
        }
    }
    return true;
}

// The event line of a channel that lost its camera and tries again.
std::string ReconnectLine(int channel) {
    char text[32];
    std::snprintf(text, sizeof text, "Camera %02d, Reconnect...", channel + 1);
    return text;
}

std::string Describe(const std::optional<WindowState>& state) {
    if (!state) {
        return "no state";
    }
    std::string text;
    const std::vector<int> counts = Pictures(*state);
    for (size_t ch = 0; ch < state->tiles.size(); ++ch) {
        text += std::to_string(ch + 1) + ": status " + std::to_string(state->tiles[ch].status) +
                ", " + std::to_string(counts[ch]) + " pictures, \"" + state->tiles[ch].caption +
                "\"\n";
    }
    return text;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

class SixteenCamerasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run_.hasDisplay()) << "no private X server";
        ASSERT_TRUE(startCameras());
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream settings(run_.settingsFile(), std::ios::binary);
        settings << "[Global]\r\nviewer_division=16\r\n";
        for (int ch = 0; ch < kCameras; ++ch) {
            settings << "[cam" << ch << "]\r\ncam_name=Camera " << ch + 1
                     << "\r\ncam_ip=127.0.0.1\r\ncam_port=" << kCommandPort + ch
                     << "\r\ncam_webport=" << kWebPort + ch << "\r\ncam_type=" << kPullKind
                     << "\r\ncam_login=admin\r\ncam_passwd=pw\r\n";
        }
    }

    // One simulator for all sixteen cameras; false when it did not come up.
    bool startCameras() {
        const fs::path ports = run_.root() / "camera-ports.json";
        fs::remove(ports);
        std::vector<std::string> arguments{"/usr/bin/python3",
                                           std::string(WS_PEERS_DIR) + "/camera_sim.py",
                                           "--ports-file", ports.string()};
        for (int ch = 0; ch < kCameras; ++ch) {
            arguments.push_back("--camera");
            arguments.push_back("name=cam" + std::to_string(ch) +
                                ",kind=" + std::to_string(kPullKind) +
                                ",port=" + std::to_string(kCommandPort + ch) +
                                ",web=" + std::to_string(kWebPort + ch) +
                                ",user=admin,password=pw,width=160,height=120");
        }
        simulator_ = run_.startPeer(arguments, run_.root() / "camera-sim.log");
        return simulator_ > 0 && wstest::WaitUntil([&] { return fs::exists(ports); }, kTimeoutMs);
    }

    ViewerRun run_;
    pid_t simulator_ = -1;
};

TEST_F(SixteenCamerasTest, AllReconnectAfterTheyDropAtOnceWithoutMessageBoxes) {
    run_.start();
    const std::vector<int> none(kCameras, 0);
    const auto playing =
        run_.waitForState([&](const WindowState& s) { return AllPlayBeyond(s, none); }, kTimeoutMs);
    ASSERT_TRUE(playing && AllPlayBeyond(*playing, none))
        << "not every camera plays:\n"
        << Describe(playing) << "messages: " << Joined(run_.messages());
    const size_t messagesBefore = run_.messages().size();

    run_.stopPeer(simulator_);
    // Every channel notices: its "Reconnect..." line comes (the list shows the newest lines
    // only, so the lines are gathered as they come).
    std::set<int> reconnecting;
    const auto dropped = run_.waitForState(
        [&](const WindowState& s) {
            for (int ch = 0; ch < kCameras; ++ch) {
                if (s.hasEvent(ReconnectLine(ch))) {
                    reconnecting.insert(ch);
                }
            }
            return reconnecting.size() == static_cast<size_t>(kCameras);
        },
        kTimeoutMs);
    ASSERT_EQ(reconnecting.size(), static_cast<size_t>(kCameras)) << Describe(dropped);

    ASSERT_TRUE(startCameras()) << "the cameras did not come back";
    const std::vector<int> before = Pictures(*dropped);
    const auto back = run_.waitForState(
        [&](const WindowState& s) { return AllPlayBeyond(s, before); }, kTimeoutMs);
    EXPECT_TRUE(back && AllPlayBeyond(*back, before)) << "not every camera came back:\n"
                                                      << Describe(back);
    EXPECT_EQ(run_.messages().size(), messagesBefore) << Joined(run_.messages());
    EXPECT_EQ(run_.closeWithPowerButton(), 0);
}

}  // namespace
