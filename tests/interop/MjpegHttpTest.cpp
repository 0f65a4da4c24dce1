// The HTTP MJPEG and GSM readers against ffmpeg's multipart server and the camera
// simulator (motion marks, the camera's login, GSM sound).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "MailPeerProcess.h"
#include "platform/Clock.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/FfmpegMjpegServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TcpPorts.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/HttpCameraStream.h"
#include "viewer/connections/HttpMjpegThread.h"
#include "viewer/connections/StreamPathEnds.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/CameraEntry.h"

namespace ws {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 30s;  // for a loaded machine; nothing is asserted on speed

using wstest::FfmpegMjpegServer;

// Collects the parts a session hands on.
struct PartLog {
    // Runs on the session's thread. A part counts as a picture only if it begins with the JPEG
    // start marker FF D8 and finishes with the end marker FF D9; the size test comes first so that
    // the indexing stays in range. Motion is counted separately, even for a part that is no
    // picture.
    void Add(std::span<const uint8_t> jpeg, bool motion) {
        std::lock_guard<std::mutex> hold(lock);
        const bool isJpeg = jpeg.size() > 4 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 &&
                            jpeg[jpeg.size() - 2] == 0xFF && jpeg[jpeg.size() - 1] == 0xD9;
        if (isJpeg)
            ++pictures;
        if (motion)
            ++motions;
    }
    // For use while the session is running. The tests read the plain fields only after the run has
    // ended.
    int Pictures() {
        std::lock_guard<std::mutex> hold(lock);
        return pictures;
    }
    std::mutex lock;
    int pictures = 0;
    int motions = 0;
};

// Tests the condition before the deadline, so one that already holds succeeds at once. The
// predicate is called repeatedly while other threads work, so it must read only atomic or locked
// state.
template <typename Predicate>
bool WaitUntil(Predicate ready) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Only the pause between connections is shortened; the other limits keep their defaults.
HttpStreamTimeouts QuickReconnect() {
    HttpStreamTimeouts timeouts;
    timeouts.reconnectPause = 100ms;
    return timeouts;
}

TEST(MjpegHttp, FfmpegStreamShowsPicturesAndReconnectsAfterItsServerRestarts) {
    WS_USE_PRIVATE_NETWORK();  // the port is released and taken again
    const uint16_t port = wstest::FreeTcpPort();
    auto server = std::make_unique<FfmpegMjpegServer>(port);
    platform::SystemClock clock;
    platform::TcpSocket socket;
    PartLog log;
    std::atomic<int> reconnects{0};
    recording::test::TempFolder root;
    recording::test::MakeCameraFolders(root.path());
    recording::test::FakeEnvironment environment;
    environment.folder = root.path();
    environment.traits = {0, false, false, -1, false, 320, 240};
    recording::AviRecorder recorder(0, recording::RecordKind::Manual, environment);
    ASSERT_TRUE(recorder.StartManualRecord());
    // Counts only the frames the recorder accepted, which is the number the finished file must
    // contain.
    std::atomic<int> recorded{0};
    HttpMjpegSession session(
        socket, clock, {"127.0.0.1", port, "root", "pass", false},
        [&](std::span<const uint8_t> jpeg, bool motion) {
            log.Add(jpeg, motion);
            recorded += recorder.WriteVideoFrame(jpeg.data(), jpeg.size(), true) ? 1 : 0;
        },
        [&] { ++reconnects; }, QuickReconnect());
    std::atomic<bool> stop{false};
    // Run blocks until stop is set, so it needs a thread of its own. With a deferred launch it
    // would not start, and wait_for would never report ready.
    auto running = std::async(std::launch::async, [&] { session.Run(stop); });
    ASSERT_TRUE(WaitUntil([&] { return log.Pictures() >= 5; }));
    // Destroying the server breaks the connection. Waiting for the reconnect callback before
    // starting the next server proves that the session noticed the loss.
    server.reset();
    ASSERT_TRUE(WaitUntil([&] { return reconnects > 0; }));
    // Counted after the loss was reported, so the five further pictures have to come from the
    // restarted server. It takes the same port because the session's address is fixed.
    const int before = log.Pictures();
    server = std::make_unique<FfmpegMjpegServer>(port);
    EXPECT_TRUE(WaitUntil([&] { return log.Pictures() >= before + 5; }));
    stop = true;
    // Once the future is ready, the callbacks no longer run, so the log can be read without its
    // lock and the recorder can be stopped.
    ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(log.motions, 0);
    const std::filesystem::path file = recorder.currentFile();
    recorder.StopManualRecord();
    // Probed only after the recording was stopped. ffprobe prints codec and frame count on one
    // line: 12 accepted frames must give "mjpeg,12".
    EXPECT_EQ(recording::test::RunCommand(
                  "ffprobe -v error -show_entries stream=codec_name,nb_frames -of csv=p=0 " +
                  recording::test::Quote(file)),
              "mjpeg," + std::to_string(recorded.load()) + "\n");
}

class MjpegCameraSimulator : public ::testing::Test {
  protected:
    // Makes the camera's material: four small JPEG pictures, p01.jpg to p04.jpg, and one second of
    // GSM sound. At 8000 samples a second and 160 samples a frame, that is about 50 frames.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-mjpeg-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ASSERT_EQ(
            std::system(("ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=160x120:rate=5 "
                         "-frames:v 4 " +
                         folder_.string() + "/p%02d.jpg")
                            .c_str()),
            0);
        ASSERT_EQ(std::system(("ffmpeg -nostdin -y -v error -f lavfi -i sine=f=1000:r=8000 -t 1 "
                               "-c:a libgsm -f gsm " +
                               folder_.string() + "/sound.gsm")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Each camera marks motion on every third part; the extra arguments set its login or its
    // faults. The caller must keep the returned object, because destroying it ends the camera. The
    // port check is an EXPECT because a fatal assertion cannot be used in a function that returns
    // a value.
    std::unique_ptr<test::MailPeerProcess> StartCamera(std::vector<std::string> extra) {
        std::vector<std::string> args{std::string(WS_PEERS_DIR) + "/mjpeg_camera.py",
                                      "--jpeg-dir",
                                      folder_.string(),
                                      "--gsm-file",
                                      (folder_ / "sound.gsm").string(),
                                      "--motion-every",
                                      "3"};
        args.insert(args.end(), extra.begin(), extra.end());
        auto camera = std::make_unique<test::MailPeerProcess>(args);
        EXPECT_NE(camera->Port(), 0);
        return camera;
    }
    // Runs a session for at least pictures parts (or until the patience ends).
    void Watch(const HttpCameraAddress& address, PartLog& log, int pictures,
               std::atomic<int>& reconnects) {
        platform::SystemClock clock;
        platform::TcpSocket socket;
        HttpMjpegSession session(
            socket, clock, address,
            [&](std::span<const uint8_t> jpeg, bool motion) { log.Add(jpeg, motion); },
            [&] { ++reconnects; }, QuickReconnect());
        std::atomic<bool> stop{false};
        auto running = std::async(std::launch::async, [&] { session.Run(stop); });
        // A camera that refuses the login never gives a picture, so three reconnects end the wait
        // too. The result is ignored because the caller judges the counts.
        WaitUntil([&] { return log.Pictures() >= pictures || reconnects >= 3; });
        stop = true;
        EXPECT_EQ(running.wait_for(kPatience), std::future_status::ready);
    }

    std::filesystem::path folder_;
};

// Each case pairs the camera's arguments with the login the session uses. Host and port are left
// open in the table, as the port is known only when the camera has started.
TEST_F(MjpegCameraSimulator, MotionMarksAndLoginsReachTheReader) {
    struct Case {
        const char* name;
        std::vector<std::string> camera;
        HttpCameraAddress as;
        bool shows;
    };
    // The first password has a letter outside ASCII, so the login succeeds only if both sides
    // encode it alike.
    const std::vector<Case> cases = {
        {"login",
         {"--user", "root", "--password", "pässwort"},
         {"", 0, "root", "pässwort", false},
         true},
        {"anonymous viewing", {"--anonymous"}, {"", 0, "root", "x", true}, true},
        {"wrong password",
         {"--user", "root", "--password", "a"},
         {"", 0, "root", "b", false},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = StartCamera(c.camera);
        HttpCameraAddress address = c.as;
        address.host = "127.0.0.1";
        address.port = camera->Port();
        PartLog log;
        std::atomic<int> reconnects{0};
        Watch(address, log, 7, reconnects);
        if (c.shows) {
            EXPECT_GE(log.pictures, 7);
            EXPECT_GE(log.motions, 2);  // every third part
            // Among n parts in a row, at most n / 3 rounded up are marked, and one more is
            // allowed. For 7 pictures that is (7 + 2) / 3 + 1 = 4. The lower bound of 2 holds
            // wherever in the cycle the first part falls.
            EXPECT_LE(log.motions, (log.pictures + 2) / 3 + 1);
        } else {
            EXPECT_EQ(log.pictures, 0);
            // Shows that the session keeps trying after a refused login.
            EXPECT_GE(reconnects, 3);
        }
    }
}

TEST_F(MjpegCameraSimulator, GsmSoundComesInWholeFrames) {
    auto camera = StartCamera({"--user", "root", "--password", "pass"});
    platform::SystemClock clock;
    platform::TcpSocket socket;
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;
    HttpGsmAudioSession session(
        socket, clock, {"127.0.0.1", camera->Port(), "root", "pass", false},
        [&](std::span<const uint8_t> frame) {
            // The span is only lent for the call, so the bytes are copied. The waiting test thread
            // reads the same vector and takes the same lock.
            std::lock_guard<std::mutex> hold(lock);
            frames.emplace_back(frame.begin(), frame.end());
        },
        QuickReconnect());
    std::atomic<bool> stop{false};
    auto running = std::async(std::launch::async, [&] { session.Run(stop); });
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> hold(lock);
        return frames.size() >= 10;
    }));
    stop = true;
    EXPECT_EQ(running.wait_for(kPatience), std::future_status::ready);
    for (const auto& frame : frames) {
        // A GSM full rate frame has 260 bits of sound after a 4 bit signature, 264 bits or 33
        // bytes together. The signature is the high half of the first byte, so a reader that lost
        // its place in the stream would show up here.
        ASSERT_EQ(frame.size(), 33U);
        EXPECT_EQ(frame[0] >> 4, 0xD) << "GSM 06.10 signature";
    }
}

