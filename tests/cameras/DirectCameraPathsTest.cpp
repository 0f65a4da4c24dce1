// The connect thread and the JPEG-pull and A/V threads of a directly addressed camera,
// headless, against the camera simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../interop/MailPeerProcess.h"
#include "CameraSimulator.h"
#include "tests/connections/RecordedChannelEvents.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/ConditionWait.h"
#include "tests/support/FfmpegMjpegServer.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TcpPorts.h"
#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/ChannelStreams.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/recording/AviRecorder.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {
namespace {

using std::chrono::milliseconds;

// The windows as the connection threads see them, and the recording side: frames go into
// the recorder while it records.
class RecordingEvents : public test::RecordedChannelEvents {
  public:
    void RecordVideoFrame(const uint8_t* data, std::size_t size, bool keyFrame) override {
        // Counted before the recorder is looked at, so tests can see the stream arrive while
        // nothing records.
        ++frames;
        keys += keyFrame ? 1 : 0;
        // One read of the pointer serves both the null check and the calls, as the test thread may
        // change it in between.
        recording::AviRecorder* to = recorder;
        if (to != nullptr && to->isRecording()) {
            to->WriteVideoFrame(data, size, keyFrame);
        }
    }
    void StartScheduleRecording() override { ++scheduleStarts; }
    void StopScheduleRecording() override { ++scheduleStops; }
    void MotionSignal() override { ++motionSignals; }
    void StartAudioThread() override { ++audioStarts; }
    void StopAudioThread() override { ++audioStops; }
    void StartAlawAudioThread() override { ++alawStarts; }
    void StopAlawAudioThread() override { ++alawStops; }

    // Set by the test thread and read by the stream threads. It points to a recorder local to a
    // test, so clear it after the threads have stopped and before that recorder goes out of scope.
    std::atomic<recording::AviRecorder*> recorder{nullptr};
    // The counters run on through the rounds of a looping test. Such a test notes the value at the
    // start of a round and compares with that.
    std::atomic<int> frames{0}, keys{0}, scheduleStarts{0}, scheduleStops{0}, motionSignals{0};
    std::atomic<int> audioStarts{0}, audioStops{0}, alawStarts{0}, alawStops{0};
};

// A tile that counts the pictures it is given.
class CountingTile : public TilePictureOutput {
  public:
    bool UsesDirectDraw() const override { return false; }
    // JPEG pictures and decoded pictures have separate counters, so a test that waits on one of
    // them also proves which path drew the picture. The GDI variants count the same way.
    DrawResult DrawJpegPicture(int, int, int, const PicturePlanes&, int, int) override {
        return Count(jpeg);
    }
    DrawResult DrawJpegPictureGdi(int, int, int, const PicturePlanes&, int, int) override {
        return Count(jpeg);
    }
    DrawResult DrawPicture(int, int, int, int, const PicturePlanes&, int) override {
        return Count(decoded);
    }
    DrawResult DrawPictureGdi(int, int, int, int, const PicturePlanes&, int) override {
        return Count(decoded);
    }
    int SaveSnapshot(const uint8_t*, std::size_t) override { return 0; }
    void SetCaptionFromWorker(const std::string&) override {}
    void PostRepaint() override {}

    std::atomic<int> jpeg{0};
    std::atomic<int> decoded{0};

  private:
    static DrawResult Count(std::atomic<int>& counter) {
        ++counter;
        return DrawResult::Drawn;
    }
};

// The default of 20 s leaves room for several retry pauses of 200 ms and for the 5 s A/V receive
// time-out that Configure sets.
bool WaitUntil(const std::function<bool()>& condition, milliseconds limit = milliseconds(20000)) {
    return wstest::WaitUntil(condition, limit);
}

class DirectCameraPathsTest : public ::testing::Test {
  protected:
    // Cameras restart on their ports, and free ports must stay refused: a network of the
    // test's own keeps other tests from taking them meanwhile.
    void SetUp() override { WS_USE_PRIVATE_NETWORK(); }

    void StartSimulator(const std::vector<std::string>& cameras) {
        // The new process starts before the assignment destroys the old simulator. A restart on
        // the same ports therefore has to call Stop() on the old one first.
        simulator_ = std::make_unique<test::CameraSimulator>(cameras);
        ASSERT_TRUE(simulator_->Running());
    }

