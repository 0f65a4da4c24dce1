// Faults the real program survives while it records an MJPEG camera (ffmpeg's server behind
// the camera simulator): killed with SIGKILL in the middle of a recording, and a recording
// folder on a small disk (a tmpfs of the test's own) that fills up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MainWindowHarness.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/FfmpegMjpegServer.h"
#include "tests/support/Prerequisite.h"
#include "tests/support/TmpfsMount.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kTimeoutMs = 60000;
constexpr int kRate = 25;  // the camera's pictures a second
// Fixed ports: the run's network namespace is its own.
constexpr int kWebPort = 8080;
constexpr int kCommandPort = 4321;
constexpr int kMjpegPort = 8095;
constexpr uint64_t kMb = 1 << 20;
// Message log lines are "<caption>\t<text>".
const std::string kSpaceFull = "\tThere is no free space for recording.";

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The manual recordings of channel 1 under a recording folder, oldest name first.
std::vector<fs::path> ManualFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder / "Data" / "Record" / "Camera 1", ec)) {
        if (entry.path().filename().string().starts_with("Manual_")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Seconds of pictures in an AVI file as readers play it: the frames read, at the rate its
// header gives.
double PlayedSeconds(std::map<std::string, std::string>& probe) {
    const std::string rate = probe["streams.stream.0.r_frame_rate"];
    const auto slash = rate.find('/');
    const double perSecond = slash == std::string::npos
                                 ? 0.0
                                 : std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1);
    const double frames = std::atof(probe["streams.stream.0.nb_read_frames"].c_str());
    return perSecond > 0 ? frames / perSecond : 0.0;
}

// A file of the size whose last change lies days in the past.
void OldFile(const fs::path& file, uint64_t bytes, int daysOld) {
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        const std::string block(kMb, 'x');
        for (uint64_t written = 0; written < bytes; written += block.size()) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysOld) * 86400;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

class RecordingFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(run_.hasDisplay()) << "no private X server"; }

    // The recording folder on a tmpfs of the size; false (the test ended) when there is none.
    bool MountDisk(uint64_t megabytes) {
        disk_ = std::make_unique<wstest::TmpfsMount>(run_.root() / "disk", megabytes);
        return disk_->mounted();
    }
    fs::path Folder() const { return disk_ ? disk_->folder() : run_.root() / "recordings"; }

    // The camera (640x480 pictures, 25 a second) and the program, playing it; the Global
    // section of the settings gets these lines too.
    void StartPlaying(const std::string& globalLines) {
        ASSERT_GT(
            run_.startPeer(wstest::FfmpegMjpegServer::Arguments(kMjpegPort, "640x480", kRate, 2),
                           run_.root() / "server.log"),
            0);
        const fs::path ports = run_.root() / "camera-ports.json";
        ASSERT_GT(run_.startPeer(
                      {"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/camera_sim.py",
                       "--ports-file", ports.string(), "--camera",
                       "name=cam,kind=34,port=" + std::to_string(kCommandPort) +
                           ",web=" + std::to_string(kWebPort) +
                           ",user=admin,password=pw,stream_port=" + std::to_string(kMjpegPort)},
                      run_.root() / "camera-sim.log"),
                  0);
        ASSERT_TRUE(wstest::WaitUntil([&] { return fs::exists(ports); }, kTimeoutMs))
            << wstest::ReadFile(run_.root() / "camera-sim.log");
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[Global]\r\nrec_path1=" << Folder().string() << "\r\n"
            << globalLines
            << "[cam0]\r\ncam_name=Door\r\ncam_ip=127.0.0.1\r\ncam_port=" << kCommandPort
            << "\r\ncam_webport=" << kWebPort
            << "\r\ncam_type=34\r\ncam_login=admin\r\ncam_passwd=pw\r\nKX7752_DualMode=0\r\n";
        run_.start();
        const auto playing = run_.waitForState(
            [](const WindowState& s) { return s.status() == 30 && s.pictures() >= 10; },
            kTimeoutMs);
        ASSERT_TRUE(playing && playing->status() == 30 && playing->pictures() >= 10)
            << "the camera does not play; messages: " << Joined(run_.messages());
        ASSERT_TRUE(run_.findWindow("^Wardenscope$", kTimeoutMs));
    }

    // Start Record, until the tile records; the pictures shown so far.
    int StartRecording() {
        const std::vector<int> recording{0, 1, 1};
        EXPECT_TRUE(run_.clickRecordButton(recording)) << "the manual recording did not start";
        const auto state =
            run_.waitForState([](const WindowState& s) { return s.status() == 35; }, kTimeoutMs);
        EXPECT_TRUE(state && state->status() == 35) << "no recording status";
        return state ? state->pictures() : -1;
    }

    // Waits until the tile has shown count more pictures (the camera sends on meanwhile).
    std::optional<WindowState> PicturesGrowBy(int count) {
        const auto now = run_.state();
        const int wanted = (now ? now->pictures() : 0) + count;
        auto state = run_.waitForState(
            [wanted](const WindowState& s) { return s.pictures() >= wanted; }, kTimeoutMs);
        return state && state->pictures() >= wanted ? state : std::nullopt;
    }

    // Every recording of this run is one that readers take whole: its RIFF ends where the
    // file ends and every picture decodes.
    void ExpectReadable(const std::vector<fs::path>& files) {
        for (const fs::path& file : files) {
            const std::vector<uint8_t> bytes = ws::recording::test::ReadFileBytes(file);
            ASSERT_GE(bytes.size(), 12u) << file;
            const uint32_t riff = static_cast<uint32_t>(bytes[4]) | bytes[5] << 8 | bytes[6] << 16 |
                                  static_cast<uint32_t>(bytes[7]) << 24;
            EXPECT_EQ(riff, bytes.size() - 8) << file;
            EXPECT_EQ(ws::recording::test::DecodeErrors(file), "") << file;
        }
    }

    ViewerRun run_;
    std::unique_ptr<wstest::TmpfsMount> disk_;  // unmounted before the run's folder goes
};

