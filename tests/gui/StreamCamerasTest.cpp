// Cameras whose streams come from real servers (GStreamer RTSP with A-law sound, ffmpeg
// MJPEG over HTTP) behind the camera simulator's configuration interface, played, recorded
// and reconnected by the real program under X.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MainWindowHarness.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/FfmpegMjpegServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wstest::ViewerRun;
using wstest::WindowState;

// Time limits, not fixed waits: the waits that use them end as soon as their condition holds, so
// generous values cost time only when something fails.
constexpr int kStartTimeoutMs = 60000;
constexpr int kPictureTimeoutMs = 60000;
constexpr int kReconnectTimeoutMs = 75000;
constexpr int kRecordSeconds = 6;

// Fixed ports: the run's network namespace is its own.
constexpr int kWebPort = 8080;
// The settings file names just the command and web ports. The two stream ports go to the stream
// servers and to the simulator that stands for the camera, and have to be the same in both.
constexpr int kCommandPort = 4321;
constexpr int kRtspPort = 8554;
constexpr int kMjpegPort = 8095;

// Chooses what startServer launches. The two MPEG-4 and full-HD values also need a file that
// ffmpeg makes first, while RtspH264 passes no file to its server.
enum class Server { RtspH264, RtspMpeg4, FfmpegMjpeg, RtspH264FullHdFile };

// One camera to test, with the stream its server sends and the codecs the recording must contain.
// name becomes part of test names, so it may hold only letters, digits and underscores, and it
// also goes into the names of the kept files. width and height are what the simulator is told, and
// must fit the size given to ffmpeg in mpeg4File and fullHdFile.
struct StreamCamera {
    const char* name;
    Server server;
    int kind;        // 22 RTSP fixed model, 34 HTTP-MJPEG-only model
    int streamMode;  // KX7752_DualMode
    const char* videoCodec;
    const char* audioCodec;  // empty: the recording has no sound stream
    int width = 320;         // the picture size the camera reports
    int height = 240;
};

const StreamCamera kCameras[] = {
    {"RtspH264", Server::RtspH264, 22, 2, "h264", "pcm_alaw"},
    {"RtspMpeg4", Server::RtspMpeg4, 22, 1, "mpeg4", "pcm_alaw"},
    {"HttpMjpeg", Server::FfmpegMjpeg, 34, 0, "mjpeg", ""},
};

// Test names and failure messages name the camera.
void PrintTo(const StreamCamera& camera, std::ostream* out) {
    *out << camera.name;
}

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Looks for text in the file rather than for the file itself, so one that has been created but not
// yet filled is not taken as ready. It reads every 100 ms, the first time at once.
bool WaitForFile(const fs::path& file, const std::string& wanted, int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 100) {
        if (wstest::ReadFile(file).find(wanted) != std::string::npos) {
            return true;
        }
        SleepMs(100);
    }
    return false;
}

// Channel 0's tile on the screen.
QRect TileOnScreen(const WindowState& state) {
    // The first two numbers are the window's left and top on the screen, and tile rectangles count
    // from there. A window at (10, 20) with a tile from (5, 6) to (165, 126) gives (15, 26) at
    // 160x120. If either is missing the result is an empty rectangle, which the caller checks.
    const std::vector<int> window = state.numbers("window");
    if (window.size() < 2 || state.tiles.empty()) {
        return QRect();
    }
    const auto& r = state.tiles[0].rect;
    return QRect(window[0] + r.left, window[1] + r.top, r.right - r.left, r.bottom - r.top);
}

// Reads pixel (0, 0) first, so the image must not be empty; the caller makes sure of that.
bool SingleColour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

// A missing key gives -1 and text that is no number gives 0, so a lower limit catches both. An
// upper limit alone would let them through, which is why duration checks come in pairs.
double Number(const std::map<std::string, std::string>& probe, const std::string& key) {
    const auto found = probe.find(key);
    return found == probe.end() ? -1.0 : std::atof(found->second.c_str());
}