    // Configures channel 0 for a simulated camera and binds the session.
    void Configure(const std::string& camera, const std::string& password = "pw",
                   int streamMode = 1) {
        CameraEntry& entry = config_.working.cameras[0];
        entry.cam_ip = "127.0.0.1";
        entry.cam_port = 1;  // replaced by the camera's private video port
        // Of the two ports only this one is real at the start. The connect thread has to ask the
        // camera here for the video port and the model kind.
        entry.cam_webport = static_cast<uint16_t>(simulator_->At(camera).web);
        entry.cam_login = "admin";
        entry.cam_passwd = password;
        entry.cam_type = 0;  // replaced by the firmware's model kind
        // The tests use 0 for MJPEG, 1 for MPEG-4 and 2 for H.264.
        entry.KX7752_DualMode = streamMode;

        // These limits stay well below the 20 s of WaitUntil, so a stalled connection can be
        // noticed and replaced within one wait.
        CameraLinkTimeouts timeouts;
        timeouts.commandReceive = milliseconds(2000);
        timeouts.avReceive = milliseconds(5000);
        timeouts.connect = milliseconds(2000);
        link_.Init(0);
        link_.SetTimeouts(timeouts);
        link_.SetMessageBoxes(&events_);
        media_.SetPictureOutput(&tile_);
        media_.SetChannelIndex(0);
        media_.OpenMjpegDecoder();
        ASSERT_EQ(session_.BindChannel(0, config_, link_, media_, events_, &tile_), 0);
        // Short pauses let many retries fit into one test: 20 s hold up to 100 pauses of 200 ms.
        // They are written before the connect thread starts, so no thread reads them meanwhile.
        session_.timings.retryPauseMs = 200;
        session_.timings.loginRefusedPauseMs = 300;
        session_.timings.idleLimitMs = 3000;
        session_.EnableReconnectState();
    }

    void TearDown() override {
        // This also runs after a failed ASSERT, so the threads end before the fixture's members
        // are destroyed. In tests that have stopped the session themselves it is a second stop,
        // which must succeed as well.
        EXPECT_TRUE(session_.StopThreads()) << "every thread ends within its stop wait";
        for (auto role : {AvsObject::Role::Connect, AvsObject::Role::Pull, AvsObject::Role::AvData,
                          AvsObject::Role::Mpeg4Decode}) {
            EXPECT_FALSE(session_.WorkerRunning(role));
        }
    }

    bool PicturesGrowBy(const std::atomic<int>& counter, int count) {
        // Counts from the value at the call: with 12 pictures drawn and a count of 5 it waits for
        // 17. Earlier pictures can't satisfy a check made after a fault or a restart.
        const int start = counter;
        return WaitUntil([&] { return counter >= start + count; });
    }

    std::unique_ptr<test::CameraSimulator> simulator_;
    CameraConfig config_;
    CameraLink link_;
    RecordingEvents events_;
    CountingTile tile_;
    // Takes the address of events_, which is declared above it. The exit callback turns a call
    // into a test failure that shows the code.
    MediaChannel media_{
        MediaChannelServices{&events_, {}, [](int code) { FAIL() << "exit " << code; }, {}}};
    // Declared last and so destroyed first, while the configuration, link, event sink, tile and
    // media channel it was bound to still exist.
    AvsObject session_;
};

TEST_F(DirectCameraPathsTest, JpegPullCameraPlaysAndStops) {
    StartSimulator({"name=pull,kind=3,vendor=2,password=pw"});
    Configure("pull");
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 10));
    // In these tests the status reads 30 while pictures arrive, and 20 once the channel is stopped
    // or its stream is lost.
    EXPECT_EQ(session_.status, 30);
    // Configure wrote type 0 and port 1, so kind 3 and the simulator's port can only have come
    // from the camera's answer.
    EXPECT_EQ(config_.working.cameras[0].cam_type, 3);
    EXPECT_EQ(config_.working.cameras[0].cam_model, 2);
    EXPECT_EQ(config_.working.cameras[0].cam_port, simulator_->At("pull").port);
    EXPECT_TRUE(events_.Boxes().empty());

    // The stop is timed while the stream is running. Two seconds are less than the 5 s A/V receive
    // time-out, so a stop that sat out such a receive would fail here.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(session_.StopThreads());
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

TEST_F(DirectCameraPathsTest, AvCamerasPlayMpeg4) {
    for (const char* camera : {"name=av,kind=11,password=pw", "name=old,kind=16,password=pw"}) {
        SCOPED_TRACE(camera);
        // The round before ended with StopThreads, and a stopped session has to be allowed to
        // start again. In the first round the call changes nothing the test relies on.
        session_.AllowStarts();
        StartSimulator({camera});
        // Cuts the name out of the option text: "name=" takes 5 characters, and in
        // "name=av,kind=11" the comma is at 7, so 7 - 5 = 2 characters give "av".
        const std::string name = std::string(camera).substr(5, std::string(camera).find(',') - 5);
        Configure(name);
        ASSERT_TRUE(session_.StartConnectThread());
        ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 10));
        EXPECT_EQ(session_.status, 30);
        EXPECT_EQ(link_.administrator, 1);
        EXPECT_TRUE(session_.StopThreads());
    }
}