TEST_F(MjpegCameraSimulator, StalledSoundIsGivenUpAfterItsLimitAndReopened) {
    auto camera = StartCamera({"--user", "root", "--password", "pass", "--gsm-stall-after", "5"});
    // Time moves only when the test advances it. The receive limit therefore cannot run out early
    // on a slow machine, and nobody has to wait for it.
    platform::ManualClock clock;
    platform::TcpSocket socket;
    std::atomic<int> frames{0};
    HttpGsmAudioSession session(
        socket, clock, {"127.0.0.1", camera->Port(), "root", "pass", false},
        [&](std::span<const uint8_t>) { ++frames; }, QuickReconnect());
    std::atomic<bool> stop{false};
    auto running = std::async(std::launch::async, [&] { session.Run(stop); });
    ASSERT_TRUE(WaitUntil([&] { return frames >= 5; }));
    // The reader waits through several of its steps on the silent connection.
    const uint64_t looked = clock.monotonicReads();
    ASSERT_TRUE(WaitUntil([&] { return clock.monotonicReads() >= looked + 5; }));
    EXPECT_EQ(frames, 5) << "the first connection stalls";
    // One millisecond past 45000. The old connection is dropped and the next one brings five more
    // frames before it stalls as well, hence the total of 10.
    clock.advance(45001);  // the receive limit of the sound connection
    EXPECT_TRUE(WaitUntil([&] { return frames >= 10; }));
    stop = true;
    EXPECT_EQ(running.wait_for(kPatience), std::future_status::ready);
}

