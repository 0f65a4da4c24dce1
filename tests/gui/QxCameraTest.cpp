// A camera reached through Ovrac, played by the real program under X: the Ovrac stand-in
// answers PLAY with a stream port, ffmpeg sends the forwarded stream there (MPEG-4 video and
// MPEG audio layer II in an MPEG transport stream), and Ovrac's close indication resets the
// tile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MainWindowHarness.h"
#include "tests/integration/CameraMedia.h"
#include "tests/integration/OvracRun.h"
#include "tests/qx/QxStreamSource.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/UdpPorts.h"

namespace {

namespace fs = std::filesystem;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;
constexpr int kPictureTimeoutMs = 60000;
constexpr int kStreamPort = 41000;  // the run's network namespace is its own

// Waits until the first tile plays and has shown count pictures.
std::optional<WindowState> WaitForPictures(const ViewerRun& run, int count) {
    const auto shown = [count](const WindowState& s) {
        return s.status() == 30 && s.pictures() >= count;
    };
    auto state = run.waitForState(shown, kPictureTimeoutMs);
    return state && shown(*state) ? state : std::nullopt;
}

// Records by hand while the tile shows that many more pictures (four seconds of the source);
// the one AVI file of the first channel, or none.
std::optional<fs::path> RecordByHand(ViewerRun& run, int pictures) {
    if (!run.clickRecordButton({0, 1, 1})) {
        return std::nullopt;
    }
    const auto recording = run.state();
    if (!recording) {
        return std::nullopt;
    }
    const int wanted = recording->pictures() + pictures;
    const auto recorded = run.waitForState(
        [wanted](const WindowState& s) { return s.pictures() >= wanted; }, kPictureTimeoutMs);
    if (!recorded || recorded->pictures() < wanted) {
        return std::nullopt;
    }
    if (!run.clickRecordButton({1, 0, 0})) {
        return std::nullopt;
    }
    const auto state = run.waitForState([](const WindowState& s) { return s.status() == 30; });
    if (!state || !state->values.count("record_path")) {
        return std::nullopt;
    }
    const fs::path folder =
        fs::path(state->values.at("record_path")) / "Data" / "Record" / "Camera 1";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files.size() == 1 ? std::optional<fs::path>(files[0]) : std::nullopt;
}

// The Ovrac stand-in's "started <pid>" line.
pid_t OvracPid(const std::vector<std::string>& log) {
    for (const std::string& line : log) {
        if (line.rfind("started ", 0) == 0) {
            return static_cast<pid_t>(std::atoi(line.c_str() + 8));
        }
    }
    return -1;
}

// Datagrams of a type in the stand-in's log of hex lines.
int Requests(const std::vector<std::string>& log, const std::string& typeHex) {
    int count = 0;
    for (const std::string& line : log) {
        count += line.size() > 12 && line.rfind("abcd", 0) == 0 && line.substr(10, 2) == typeHex;
    }
    return count;
}

// An XVID recording with MPEG audio layer II sound at 32 kHz that ffprobe reads whole.
void ExpectXvidWithMp2(const fs::path& file) {
    auto probe = ws::recording::test::Probe(file, "-count_packets");
    EXPECT_EQ(probe["streams.stream.0.codec_tag_string"], "XVID");
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "mpeg4");
    EXPECT_GT(std::atoi(probe["streams.stream.0.nb_read_packets"].c_str()), 15);
    EXPECT_EQ(probe["streams.stream.1.codec_name"], "mp2");
    EXPECT_EQ(probe["streams.stream.1.sample_rate"], "32000");
    EXPECT_GT(std::atoi(probe["streams.stream.1.nb_read_packets"].c_str()), 30);
}

class QxCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run_.hasDisplay()) << "no private X server";
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[cam0]\r\ncam_name=Remote\r\nQX_Enable=1\r\nQX_CameraID=123456789\r\n"
               "QX_Password=Secret-Pw7\r\n";
        run_.setEnv("WS_OVRAC_PEER_STREAM_PORT", std::to_string(kStreamPort));
        run_.start();
        const auto started = run_.waitForState(
            [](const WindowState& s) { return s.number("started") == 1; }, kStartTimeoutMs);
        ASSERT_TRUE(started && started->number("started") == 1) << "the program did not start";
        source_ = run_.startPeer(ws::test::QxStreamSource::Arguments(kStreamPort, "mpeg4"),
                                 run_.root() / "source.log");
        ASSERT_GT(source_, 0);
    }

    std::optional<WindowState> waitForPictures(int count) { return WaitForPictures(run_, count); }

    ViewerRun run_;
    pid_t source_ = -1;
};

TEST_F(QxCameraTest, RecordsTheVideoAndTheMpegSoundByHand) {
    ASSERT_TRUE(waitForPictures(10)) << "no pictures";
    run_.findWindow("^Wardenscope$", kStartTimeoutMs);
    const auto file = RecordByHand(run_, 4 * 15);
    ASSERT_TRUE(file) << "no manual recording";
    ExpectXvidWithMp2(*file);
}

TEST_F(QxCameraTest, PlaysTheForwardedStreamAndResetsWhenOvracClosesIt) {
    const auto playing = waitForPictures(20);
    ASSERT_TRUE(playing) << "no pictures; peer log:\n"
                         << wstest::ReadFile(run_.root() / "peer.log");
    EXPECT_EQ(playing->caption(), "");
    const std::vector<std::string> log = run_.peerLog();
    EXPECT_EQ(Requests(log, "03"), 1) << "one PLAY";

    const pid_t ovrac = OvracPid(log);
    ASSERT_GT(ovrac, 0);
    ASSERT_EQ(kill(ovrac, SIGUSR1), 0);
    const auto reset = run_.waitForState(
        [](const WindowState& s) { return s.status() == 5 && s.caption() == "1 Disconnected"; },
        30000);
    ASSERT_TRUE(reset && reset->status() == 5) << reset->caption();
    EXPECT_EQ(reset->caption(), "1 Disconnected");
    // Ovrac is told to stop the camera, and the pictures stop: the stream port is closed,
    // while the source still sends to it.
    const int shown = reset->pictures();
    run_.waitForState([&](const WindowState&) {
        return Requests(run_.peerLog(), "09") >= 1 &&
               !wstest::UdpPortBound(kStreamPort, run_.pid());
    });
    EXPECT_GE(Requests(run_.peerLog(), "09"), 1) << "a STOP";
    EXPECT_FALSE(wstest::UdpPortBound(kStreamPort, run_.pid())) << "the stream port stays open";
    const auto later = run_.state();
    ASSERT_TRUE(later);
    EXPECT_LE(later->pictures(), shown + 1);
    EXPECT_GE(later->number("events"), 1) << "the disconnect event line";
}

}  // namespace

namespace {

// One control opcode the simulated camera received: "<where> <opcode> <byte 20> <byte 21>
// <switch bit>".
std::vector<std::vector<int>> CameraOpcodes(const fs::path& report, int opcode) {
    std::vector<std::vector<int>> out;
    std::istringstream in(wstest::ReadFile(report));
    std::string where;
    int op = 0, b20 = 0, b21 = 0, bit = 0;
    while (in >> where >> op >> b20 >> b21 >> bit) {
        if (op == opcode) {
            out.push_back({b20, b21});
        }
    }
    return out;
}

// The real program with the real Ovrac_1 of the build, which reaches the camera through the
// simulated P2Pd server; the simulated camera streams MPEG-4 video and MPEG audio layer II.
class QxThroughOvracTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run_.hasDisplay()) << "no private X server";
        media_ = ws::test::MakeCameraMedia(run_.root(), "mpeg4", 6);
        ASSERT_FALSE(media_.empty());
        run_.withRealOvrac();
        std::ofstream(run_.ovracHome() / "ovrac.conf") << "[P2Pd]\nAddress1=127.0.0.1\n";
        std::ofstream(run_.ovracHome() / "debug.conf") << "LogMsgDestination:2;LogMsgLevel:0xdc;";
        fs::create_directories(run_.settingsFile().parent_path());
        // A model kind with pan/tilt, so that the pad is enabled for the channel.
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[cam0]\r\ncam_name=Remote\r\ncam_type=13\r\nQX_Enable=1\r\n"
               "QX_CameraID=001002003\r\nQX_Password=Secret-Pw7\r\n";
        const fs::path ready = run_.root() / "p2pd-report";
        ASSERT_GT(run_.startPeer(
                      {"/usr/bin/python3", WS_PEERS_DIR "/p2pd_sim.py", "--password", "Secret-Pw7",
                       "--version", "0x21", "--media", media_.string(), "--loop", "--camera-report",
                       report_.string(), "--report", ready.string(), "--idle", "600"},
                      run_.root() / "p2pd.log"),
                  0);
        ASSERT_TRUE(ws::test::WaitFor([&] { return fs::exists(ready); }));
        // The program's own pauses at start-up give Ovrac the time to find the P2Pd ports.
        run_.setEnv("WS_STARTUP_PAUSE_PERCENT", "100");
        run_.start();
    }
    std::string ovracLog() const {
        std::string all;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(run_.ovracHome() / "log", ec)) {
            all += wstest::ReadFile(e.path());
        }
        return all;
    }

    ViewerRun run_;
    fs::path media_;
    fs::path report_ = run_.root() / "camera-report";
};