TEST_F(DirectCameraPathsTest, WrongPasswordShowsOneBoxAndEnds) {
    StartSimulator({"name=pull,kind=3,password=pw"});
    Configure("pull", "wrong");
    ASSERT_TRUE(session_.StartConnectThread());
    // The thread has to end by itself here: a refused password is not retried, unlike a full user
    // list.
    ASSERT_TRUE(WaitUntil([&] { return !session_.WorkerRunning(AvsObject::Role::Connect); }));
    // Channel index 0 is shown to the user as camera 1. Comparing the whole list also proves that
    // there was no second box.
    EXPECT_EQ(events_.Boxes(),
              std::vector<std::string>{"Camera 1: Message_Username_Password_Wrong"});
    // The refusal comes at the web query, so the video port never sees a login.
    EXPECT_EQ(simulator_->Stat("pull", "logins"), 0);
    EXPECT_EQ(config_.working.cameras[0].cam_port, 1) << "no value from a refused query";
}

TEST_F(DirectCameraPathsTest, JpegPullSurvivesFaults) {
    StartSimulator({"name=pull,kind=3,password=pw"});
    Configure("pull");
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));
    for (const char* fault : {"close-mid-frame", "lying-length", "oversize", "garbage"}) {
        SCOPED_TRACE(fault);
        // The answer "ok" proves the simulator knows the fault. Without this check a misspelt
        // fault would leave the stream undisturbed and the test would pass for nothing.
        ASSERT_EQ(simulator_->Command(std::string("fault pull ") + fault + " 1"), "ok");
        // Pictures must flow again before the next fault is set, so a failure belongs to the fault
        // named in the trace.
        ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));
    }
    // The first login and at least two more. The bound is lower than one new login for each of the
    // four faults, so it does not demand that each one costs a connection.
    EXPECT_GE(simulator_->Stat("pull", "logins"), 3) << "the broken connections were replaced";
    EXPECT_TRUE(events_.Boxes().empty());
}

TEST_F(DirectCameraPathsTest, AvCameraSurvivesFaults) {
    StartSimulator({"name=av,kind=12,password=pw"});
    Configure("av");
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 5));
    // The same idea on the A/V path, with three faults and the decoded counter.
    for (const char* fault : {"close-mid-frame", "oversize", "garbage"}) {
        SCOPED_TRACE(fault);
        ASSERT_EQ(simulator_->Command(std::string("fault av ") + fault + " 1"), "ok");
        ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 5));
    }
    // This path is counted under its own key. Three logins are the first one and at least two
    // replacements.
    EXPECT_GE(simulator_->Stat("av", "av_logins"), 3);
}

TEST_F(DirectCameraPathsTest, ReconnectsAfterTheCameraRestarts) {
    StartSimulator({"name=pull,kind=3,password=pw"});
    // Read now, because StartSimulator later replaces the object that holds them and the restarted
    // camera must be found where the session looks for it.
    const int port = simulator_->At("pull").port;
    const int web = simulator_->At("pull").web;
    Configure("pull");
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));

    // Frees the ports before the new process asks for them.
    simulator_->Stop();
    // The connect thread must be at work before the camera returns. The extra second then leaves
    // room for up to five retry pauses of 200 ms while nobody listens.
    ASSERT_TRUE(WaitUntil([&] { return session_.WorkerRunning(AvsObject::Role::Connect); }));
    std::this_thread::sleep_for(milliseconds(1000));
    StartSimulator({"name=pull,kind=3,password=pw,port=" + std::to_string(port) +
                    ",web=" + std::to_string(web)});
    // The test has not touched the session since the stop, so these pictures prove that it
    // recovered by itself.
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));
    EXPECT_TRUE(events_.Boxes().empty());
    bool reconnectLine = false;
    for (const std::string& line : events_.Lines()) {
        // Only the end of the line is compared; the text in front of it may vary.
        reconnectLine = reconnectLine || line.ends_with("Reconnect...");
    }
    EXPECT_TRUE(reconnectLine);
}

