/*
 * Drives AudioOutput with coded frames and checks what reaches the sound device and the recorders.
 * A queue or a MediaChannel supplies the frames, gsmPass or alawPass moves them on, and the
 * results are read back from a memory sink or by probing the recorded file. ffmpeg makes the coded
 * sound and also the reference PCM, so playback is compared with a separate decode. One test
 * leaves AudioOutput out and writes samples through ALSA into a file.
 */
#include <gtest/gtest.h>

#include <deque>

#include "tests/recording/RecordTestSupport.h"
#include "tests/support/Prerequisite.h"
#include "viewer/recording/AudioOutput.h"
#include "viewer/recording/ChannelAudioSource.h"

namespace ws::recording {
namespace {

using namespace test;

// Queue-backed source whose flags a test sets before running a pass. An empty queue makes
// popAudioFrame return false and leaves the caller's buffer untouched.
class FakeSource : public AudioChannelSource {
  public:
    bool popAudioFrame(std::vector<uint8_t>& frame) override {
        if (frames.empty()) {
            return false;
        }
        frame = std::move(frames.front());
        frames.pop_front();
        return true;
    }
    bool connected() const override { return true; }
    bool muted() const override { return mute; }
    bool videoOnly() const override { return videoOnlyFlag; }
    bool heard() const override { return heardFlag; }

    // Cuts the bytes into frames of frameSize and drops a remainder shorter than one frame: 400
    // bytes at 160 give two frames and lose 80 bytes.
    void push(const std::vector<uint8_t>& bytes, size_t frameSize) {
        for (size_t at = 0; at + frameSize <= bytes.size(); at += frameSize) {
            frames.emplace_back(bytes.begin() + static_cast<long>(at),
                                bytes.begin() + static_cast<long>(at + frameSize));
        }
    }
    std::deque<std::vector<uint8_t>> frames;
    bool mute = false;
    bool videoOnlyFlag = false;
    bool heardFlag = true;
};

class SinkFactory : public platform::SoundDeviceFactory {
  public:
    std::unique_ptr<platform::SoundDevice> create() override {
        ++created;
        // A null device stands for a machine without a sound card; the attempt is still counted.
        if (noDevice) {
            return nullptr;
        }
        auto sink = std::make_unique<Forwarder>(memory);
        return sink;
    }
    // Hands the writes to one sink that outlives the output's devices.
    class Forwarder : public platform::SoundDevice {
      public:
        explicit Forwarder(platform::MemorySoundSink& sink) : sink_(sink) {}
        bool open(unsigned rate, unsigned channels) override { return sink_.open(rate, channels); }
        bool isOpen() const override { return sink_.isOpen(); }
        long write(const int16_t* s, size_t n) override { return sink_.write(s, n); }
        // Reports nothing pending, so the output sees a device that has already played whatever it
        // was given.
        long queuedFrames() override { return 0; }
        void stop() override { sink_.stop(); }
        // Closing leaves the shared sink alone, so its samples can still be read afterwards.
        void close() override {}