// Seconds of sound that the file's first sound stream decodes to (8 kHz mono).
double DecodedSoundSeconds(const fs::path& file) {
    // Decodes the sound to raw 16-bit samples and counts the bytes: 8000 samples of 2 bytes make
    // 16000 a second, so 96000 bytes are 6 seconds. This measures the sound that is really there,
    // not the length the file claims.
    const std::string bytes = ws::recording::test::RunCommand(
        "ffmpeg -nostdin -v error -i " + ws::recording::test::Quote(file) +
        " -map 0:a:0 -f s16le -ac 1 -ar 8000 - | wc -c");
    return std::atof(bytes.c_str()) / 16000.0;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// A missing key gives an empty string, which equals none of the expected codec names or types.
std::string Text(const std::map<std::string, std::string>& probe, const std::string& key) {
    const auto found = probe.find(key);
    return found == probe.end() ? std::string() : found->second;
}

// Runs the program against a stream server and a simulator that plays the camera's configuration
// side. SetUp brings both up and writes the settings before it starts the program, because the
// settings are read and the camera is contacted from the start. Only channel 0 is configured, so
// the tests look at tile 0 and the folder "Camera 1". run_ starts all processes, and server_ is
// the stream server that a test may stop and start again.
class StreamCamerasTest : public ::testing::TestWithParam<StreamCamera> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(run_.hasDisplay()) << "no private X server";
        startServer();
        // startServer returns nothing; the process ID it leaves in server_ tells whether there is
        // a server.
        ASSERT_GT(server_, 0) << "the stream server did not start";
        startSimulator();
        writeSettings();
        run_.start();
        const auto started = run_.waitForState(
            [](const WindowState& s) { return s.number("started") == 1; }, kStartTimeoutMs);
        ASSERT_TRUE(started && started->number("started") == 1) << "the program did not start";
        // The result is not used: the call holds the test back until the main window is there for
        // screenshots and clicks. The pattern is anchored at both ends so that other windows with
        // a longer title do not match.
        run_.findWindow("^Wardenscope$", kStartTimeoutMs);
    }

    const StreamCamera& camera() const { return GetParam(); }

    void startServer() {
        // Every start writes to a new log. After a restart the old log would still hold the first
        // server's "PORT" line, and the wait below would end before the new server listens.
        const fs::path log = run_.root() / ("server-" + std::to_string(++serverStarts_) + ".log");
        std::vector<std::string> args;
        // This branch does not wait for the port to open; the tests' wait for pictures covers the
        // time until the server answers.
        if (camera().server == Server::FfmpegMjpeg) {
            // One client per run, as a camera that serves one stream.
            args = wstest::FfmpegMjpegServer::Arguments(kMjpegPort);
            server_ = run_.startPeer(args, log);
            return;
        }
        args = {"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/rtsp_server.py", "--port",
                std::to_string(kRtspPort)};
        if (camera().server == Server::RtspH264) {
            args.insert(args.end(), {"--codec", "h264"});
        } else if (camera().server == Server::RtspH264FullHdFile) {
            args.insert(args.end(), {"--codec", "h264", "--h264-file", fullHdFile().string()});
        } else {
            args.insert(args.end(), {"--codec", "mpeg4", "--mpeg4-file", mpeg4File().string()});
        }
        server_ = run_.startPeer(args, log);
        // ADD_FAILURE marks the test as failed but goes on, so the caller still sees a valid
        // process ID here.
        if (server_ > 0 && !WaitForFile(log, "PORT " + std::to_string(kRtspPort), 30000)) {
            ADD_FAILURE() << "the RTSP server did not listen: " << wstest::ReadFile(log);
        }
    }

    void stopServer() {
        run_.stopPeer(server_);
        server_ = -1;
    }

    // A file that ffmpeg makes from a test pattern for the RTSP server, once per run.
    fs::path cameraFile(const std::string& name, const std::string& ffmpegOptions) {
        // Made on the first request only, so a restarted server plays the same file and loses no
        // time on encoding.
        const fs::path file = run_.root() / name;
        if (!fs::exists(file)) {
            int status = 0;
            ws::recording::test::RunCommand("ffmpeg -nostdin -y -v error -f lavfi " +
                                                ffmpegOptions + " " +
                                                ws::recording::test::Quote(file) + " 2>&1",
                                            &status);
            // A non-fatal check, because googletest's ASSERT macros cannot be used in a function
            // that returns a value.
            EXPECT_EQ(status, 0);
        }
        return file;
    }
    // MPEG-4 Part 2, longer than any test plays.
    fs::path mpeg4File() {
        // 15 pictures a second with -g 15 put a key picture into the stream at least once a
        // second, so a client that joins in the middle can soon start decoding. -bf 0 leaves out B
        // pictures.
        return cameraFile("camera.mp4",
                          "-i testsrc=size=320x240:rate=15 -t 150 -c:v mpeg4 -g 15 -bf 0");
    }
    // H.264 1920x1080 at five pictures a second, longer than the test plays.
    fs::path fullHdFile() {
        // Five pictures a second for 60 seconds make 300 pictures, which keeps the encoding short;
        // -g 10 puts a key picture at least every two seconds.
        return cameraFile("camera-1080p.mp4",
                          "-i testsrc2=size=1920x1080:rate=5 -t 60 -c:v libx264 -preset ultrafast "
                          "-crf 32 -g 10 -bf 0 -pix_fmt yuv420p -threads 2 -movflags +faststart");
    }

    void startSimulator() {
        const fs::path ports = run_.root() / "camera-ports.json";
        // The ports, the user and the password must match those in writeSettings, or the program
        // would not reach the camera or not be let in.
        std::string options = "name=cam,kind=" + std::to_string(camera().kind) +
                              ",port=" + std::to_string(kCommandPort) +
                              ",web=" + std::to_string(kWebPort) + ",user=admin,password=pw" +
                              ",width=" + std::to_string(camera().width) +
                              ",height=" + std::to_string(camera().height);
        // The two kinds of stream use different option names for the port.
        options += camera().server == Server::FfmpegMjpeg
                       ? ",stream_port=" + std::to_string(kMjpegPort)
                       : ",rtsp_port=" + std::to_string(kRtspPort);
        const pid_t simulator =
            run_.startPeer({"/usr/bin/python3", std::string(WS_PEERS_DIR) + "/camera_sim.py",
                            "--ports-file", ports.string(), "--camera", options},
                           run_.root() / "camera-sim.log");
        ASSERT_GT(simulator, 0);
        // Waits for the contents of the ports file, so the program is not started before the
        // simulator has reported its cameras.
        ASSERT_TRUE(WaitForFile(ports, "cameras", 60000))
            << wstest::ReadFile(run_.root() / "camera-sim.log");
    }

    // The streamMode of the camera goes into KX7752_DualMode and has to fit the codec its server
    // sends, as in the kCameras table.
    void writeSettings() {
        fs::create_directories(run_.settingsFile().parent_path());
        std::ofstream(run_.settingsFile(), std::ios::binary)
            << "[cam0]\r\ncam_name=" << camera().name
            << "\r\ncam_ip=127.0.0.1\r\ncam_port=" << kCommandPort << "\r\ncam_webport=" << kWebPort
            << "\r\ncam_type=" << camera().kind
            << "\r\ncam_login=admin\r\ncam_passwd=pw\r\nKX7752_DualMode=" << camera().streamMode
            << "\r\n";
    }

    // Waits until the tile is connected and its picture count has grown by count; the
    // state that showed it, or none (last: the state read last).
    std::optional<WindowState> waitForPictures(int count, int timeoutMs = kPictureTimeoutMs,
                                               std::string* last = nullptr) {
        // Counts from the pictures shown at the moment of the call, so older ones do not help:
        // with 40 on the counter and count 10, the tile must reach 50. With no state yet, counting
        // starts at 0.
        const auto now = run_.state();
        const int from = now ? now->pictures() : 0;
        const auto grown = [&](const WindowState& s) {
            return s.status() == 30 && s.pictures() >= from + count;
        };
        const auto state = run_.waitForState(grown, timeoutMs);
        // The state is tested again, since one that does not meet the condition must only serve
        // for the failure text.
        if (state && grown(*state)) {
            return state;
        }
        if (last) {
            *last = "status " + std::to_string(state ? state->status() : -1) + ", pictures " +
                    std::to_string(from) + " -> " + std::to_string(state ? state->pictures() : -1);
        }
        return std::nullopt;
    }

    // The tile shows moving pictures: its count grows, and two screenshots taken pictures
    // apart differ and are not of one colour. One screenshot is kept for people to look at.
    void expectMovingPictures(const std::string& label, int timeoutMs = kPictureTimeoutMs) {
        // Compares what the X screen shows, so a counter that runs while the window stands still
        // does not pass. label goes into the file name; two calls in one test need different
        // labels, or the second picture replaces the first.
        std::string last;
        const auto state = waitForPictures(10, timeoutMs, &last);
        ASSERT_TRUE(state) << last << "; messages: " << Joined(run_.messages());
        const QRect tile = TileOnScreen(*state);
        ASSERT_FALSE(tile.isEmpty());
        const QImage first =
            wstest::GrabScreen(run_.display(), tile.x(), tile.y(), tile.width(), tile.height());
        ASSERT_FALSE(first.isNull());
        const fs::path file =
            wstest::ArtifactsDir() /
            ("StreamCameras_" + std::string(camera().name) + "_" + label + ".png");
        EXPECT_TRUE(first.save(QString::fromStdString(file.string()), "PNG")) << file;
        EXPECT_FALSE(SingleColour(first)) << "the tile shows no picture: " << file;
        QImage second;
        // Two screenshots can be equal by chance, so up to ten are taken, each after at least
        // three more pictures. Only a tile that has not changed after some 30 pictures counts as
        // standing still.
        for (int attempt = 0; attempt < 10 && (second.isNull() || second == first); ++attempt) {
            ASSERT_TRUE(waitForPictures(3, kPictureTimeoutMs, &last))
                << "the pictures stopped: " << last;
            second =
                wstest::GrabScreen(run_.display(), tile.x(), tile.y(), tile.width(), tile.height());
        }
        EXPECT_NE(second, first) << "the tile's picture does not move: " << file;
    }

    ViewerRun run_;
    pid_t server_ = -1;
    int serverStarts_ = 0;
};