TEST_F(DirectCameraPathsTest, FullUserListRetriesWithServerBusy) {
    StartSimulator({"name=pull,kind=3,password=pw,max_users=2,users=2"});
    Configure("pull");
    ASSERT_TRUE(session_.StartConnectThread());
    // The first refusal could also end the thread; a second one shows that it came back and tried
    // again.
    ASSERT_TRUE(WaitUntil([&] { return simulator_->Stat("pull", "refused") >= 2; }));
    const auto captions = events_.Captions();
    EXPECT_NE(std::find(captions.begin(), captions.end(), "1 Message_ServerBusy"), captions.end());
    EXPECT_TRUE(session_.WorkerRunning(AvsObject::Role::Connect)) << "it keeps trying";

    // Empties the user list, so the thread that is still trying gets in without a new start.
    ASSERT_EQ(simulator_->Command("set pull users 0"), "ok");
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));
    EXPECT_TRUE(events_.Boxes().empty());
}

TEST_F(DirectCameraPathsTest, StopEndsAConnectThreadWaitingForTheCamera) {
    StartSimulator({"name=pull,kind=3,password=pw"});
    Configure("pull");
    // The camera holds its answers for a minute, far beyond the query's 15 s time-out.
    ASSERT_EQ(simulator_->Command("set pull slow_seconds 60"), "ok");
    ASSERT_EQ(simulator_->Command("fault pull slow 0"), "ok");
    ASSERT_TRUE(session_.StartConnectThread());
    // Stopping only after the camera has counted a request puts the stop in the middle of an
    // unanswered query, not in front of it.
    ASSERT_TRUE(WaitUntil([&] { return simulator_->Stat("pull", "http") > 0; }))
        << "the connect thread never queried the camera";
    // The result is not checked here; the wait below decides. Its 10 s are shorter than the
    // query's 15 s, so a thread that ran into its own time-out would fail.
    session_.StopThreads();
    EXPECT_TRUE(WaitUntil([&] { return !session_.WorkerRunning(AvsObject::Role::Connect); },
                          milliseconds(10000)))
        << "the query gives up at the stop instead of at its time-out";
}

struct RecordedPath {
    const char* camera;
    // Must equal the name inside the camera text, as Configure looks the ports up by it.
    const char* name;
    int dualMode;  // the stream mode; -1: a JPEG camera
    bool avPath;   // the A/V data thread, which runs the sound thread
    // As ffprobe names the codec.
    const char* codec;
};

// A manual recording of a few seconds from each direct path: the stream threads write
// every frame, the file is a valid AVI of the path's codec, and the camera's motion
// signal reaches the recording side.
TEST_F(DirectCameraPathsTest, StreamThreadsFeedARecorder) {
    const RecordedPath paths[] = {
        {"name=pull,kind=3,password=pw,motion=1", "pull", -1, false, "mjpeg"},
        {"name=av,kind=11,password=pw,motion=1", "av", 1, true, "mpeg4"},
    };
    for (const RecordedPath& path : paths) {
        SCOPED_TRACE(path.camera);
        session_.AllowStarts();
        StartSimulator({path.camera});
        // Turns the marker -1 into stream mode 1, so both rounds configure mode 1. The marker
        // itself matters only for the recorder's traits below.
        Configure(path.name, "pw", std::max(path.dualMode, 1));
        recording::test::TempFolder folder;
        recording::test::MakeCameraFolders(folder.path());
        recording::test::FakeEnvironment env;
        env.folder = folder.path();
        recording::AviRecorder manual(0, recording::RecordKind::Manual, env);
        // Attached before the stream starts, but it gets frames only from StartManualRecord on,
        // because RecordVideoFrame asks isRecording() first.
        events_.recorder = &manual;
        events_.soundOn = path.avPath;
        const int scheduleStarts = events_.scheduleStarts;
        const int audioStarts = events_.audioStarts;
        const int frames = events_.frames;

        ASSERT_TRUE(session_.StartConnectThread());
        // The picture size must be known before it is copied into the recorder's traits, else a
        // width of 0 could end up there. Three frames show that the stream is really running.
        ASSERT_TRUE(WaitUntil([&] {
            return events_.frames >= frames + 3 && session_.width > 0 &&
                   events_.scheduleStarts > scheduleStarts;
        }));
        EXPECT_EQ(events_.scheduleStarts, scheduleStarts + 1);
        // Only the A/V path starts the sound thread, and just once in the round.
        EXPECT_EQ(events_.audioStarts, audioStarts + (path.avPath ? 1 : 0));
        {
            // The recorder can read the environment from a stream thread, so the traits change
            // under its lock.
            std::lock_guard lock(env.mutex_);
            // -1 gives false and thus an MJPEG file; 1 gives true and an MPEG-4 file.
            env.traits.isMpeg4Model = path.dualMode >= 0;
            env.traits.dualMode = path.dualMode;
            env.traits.width = session_.width;
            env.traits.height = session_.height;
        }
        ASSERT_TRUE(manual.StartManualRecord());
        ASSERT_TRUE(WaitUntil([&] { return manual.frameCount() >= 20; }));
        // Recording ends while the stream still runs, so the file has to be closed properly
        // without the stream's end to help.
        manual.StopManualRecord();
        EXPECT_GT(events_.motionSignals, 0);
        EXPECT_TRUE(session_.StopThreads());
        // After the stop no stream thread can still hold the pointer, and the recorder is
        // destroyed at the end of this round.
        events_.recorder = nullptr;
        EXPECT_GE(events_.scheduleStops, 1);
        if (path.avPath) {
            EXPECT_GE(events_.audioStops, 1) << "the sound thread ends with the data thread";
        }

        const auto file = manual.lastFile();
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // With -count_frames ffprobe reads the whole stream and fills in nb_read_frames, so the
        // count comes from the data and not from the file's header.
        auto probe = recording::test::Probe(file, "-count_frames");
        EXPECT_EQ(probe.at("streams.stream.0.codec_name"), path.codec);
        EXPECT_GT(std::atoi(probe["streams.stream.0.nb_read_frames"].c_str()), 0);
        EXPECT_EQ(probe.at("streams.stream.0.width"), std::to_string(session_.width.load()));
        EXPECT_EQ(recording::test::DecodeErrors(file), "");
    }
}