      private:
        platform::MemorySoundSink& sink_;
    };
    platform::MemorySoundSink memory;
    bool noDevice = false;
    int created = 0;
};

// Sound made by ffmpeg and its PCM as ffmpeg decodes it.
struct Sound {
    std::vector<uint8_t> coded;
    std::vector<int16_t> pcm;
};

// Encodes two seconds of a 300 Hz tone and decodes the result again, returning both forms. The
// folder is static and lasts for the whole run, so repeated calls reuse the same file names and
// need -y to overwrite them. The raw formats carry no header, which is why the decode has to be
// told format, rate and channel count.
Sound MakeSound(const std::string& format, const std::string& codec) {
    static TempFolder dir;
    const auto file = dir.path() / ("s." + format);
    RunCommand(
        "ffmpeg -nostdin -v error -y -f lavfi -i "
        "'sine=frequency=300:sample_rate=8000,volume=0.5' -t 2 -ac 1 -c:a " +
        codec + " -f " + format + " " + Quote(file));
    const auto raw = dir.path() / ("s." + format + ".pcm");
    RunCommand("ffmpeg -nostdin -v error -y -f " + format + " -ar 8000 -ac 1 -i " + Quote(file) +
               " -f s16le " + Quote(raw));
    Sound s;
    s.coded = ReadFileBytes(file);
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    s.pcm.resize(bytes.size() / 2);
    for (size_t i = 0; i < s.pcm.size(); ++i) {
        // s16le stores the low byte first: bytes 0x34 0x12 become 0x1234. The cast turns values
        // from 0x8000 up into negative samples.
        s.pcm[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return s;
}

TEST(AudioOutputTest, PlayedGsmEqualsTheDecodedSource) {
    const Sound sound = MakeSound("gsm", "libgsm");
    // A GSM frame is 33 bytes. A partial one at the end would be dropped by push, and the frame
    // count and PCM below would no longer match.
    ASSERT_EQ(sound.coded.size() % 33, 0u);
    FakeSource source;
    source.push(sound.coded, 33);
    SinkFactory devices;
    AudioOutput out(0, source, {}, &devices);
    EXPECT_EQ(out.gsmPass(), static_cast<int>(sound.coded.size() / 33));
    EXPECT_EQ(devices.memory.rate(), 8000u);
    EXPECT_EQ(devices.memory.samples(), sound.pcm);
}

TEST(AudioOutputTest, PlayedAlawEqualsTheDecodedSource) {
    const Sound sound = MakeSound("alaw", "pcm_alaw");
    FakeSource source;
    source.push(sound.coded, 160);
    SinkFactory devices;
    AudioOutput out(0, source, {}, &devices);
    out.alawPass();
    // A-law has one byte per sample, and push queues only whole 160-byte frames, so the reference
    // is cut to the same whole number of frames.
    std::vector<int16_t> expected(
        sound.pcm.begin(), sound.pcm.begin() + static_cast<long>(sound.coded.size() / 160 * 160));
    EXPECT_EQ(devices.memory.samples(), expected);
}

TEST(AudioOutputTest, GsmStopsAfterSilenceAndRefillsWholeBeforeRestart) {
    const Sound sound = MakeSound("gsm", "libgsm");
    FakeSource source;
    SinkFactory devices;
    AudioOutput out(0, source, {}, &devices);
    // 20 frames are enough to start playback; the later part of the test shows that 19 are not.
    source.push(std::vector<uint8_t>(sound.coded.begin(), sound.coded.begin() + 33 * 20), 33);
    out.gsmPass();
    EXPECT_TRUE(out.playing());
    // kEmptyPollLimit passes without data are tolerated and the device keeps playing. The pass
    // after them is the one that stops it, so the limit is checked from both sides.
    for (int i = 0; i < AudioOutput::kEmptyPollLimit; ++i) {
        out.gsmPass();
    }
    EXPECT_TRUE(out.playing());
    out.gsmPass();
    EXPECT_FALSE(out.playing());
    EXPECT_EQ(devices.memory.stops(), 1);
    const size_t before = devices.memory.samples().size();
    source.push(std::vector<uint8_t>(sound.coded.begin(), sound.coded.begin() + 33 * 19), 33);
    out.gsmPass();
    EXPECT_EQ(devices.memory.samples().size(), before);  // 19 frames: not yet whole
    // The 20th frame completes the refill, and the frames held back come out together: 20 frames
    // of 160 samples are 3200.
    source.push(std::vector<uint8_t>(sound.coded.begin(), sound.coded.begin() + 33), 33);
    out.gsmPass();
    EXPECT_EQ(devices.memory.samples().size(), before + 3200);
}

// The four flags of the first row set up the channel and the device; the last two say whether
// sound must reach the sink and the recording.
struct MatrixCase {
    const char* name;
    bool muted, videoOnly, heard, noDevice;
    bool played, recorded;
};

class AudioMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(AudioMatrixTest, PlayedAndRecordedByTheChannelsSettings) {
    const MatrixCase& c = GetParam();
    const Sound sound = MakeSound("alaw", "pcm_alaw");
    TempFolder root;
    MakeCameraFolders(root.path());
    FakeEnvironment env;
    env.folder = root.path();
    env.traits = {0, true, true, 0, true, 64, 48};
    AviRecorder manual(0, RecordKind::Manual, env);
    // Recording has to be running before the pass, because the pass empties the source and nothing
    // would be left for a recorder started later.
    ASSERT_TRUE(manual.StartManualRecord());
    const auto file = manual.currentFile();
    FakeSource source;
    source.mute = c.muted;
    source.videoOnlyFlag = c.videoOnly;
    source.heardFlag = c.heard;
    source.push(sound.coded, 160);
    SinkFactory devices;
    devices.noDevice = c.noDevice;
    AudioOutput out(0, source, {nullptr, &manual, nullptr}, &devices);
    out.alawPass();
    // Frames are consumed in all cases, even when they are not played or not recorded, so a muted
    // channel does not pile up old sound.
    EXPECT_TRUE(source.frames.empty());
    // Matches the two seconds of sound that were passed on, so the recording ends with a plausible
    // length.
    env.clock += 2;
    manual.StopManualRecord();
    EXPECT_EQ(!devices.memory.samples().empty(), c.played);
    auto info = Probe(file);
    const std::string blocks = info["streams.stream.1.nb_frames"];
    // A recording without sound can show up as a zero count, as N/A or as a missing entry, which
    // the map returns as an empty string.
    EXPECT_EQ(blocks != "0" && blocks != "N/A" && !blocks.empty(), c.recorded) << blocks;
    // Sound counts as unavailable only when a device was wanted and could not be had. Of the cases
    // below that is NoSoundCard alone; Muted and NotHeard need no device.
    EXPECT_EQ(out.soundAvailable(), !c.noDevice || !c.heard || c.muted);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AudioMatrixTest,
    ::testing::Values(MatrixCase{"Heard", false, false, true, false, true, true},
                      MatrixCase{"Muted", true, false, true, false, false, true},
                      MatrixCase{"VideoOnly", false, true, true, false, true, false},
                      MatrixCase{"NotHeard", false, false, false, false, false, true},
                      MatrixCase{"NoSoundCard", false, false, true, true, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

// ALSA itself: a test configuration whose "file" PCM keeps what is played.
TEST(AudioAlsaTest, NullAndFilePcmReceiveThePlayedSamples) {
    TempFolder dir;
    const auto capture = dir.path() / "played.raw";
    const auto conf = dir.path() / "asound.conf";
    {
        // The temporary stream is closed at the end of this statement, so the configuration is
        // complete on disk before the child reads it.
        std::ofstream(conf) << "pcm.null { type null }\n"
                               "pcm.capture { type file slave.pcm null file \""
                            << capture.string() << "\" format raw }\n";
    }
    // Runs in a child so that ALSA_CONFIG_PATH and the state ALSA builds from it stay out of the
    // test process. Exit code 77 means a PCM could not be opened, 2 a failed write and 3 that not
    // all samples were accepted.
    const test::ChildReport child = test::RunInChild([&](int) {
        ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        std::vector<int16_t> samples(1600);
        for (size_t i = 0; i < samples.size(); ++i) {
            // The ramp wraps on purpose of the cast: i = 885 gives 32745, i = 886 gives 32782,
            // which is stored as -32754. The check at the end applies the same cast.
            samples[i] = static_cast<int16_t>(i * 37);
        }
        for (const char* name : {"null", "capture"}) {
            platform::AlsaSoundDevice device(name);
            if (!device.open(8000, 1)) {
                ::_exit(77);
            }
            size_t done = 0;
            // A write may take only part of the samples, or none. The loop goes on from what was
            // taken, sleeps 2 ms after an empty write and gives up after 1000 tries, so a stuck
            // device cannot hang the test.
            for (int tries = 0; done < samples.size() && tries < 1000; ++tries) {
                const long n = device.write(samples.data() + done, samples.size() - done);
                if (n < 0) {
                    ::_exit(2);
                }
                done += static_cast<size_t>(n);
                if (n == 0) {
                    ::usleep(2000);
                }
            }
            device.close();
            if (done != samples.size()) {
                ::_exit(3);
            }
        }
    });
    if (child.exitCode == 77) {
        WS_SKIP_UNLESS_CI("ALSA cannot open its null PCM here");
    }
    ASSERT_EQ(child.exitCode, 0);
    const std::vector<uint8_t> bytes = ReadFileBytes(capture);
    // 1600 samples of two bytes are 3200. More is allowed, since only the leading 1600 samples are
    // compared.
    ASSERT_GE(bytes.size(), 3200u);
    for (size_t i = 0; i < 1600; ++i) {
        ASSERT_EQ(static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8),
                  static_cast<int16_t>(i * 37))
            << i;
    }
}

}  // namespace
}  // namespace ws::recording

namespace ws::recording {
namespace {

// The channel's own audio ring feeds the recorder and the sink.
TEST(AudioChannelTest, FramesComeFromTheMediaChannelsRing) {
    MediaChannel media;
    const std::vector<uint8_t> frame(160, 0xD5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(media.PushAudio(frame.data(), frame.size()), 0);
    }
    ChannelAudioSource source(media, {[] { return true; }, [] { return false; },
                                      [] { return false; }, [] { return true; }});
    SinkFactory devices;
    AudioOutput out(0, source, {}, &devices);
    // Five frames of 160 A-law bytes decode to 800 samples. The second pass finds the ring drained
    // and returns 0.
    EXPECT_EQ(out.alawPass(), 5);
    EXPECT_EQ(devices.memory.samples().size(), 800u);
    EXPECT_EQ(out.alawPass(), 0);
}

}  // namespace
}  // namespace ws::recording

namespace ws::recording {
namespace {

// Recordings started at different frame parity each get whole blocks of consecutive frames.
TEST(AudioChannelTest, GsmRecordingsStartedApartGetTheirOwnBlocks) {
    const Sound sound = MakeSound("gsm", "libgsm");
    TempFolder root;
    MakeCameraFolders(root.path());
    FakeEnvironment env;
    env.folder = root.path();
    env.traits = {0, true, true, 0, false, 64, 48};
    AviRecorder manual(0, RecordKind::Manual, env);
    AviRecorder schedule(0, RecordKind::Schedule, env);
    const auto picture = root.path() / "picture.jpg";
    RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 -f mjpeg " +
               Quote(picture));
    const std::vector<uint8_t> jpeg = ReadFileBytes(picture);
    FakeSource source;
    AudioOutput out(0, source, {&schedule, &manual, nullptr}, nullptr);
    ASSERT_TRUE(manual.StartManualRecord());
    manual.WriteVideoFrame(jpeg.data(), jpeg.size(), true);
    // Frame 0 reaches the manual recorder alone, as the schedule has not started. The next eight
    // go to both, so the two recorders pair frames differently: 0-1, 2-3 and so on against 1-2,
    // 3-4 and so on.
    source.push(std::vector<uint8_t>(sound.coded.begin(), sound.coded.begin() + 33), 33);
    out.gsmPass();
    ASSERT_TRUE(schedule.StartScheduleRecord());
    schedule.WriteVideoFrame(jpeg.data(), jpeg.size(), true);
    source.push(std::vector<uint8_t>(sound.coded.begin() + 33, sound.coded.begin() + 33 * 9), 33);
    out.gsmPass();
    const auto manualFile = manual.currentFile();
    const auto scheduleFile = schedule.currentFile();
    env.clock += 1;
    manual.StopManualRecord();
    schedule.StopScheduleRecord();
    auto m = Probe(manualFile);
    auto s = Probe(scheduleFile);
    // A recorded block holds two GSM frames. Nine frames make four blocks with one frame left
    // over, eight make exactly four.
    EXPECT_EQ(m["streams.stream.1.nb_frames"], "4");  // frames 0-7 of 9
    EXPECT_EQ(s["streams.stream.1.nb_frames"], "4");  // frames 1-8
    // The schedule file's sound decodes as frames 1-8 of the source do on their own.
    const auto frames = root.path() / "frames.gsm";
    {
        // Skips the 33 bytes of frame 0. The temporary stream is closed here, before ffmpeg opens
        // the file.
        std::ofstream(frames, std::ios::binary)
            .write(reinterpret_cast<const char*>(sound.coded.data() + 33), 33 * 8);
    }
    // A GSM decoder carries state from frame to frame, so the digests agree only if the file holds
    // the same frames in the same order from the same start.
    const std::string fromFile = RunCommand("ffmpeg -nostdin -v error -i " + Quote(scheduleFile) +
                                            " -map 0:1 -f s16le - | md5sum");
    const std::string fromFrames = RunCommand("ffmpeg -nostdin -v error -f gsm -ar 8000 -i " +
                                              Quote(frames) + " -f s16le - | md5sum");
    EXPECT_EQ(fromFile, fromFrames);
    const std::string bytes = RunCommand("ffmpeg -nostdin -v error -i " + Quote(scheduleFile) +
                                         " -map 0:1 -f s16le - | wc -c");
    // Each frame decodes to 160 samples of two bytes, 320 bytes, so eight frames give 2560.
    EXPECT_EQ(std::stoi(bytes), 8 * 320);
    for (const auto& f : {manualFile, scheduleFile}) {
        // 2>&1 folds ffmpeg's error messages into the returned text, so an empty string means it
        // reported none.
        EXPECT_EQ(
            RunCommand("ffmpeg -nostdin -v error -i " + Quote(f) + " -map 0:1 -f null - 2>&1"), "");
    }
}

}  // namespace
}  // namespace ws::recording