TEST_P(StreamCamerasTest, TileShowsMovingPicturesAndRecordsAnAvi) {
    expectMovingPictures("live");

    // The clock starts before the click that begins the recording and is read after the one that
    // ends it, so it covers the whole recording; the limits below add 3 seconds.
    const auto begin = Clock::now();
    ASSERT_TRUE(run_.clickRecordButton({0, 1, 1})) << "the manual recording did not start";
    // Status 35 is the tile while it records, 30 while it only plays.
    const auto recording =
        run_.waitForState([](const WindowState& s) { return s.status() == 35; }, 10000);
    EXPECT_TRUE(recording && recording->status() == 35) << "no recording status";
    SleepMs(kRecordSeconds * 1000);
    ASSERT_TRUE(run_.clickRecordButton({1, 0, 0})) << "the manual recording did not stop";
    const double wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The file is looked at only after the tile has gone back to 30, not while the tile still
    // reports a recording.
    const auto state = run_.waitForState([](const WindowState& s) { return s.status() == 30; });
    ASSERT_TRUE(state && state->status() == 30) << "the recording status stayed";

    const fs::path folder =
        fs::path(state->values.at("record_path")) / "Data" / "Record" / "Camera 1";
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    // One recording must give one file; a leftover or a second part would fail here.
    ASSERT_EQ(files.size(), 1u) << folder;
    const fs::path file = files[0];
    EXPECT_TRUE(file.filename().string().starts_with("Manual_")) << file;
    EXPECT_EQ(file.extension(), ".avi");

    // The error is taken but not checked: a copy that fails must not fail the test.
    std::error_code copyError;  // kept for people to look at
    fs::copy_file(file,
                  wstest::ArtifactsDir() / ("StreamCameras_" + std::string(camera().name) + ".avi"),
                  fs::copy_options::overwrite_existing, copyError);

    // The video stream comes first, the sound stream (where the camera has sound) second.
    auto probe = ws::recording::test::Probe(file, "-count_frames");
    // An empty audioCodec means that the file must have the video stream alone, so a sound stream
    // from such a camera is a failure too.
    const bool withSound = *camera().audioCodec != '\0';
    EXPECT_EQ(Text(probe, "format.nb_streams"), withSound ? "2" : "1") << file;
    EXPECT_EQ(Text(probe, "streams.stream.0.codec_type"), "video");
    EXPECT_EQ(Text(probe, "streams.stream.0.codec_name"), camera().videoCodec);
    // The frame number comes from -count_frames, which makes ffprobe read the whole stream instead
    // of trusting the header.
    EXPECT_GT(Number(probe, "streams.stream.0.nb_read_frames"), 5);
    const double videoSeconds = Number(probe, "streams.stream.0.duration");
    EXPECT_GT(videoSeconds, 1.0);
    EXPECT_LT(videoSeconds, wallSeconds + 3.0);
    if (withSound) {
        EXPECT_EQ(Text(probe, "streams.stream.1.codec_type"), "audio");
        EXPECT_EQ(Text(probe, "streams.stream.1.codec_name"), camera().audioCodec);
        EXPECT_EQ(Text(probe, "streams.stream.1.sample_rate"), "8000");
        const double soundSeconds = DecodedSoundSeconds(file);
        EXPECT_GT(soundSeconds, 1.0);
        EXPECT_LT(soundSeconds, wallSeconds + 3.0);
    }
    // Decodes the file and expects no error text, which finds damage that the stream data above
    // would not show.
    EXPECT_EQ(ws::recording::test::DecodeErrors(file), "") << file;
    EXPECT_EQ(Joined(run_.messages()), "") << "message boxes were shown";
}

