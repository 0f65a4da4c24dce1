// The RTSP client and stream session against GStreamer's RTSP server: H.264 and MPEG-4
// with A-law sound, RTP interleaved on the RTSP connection.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "MailPeerProcess.h"
#include "platform/Clock.h"
#include "tests/recording/RecordTestSupport.h"
#include "tests/support/PrivateNetwork.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/RtspClient.h"
#include "viewer/connections/RtspDataThread.h"
#include "viewer/connections/RtspStreamSession.h"

namespace ws {
namespace {

using namespace std::chrono_literals;

// Waits bounded by this end as soon as their condition holds, so a larger value costs time only in
// a failing run.
constexpr auto kPatience = 30s;  // for a loaded machine; nothing is asserted on speed

std::string Peer() {
    return std::string(WS_PEERS_DIR) + "/rtsp_server.py";
}

// popen hands the command to the shell, so pipes inside it work. The exit status is not looked at,
// and a pipe that cannot be opened gives an empty string, so callers judge a command by its text
// alone.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        // fgets keeps the newline of each line, which is why the expected texts below end in \n.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        pclose(pipe);
    }
    return out;
}

class TempFolder {
  public:
    // mkdtemp replaces the six X in place, so it needs a writable string. If it fails, path_ stays
    // empty and the destructor has nothing to remove.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-rtsp-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not throw when a file cannot be removed, which
        // matters inside a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// One camera session: the link, client, media channel and the running receive loop.
struct Camera {
    explicit Camera(bool isH264, const platform::Clock& clock, RtspTimeouts timeouts = {})
        : client(link, clock, boxes, timeouts), h264(isH264) {
        link.h264Stream = isH264 ? 1 : 0;
        // The client gets the same flag that Play hands to Run, so setting stop once reaches both
        // a blocking client step and the receive loop.
        client.SetStopFlag(&stop);
    }
    // The order matters: the flag ends the loop, the wait lets its thread leave the client, and
    // then the teardown uses the client alone. The future is not valid when Play was not called or
    // a test already took the result with get(), and waiting on it then would be undefined.
    ~Camera() {
        stop = true;
        if (running.valid())
            running.wait();
        client.TeardownRTSP();
    }
    // Returns what SetupRTSP returns, which the tests compare with 1 for success. It must come
    // before Play, since the receive loop reads from the connection opened here.
    int Setup(uint16_t port) {
        return client.SetupRTSP("127.0.0.1", std::to_string(port),
                                h264 ? "ipcam_h264.sdp" : "ipcam.sdp", "50000-60000");
    }
    // The session has to exist before its thread starts, because the lambda uses it at once. The
    // async policy is needed: a deferred call would not run until someone asked for the result,
    // and WaitFor would then see no frames.
    void Play() {
        session = std::make_unique<RtspStreamSession>(client, media, h264, 320, 240);
        running = std::async(std::launch::async, [this] { return session->Run(stop); });
    }
    // Waits (bounded) until the stream delivered at least frames pictures and chunks sounds
    // (each ring holds twelve).
    bool WaitFor(uint64_t frames, uint64_t chunks) {
        // Both counts must be reached. The counters are looked at before each wait, so a loop that
        // ends during the 50 ms pause gives false even if its last packets completed the counts.
        // That pause also serves as the sleep between polls.
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (session->Counters().videoFrames >= frames &&
                session->Counters().audioChunks >= chunks)
                return true;
            if (running.wait_for(50ms) == std::future_status::ready)
                return false;
        }
        return false;
    }
    // The video frames of the ring, in order, written to one file.
    std::size_t DrainVideo(const std::string& path, std::vector<uint8_t> prefix = {}) {
        // The prefix is written first and is not part of the returned count. The tests let the
        // receive loop end before calling this, so the ring no longer grows and the first failed
        // PopVideo means that it is empty.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<long>(prefix.size()));
        std::vector<uint8_t> frame;
        int32_t width = 0;
        int32_t height = 0;
        std::size_t count = 0;
        while (media.PopVideo(frame, width, height)) {
            EXPECT_EQ(width, 320);
            EXPECT_EQ(height, 240);
            out.write(reinterpret_cast<const char*>(frame.data()), static_cast<long>(frame.size()));
            ++count;
        }
        return count;
    }

    // Order of declaration matters here: link and boxes must exist before client, which is built
    // with them. session comes before running, so the future is destroyed first and the session
    // outlives the task that uses it.
    CameraLink link;
    HeadlessMessageBoxService boxes;
    RtspClient client;
    MediaChannel media;
    bool h264;
    std::atomic<bool> stop{false};
    std::unique_ptr<RtspStreamSession> session;
    std::future<RtspStreamSession::End> running;
};

