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
#include <string>
#include <vector>

#include "MainWindowHarness.h"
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

int Pictures(const WindowState& state) {
    const std::vector<int> counts = state.numbers("pictures");
    return counts.empty() ? -1 : counts[0];
}

int Status(const WindowState& state) {
    return state.tiles.empty() ? -1 : state.tiles[0].status;
}

std::string Caption(const WindowState& state) {
    return state.tiles.empty() ? std::string() : state.tiles[0].caption;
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

    std::optional<WindowState> waitForPictures(int count) {
        const auto shown = [count](const WindowState& s) {
            return Status(s) == 30 && Pictures(s) >= count;
        };
        auto state = run_.waitForState(shown, kPictureTimeoutMs);
        return state && shown(*state) ? state : std::nullopt;
    }

    ViewerRun run_;
    pid_t source_ = -1;
};

TEST_F(QxCameraTest, RecordsTheVideoAndTheMpegSoundByHand) {
    ASSERT_TRUE(waitForPictures(10)) << "no pictures";
    run_.findWindow("^Wardenscope$", kStartTimeoutMs);
    ASSERT_TRUE(run_.clickRecordButton({0, 1, 1})) << "the manual recording did not start";
    // Three seconds of the source's pictures go into the file.
    const auto recording = run_.state();
    ASSERT_TRUE(recording);
    const int wanted = Pictures(*recording) + 45;
    const auto recorded = run_.waitForState(
        [wanted](const WindowState& s) { return Pictures(s) >= wanted; }, kPictureTimeoutMs);
    ASSERT_TRUE(recorded && Pictures(*recorded) >= wanted) << "the pictures stopped";
    ASSERT_TRUE(run_.clickRecordButton({1, 0, 0})) << "the manual recording did not stop";
    const auto state = run_.waitForState([](const WindowState& s) { return Status(s) == 30; });
    ASSERT_TRUE(state && state->values.count("record_path"));
    const fs::path folder =
        fs::path(state->values.at("record_path")) / "Data" / "Record" / "Camera 1";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u) << folder;
    auto probe = ws::recording::test::Probe(files[0], "-count_packets");
    EXPECT_EQ(probe["streams.stream.0.codec_tag_string"], "XVID");
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "mpeg4");
    EXPECT_GT(std::atoi(probe["streams.stream.0.nb_read_packets"].c_str()), 15);
    EXPECT_EQ(probe["streams.stream.1.codec_name"], "mp2");
    EXPECT_EQ(probe["streams.stream.1.sample_rate"], "32000");
    EXPECT_GT(std::atoi(probe["streams.stream.1.nb_read_packets"].c_str()), 30);
}

TEST_F(QxCameraTest, PlaysTheForwardedStreamAndResetsWhenOvracClosesIt) {
    const auto playing = waitForPictures(20);
    ASSERT_TRUE(playing) << "no pictures; peer log:\n"
                         << wstest::ReadFile(run_.root() / "peer.log");
    EXPECT_EQ(Caption(*playing), "");
    const std::vector<std::string> log = run_.peerLog();
    EXPECT_EQ(Requests(log, "03"), 1) << "one PLAY";

    const pid_t ovrac = OvracPid(log);
    ASSERT_GT(ovrac, 0);
    ASSERT_EQ(kill(ovrac, SIGUSR1), 0);
    const auto reset = run_.waitForState(
        [](const WindowState& s) { return Status(s) == 5 && Caption(s) == "1 Disconnected"; },
        30000);
    ASSERT_TRUE(reset && Status(*reset) == 5) << Caption(*reset);
    EXPECT_EQ(Caption(*reset), "1 Disconnected");
    // Ovrac is told to stop the camera, and the pictures stop: the stream port is closed,
    // while the source still sends to it.
    const int shown = Pictures(*reset);
    run_.waitForState([&](const WindowState&) {
        return Requests(run_.peerLog(), "09") >= 1 &&
               !wstest::UdpPortBound(kStreamPort, run_.pid());
    });
    EXPECT_GE(Requests(run_.peerLog(), "09"), 1) << "a STOP";
    EXPECT_FALSE(wstest::UdpPortBound(kStreamPort, run_.pid())) << "the stream port stays open";
    const auto later = run_.state();
    ASSERT_TRUE(later);
    EXPECT_LE(Pictures(*later), shown + 1);
    EXPECT_GE(later->number("events"), 1) << "the disconnect event line";
}

}  // namespace
