// The local link is shared by every user of the machine: the real program speaks it only
// with the Ovrac it started, whatever another user's process does on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MainWindowHarness.h"
#include "platform/LinkPortFile.h"
#include "tests/qx/QxStreamSource.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;
constexpr uint16_t kForgedStreamPort = 47110;
const char* const kPassword = "Secret-Pw7";

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

bool WaitForLine(const fs::path& file, const std::string& prefix, int timeoutMs) {
    return wstest::WaitUntil([&] { return wstest::CountLines(file, prefix) > 0; }, timeoutMs);
}

std::string Hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Gone: ended (a zombie not yet reaped counts) or reaped.
bool Ended(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("State:", 0) == 0) {
            return line.find('Z') != std::string::npos;
        }
    }
    return true;
}

bool ProcessGone(pid_t pid, int timeoutMs) {
    return wstest::WaitUntil([pid] { return Ended(pid); }, timeoutMs);
}

class OvracLinkTrustTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run_.hasDisplay()) << "no private X server";
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[cam0]\r\ncam_name=Remote\r\nQX_Enable=1\r\nQX_CameraID=123456789\r\n"
               "QX_Password="
            << kPassword << "\r\n";
    }

    // Another user's process (uid 65534) that took a link port before the viewer started.
    void startSquatter(uint16_t port = 6037) {
        squatterLog_ = run_.root() / ("squatter-" + std::to_string(port) + ".log");
        ASSERT_GT(
            run_.startPeer({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "/usr/bin/python3", std::string(WS_PEERS_DIR) + "/link_intruder.py",
                            "squat", "--port", std::to_string(port)},
                           squatterLog_),
            0);
        ASSERT_TRUE(WaitForLine(squatterLog_, "bound", 20000)) << "the squatter did not start";
    }

    std::vector<std::string> squatterReceived() const {
        std::vector<std::string> got;
        for (const std::string& line : Lines(squatterLog_)) {
            if (line.rfind("got ", 0) == 0) {
                got.push_back(line);
            }
        }
        return got;
    }

    // The channel's QX connect thread has begun: its PLAY (with the camera password) follows
    // at once. Whatever the viewer sends while it runs has been sent once it has ended.
    bool waitForQxConnect() {
        const auto connecting = run_.waitForState(
            [](const WindowState& s) {
                return !s.tiles.empty() && s.tiles[0].caption.find("Connect") != std::string::npos;
            },
            20000);
        return connecting.has_value() &&
               connecting->tiles[0].caption.find("Connect") != std::string::npos;
    }

    std::optional<WindowState> startAndWait() {
        run_.start();
        return run_.waitForState([](const WindowState& s) { return s.number("started") == 1; },
                                 kStartTimeoutMs);
    }

    ViewerRun run_;
    fs::path squatterLog_;
};

// The real Ovrac, pushed to 6137 by another user's process on 6037, is the one the viewer
// registers with; the squatter gets nothing, above all no camera password; the viewer ends
// its Ovrac at exit.
TEST_F(OvracLinkTrustTest, AnotherUsersProcessOnTheLinkPortGetsNothing) {
    run_.withRealOvrac();
    startSquatter();
    const auto started = startAndWait();
    ASSERT_TRUE(started && started->number("started") == 1);
    const auto ports = ws::platform::readLinkPortFile(run_.runtimeDir() / "Ovrac_1.port");
    ASSERT_TRUE(ports) << "Ovrac named no link port";
    EXPECT_EQ(ports->link, 6137);
    EXPECT_EQ(started->number("ovrac_link"), 1);
    EXPECT_FALSE(started->hasEvent("Ovrac link could not be made"));
    EXPECT_TRUE(waitForQxConnect());

    EXPECT_EQ(run_.closeWithPowerButton(), 0);
    EXPECT_TRUE(ProcessGone(ports->pid, 10000)) << "Ovrac still runs after the viewer ended";
    EXPECT_TRUE(squatterReceived().empty()) << squatterReceived().front();
}

// An Ovrac that names no port of its own: nothing is sent to the squatter's port (or any),
// the event list says so, and the viewer still ends its Ovrac at exit.
TEST_F(OvracLinkTrustTest, WithoutAPortNamedByItsOwnOvracNoLinkIsMade) {
    const fs::path fake = run_.root() / "fake-ovrac.sh";
    const fs::path fakePid = run_.root() / "fake-ovrac.pid";
    std::ofstream(fake) << "#!/bin/sh\necho $$ > '" << fakePid.string() << "'\nexec sleep 600\n";
    fs::permissions(fake, fs::perms::owner_all);
    run_.withOvracProgram(fake);
    startSquatter();
    const auto started = startAndWait();
    ASSERT_TRUE(started && started->number("started") == 1);
    const auto noted = run_.waitForState(
        [](const WindowState& s) { return s.hasEvent("Ovrac link could not be made"); }, 10000);
    EXPECT_TRUE(noted && noted->hasEvent("Ovrac link could not be made"));
    EXPECT_EQ(noted ? noted->number("ovrac_link") : -1, 0);
    EXPECT_TRUE(waitForQxConnect());

    std::ifstream pidIn(fakePid);
    pid_t pid = -1;
    pidIn >> pid;
    EXPECT_EQ(run_.closeWithPowerButton(), 0);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(ProcessGone(pid, 10000)) << "the viewer left its Ovrac running";
    const auto got = squatterReceived();
    EXPECT_TRUE(got.empty()) << got.front();
    for (const std::string& line : got) {
        EXPECT_EQ(line.find(Hex(kPassword)), std::string::npos) << "the password went out";
    }
}

// A PLAY reply forged from another port, naming a stream port that the forger feeds, makes
// no tile play: the channel waits for its own Ovrac's reply and gives up.
TEST_F(OvracLinkTrustTest, AForgedPlayReplyMakesNoTilePlay) {
    // The stand-in answers the registration and never a PLAY.
    run_.setEnv("WS_QX_PLAY_WAIT_MS", "1500");
    const auto started = startAndWait();
    ASSERT_TRUE(started && started->number("started") == 1);
    ASSERT_TRUE(WaitForLine(run_.root() / "peer.log", "abcd", 20000)) << "no registration";
    const fs::path forgerLog = run_.root() / "forger.log";
    ASSERT_GT(run_.startPeer(
                  {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   "/usr/bin/python3", std::string(WS_PEERS_DIR) + "/link_intruder.py", "forge",
                   "--stream-port", std::to_string(kForgedStreamPort), "--seconds", "5"},
                  forgerLog),
              0);
    ASSERT_GT(run_.startPeer(ws::test::QxStreamSource::Arguments(kForgedStreamPort, "mpeg4"),
                             run_.root() / "forged-stream.log"),
              0);
    ASSERT_TRUE(WaitForLine(forgerLog, "first sent", 20000)) << "the forger did not run";
    // Had the reply been taken, the data thread would play the forged stream by now.
    const auto ended = run_.waitForState(
        [](const WindowState& s) { return !s.tiles.empty() && s.tiles[0].status == 5; }, 30000);
    ASSERT_TRUE(ended && ended->tiles[0].status == 5) << "the channel did not give up";
    EXPECT_EQ(ended->numbers("pictures").at(0), 0) << "the forged stream played";
    EXPECT_EQ(run_.closeWithPowerButton(), 0);
}

}  // namespace