// Tests create the server before the cameras, so at the end of a test the cameras are destroyed
// first and their teardown still finds the server process.
class RtspGstreamer : public ::testing::Test {
  protected:
    // A restarted server takes its port again: no other test may take it meanwhile.
    void SetUp() override { WS_USE_PRIVATE_NETWORK(); }

    // With the default port 0 the caller reads the real port from Port(); the restart test passes
    // an earlier port to get it again. For MPEG-4 a clip is made first: 30 s at 15 pictures a
    // second is 450 frames, with a key frame every 15, so one each second. Its 320x240 must match
    // the size given to the session in Camera::Play.
    std::unique_ptr<test::MailPeerProcess> StartServer(const std::string& codec,
                                                       uint16_t port = 0) {
        std::vector<std::string> args{Peer(), "--codec", codec, "--port", std::to_string(port)};
        if (codec == "mpeg4") {
            const std::string file = folder_.File("camera.mp4");
            if (!std::filesystem::exists(file)) {
                EXPECT_EQ(
                    std::system(("ffmpeg -nostdin -y -v error -f lavfi -i "
                                 "testsrc=size=320x240:rate=15 -t 30 -c:v mpeg4 -g 15 -bf 0 " +
                                 file)
                                    .c_str()),
                    0);
            }
            args.insert(args.end(), {"--mpeg4-file", file});
        }
        auto server = std::make_unique<test::MailPeerProcess>(args);
        // A function that returns a value cannot use ASSERT, so a server that did not start is
        // reported here and the test stops at its own ASSERT on Setup.
        EXPECT_NE(server->Port(), 0) << "GStreamer's RTSP server did not start";
        return server;
    }

    platform::SystemClock clock_;
    TempFolder folder_;
};

TEST_F(RtspGstreamer, H264WithSoundPlaysDecodablePicturesAndStopsWhenAsked) {
    auto server = StartServer("h264");
    Camera camera(true, clock_);
    ASSERT_EQ(camera.Setup(server->Port()), 1);
    EXPECT_TRUE(camera.boxes.texts().empty());
    ASSERT_GT(camera.link.spsLength, 0) << "DESCRIBE gave the parameter sets";
    ASSERT_GT(camera.link.ppsLength, 0);
    // The low five bits of the first byte are the H.264 NAL unit type: 7 for a sequence and 8 for
    // a picture parameter set. For example, 0x67 & 0x1F is 7.
    EXPECT_EQ(camera.link.sps[0] & 0x1F, 7);
    EXPECT_EQ(camera.link.pps[0] & 0x1F, 8);
    EXPECT_FALSE(camera.link.rtspSession.empty());
    camera.Play();
    ASSERT_TRUE(camera.WaitFor(10, 10));
    camera.stop = true;
    // The bounded wait comes before get(), which would otherwise block without limit if the loop
    // ignored the flag.
    ASSERT_EQ(camera.running.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(camera.running.get(), RtspStreamSession::End::Stopped);
    EXPECT_EQ(camera.session->Counters().badPackets, 0U);

    // A raw H.264 file needs a start code before each unit, and a decoder needs both parameter
    // sets ahead of the first slice. They are taken from the DESCRIBE reply, cut to their stored
    // lengths, and written before the frames.
    std::vector<uint8_t> parameterSets{0, 0, 0, 1};
    parameterSets.insert(parameterSets.end(), camera.link.sps.begin(),
                         camera.link.sps.begin() + camera.link.spsLength);
    parameterSets.insert(parameterSets.end(), {0, 0, 0, 1});
    parameterSets.insert(parameterSets.end(), camera.link.pps.begin(),
                         camera.link.pps.begin() + camera.link.ppsLength);
    const std::string file = folder_.File("video.h264");
    ASSERT_GE(camera.DrainVideo(file, parameterSets), 10U);
    EXPECT_EQ(Capture("ffprobe -v error -select_streams v -show_entries stream=codec_name,width,"
                      "height -of csv=p=0 " +
                      file),
              "h264,320,240\n");
    EXPECT_EQ(Capture("ffmpeg -nostdin -v error -i " + file + " -f null - 2>&1"), "");
    std::vector<uint8_t> chunk;
    ASSERT_TRUE(camera.media.PopAudio(chunk));
    EXPECT_EQ(chunk.size(), RtspStreamSession::kAlawChunkBytes);
}

TEST_F(RtspGstreamer, Mpeg4WithSoundPlaysWholeFrames) {
    auto server = StartServer("mpeg4");
    Camera camera(false, clock_);
    ASSERT_EQ(camera.Setup(server->Port()), 1);
    EXPECT_TRUE(camera.boxes.texts().empty());
    camera.Play();
    ASSERT_TRUE(camera.WaitFor(10, 10));
    camera.stop = true;
    ASSERT_EQ(camera.running.wait_for(kPatience), std::future_status::ready);
    // No prefix is passed here, so ffprobe has to find the codec and the picture size in the
    // received frames themselves. The m4v format is named because a raw stream has no container to
    // tell it.
    const std::string file = folder_.File("video.m4v");
    ASSERT_GE(camera.DrainVideo(file), 10U);
    EXPECT_EQ(Capture("ffprobe -v error -f m4v -show_entries stream=codec_name,width,height "
                      "-of csv=p=0 " +
                      file),
              "mpeg4,320,240\n");
    EXPECT_EQ(Capture("ffmpeg -nostdin -v error -f m4v -i " + file + " -f null - 2>&1"), "");
}

// An H.264 frame with an IDR slice, or an MPEG-4 frame with an intra-coded VOP.
bool IsKeyFrame(const std::vector<uint8_t>& frame, bool h264) {
    // Looks for the start code 00 00 01; the four-byte form matches too, one position later. In 00
    // 00 00 01 65 88 it is found at i = 1 and the type byte is 0x65. The bound keeps frame[i + 4]
    // inside the buffer, so a frame under five bytes is no key frame.
    for (std::size_t i = 0; i + 4 < frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1)
            continue;
        if (h264 && (frame[i + 3] & 0x1F) == 5)
            return true;
        // 0xB6 starts an MPEG-4 VOP, and the top two bits of the next byte are its coding type.
        // 0x10 >> 6 is 0, intra-coded, while 0x50 >> 6 is 1, predicted.
        if (!h264 && frame[i + 3] == 0xB6 && (frame[i + 4] >> 6) == 0)
            return true;
    }
    return false;
}

