// The real program closed while a channel's thread waits on a camera that never finishes
// its answer: the exit ends every thread before it frees what they use. The sanitizer runs
// run these too (label "exit"), where a use after free or a race ends the program with a
// report and a code other than 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui/CameraPeerRuns.h"
#include "tests/gui/MainWindowHarness.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

// The sanitizer builds start and end slowly.
constexpr int kStartTimeoutMs = 120000;
constexpr int kExitTimeoutMs = 60000;
class ViewerExitTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(run_.hasDisplay()) << "no private X server"; }

    fs::path startPeer(const std::string& name, std::vector<std::string> arguments) {
        const fs::path log = run_.root() / (name + ".log");
        arguments.insert(arguments.begin(),
                         {"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/" + name + ".py"});
        EXPECT_GT(run_.startPeer(arguments, log), 0);
        return log;
    }

    // An HTTP-MJPEG-only camera whose stream turns hostile after three parts as breakMode
    // says (empty: it streams on).
    void startMjpegCamera(const std::string& breakMode) {
        ASSERT_FALSE(wstest::StartMjpegStreamServer(run_, breakMode).empty());
        ASSERT_TRUE(wstest::StartDirectCamera(run_, 34, 0));
    }

    void start() {
        run_.start();
        const auto started = run_.waitForState(
            [](const WindowState& s) { return s.number("started") == 1; }, kStartTimeoutMs);
        ASSERT_TRUE(started && started->number("started") == 1) << "the program did not start";
    }

    bool picturesShown(int count) {
        const auto shown = run_.waitForState(
            [&](const WindowState& s) { return s.numbers("pictures").at(0) >= count; },
            kStartTimeoutMs);
        return shown && shown->numbers("pictures").at(0) >= count;
    }

    // Ends the program with its power button: it must end by itself, with code 0 and
    // without a message.
    void expectCleanExit() {
        const std::optional<int> code = run_.closeWithPowerButton(kExitTimeoutMs);
        ASSERT_TRUE(code) << "the program did not end";
        EXPECT_EQ(*code, 0) << "a sanitizer report or a crash at exit";
        EXPECT_TRUE(run_.messages().empty());
    }

    ViewerRun run_;
};

// The connect thread waits inside the CGI query of a camera that accepted and says nothing.
TEST_F(ViewerExitTest, WhileTheCameraNeverAnswersItsQuery) {
    const fs::path server =
        startPeer("silent_server", {"--port", std::to_string(wstest::kCameraWebPort)});
    ASSERT_TRUE(wstest::WaitUntil([&] { return wstest::CountLines(server, "PORT") == 1; }, 20000));
    wstest::WriteDirectCamera(run_, 3, -1);
    start();
    ASSERT_TRUE(wstest::WaitUntil([&] { return wstest::CountLines(server, "accepted") >= 1; },
                                  kStartTimeoutMs))
        << "the connect thread never asked";
    expectCleanExit();
}

// The MJPEG reader waits for the next byte of a picture that drips.
TEST_F(ViewerExitTest, WhileAPictureDrips) {
    startMjpegCamera("drip");
    start();
    ASSERT_TRUE(picturesShown(3));
    expectCleanExit();
}

// The MJPEG reader waits on a connection whose camera vanished without closing it: from
// here on nothing from the camera's port arrives, not even a reset.
TEST_F(ViewerExitTest, WhileTheConnectionIsHalfOpen) {
    startMjpegCamera("");
    start();
    ASSERT_TRUE(picturesShown(3));
    ASSERT_TRUE(run_.runInNetwork({"/usr/sbin/nft", "add table inet halfopen"}));
    ASSERT_TRUE(run_.runInNetwork({"/usr/sbin/nft",
                                   "add chain inet halfopen in { type filter hook input priority "
                                   "0; }"}));
    ASSERT_TRUE(
        run_.runInNetwork({"/usr/sbin/nft", "add rule inet halfopen in tcp sport " +
                                                std::to_string(wstest::kCameraWebPort) + " drop"}));
    expectCleanExit();
}

}  // namespace