using wstest::FfmpegMjpegServer;

// The camera's configuration interface is the simulator; its streams come from real servers.
class StreamCameraPathsTest : public DirectCameraPathsTest {
  protected:
    // Port 0 leaves the choice to the server, and the caller reads it from Port(). A fixed port is
    // for tests that restart the server where the camera says it is.
    std::unique_ptr<test::MailPeerProcess> StartRtspServer(const std::string& codec,
                                                           uint16_t port = 0) {
        std::vector<std::string> args{std::string(WS_PEERS_DIR) + "/rtsp_server.py", "--codec",
                                      codec, "--port", std::to_string(port)};
        if (codec == "mpeg4") {
            // Makes 30 s at 15 pictures a second, 450 in all, with a key frame every 15 pictures.
            // A decoder that joins in the middle waits about one second at most for a key frame;
            // -bf 0 leaves out B-frames.
            const std::string file = folder_.File("camera.mp4");
            EXPECT_TRUE(test::RunProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi",
                                          "-i", "testsrc=size=320x240:rate=15", "-t", "30", "-c:v",
                                          "mpeg4", "-g", "15", "-bf", "0", file}));
            args.insert(args.end(), {"--mpeg4-file", file});
        }
        auto server = std::make_unique<test::MailPeerProcess>(args);
        // EXPECT, because ASSERT can't be used in a function that returns a value; callers that
        // depend on the port assert it themselves.
        EXPECT_NE(server->Port(), 0) << "the RTSP server did not start";
        return server;
    }

    // Ends the channel and checks that the stream threads are gone at once.
    void StopPromptly() {
        // The limit is again below the 5 s receive time-out, so a stream thread that is not woken
        // by the stop is found out.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(session_.StopThreads());
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(3000));
        EXPECT_FALSE(session_.Streams().rtspData.Running());
        EXPECT_FALSE(session_.Streams().httpMjpeg.Running());
        EXPECT_FALSE(session_.Streams().httpAudio.Running());
        // TearDown does not look at this role, so the H.264 decoder is checked here.
        EXPECT_FALSE(session_.WorkerRunning(AvsObject::Role::H264Decode));
        EXPECT_FALSE(session_.WorkerRunning(AvsObject::Role::Mpeg4Decode));
    }

    // A member, because the server that StartRtspServer returns was given the path of a file in it
    // and outlives that function.
    test::TempDirectory folder_;
};

