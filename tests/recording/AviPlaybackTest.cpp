// Recordings read back by ffprobe and decoded by ffmpeg, for every video codec with and
// without sound, and a recording whose process was killed mid-way.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/AviRecorder.h"

namespace ws::recording {
namespace {

using namespace test;

// At kFps this makes clips of 40 pictures; the sources are made one second longer so that a clip
// does not run out of input.
constexpr int kSeconds = 4;
constexpr int kFps = 10;

// Elementary streams made once per run by ffmpeg.
class MediaSource {
  public:
    // One shared instance keeps its folder until the program ends, so the parameterised tests
    // encode a stream once and then reuse it.
    static MediaSource& get() {
        static MediaSource source;
        return source;
    }
    // The name alone decides whether a file is reused. A second call with the same name and other
    // arguments gets the first file back, so different settings need different names.
    std::filesystem::path make(const std::string& name, const std::string& args) {
        const auto file = dir_.path() / name;
        if (!std::filesystem::exists(file)) {
            RunCommand("ffmpeg -nostdin -v error -y " + args + " " + Quote(file) + " 2>&1");
        }
        return file;
    }

  private:
    TempFolder dir_;
};

// Returns the packets of a five-second test picture, 50 at kFps. For MPEG-4 and H.264, -g 10 puts
// key frames at most ten pictures apart, and -bf 0 rules out B-frames, so packets are stored in
// display order. A name other than mjpeg or mpeg4 yields H.264.
std::vector<Packet> VideoPackets(const std::string& codec) {
    const std::string src = "-f lavfi -i testsrc=size=320x240:rate=" + std::to_string(kFps) +
                            " -t " + std::to_string(kSeconds + 1) + " ";
    MediaSource& m = MediaSource::get();
    if (codec == "mjpeg") {
        return ReadPackets(m.make("v.mjpeg", src + "-c:v mjpeg -q:v 6 -f mjpeg"), "mjpeg");
    }
    if (codec == "mpeg4") {
        return ReadPackets(m.make("v.m4v", src + "-c:v mpeg4 -g 10 -bf 0 -f m4v"), "m4v");
    }
    return ReadPackets(m.make("v.h264", src + "-c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p -f h264"),
                       "h264");
}

// Anything but Alaw yields GSM, so callers have to handle AudioCodec::None themselves.
std::vector<uint8_t> AudioBytes(AudioCodec codec) {
    const std::string src = "-f lavfi -i sine=frequency=440:sample_rate=8000 -ac 1 -t " +
                            std::to_string(kSeconds + 1) + " ";
    MediaSource& m = MediaSource::get();
    if (codec == AudioCodec::Alaw) {
        return ReadFileBytes(m.make("a.alaw", src + "-c:a pcm_alaw -f alaw"));
    }
    return ReadFileBytes(m.make("a.gsm", src + "-c:a libgsm -f gsm"));
}

// One camera setup and what its recording must contain. codec names both the source stream and the
// codec ffprobe should report. In the cases below dualMode 0, 1 and 2 go with MJPEG, MPEG-4 and
// H.264, and where sound is supported rtsp selects A-law and its absence GSM.
struct PlayCase {
    const char* name;
    const char* codec;  // ffmpeg name of the source video
    CameraTraits camera;
    const char* fourcc;
    AudioCodec audio;
};

// Length of a stream from its frame count and time base ("1/50").
double StreamSeconds(std::map<std::string, std::string>& info, int stream) {
    const std::string prefix = "streams.stream." + std::to_string(stream) + ".";
    const std::string base = info[prefix + "time_base"];
    const size_t slash = base.find('/');
    // Missing values come back from the map as empty strings. The -1 then fails the comparison
    // with the expected length instead of letting stod throw.
    if (slash == std::string::npos || info[prefix + "nb_frames"].empty()) {
        return -1;
    }
    // 40 frames at a time base of 1/10 give 40 * 1 / 10 = 4 seconds.
    return std::stod(info[prefix + "nb_frames"]) * std::stod(base.substr(0, slash)) /
           std::stod(base.substr(slash + 1));
}

class AviPlaybackTest : public ::testing::TestWithParam<PlayCase> {};

// Records kSeconds of video at kFps with 20 ms sound blocks between the frames.
void RecordClip(AviRecorder& rec, FakeEnvironment& env, const std::vector<Packet>& video,
                const std::vector<uint8_t>& audio, AudioCodec codec) {
    // A picture lasts 100 ms at 10 fps. A-law needs 800 one-byte samples for that, GSM five frames
    // of 20 ms at 33 bytes, 165 in all.
    const size_t audioPerFrame = codec == AudioCodec::Alaw ? 800 : 165;  // 100 ms
    size_t audioAt = 0;
    for (int i = 0; i < kSeconds * kFps; ++i) {
        const Packet& p = video.at(static_cast<size_t>(i));
        rec.WriteVideoFrame(p.data.data(), p.data.size(), p.key);
        if (codec != AudioCodec::None && audioAt + audioPerFrame <= audio.size()) {
            rec.WriteAudio(audio.data() + audioAt, audioPerFrame);
            audioAt += audioPerFrame;
        }
    }
    // The fake clock stands still during the writes and then jumps by the length of the clip. The
    // caller must stop the recorder after this, not before.
    env.clock += kSeconds;
}

TEST_P(AviPlaybackTest, RecordingPlays) {
    const PlayCase& c = GetParam();
    TempFolder root;
    MakeCameraFolders(root.path());
    FakeEnvironment env;
    env.folder = root.path();
    env.traits = c.camera;
    // The cases leave the picture size out, so it is filled in here to match the 320x240 test
    // pictures before the recorder is started.
    env.traits.width = 320;
    env.traits.height = 240;
    AviRecorder rec(0, RecordKind::Manual, env);
    ASSERT_TRUE(rec.StartManualRecord());
    // Taken while the recording is still open, as the path is needed after the stop.
    const auto file = rec.currentFile();
    const std::vector<Packet> video = VideoPackets(c.codec);
    // RecordClip indexes the packets with at(), which would throw on a source that is too short.
    ASSERT_GE(video.size(), static_cast<size_t>(kSeconds * kFps));
    const std::vector<uint8_t> audio =
        c.audio == AudioCodec::None ? std::vector<uint8_t>{} : AudioBytes(c.audio);
    RecordClip(rec, env, video, audio, c.audio);
    rec.StopManualRecord();

    auto info = Probe(file);
    EXPECT_EQ(info["format.nb_streams"], c.audio == AudioCodec::None ? "1" : "2");
    EXPECT_EQ(info["streams.stream.0.codec_name"], c.codec);
    EXPECT_EQ(info["streams.stream.0.codec_tag_string"], c.fourcc);
    EXPECT_EQ(info["streams.stream.0.nb_frames"], std::to_string(kSeconds * kFps));
    EXPECT_NEAR(StreamSeconds(info, 0), kSeconds, 0.2);
    EXPECT_EQ(info["streams.stream.0.width"], "320");
    if (c.audio != AudioCodec::None) {
        EXPECT_EQ(info["streams.stream.1.codec_name"],
                  c.audio == AudioCodec::Alaw ? "pcm_alaw" : "gsm_ms");
        EXPECT_EQ(info["streams.stream.1.sample_rate"], "8000");
        EXPECT_NEAR(StreamSeconds(info, 1), kSeconds, 0.3);
    }
    EXPECT_EQ(DecodeErrors(file), "");
}

// connectionKind, isMpeg4Model, supportsAudio, dualMode, rtsp
INSTANTIATE_TEST_SUITE_P(
    Codecs, AviPlaybackTest,
    ::testing::Values(
        PlayCase{"Mjpeg", "mjpeg", {0, false, false, 0, false}, "MJPG", AudioCodec::None},
        PlayCase{"MjpegGsm", "mjpeg", {0, true, true, 0, false}, "MJPG", AudioCodec::Gsm},
        PlayCase{"MjpegAlaw", "mjpeg", {0, true, true, 0, true}, "MJPG", AudioCodec::Alaw},
        PlayCase{"Mpeg4", "mpeg4", {0, true, false, 1, true}, "XVID", AudioCodec::None},
        PlayCase{"Mpeg4Gsm", "mpeg4", {0, true, true, 1, false}, "XVID", AudioCodec::Gsm},
        PlayCase{"Mpeg4Alaw", "mpeg4", {0, true, true, 1, true}, "XVID", AudioCodec::Alaw},
        PlayCase{"H264", "h264", {0, true, false, 2, true}, "H264", AudioCodec::None},
        PlayCase{"H264Alaw", "h264", {0, true, true, 2, true}, "H264", AudioCodec::Alaw},
        PlayCase{"H264Gsm", "h264", {0, true, true, 2, false}, "H264", AudioCodec::Gsm}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AviPlaybackKeyFrameTest, CompressedVideoStartsAtAKeyFrame) {
    TempFolder root;
    MakeCameraFolders(root.path());
    FakeEnvironment env;
    env.folder = root.path();
    env.traits = {0, true, false, 2, true, 320, 240};
    AviRecorder rec(0, RecordKind::Schedule, env);
    ASSERT_TRUE(rec.StartScheduleRecord());
    const std::vector<Packet> video = VideoPackets("h264");
    // Join mid-GOP: the frames before the next key frame are skipped.
    size_t firstKey = 3;
    while (!video.at(firstKey).key) {
        ++firstKey;
    }
    // Proves that packet 3 is not itself a key frame; otherwise nothing would have to be skipped
    // and the test would show nothing.
    ASSERT_GT(firstKey, 3u);
    for (size_t i = 3; i < 33; ++i) {
        rec.WriteVideoFrame(video[i].data.data(), video[i].data.size(), video[i].key);
    }
    // Only packets from the key frame on are counted. With the next key frame at packet 10, for
    // example, 33 - 10 = 23 of the 30 offered are kept.
    EXPECT_EQ(rec.frameCount(), static_cast<int64_t>(33 - firstKey));
    const auto file = rec.currentFile();
    env.clock += 2;
    rec.StopScheduleRecord();
    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_EQ(Probe(file)["streams.stream.0.nb_frames"], std::to_string(33 - firstKey));
}

TEST(AviPlaybackKillTest, KilledRecordingStaysReadable) {
    TempFolder root;
    MakeCameraFolders(root.path());
    // Pictures and sound are prepared before the fork, so the child only has to record them and
    // starts no ffmpeg of its own.
    const std::vector<Packet> video = VideoPackets("mjpeg");
    const std::vector<uint8_t> audio = AudioBytes(AudioCodec::Alaw);
    auto ready = ws::test::OpenPipe(0);
    ASSERT_TRUE(ready);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child records 30 pictures with 100 ms of sound each, reports over the pipe and waits in
    // pause(). It never stops the recorder, so the kill hits a file that was not finished.
    if (child == 0) {
        FakeEnvironment env;
        env.folder = root.path();
        env.traits = {0, true, true, 0, true, 320, 240};
        AviRecorder rec(0, RecordKind::Manual, env);
        rec.StartManualRecord();
        for (int i = 0; i < 30; ++i) {
            rec.WriteVideoFrame(video[static_cast<size_t>(i)].data.data(),
                                video[static_cast<size_t>(i)].data.size(), true);
            rec.WriteAudio(audio.data() + i * 800, 800);
        }
        // Sent only after the last write returned, so the parent cannot kill the child in the
        // middle of the recording loop.
        const char done = 1;
        (void)!::write(ready->writeEnd.get(), &done, 1);
        ::pause();
        ::_exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0 and fail the assertion instead of blocking forever.
    ready->writeEnd.reset();
    char done = 0;
    ASSERT_EQ(::read(ready->readEnd.get(), &done, 1), 1);
    ready->readEnd.reset();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // The file name was chosen in the child, so the parent finds it by listing the camera's
    // folder, which is expected to hold this one recording.
    std::filesystem::path file;
    for (const auto& e : std::filesystem::directory_iterator(CameraRecordFolder(root.path(), 0))) {
        file = e.path();
    }
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(DecodeErrors(file), "");
    // -count_frames makes ffprobe decode and count the pictures, so the result does not rest on a
    // frame count stored in the unfinished file.
    const std::string frames = RunCommand(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        Quote(file));
    EXPECT_EQ(std::stoi(frames), 30);
}

}  // namespace
}  // namespace ws::recording

namespace ws::recording {
namespace {

// A QX camera: MPEG-4 video with 32 kHz MPEG audio, one packet per chunk.
TEST(AviPlaybackMpegAudioTest, QxRecordingWithMp2SoundPlays) {
    TempFolder root;
    MakeCameraFolders(root.path());
    FakeEnvironment env;
    env.folder = root.path();
    env.traits = {1, false, true, 0, false, 320, 240};
    AviRecorder rec(0, RecordKind::Schedule, env);
    ASSERT_TRUE(rec.StartScheduleRecord());
    const auto file = rec.currentFile();
    const std::vector<Packet> video = VideoPackets("mpeg4");
    // The stream is MPEG layer II, but ffmpeg reads raw layer II and layer III files through the
    // same mp3 demuxer.
    const std::vector<Packet> audio =
        ReadPackets(MediaSource::get().make(
                        "a.mp2", "-f lavfi -i sine=frequency=440:sample_rate=32000 -ac 1 -t " +
                                     std::to_string(kSeconds + 1) + " -c:a mp2 -b:a 64k -f mp2"),
                    "mp3");
    // 1152 samples per packet at 32 kHz: 36 ms.
    size_t a = 0;
    for (int i = 0; i < kSeconds * kFps; ++i) {
        rec.WriteVideoFrame(video[static_cast<size_t>(i)].data.data(),
                            video[static_cast<size_t>(i)].data.size(),
                            video[static_cast<size_t>(i)].key);
        // Writes the packets that begin before the current picture ends. Picture 0 gets packets 0
        // to 2, at 0, 36 and 72 ms; packet 3 starts at 108 ms and waits for picture 1.
        while (a < audio.size() && a * 36 < static_cast<size_t>(i + 1) * 100) {
            rec.WriteAudio(audio[a].data.data(), audio[a].data.size());
            ++a;
        }
    }
    env.clock += kSeconds;
    rec.StopScheduleRecord();
    auto info = Probe(file);
    EXPECT_EQ(info["streams.stream.0.codec_tag_string"], "XVID");
    EXPECT_EQ(info["streams.stream.1.codec_name"], "mp2");
    EXPECT_EQ(info["streams.stream.1.sample_rate"], "32000");
    // Takes the time of the last sound packet. The loop ends with packet 111, which starts at 111
    // * 36 = 3996 ms, close to the four seconds expected.
    const std::string seconds = RunCommand(
        "ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 " +
        Quote(file) + " | tail -1");
    EXPECT_NEAR(std::stod(seconds), kSeconds, 0.3);
    EXPECT_EQ(DecodeErrors(file), "");
}

}  // namespace
}  // namespace ws::recording