// SIGKILL in the middle of a recording: the file holds every picture written before, and
// its header tells its length and rate as of its last second.
TEST_F(RecordingFaultsTest, AKilledProgramLeavesItsRecordingReadableToTheLastSecond) {
    ASSERT_NO_FATAL_FAILURE(StartPlaying(""));
    const int first = StartRecording();
    ASSERT_GE(first, 0);
    const auto begin = Clock::now();
    const auto before = PicturesGrowBy(8 * kRate);
    ASSERT_TRUE(before) << "the pictures stopped";
    const int shown = before->pictures() - first;
    const double recordedSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ASSERT_EQ(::kill(run_.pid(), SIGKILL), 0);
    EXPECT_EQ(run_.waitExit(kTimeoutMs), 128 + SIGKILL);

    const std::vector<fs::path> files = ManualFiles(Folder());
    ASSERT_EQ(files.size(), 1u);
    std::error_code copyError;  // kept for people to look at
    fs::copy_file(files[0], wstest::ArtifactsDir() / "RecordingFaults_killed.avi",
                  fs::copy_options::overwrite_existing, copyError);
    auto probe = ws::recording::test::Probe(files[0], "-count_frames");
    EXPECT_EQ(ws::recording::test::DecodeErrors(files[0]), "") << files[0];
    const int frames = std::atoi(probe["streams.stream.0.nb_read_frames"].c_str());
    const double played = PlayedSeconds(probe);
    const double described = std::atof(probe["format.duration"].c_str());
    std::cout << "killed after " << recordedSeconds << " s of recording (" << shown
              << " pictures shown): " << frames << " pictures read back, " << played
              << " s played, " << described << " s in the header\n";
    RecordProperty("lost_seconds", std::to_string(recordedSeconds - played));
    EXPECT_GE(frames, shown - kRate) << "more than a second of pictures lost";
    EXPECT_GT(played, recordedSeconds - 1.5) << "the file plays shorter than it recorded";
    EXPECT_LT(played, recordedSeconds + 1.5) << "the file plays at the wrong rate";
    EXPECT_GT(described, recordedSeconds - 2.5) << "the header's length is older than a second";
}