// Runs both reader threads on one link and one media channel, as a shown camera would. These
// objects are declared before the threads, so they outlive them.
TEST_F(MjpegCameraSimulator, ThreadsShowPicturesPlaySoundAndGiveTheirSlotBack) {
    auto camera = StartCamera({"--user", "root", "--password", "pass"});
    const HttpCameraAddress address{"127.0.0.1", camera->Port(), "root", "pass", false};
    platform::SystemClock clock;
    CameraConfig config;
    CameraLink link;
    MediaChannel media;
    media.OpenMjpegDecoder();
    std::atomic<int> parts{0};
    std::atomic<int> ends{0};
    HttpMjpegThread pictures(clock);
    HttpGsmAudioThread sound(clock);
    // The slot is taken from the configuration and handed to the thread. The stream count is 1
    // while the thread holds it and must be back at 0 after its end.
    ASSERT_TRUE(pictures.Start(
        link, media, address, HttpMjpegSessionSlot::Take(config),
        [&](const MjpegPart& part) { parts += part.decoded() ? 1 : 0; }, nullptr,
        {nullptr, [&](StreamEnd) { ++ends; }}, QuickReconnect()));
    ASSERT_TRUE(sound.Start(link, media, address, QuickReconnect()));
    EXPECT_EQ(config.HttpMjpegStreamCount(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        // The sound thread fills the ring meanwhile, so its count is read under the channel's
        // lock. Only parts that could be decoded are counted as pictures.
        auto hold = media.Lock();
        return parts >= 5 && media.AudioRing().Count() >= 3;
    }));
    // Both threads are told to stop before either is waited for. The end count, the slot and the
    // sockets are checked only after both waits, when the threads have finished with them.
    pictures.Stop();
    sound.Stop();
    EXPECT_TRUE(pictures.WaitFor(30000));
    EXPECT_TRUE(sound.WaitFor(30000));
    EXPECT_TRUE(media.Mjpeg().LastDecodeGavePicture());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(config.HttpMjpegStreamCount(), 0);
    EXPECT_FALSE(link.httpMjpegSocket.IsOpen());
    EXPECT_FALSE(link.httpAudioSocket.IsOpen());
}