TEST_P(StreamCamerasTest, PicturesResumeAfterTheServerRestarts) {
    expectMovingPictures("before_restart");

    stopServer();
    // The pictures stop: the count stands still over a few seconds.
    bool stopped = false;
    // Each round compares two counts three seconds apart and needs both states; the first equal
    // pair ends the loop. After 20 rounds, about a minute, the pictures are taken to be going on.
    for (int waited = 0; waited < 60000 && !stopped; waited += 3000) {
        const auto before = run_.state();
        SleepMs(3000);
        const auto after = run_.state();
        stopped = before && after && before->pictures() == after->pictures();
    }
    ASSERT_TRUE(stopped) << "pictures went on without the server";
    SleepMs(3000);  // the program tries the closed port a few times

    // The new server uses the same port, so the program has to find it again with no change to its
    // settings and no click.
    startServer();
    ASSERT_GT(server_, 0);
    // Only pictures shown after this point count, so the program must really have reconnected. The
    // limit is longer than usual because its next attempt may take a while.
    expectMovingPictures("after_restart", kReconnectTimeoutMs);
    EXPECT_EQ(Joined(run_.messages()), "") << "message boxes were shown";
}

INSTANTIATE_TEST_SUITE_P(Cameras, StreamCamerasTest, ::testing::ValuesIn(kCameras),
                         [](const ::testing::TestParamInfo<StreamCamera>& param) {
                             // Puts the camera's name in place of the index at the end of each
                             // test name.
                             return std::string(param.param.name);
                         });