// A filling disk with cyclic recording on: the oldest deletable recordings go, oldest
// first, and the recording goes on; once nothing is left to delete (the rest is younger
// than the 7-day threshold, or a motion recording), the recording ends with readable files,
// one message says so, and the camera plays on.
TEST_F(RecordingFaultsTest, AFillingDiskIsCycledOldestFirstThenTheRecordingEnds) {
    if (!MountDisk(48)) {
        WS_SKIP_UNLESS_CI(disk_->error());
    }
    const fs::path record = Folder() / "Data" / "Record";
    const fs::path oldest = record / "Camera 2" / "Manual_2011-01-01_08-00-00.avi";
    const fs::path older = record / "Camera 3" / "Schedule_2011-02-01_08-00-00.avi";
    const fs::path young = record / "Camera 2" / "Manual_2011-03-01_08-00-00.avi";
    const fs::path motion = record / "Camera 1" / "Motion_2011-01-01_07-00-00.avi";
    OldFile(oldest, 4 * kMb, 40);
    OldFile(older, 4 * kMb, 30);
    OldFile(young, 4 * kMb, 2);
    OldFile(motion, 4 * kMb, 90);
    // 1 MB files; space runs short while 16 x 1 MB + a tenth of the disk are free.
    ASSERT_NO_FATAL_FAILURE(
        StartPlaying("perfileSize=1\r\nrec_cycle=1\r\ncycle_recording_time_threshold=7\r\n"));
    ASSERT_GE(StartRecording(), 0);

    std::vector<fs::path> gone;  // in the order they went
    const auto ended = run_.waitForState(
        [&](const WindowState& s) {
            for (const fs::path& file : {oldest, older, young, motion}) {
                if (!fs::exists(file) && std::find(gone.begin(), gone.end(), file) == gone.end()) {
                    gone.push_back(file);
                }
            }
            return s.status() == 30 && s.number("recording_allowed") == 0;
        },
        180000);
    ASSERT_TRUE(ended && ended->status() == 30 && ended->number("recording_allowed") == 0)
        << "the recording did not end; messages: " << Joined(run_.messages());
    EXPECT_EQ(gone, (std::vector<fs::path>{oldest, older}));
    const auto buttons = run_.waitForState([](const WindowState& s) {
        return s.numbers("record_buttons") == std::vector<int>{1, 0, 0};
    });
    EXPECT_TRUE(buttons && buttons->numbers("record_buttons") == (std::vector<int>{1, 0, 0}))
        << "Start Record is not back";
    EXPECT_EQ(Joined(run_.messages()), kSpaceFull + "\n") << "one message, once";

    const std::vector<fs::path> files = ManualFiles(Folder());
    EXPECT_GE(files.size(), 8u) << "the recording went on after the deletions";
    ExpectReadable(files);
    EXPECT_TRUE(PicturesGrowBy(2 * kRate)) << "the camera stopped playing";
    EXPECT_TRUE(run_.running());
}

// Another program fills the disk to its last byte while the tile records: the writes fail,
// the space watcher ends the recording, and the file is readable without its index; once
// space returns, recording is allowed again.
TEST_F(RecordingFaultsTest, ADiskFilledToTheLastByteEndsTheRecordingWithAReadableFile) {
    if (!MountDisk(48)) {
        WS_SKIP_UNLESS_CI(disk_->error());
    }
    ASSERT_NO_FATAL_FAILURE(StartPlaying("perfileSize=1\r\nrec_cycle=0\r\n"));
    ASSERT_GE(StartRecording(), 0);
    ASSERT_TRUE(PicturesGrowBy(2 * kRate));

    const fs::path filler = Folder() / "filler.bin";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
        }
    }
    const auto ended = run_.waitForState(
        [](const WindowState& s) { return s.status() == 30 && s.number("recording_allowed") == 0; },
        kTimeoutMs);
    ASSERT_TRUE(ended && ended->status() == 30 && ended->number("recording_allowed") == 0)
        << "the recording did not end; messages: " << Joined(run_.messages());
    const auto buttons = run_.waitForState([](const WindowState& s) {
        return s.numbers("record_buttons") == std::vector<int>{1, 0, 0};
    });
    EXPECT_TRUE(buttons && buttons->numbers("record_buttons") == (std::vector<int>{1, 0, 0}))
        << "Start Record is not back";
    const std::vector<std::string> messages = run_.messages();
    EXPECT_FALSE(messages.empty());
    for (const std::string& message : messages) {
        EXPECT_EQ(message, kSpaceFull);
    }

    const std::vector<fs::path> files = ManualFiles(Folder());
    ASSERT_FALSE(files.empty());
    ExpectReadable(files);
    auto last = ws::recording::test::Probe(files.back(), "-count_frames");
    EXPECT_GT(std::atoi(last["streams.stream.0.nb_read_frames"].c_str()), 0) << files.back();
    EXPECT_TRUE(PicturesGrowBy(2 * kRate)) << "the camera stopped playing";

    fs::remove(filler);
    const auto allowed = run_.waitForState(
        [](const WindowState& s) { return s.number("recording_allowed") == 1; }, kTimeoutMs);
    EXPECT_TRUE(allowed && allowed->number("recording_allowed") == 1);
    EXPECT_TRUE(run_.running());
}

}  // namespace
