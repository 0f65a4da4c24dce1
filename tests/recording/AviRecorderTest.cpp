/*
 * Runs AviRecorder and MotionAviRecorder against a recording folder and a test environment, env,
 * whose clock, folder, camera traits and permission flag the tests set by hand. Typically a test
 * starts a recorder, writes frames from memory, stops it, and then compares the files on disk with
 * what env collected: events, messages and change notices. File names and event texts follow
 * env.clock, so a test that needs time to pass must move the clock itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/AviRecorder.h"

namespace ws::recording {
namespace {

using namespace test;

class AviRecorderTest : public RecordingFolderTest {
  protected:
    AviRecorderTest() : RecordingFolderTest({0, true, true, 0, true, 64, 48}) {}
    // Filler bytes, not a decodable picture: these tests check byte counts, return values and the
    // container's name, so the content of a frame does not matter.
    const std::vector<uint8_t> jpeg = std::vector<uint8_t>(500, 0x55);
};

TEST_F(AviRecorderTest, StartAndStopNameFileAndPostEvents) {
    // Camera indexes count from zero: index 2 gives the folder "Camera 3" and the event text
    // "Camera 03", while the change notices keep the raw 2.
    AviRecorder rec(2, RecordKind::Schedule, env);
    ASSERT_TRUE(rec.StartScheduleRecord());
    EXPECT_TRUE(rec.isRecording());
    EXPECT_EQ(rec.currentFile(),
              root.path() / "Data/Record/Camera 3/Schedule_2011-03-24_08-05-00.avi");
    EXPECT_TRUE(rec.WriteVideoFrame(jpeg.data(), jpeg.size(), true));
    EXPECT_EQ(rec.videoBytes(), 500);
    // The stop event must carry the later time, 08:05:05.
    env.clock += 5;
    rec.StopScheduleRecord();
    rec.StopScheduleRecord();  // a second stop (watcher and user) is harmless
    EXPECT_FALSE(rec.isRecording());
    EXPECT_TRUE(rec.currentFile().empty());
    EXPECT_EQ(rec.videoBytes(), 0);
    EXPECT_FALSE(rec.WriteVideoFrame(jpeg.data(), jpeg.size(), true));
    EXPECT_EQ(env.events, (std::vector<std::string>{"03/24 08:05:00, Camera 03, Start Schedule",
                                                    "03/24 08:05:05, Camera 03, Stop Schedule"}));
    EXPECT_EQ(env.changes, (std::vector<std::pair<int, bool>>{{2, true}, {2, false}}));
}

TEST_F(AviRecorderTest, NewFileInTheSameSecondNeverTruncatesTheLastOne) {
    MotionAviRecorder rec(0, env);
    ASSERT_TRUE(rec.StartMotionRecord());
    rec.WriteVideoFrame(jpeg.data(), jpeg.size(), true);
    rec.StopMotionRecord();
    // Unlike currentFile(), which is empty after a stop, filePath() still names the last file, so
    // it can be read here.
    const auto first = rec.filePath();
    const auto size = std::filesystem::file_size(first);
    // The clock has not moved, so the name for 08:05:00 is already taken; the recorder goes on to
    // the next free second, 08:05:01, instead of opening the first file again.
    ASSERT_TRUE(rec.StartMotionRecord());
    rec.StopMotionRecord();
    EXPECT_EQ(std::filesystem::file_size(first), size);
    EXPECT_EQ(files(0), (std::vector<std::filesystem::path>{"Motion_2011-03-24_08-05-00.avi",
                                                            "Motion_2011-03-24_08-05-01.avi"}));
    EXPECT_EQ(rec.filePath().filename(), "Motion_2011-03-24_08-05-01.avi");
}

TEST_F(AviRecorderTest, StartFailuresShowTheKindsMessageAndLeaveNoFile) {
    struct Case {
        RecordKind kind;
        bool noFolder;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {RecordKind::Manual, true, {"MessageBox/Message_RecordingSpaceFull"}},
        {RecordKind::Manual, false, {"MessageBox/Message_RecordingSpaceFull"}},
        {RecordKind::Schedule, true, {}},
        {RecordKind::Schedule, false, {"ErrorMessage/Path_Error"}},
        {RecordKind::Motion, true, {"MessageBox/Message_RecordingSpaceFull"}},
        {RecordKind::Motion, false, {"MessageBox/Message_RecordingSpaceFull"}},
    };
    // The root stays but the camera's own folder goes, which gives the second kind of failure: a
    // folder is configured, yet the file cannot be created in it. The last check of the test shows
    // that a start does not create this folder again.
    std::filesystem::remove_all(CameraRecordFolder(root.path(), 5));
    for (const Case& c : cases) {
        if (c.noFolder) {
            env.folder.reset();
        } else {
            env.folder = root.path();
        }
        AviRecorder rec(5, c.kind, env);
        // Motion cases leave rec idle and start through MotionAviRecorder below; its short-circuit
        // keeps that recorder idle for the other kinds.
        const bool started = c.kind == RecordKind::Manual     ? rec.StartManualRecord()
                             : c.kind == RecordKind::Schedule ? rec.StartScheduleRecord()
                                                              : false;
        MotionAviRecorder motion(5, env);
        const bool motionStarted = c.kind == RecordKind::Motion && motion.StartMotionRecord();
        EXPECT_FALSE(started || motionStarted);
        EXPECT_FALSE(rec.isRecording());
        // Taking the messages also empties the list; otherwise the second case would see two
        // entries where it expects one.
        EXPECT_EQ(env.takeMessages(), c.messages);
    }
    EXPECT_TRUE(env.events.empty());
    EXPECT_FALSE(std::filesystem::exists(CameraRecordFolder(root.path(), 5)));
}

TEST_F(AviRecorderTest, NothingIsWrittenWhileRecordingIsNotAllowed) {
    AviRecorder rec(0, RecordKind::Manual, env);
    ASSERT_TRUE(rec.StartManualRecord());
    // Withdrawn after a successful start, so the refusals below show that the permission is
    // consulted on writes too, not just when recording begins.
    env.allowed = false;
    const std::vector<uint8_t> alaw(160, 0xD5);
    EXPECT_FALSE(rec.WriteVideoFrame(jpeg.data(), jpeg.size(), true));
    EXPECT_FALSE(rec.WriteAudio(alaw.data(), alaw.size()));
    EXPECT_EQ(rec.frameCount(), 0);
    rec.StopManualRecord();
}

TEST_F(AviRecorderTest, GsmWaitsForTheFirstKeyFrameAlawDoesNot) {
    const std::vector<uint8_t> gsm(33, 0xD0);
    // Set before the recorder is built: without rtsp the audio is GSM, with it A-law.
    env.traits.rtsp = false;
    AviRecorder gsmRec(0, RecordKind::Manual, env);
    ASSERT_TRUE(gsmRec.StartManualRecord());
    EXPECT_FALSE(gsmRec.WriteAudio(gsm.data(), gsm.size()));
    // The key frame opens the way for audio: the same GSM bytes refused a moment ago are now
    // accepted.
    gsmRec.WriteVideoFrame(jpeg.data(), jpeg.size(), true);
    EXPECT_TRUE(gsmRec.WriteAudio(gsm.data(), gsm.size()));
    gsmRec.StopManualRecord();

    env.traits.rtsp = true;
    AviRecorder alawRec(1, RecordKind::Manual, env);
    ASSERT_TRUE(alawRec.StartManualRecord());
    const std::vector<uint8_t> alaw(160, 0xD5);
    EXPECT_TRUE(alawRec.WriteAudio(alaw.data(), alaw.size()));
    alawRec.StopManualRecord();
}

// Writers on a video and an audio thread keep going while another thread starts and stops
// the recorder: every file must stay whole and playable.
TEST_F(AviRecorderTest, StartStopRacesWritersWithoutTornFiles) {
    AviRecorder rec(0, RecordKind::Manual, env);
    std::atomic<bool> done{false};
    const std::vector<uint8_t> alaw(160, 0xD5);
    std::thread video([&] {
        // The writers do not look at the recorder's state, so many calls fall between a stop and
        // the next start; those are simply refused, and the results are ignored.
        while (!done) {
            rec.WriteVideoFrame(jpeg.data(), jpeg.size(), true);
        }
    });
    std::thread audio([&] {
        while (!done) {
            rec.WriteAudio(alaw.data(), alaw.size());
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(rec.StartManualRecord());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // One second per round gives each start a fresh name, hence 20 files for 20 rounds.
        env.clock += 1;
        rec.StopManualRecord();
    }
    // Must come before the joins, since both writers loop until they see it.
    done = true;
    video.join();
    audio.join();
    const auto names = files(0);
    EXPECT_EQ(names.size(), 20u);
    for (const auto& name : names) {
        const auto info = Probe(CameraRecordFolder(root.path(), 0) / name);
        EXPECT_EQ(info.at("format.format_name"), "avi") << name;
    }
}

}  // namespace
}  // namespace ws::recording
