/*
 * Checks that AlarmSound plays a WAV file sample for sample as ffmpeg decodes it, and that missing
 * or malformed input is refused. A factory hands the player a memory sink, which copies its
 * samples back to the factory as it is destroyed, so the alarm has to be gone before the test
 * compares them.
 */
#include <gtest/gtest.h>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/AlarmSound.h"

namespace ws::recording {
namespace {

using namespace test;

// Hands out memory sinks and keeps them for the test to read.
class KeepingFactory : public platform::SoundDeviceFactory {
  public:
    std::unique_ptr<platform::SoundDevice> create() override {
        auto sink = std::make_unique<Keep>(*this);
        return sink;
    }
    struct Keep : platform::MemorySoundSink {
        explicit Keep(KeepingFactory& f) : factory(f) {}
        ~Keep() override { factory.played = samples(); }
        KeepingFactory& factory;
    };
    std::vector<int16_t> played;
};

TEST(AudioAlarmTest, PlaysTheWaveFileAsFfmpegDecodesIt) {
    TempFolder dir;
    const auto wav = dir.path() / "ding.wav";
    const auto raw = dir.path() / "ding.raw";
    RunCommand(
        "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=880:sample_rate=8000 -t 0.3 "
        "-ac 1 -c:a pcm_s16le " +
        Quote(wav));
    RunCommand("ffmpeg -nostdin -v error -i " + Quote(wav) + " -f s16le " + Quote(raw));
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    std::vector<int16_t> expected(bytes.size() / 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        expected[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    // 0.3 s at 8000 Hz is 2400 mono samples, so a short or empty decode fails here instead of
    // serving as the reference.
    ASSERT_EQ(expected.size(), 2400u);
    KeepingFactory devices;
    {
        AlarmSound alarm(devices);
        EXPECT_TRUE(alarm.play(wav));
        alarm.wait();
    }
    EXPECT_EQ(devices.played, expected);
}

TEST(AudioAlarmTest, MissingOrMalformedFilesAreRefused) {
    TempFolder dir;
    KeepingFactory devices;
    AlarmSound alarm(devices);
    EXPECT_FALSE(alarm.play(dir.path() / "none.wav"));
    // In order: no bytes, a header without chunks, a fmt chunk claiming 0x7FFFFFFF bytes with none
    // present, and a data chunk with no fmt chunk before it.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},
        {'R', 'I', 'F', 'F', 40,  0,   0,    0,    'W',  'A',
         'V', 'E', 'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0x7F},
        {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E',
         'd', 'a', 't', 'a', 4,  0, 0, 0, 1,   2,   3,   4},
    };
    for (const auto& b : bad) {
        EXPECT_FALSE(ParseWav(b));
    }
}

}  // namespace
}  // namespace ws::recording