TEST_F(QxThroughOvracTest, PlaysRecordsAndSteersTheCamera) {
    const auto playing = WaitForPictures(run_, 20);
    ASSERT_TRUE(playing) << "no pictures; Ovrac's log:\n" << ovracLog();
    EXPECT_EQ(playing->caption(), "");
    const auto window = run_.findWindow("^Wardenscope$", kStartTimeoutMs);
    ASSERT_TRUE(window);
    // The picture moves: two screenshots of the tile differ.
    const wstest::TileState& tile = playing->tiles[0];
    const std::vector<int> origin = playing->numbers("window");
    ASSERT_EQ(origin.size() >= 2, true);
    const int x = origin[0] + tile.rect.left, y = origin[1] + tile.rect.top;
    const int w = tile.rect.right - tile.rect.left, h = tile.rect.bottom - tile.rect.top;
    const QImage first = wstest::GrabScreen(run_.display(), x, y, w, h);
    ASSERT_TRUE(
        ws::test::WaitFor([&] { return run_.state()->pictures() >= playing->pictures() + 25; }));
    const QImage later = wstest::GrabScreen(run_.display(), x, y, w, h);
    EXPECT_FALSE(first.isNull() || later.isNull());
    EXPECT_NE(first, later) << "a moving picture";
    wstest::SaveScreenshot(run_.display(), wstest::ArtifactsDir() / "qx-through-ovrac.png", x, y, w,
                           h);

    const auto file = RecordByHand(run_, 4 * 25);
    ASSERT_TRUE(file) << "no manual recording";
    ExpectXvidWithMp2(*file);
    // Every frame and sound block decodes (ffprobe decodes to count the frames); the muxer
    // warnings of "ffmpeg -f null" about the file's measured, fractional frame rate are
    // not decoding errors.
    namespace rt = ws::recording::test;
    EXPECT_EQ(rt::RunCommand("ffprobe -v error -count_frames -show_entries stream=nb_read_frames " +
                             rt::Quote(*file) + " 2>&1 >/dev/null"),
              "")
        << *file;

    // Up-left on the pad: the camera gets left, then up, each motor command twice.
    run_.click(x + w / 2, y + h / 2);
    ASSERT_TRUE(run_.waitForState([](const WindowState& s) { return s.number("selected") == 0; }));
    run_.click(origin[0] + 796 + 18, origin[1] + 554 + 19);
    ASSERT_TRUE(ws::test::WaitFor([&] { return CameraOpcodes(report_, 134).size() >= 4; }))
        << "the pan/tilt commands";
    EXPECT_EQ(CameraOpcodes(report_, 134),
              (std::vector<std::vector<int>>{{1, 8}, {1, 8}, {1, 6}, {1, 6}}));
    EXPECT_EQ(ovracLog().find("Secret-Pw7"), std::string::npos) << "no password in Ovrac's log";
}

}  // namespace