TEST_F(StreamCameraPathsTest, RtspCamerasPlayThroughTheConnectThread) {
    struct Case {
        const char* codec;
        int kind;  // an RTSP fixed and an RTSP pan/tilt model
        int streamMode;
    };
    for (const Case& item : {Case{"h264", 22, 2}, Case{"mpeg4", 20, 1}}) {
        SCOPED_TRACE(item.codec);
        session_.AllowStarts();
        // The server comes first, since its port is part of the simulator's option text.
        auto server = StartRtspServer(item.codec);
        ASSERT_NE(server->Port(), 0);
        StartSimulator({"name=rtsp,kind=" + std::to_string(item.kind) +
                        ",password=pw,rtsp_port=" + std::to_string(server->Port())});
        Configure("rtsp", "pw", item.streamMode);
        const int scheduleStarts = events_.scheduleStarts;
        const int scheduleStops = events_.scheduleStops;
        ASSERT_TRUE(session_.StartConnectThread());
        ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 10));
        EXPECT_EQ(session_.status, 30);
        EXPECT_EQ(session_.rtspSessionUp, 1);
        EXPECT_EQ(config_.working.cameras[0].cam_type, item.kind);
        EXPECT_TRUE(events_.Boxes().empty());
        EXPECT_EQ(events_.scheduleStarts, scheduleStarts + 1) << "beside the data thread";
        // Stopped while the server is still alive. It goes away at the end of the round, and a
        // running session would take that for a lost stream.
        StopPromptly();
        EXPECT_EQ(session_.status, 20);
        // One start and one stop of the schedule recording for each round, measured against the
        // values noted above.
        EXPECT_EQ(events_.scheduleStops, scheduleStops + 1);
    }
}

// The H.264 decode thread records what the RTSP data thread receives: the file starts
// with the parameter sets and every access unit decodes.
TEST_F(StreamCameraPathsTest, RtspH264CameraFeedsARecorder) {
    auto server = StartRtspServer("h264");
    ASSERT_NE(server->Port(), 0);
    StartSimulator({"name=rtsp,kind=22,password=pw,rtsp_port=" + std::to_string(server->Port())});
    Configure("rtsp", "pw", 2);
    recording::test::TempFolder records;
    recording::test::MakeCameraFolders(records.path());
    recording::test::FakeEnvironment env;
    env.folder = records.path();
    recording::AviRecorder manual(0, recording::RecordKind::Manual, env);
    events_.recorder = &manual;
    ASSERT_TRUE(session_.StartConnectThread());
    // Drawn pictures mean that the decoder knows the size, which the traits below take over.
    ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 3));
    {
        std::lock_guard lock(env.mutex_);
        env.traits.isMpeg4Model = true;
        // Together with the flag above, mode 2 selects an H.264 file, as mode 1 selects MPEG-4 in
        // the test of the direct paths.
        env.traits.dualMode = 2;
        env.traits.width = session_.width;
        env.traits.height = session_.height;
    }
    ASSERT_TRUE(manual.StartManualRecord());
    // On failure the message shows frames received, frames written and key frames, which tells a
    // dead stream from one without a key frame to start the file.
    ASSERT_TRUE(WaitUntil([&] { return manual.frameCount() >= 20; }))
        << events_.frames << " frames, " << manual.frameCount() << " written, " << events_.keys;
    manual.StopManualRecord();
    StopPromptly();
    events_.recorder = nullptr;

    const auto file = manual.lastFile();
    auto probe = recording::test::Probe(file, "-count_frames");
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_GT(std::atoi(probe["streams.stream.0.nb_read_frames"].c_str()), 0);
    EXPECT_EQ(recording::test::DecodeErrors(file), "");
}

TEST_F(StreamCameraPathsTest, RtspCameraWithSoundRunsTheAlawSoundThreadOnce) {
    auto server = StartRtspServer("h264");
    ASSERT_NE(server->Port(), 0);
    StartSimulator({"name=rtsp,kind=22,password=pw,rtsp_port=" + std::to_string(server->Port())});
    Configure("rtsp", "pw", 2);
    // Must be set before the connect thread starts the stream, as it decides whether a sound
    // thread is started.
    events_.soundOn = true;
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(WaitUntil([&] { return events_.alawStarts.load() == 1; }));
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(WaitUntil([&] { return session_.Media().PopAudio(chunk); }))
        << "the server's A-law chunks reach the audio ring";
    // A-law has one byte per sample at 8000 samples a second, so 160 bytes are 20 ms of sound.
    EXPECT_EQ(chunk.size(), 160u);
    // The sound thread is still wanted while the stream plays; its stop belongs to StopPromptly.
    EXPECT_EQ(events_.alawStops, 0);
    StopPromptly();
    // Checked again after the stop, because a second start could have come after the wait above.
    EXPECT_EQ(events_.alawStarts, 1);
    EXPECT_EQ(events_.alawStops, 1);
    EXPECT_EQ(events_.audioStarts, 0) << "no GSM sound thread for an RTSP camera";
}