// The size channel 0's tile converts its pictures to, as the program reports it.
std::string PictureSize(const WindowState& state) {
    // The sizes stand in one text with spaces between them, channel 0 first: "160x120 0x0" gives
    // "160x120". With a single size there is no space, and substr then returns the whole text.
    const auto found = state.values.find("picture_sizes");
    if (found == state.values.end()) {
        return "";
    }
    return found->second.substr(0, found->second.find(' '));
}

using TileSizeTest = StreamCamerasTest;

// A full-HD camera's pictures are converted to the size of the tile that shows them, in the
// sixteen-tile layout, the single view and full screen, and again after each change.
TEST_P(TileSizeTest, PicturesFollowTheTileThroughSingleViewAndFullScreen) {
    expectMovingPictures("sixteen_tiles");
    ASSERT_EQ(PictureSize(*run_.state()), "160x120");
    // The click points below are the window's place on the screen plus a button's corner plus half
    // its size: 790 + 32 and 207 + 27 hit a 64x54 button in the middle.
    const std::vector<int> window = run_.state()->numbers("window");
    ASSERT_GE(window.size(), 2U);
    const auto shownAt = [this](const std::string& size) {
        // The size has to be waited for, because the layout can already have changed while the
        // last picture was still converted for the old tile.
        const auto state =
            run_.waitForState([&](const WindowState& s) { return PictureSize(s) == size; });
        return state && PictureSize(*state) == size;
    };

    // The single-view button, then the full-screen button.
    auto state = run_.clickUntil(window[0] + 790 + 32, window[1] + 207 + 27,
                                 [](const WindowState& s) { return s.number("layout") == 1; });
    ASSERT_TRUE(state && state->number("layout") == 1);
    // The expected size is that of the tile and not of the camera: 1920x1080 pictures become
    // 640x480 here, and the moving-picture check shows that they keep coming after the change.
    EXPECT_TRUE(shownAt("640x480"));
    expectMovingPictures("single_view");
    state = run_.clickUntil(window[0] + 790 + 32, window[1] + 444 + 27,
                            [](const WindowState& s) { return s.number("fullscreen") == 1; });
    ASSERT_TRUE(state && state->number("fullscreen") == 1);
    EXPECT_TRUE(shownAt("1280x1024"));
    expectMovingPictures("full_screen");

    // Esc leaves full screen; the sixteen-tile button brings the small tile back.
    state =
        run_.keyUntil("Escape", [](const WindowState& s) { return s.number("fullscreen") == 0; });
    ASSERT_TRUE(state && state->number("fullscreen") == 0);
    // Leaving full screen leads back to the single view it was opened from, not to the sixteen
    // tiles.
    EXPECT_TRUE(shownAt("640x480"));
    // The position is read again, since the window need not come back from full screen at the
    // place it had before.
    const std::vector<int> back = run_.state()->numbers("window");
    ASSERT_GE(back.size(), 2U);
    state = run_.clickUntil(back[0] + 857 + 32, back[1] + 375 + 28,
                            [](const WindowState& s) { return s.number("layout") == 16; });
    ASSERT_TRUE(state && state->number("layout") == 16);
    EXPECT_TRUE(shownAt("160x120"));
    EXPECT_EQ(Joined(run_.messages()), "") << "message boxes were shown";
}

// TileSizeTest is another name for the same fixture class, but googletest treats it as a suite of
// its own. So the full-HD camera runs only the size test, and the cameras of kCameras do not run
// it.
INSTANTIATE_TEST_SUITE_P(FullHd, TileSizeTest,
                         ::testing::Values(StreamCamera{"RtspH264FullHd",
                                                        Server::RtspH264FullHdFile, 22, 2, "h264",
                                                        "pcm_alaw", 1920, 1080}),
                         [](const ::testing::TestParamInfo<StreamCamera>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