// The windows as the stream threads see them.
class WindowLog : public ChannelEvents {
  public:
    // Returns the key itself, so the expected texts do not depend on a language.
    std::string Text(const std::string&, const std::string& key) const override { return key; }
    void ShowMessage(const std::string& text) override { Add("box " + text); }
    void SetCaption(const std::string& text) override { Add("caption " + text); }
    void PostRepaint() override {}
    void PostStatus(int status) override { Add("status " + std::to_string(status)); }
    // Drops what stands before the first comma and keeps the rest, giving "line, Camera 01,
    // Disconnected". The line has to contain a comma.
    void AppendEventLine(const std::string& line, bool) override {
        Add("line" + line.substr(line.find(',')));
    }
    bool SoundOn() const override { return false; }
    bool ShowsChannel() const override { return true; }
    void ReleaseLastPicture() override {}
    void ReconnectTile() override { Add("reconnect tile"); }
    // Returns a copy, which stays valid while further calls are recorded.
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> hold(lock_);
        return entries_;
    }

  private:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> hold(lock_);
        entries_.push_back(std::move(entry));
    }
    std::mutex lock_;
    std::vector<std::string> entries_;
};

TEST_F(MjpegCameraSimulator, ReaderOfAChannelSessionTellsItsStartAndItsEnd) {
    auto camera = StartCamera({"--user", "admin", "--password", "pw"});
    CameraConfig config;
    // The reader's address and login are not given directly: they come from this entry through the
    // bound session, so it is filled in before BindChannel.
    CameraEntry& entry = config.working.cameras[0];
    entry.cam_ip = "127.0.0.1";
    entry.cam_webport = camera->Port();
    entry.cam_login = "admin";
    entry.cam_passwd = "pw";
    CameraLink link;
    link.Init(0);
    MediaChannel media;
    media.OpenMjpegDecoder();
    WindowLog windows;
    AvsObject session;
    ASSERT_EQ(session.BindChannel(0, config, link, media, windows), 0);
    platform::SystemClock clock;
    std::atomic<int> parts{0};
    HttpMjpegThread reader(clock);
    ASSERT_TRUE(reader.Start(
        link, media, HttpCameraAddressOf(session, false), HttpMjpegSessionSlot::Take(config),
        [&](const MjpegPart&) { ++parts; }, HttpMjpegReconnectLine(session),
        HttpMjpegThreadEvents(session), QuickReconnect()));
    ASSERT_TRUE(WaitUntil([&] { return parts >= 3; }));
    reader.Stop();
    ASSERT_TRUE(reader.WaitFor(30000));
    // The first two entries come from the start, the other three from the end. No "reconnect tile"
    // follows, because the stop was asked for and no reconnect flag is set. Waiting for the thread
    // first makes the list complete.
    EXPECT_EQ(windows.Entries(),
              (std::vector<std::string>{"caption ", "status 30", "line, Camera 01, Disconnected",
                                        "caption 1 Message_Disconnected", "status 20"}));
    EXPECT_EQ(session.status, 20);
    EXPECT_EQ(config.HttpMjpegStreamCount(), 0);
}

// Needs no camera or thread: the test calls the end handler itself, once for each cause, and looks
// at what reached the windows.
TEST(StreamPathEnds, RtspSessionEndsByItsCause) {
    CameraConfig config;
    config.working.cameras[0].cam_ip = "127.0.0.1";
    // Set in advance to stand for a reconnect requested by the settings, which is what makes the
    // later Stopped end reconnect.
    config.working.cameras[0].reconnectFlag = 1;
    CameraLink link;
    MediaChannel media;
    WindowLog windows;
    AvsObject session;
    ASSERT_EQ(session.BindChannel(0, config, link, media, windows), 0);
    const StreamThreadEvents events = RtspDataThreadEvents(session);
    // A lost connection asks for the reconnect by itself, as the last of its three entries.
    events.ended(StreamEnd::ConnectionLost);
    EXPECT_EQ(windows.Entries(), (std::vector<std::string>{"caption 1 Message_Disconnected",
                                                           "status 20", "reconnect tile"}));
    events.ended(StreamEnd::Stopped);  // the settings asked for a reconnect
    EXPECT_EQ(windows.Entries().back(), "reconnect tile");
    // Three entries from the lost connection and four from the stop. The flag must be 0
    // afterwards, so that one request does not cause another reconnect at the next stop.
    EXPECT_EQ(windows.Entries().size(), 7U);
    EXPECT_EQ(config.working.cameras[0].reconnectFlag, 0);
}

}  // namespace
}  // namespace ws