// Records a session of the codec into an AVI file and checks it with ffprobe and ffmpeg.
void ExpectRecordingReadable(Camera& camera, const char* codecName, int dualMode) {
    recording::test::TempFolder root;
    recording::test::FakeEnvironment environment;
    recording::test::MakeCameraFolders(root.path());
    environment.folder = root.path();
    environment.traits = {0, true, true, dualMode, true, 320, 240};
    recording::AviRecorder recorder(0, recording::RecordKind::Schedule, environment);
    // The recorder is started before Play, so the first frame of the stream, from which decoding
    // has to begin, already finds an open recording.
    ASSERT_TRUE(recorder.StartScheduleRecord());
    camera.Play();
    int frames = 0;
    std::size_t soundBytes = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The count is tested before PopVideo, so no frame is taken from the ring after the thirtieth.
    // Sound is drained fully in each round, and soundBytes grows just by the chunks the recorder
    // accepted, because it is compared with the file later.
    while (frames < 30 && std::chrono::steady_clock::now() < deadline) {
        std::vector<uint8_t> frame;
        int32_t width = 0;
        int32_t height = 0;
        while (frames < 30 && camera.media.PopVideo(frame, width, height))
            frames += recorder.WriteVideoFrame(frame.data(), frame.size(),
                                               IsKeyFrame(frame, camera.h264));
        while (camera.media.PopAudio(frame)) {
            if (recorder.WriteAudio(frame.data(), frame.size()))
                soundBytes += frame.size();
        }
        if (camera.running.wait_for(10ms) == std::future_status::ready)
            break;
    }
    const std::filesystem::path file = recorder.currentFile();
    recorder.StopScheduleRecord();
    ASSERT_EQ(frames, 30);
    const std::string probe =
        Capture("ffprobe -v error -show_entries stream=codec_name,nb_frames,duration -of csv=p=0 " +
                recording::test::Quote(file));
    EXPECT_NE(probe.find(std::string(codecName) + ","), std::string::npos) << probe;
    // ffprobe prints the fields in its own order, with nb_frames last, so the count is matched
    // together with the end of its line.
    EXPECT_NE(probe.find(",30\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("pcm_alaw,"), std::string::npos) << probe;
    ASSERT_GT(soundBytes, 0U);
    const std::string soundTime = Capture(
        "ffprobe -v error -select_streams a -show_entries packet=duration_time -of csv=p=0 " +
        recording::test::Quote(file) + " | awk '{s+=$1} END {print s}'");
    // std::stod throws on an empty string, so a failed probe has to stop the check here.
    ASSERT_FALSE(soundTime.empty());
    const double soundSeconds = std::stod(soundTime);
    // A-law sound takes 8000 bytes a second, so 16000 accepted bytes must show as 2 s in the file.
    // The tolerance of 0.05 s equals 400 bytes.
    EXPECT_NEAR(soundSeconds, static_cast<double>(soundBytes) / 8000.0, 0.05);
    EXPECT_EQ(
        Capture("ffmpeg -nostdin -v error -i " + recording::test::Quote(file) + " -f null - 2>&1"),
        "");
}

TEST_F(RtspGstreamer, H264WithSoundRecordsAnAviFileThatFfprobeReads) {
    auto server = StartServer("h264");
    Camera camera(true, clock_);
    ASSERT_EQ(camera.Setup(server->Port()), 1);
    // The helper calls Play itself once its recorder runs, so the test stops at Setup. The receive
    // loop is still running when the helper returns and is ended by the destructor of Camera.
    ExpectRecordingReadable(camera, "h264", 2);
}

TEST_F(RtspGstreamer, Mpeg4WithSoundRecordsAnAviFileThatFfprobeReads) {
    auto server = StartServer("mpeg4");
    Camera camera(false, clock_);
    ASSERT_EQ(camera.Setup(server->Port()), 1);
    ExpectRecordingReadable(camera, "mpeg4", 1);
}

TEST_F(RtspGstreamer, ServerRestartEndsTheSessionAndANewOnePlays) {
    auto server = StartServer("h264");
    const uint16_t port = server->Port();
    Camera first(true, clock_);
    ASSERT_EQ(first.Setup(port), 1);
    first.Play();
    ASSERT_TRUE(first.WaitFor(3, 0));
    server.reset();  // the camera goes away
    ASSERT_EQ(first.running.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(first.running.get(), RtspStreamSession::End::ConnectionLost);

    server = StartServer("h264", port);
    Camera second(true, clock_);
    // The first camera still exists here with its lost connection, so this also shows that a new
    // session does not depend on the old one being torn down.
    ASSERT_EQ(second.Setup(port), 1);
    second.Play();
    EXPECT_TRUE(second.WaitFor(3, 3));
}

TEST_F(RtspGstreamer, SilentCameraIsLostAfterItsLimitAndStopsAtOnceWhenAsked) {
    auto server = StartServer("h264");
    // Both sessions measure silence on this clock, which moves only through advance(), so no real
    // minute has to pass.
    platform::ManualClock clock;
    Camera silent(true, clock);
    Camera stopped(true, clock);
    ASSERT_EQ(silent.Setup(server->Port()), 1);
    ASSERT_EQ(stopped.Setup(server->Port()), 1);
    silent.Play();
    stopped.Play();
    ASSERT_TRUE(silent.WaitFor(2, 0));
    ASSERT_TRUE(stopped.WaitFor(2, 0));
    // A stopped process keeps its sockets open, so the clients see silence and not a closed
    // connection.
    ASSERT_EQ(kill(server->Pid(), SIGSTOP), 0);
    // This session is asked to stop before the clock jumps; afterwards the silence limit could end
    // it too, with ConnectionLost in place of Stopped.
    stopped.stop = true;
    EXPECT_EQ(stopped.running.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(stopped.running.get(), RtspStreamSession::End::Stopped);
    EXPECT_EQ(silent.running.wait_for(1s), std::future_status::timeout) << "not yet silent long";
    clock.advance(60001);
    EXPECT_EQ(silent.running.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(silent.running.get(), RtspStreamSession::End::ConnectionLost);
    // The server has to run again before the cameras are destroyed, since their teardown talks to
    // it. The checks since the SIGSTOP are EXPECTs, so a failed one does not leave the test with
    // the process still frozen.
    kill(server->Pid(), SIGCONT);
}

TEST_F(RtspGstreamer, DataThreadTellsItsStartAndEndAndTearsTheSessionDown) {
    auto server = StartServer("h264");
    CameraLink link;
    link.h264Stream = 1;
    HeadlessMessageBoxService boxes;
    RtspClient client(link, clock_, boxes);
    ASSERT_EQ(client.SetupRTSP("127.0.0.1", std::to_string(server->Port()), "ipcam_h264.sdp",
                               "50000-60000"),
              1);
    MediaChannel media;
    // Declared before thread, so it outlives the callback that uses it. set_value throws on a
    // second call, so the end may be told just once.
    std::promise<StreamEnd> ended;
    std::atomic<int> started{0};
    RtspDataThread thread;
    ASSERT_TRUE(thread.Start(client, media, 320, 240,
                             {[&] { ++started; }, [&](StreamEnd end) { ended.set_value(end); }}));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (thread.Session()->Counters().videoFrames < 3 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(thread.Session()->Counters().videoFrames, 3U);
    thread.Stop();
    EXPECT_TRUE(thread.WaitFor(30000));
    auto end = ended.get_future();
    // A wait of zero is enough because the end callback must have run by the time WaitFor returns
    // true.
    ASSERT_EQ(end.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(end.get(), StreamEnd::Stopped);
    EXPECT_EQ(started, 1);
    // The test makes no TeardownRTSP call, so the closed socket and the cleared flags are the work
    // of the data thread.
    EXPECT_FALSE(link.rtspSocket.IsOpen());
    EXPECT_EQ(link.connected, 0);
    EXPECT_EQ(link.rtspPlaying, 0);
}

}  // namespace
}  // namespace ws