TEST_F(StreamCameraPathsTest, RtspSetupFailureShowsDisconnected) {
    // Nobody listens on this port, so the web query succeeds and only the RTSP set-up fails.
    StartSimulator(
        {"name=rtsp,kind=22,password=pw,rtsp_port=" + std::to_string(wstest::FreeTcpPort())});
    Configure("rtsp", "pw", 2);
    ASSERT_TRUE(session_.StartConnectThread());
    // A first connect gives up after the failure. Retrying is kept for a stream that had been
    // playing, as the tests with rtspReconnectPending show.
    ASSERT_TRUE(WaitUntil([&] { return !session_.WorkerRunning(AvsObject::Role::Connect); }));
    EXPECT_FALSE(events_.Boxes().empty()) << "the failed set-up steps were shown";
    EXPECT_EQ(events_.Captions().back(), "1 Message_Disconnected");
    EXPECT_EQ(session_.rtspSessionUp, 0);
    EXPECT_FALSE(session_.Streams().rtspData.Running());
}

TEST_F(StreamCameraPathsTest, DisabledRtspIsRefusedWithItsBox) {
    // Without an rtsp_port option the simulated camera reports RTSP as switched off.
    StartSimulator({"name=rtsp,kind=22,password=pw"});
    Configure("rtsp", "pw", 2);
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(WaitUntil([&] { return !session_.WorkerRunning(AvsObject::Role::Connect); }));
    EXPECT_EQ(events_.Boxes(),
              std::vector<std::string>{"KX9436、KX6281 must enable RTSP function"});
}

TEST_F(StreamCameraPathsTest, HttpMjpegCamerasPlayThroughTheConnectThread) {
    struct Case {
        int kind;  // HTTP-MJPEG-only, and the MPEG-4 family in MJPEG mode
        int streamMode;
    };
    // Kind 11 played MPEG-4 in mode 1 above, so here it is mode 0 that sends it down the MJPEG
    // path.
    for (const Case& item : {Case{34, 0}, Case{11, 0}}) {
        SCOPED_TRACE(item.kind);
        session_.AllowStarts();
        const uint16_t port = wstest::FreeTcpPort();
        FfmpegMjpegServer server(port);
        StartSimulator({"name=mjpeg,kind=" + std::to_string(item.kind) +
                        ",password=pw,stream_port=" + std::to_string(port)});
        Configure("mjpeg", "pw", item.streamMode);
        // On for both kinds, so the missing sound thread of kind 34 comes from the model and not
        // from this switch.
        events_.soundOn = true;
        const int scheduleStarts = events_.scheduleStarts;
        const int scheduleStops = events_.scheduleStops;
        const int audioStarts = events_.audioStarts;
        const int frames = events_.frames;
        ASSERT_TRUE(session_.StartConnectThread());
        ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 10));
        EXPECT_EQ(session_.status, 30);
        EXPECT_TRUE(session_.Streams().httpMjpeg.Running());
        EXPECT_EQ(session_.Streams().httpAudio.Running(), item.kind == 11);
        EXPECT_EQ(events_.audioStarts, audioStarts + (item.kind == 11 ? 1 : 0))
            << "the GSM player of a camera with sound";
        EXPECT_GE(events_.frames, frames + 10) << "every picture goes to the recorders";
        EXPECT_EQ(session_.width, 320);
        EXPECT_EQ(events_.scheduleStarts, scheduleStarts + 1);
        StopPromptly();
        EXPECT_EQ(session_.status, 20);
        EXPECT_EQ(events_.scheduleStops, scheduleStops + 1);
    }
}

TEST_F(StreamCameraPathsTest, HttpMjpegCameraReconnectsAfterTheServerRestarts) {
    const uint16_t port = wstest::FreeTcpPort();
    auto server = std::make_unique<FfmpegMjpegServer>(port);
    StartSimulator({"name=mjpeg,kind=34,password=pw,stream_port=" + std::to_string(port)});
    Configure("mjpeg", "pw", 0);
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));

    // The old server must be gone first: a plain assignment would build the new one while the old
    // still holds the port.
    server.reset();
    server = std::make_unique<FfmpegMjpegServer>(port);
    // No call to the session in between: it has to find the new server by itself.
    ASSERT_TRUE(PicturesGrowBy(tile_.jpeg, 5));
    const auto lines = events_.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with("Reconnect...");
    }));
    StopPromptly();
}

// The camera's motion marks in the part heads reach the recording side; pictures are
// recorded whatever their marks.
TEST_F(StreamCameraPathsTest, MjpegMotionMarksSignalTheRecordingSide) {
    // Writes p01.jpg to p04.jpg. Their width of 160 differs from the 320 of the other servers, so
    // the size check below proves that these pictures arrived.
    ASSERT_TRUE(test::RunProgram({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                  "testsrc2=size=160x120:rate=5", "-frames:v", "4",
                                  folder_.File("p%02d.jpg")}));
    test::MailPeerProcess camera({std::string(WS_PEERS_DIR) + "/mjpeg_camera.py", "--jpeg-dir",
                                  folder_.File(""), "--user", "admin", "--password", "pw",
                                  "--motion-every", "3"});
    ASSERT_NE(camera.Port(), 0);
    StartSimulator({"name=mjpeg,kind=34,password=pw,stream_port=" + std::to_string(camera.Port())});
    Configure("mjpeg", "pw", 0);
    ASSERT_TRUE(session_.StartConnectThread());
    // With a mark on every third picture, six pictures carry two marks. Waiting for both counts
    // shows that unmarked pictures are recorded too.
    ASSERT_TRUE(WaitUntil([&] { return events_.motionSignals >= 2 && events_.frames >= 6; }));
    EXPECT_EQ(session_.width, 160);
    StopPromptly();
}

// A lost RTSP stream reconnects as the tile does, and keeps trying without a box while
// the camera's RTSP server restarts on its port.
TEST_F(StreamCameraPathsTest, RtspCameraReconnectsAfterTheServerRestarts) {
    const uint16_t port = wstest::FreeTcpPort();
    auto server = StartRtspServer("h264", port);
    // The simulator will name this port, so a server that came up on another one would make the
    // test meaningless.
    ASSERT_EQ(server->Port(), port);
    StartSimulator({"name=rtsp,kind=22,password=pw,rtsp_port=" + std::to_string(port)});
    Configure("rtsp", "pw", 2);
    ASSERT_TRUE(session_.StartConnectThread());
    ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 5));

    server.reset();
    // Exactly one report for one loss, although the data and decode threads may both notice it.
    ASSERT_TRUE(WaitUntil([&] { return events_.reconnects == 1; })) << "the loss is seen";
    EXPECT_EQ(session_.status, 20);
    EXPECT_EQ(session_.rtspReconnectPending, 1);
    // The tile's connect: the channel stopped and started again.
    EXPECT_TRUE(session_.StopThreads());
    session_.AllowStarts();
    session_.EnableReconnectState();
    ASSERT_TRUE(session_.StartConnectThread());
    // A second attempt proves that the thread goes on after a failed one, where a first connect
    // would have shown a box and ended.
    ASSERT_TRUE(WaitUntil([&] { return session_.rtspReconnectAttempts >= 2; }))
        << "it keeps trying while nobody listens";
    EXPECT_TRUE(session_.WorkerRunning(AvsObject::Role::Connect));

    server = StartRtspServer("h264", port);
    ASSERT_EQ(server->Port(), port);
    ASSERT_TRUE(PicturesGrowBy(tile_.decoded, 5));
    EXPECT_EQ(session_.status, 30);
    // Success clears both values, so a later loss starts from the beginning.
    EXPECT_EQ(session_.rtspReconnectPending, 0);
    EXPECT_EQ(session_.rtspReconnectAttempts, 0);
    EXPECT_TRUE(events_.Boxes().empty());
    const auto lines = events_.Lines();
    // One line for the whole outage, not one for each attempt.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.ends_with("Reconnect..."); }),
              1);
    StopPromptly();
}

// Stopped while it waits for the camera to come back: it ends, and the next connect of a
// camera that cannot be reached shows its box again.
TEST_F(StreamCameraPathsTest, StopEndsTheRetryOfALostRtspStream) {
    StartSimulator(
        {"name=rtsp,kind=22,password=pw,rtsp_port=" + std::to_string(wstest::FreeTcpPort())});
    Configure("rtsp", "pw", 2);
    // Puts the session on the retry path without first playing and losing a stream.
    session_.rtspReconnectPending = 1;  // as a lost stream leaves it
    ASSERT_TRUE(session_.StartConnectThread());
    // Makes sure that the stop meets a retry under way, not a thread that has yet to reach the
    // RTSP server.
    ASSERT_TRUE(WaitUntil([&] { return session_.rtspReconnectAttempts >= 1; }));
    StopPromptly();
    // The stop has to clear the mark. If it stayed set, the next connect would retry silently and
    // the box checked below would not appear.
    EXPECT_EQ(session_.rtspReconnectPending, 0);
    EXPECT_TRUE(events_.Boxes().empty());

    session_.AllowStarts();
    ASSERT_TRUE(session_.StartConnectThread());
    // The same unreachable port, now treated as a first connect: the thread ends by itself after
    // showing one box.
    ASSERT_TRUE(WaitUntil([&] { return !session_.WorkerRunning(AvsObject::Role::Connect); }));
    EXPECT_EQ(events_.Boxes(), std::vector<std::string>{"Fail to connect RTSP server"});
}

}  // namespace
}  // namespace ws
