/*
 * Runs the schedule, manual and motion recorders against a clock that the tests move by hand. The
 * schedule and manual tests call pass() themselves, apart from one that starts the thread to check
 * its waiting, so starts, stops and rollovers fall on known ticks. The motion tests use a running
 * thread with a one-millisecond interval and therefore wait for a state before they move the clock
 * on. Permission, file size and time reach the threads through the callbacks of a context, and
 * schedule entries come from a table in memory that notes which slots were freed.
 */
#include <gtest/gtest.h>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/RecordingThreads.h"

namespace ws::recording {
namespace {

using namespace test;

// Day 14 is Sunday 2025-12-14.
std::time_t At(int day, int hour, int minute, int second) {
    // Counts from midnight UTC of day 14: At(15, 8, 0, 30) is 1765670400 + 86400 + 28800 + 30 =
    // 1765785630. Day 13 works too, with a negative offset.
    return 1765670400 + (day - 14) * 86400 + hour * 3600 + minute * 60 + second;
}

class FakeSchedules : public ScheduleSource {
  public:
    // Returns a copy made under the lock, so the caller reads one consistent table even if a slot
    // is cleared meanwhile.
    std::array<ScheduleSlot, kScheduleSlots> scheduleSlots() const override {
        std::lock_guard lock(mutex);
        return table;
    }
    void clearSlotAndSave(int slot) override {
        std::lock_guard lock(mutex);
        // The slot is used as an index unchecked, so it must lie between 0 and kScheduleSlots - 1.
        table[static_cast<size_t>(slot)] = ScheduleSlot{};
        cleared.push_back(slot);
        ++saves;
    }
    mutable std::mutex mutex;
    std::array<ScheduleSlot, kScheduleSlots> table{};
    std::vector<int> cleared;
    int saves = 0;
};

ScheduleSlot OneTime(int cam, std::time_t begin, std::time_t end) {
    std::tm b{}, e{};
    gmtime_r(&begin, &b);
    gmtime_r(&end, &e);
    ScheduleSlot s;
    s.camId = cam;
    s.mode = REC_MODE_OBE;
    // std::tm counts years from 1900 and months from 0, so December 2025 arrives as 125 and 11 and
    // is turned back into calendar numbers.
    s.beginYear = b.tm_year + 1900, s.beginMonth = b.tm_mon + 1, s.beginDay = b.tm_mday;
    s.beginHour = b.tm_hour, s.beginMinute = b.tm_min, s.beginSecond = b.tm_sec;
    s.endYear = e.tm_year + 1900, s.endMonth = e.tm_mon + 1, s.endDay = e.tm_mday;
    s.endHour = e.tm_hour, s.endMinute = e.tm_min, s.endSecond = e.tm_sec;
    return s;
}

// Bit n of the mask stands for weekday n with Sunday as 0: 1 << 1 | 1 << 3 is 10, Monday and
// Wednesday, and 0x7F is the whole week. Minutes and seconds are not set here.
ScheduleSlot Weekly(int cam, int mask, int beginHour, int endHour) {
    ScheduleSlot s;
    s.camId = cam;
    s.mode = REC_MODE_DOW;
    s.dowMask = mask;
    s.beginHour = beginHour;
    s.endHour = endHour;
    return s;
}

class ScheduleRecordTest : public RecordingFolderTest {
  protected:
    ScheduleRecordTest() : RecordingFolderTest({0, false, false, 0, false, 64, 48}) {}
    RecordingThreadContext context() {
        // The callbacks read the fixture at each call, so a test can change perFileMb, env.allowed
        // or env.clock after the thread object exists. They hold this, so the thread must not
        // outlive the fixture.
        return {[this] { return env.allowed.load(); }, [] { return true; },
                [this] { return perFileMb; }, [this] { return env.clock.load(); },
                [this](std::string section, std::string key) {
                    env.showMessage(std::move(section), std::move(key));
                }};
    }
    // Runs passes second by second, writing one frame per second.
    void runUntil(ScheduleRecordThread& thread, AviRecorder& rec, std::time_t end,
                  std::time_t step = 1) {
        ASSERT_LT(end - env.clock, 3600) << "runs of more than an hour are a test fault";
        // The end itself gets no pass: with a step of 1 the last pass is one second earlier and
        // env.clock is left at end. Tests call pass() once more to check the boundary.
        for (; env.clock < end; env.clock += step) {
            thread.pass(env.clock);
            rec.WriteVideoFrame(frame.data(), frame.size(), true);
        }
    }
    size_t fileCount(int channel) const { return files(channel).size(); }
    FakeSchedules schedules;
    int64_t perFileMb = 50;
    std::vector<uint8_t> frame = std::vector<uint8_t>(1000, 0x11);
};

TEST_F(ScheduleRecordTest, OneTimeEntryRecordsItsSpanThenIsFreedAndSaved) {
    schedules.table[3] = OneTime(1, At(15, 8, 0, 0), At(15, 8, 0, 30));
    AviRecorder rec(1, RecordKind::Schedule, env);
    ScheduleRecordThread thread(1, rec, schedules, context());
    env.clock = At(15, 7, 59, 50);
    runUntil(thread, rec, At(15, 8, 0, 0));
    EXPECT_FALSE(rec.isRecording());
    thread.pass(env.clock);
    EXPECT_TRUE(rec.isRecording());
    EXPECT_EQ(thread.startingSlot(), 3);
    const auto file = rec.currentFile();
    EXPECT_EQ(file.filename(), "Schedule_2025-12-15_08-00-00.avi");
    // This repeats the pass at 8:00:00 and writes one frame in each second up to 8:00:29, which
    // makes the 30 frames expected below. The frames offered before the start are not in the file.
    runUntil(thread, rec, At(15, 8, 0, 30));
    EXPECT_TRUE(rec.isRecording());
    thread.pass(env.clock);
    EXPECT_FALSE(rec.isRecording());
    EXPECT_EQ(schedules.cleared, std::vector<int>{3});
    EXPECT_EQ(schedules.saves, 1);
    auto info = Probe(file);
    EXPECT_EQ(info["streams.stream.0.nb_frames"], "30");
    EXPECT_NEAR(std::stod(info["format.duration"]), 30, 1);
}

TEST_F(ScheduleRecordTest, WeeklyEntryRecordsOnItsDaysAndStopsAfterASkippedEndSecond) {
    schedules.table[0] = Weekly(0, 1 << 1 | 1 << 3, 22, 23);  // Monday and Wednesday
    AviRecorder rec(0, RecordKind::Schedule, env);
    ScheduleRecordThread thread(0, rec, schedules, context());
    std::vector<std::string> starts;
    bool was = false;
    // One pass a minute over seven days, Sunday to Saturday. The variable was holds the state
    // after the previous pass, so an hour of recording adds one name to starts, not 60.
    for (env.clock = At(14, 0, 0, 0); env.clock < At(21, 0, 0, 0); env.clock += 60) {
        thread.pass(env.clock);
        if (rec.isRecording() && !was) {
            starts.push_back(rec.currentFile().filename().string());
        }
        was = rec.isRecording();
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"Schedule_2025-12-15_22-00-00.avi",
                                                "Schedule_2025-12-17_22-00-00.avi"}));
    env.clock = At(17, 22, 59, 59);
    thread.pass(env.clock);
    EXPECT_TRUE(rec.isRecording());
    // The end has to be tested as reached or passed; a comparison with 23:00:00 alone would leave
    // the file open.
    thread.pass(At(17, 23, 0, 2));  // the 23:00:00 tick was missed
    EXPECT_FALSE(rec.isRecording());
    EXPECT_TRUE(schedules.cleared.empty());
}

TEST_F(ScheduleRecordTest, RollsOverAtTheFileSize) {
    perFileMb = 1;
    schedules.table[0] = Weekly(0, 0x7F, 0, 23);
    AviRecorder rec(0, RecordKind::Schedule, env);
    ScheduleRecordThread thread(0, rec, schedules, context());
    frame.assign(300000, 0x22);
    env.clock = At(14, 10, 0, 0);
    // Three files result: one from 10:00:00, closed at 10:00:04, one from 10:00:05, closed at
    // 10:00:09, and one from 10:00:10 that is still open with two frames and is therefore left out
    // of the size check.
    runUntil(thread, rec, At(14, 10, 0, 12));
    // Four frames reach 1,200,000 bytes; the next pass closes, the one after reopens.
    EXPECT_EQ(fileCount(0), 3u);
    for (const auto& e : std::filesystem::directory_iterator(CameraRecordFolder(root.path(), 0))) {
        if (e.path() != rec.currentFile()) {
            EXPECT_GT(e.file_size(), 1000000u);
            EXPECT_LT(e.file_size(), 1400000u);
        }
    }
}

TEST_F(ScheduleRecordTest, NoStartWhileNotAllowedAndOneMessagePerSlot) {
    env.allowed = false;
    schedules.table[1] = Weekly(0, 0x7F, 0, 23);
    schedules.table[2] = OneTime(0, At(14, 9, 0, 0), At(14, 11, 0, 0));
    AviRecorder rec(0, RecordKind::Schedule, env);
    ScheduleRecordThread thread(0, rec, schedules, context());
    for (env.clock = At(14, 10, 0, 0); env.clock < At(14, 10, 1, 0); ++env.clock) {
        thread.pass(env.clock);
        EXPECT_FALSE(rec.isRecording());
    }
    // Both slots cover all 60 passes, yet each reports once, not once per pass.
    EXPECT_EQ(env.takeMessages().size(), 2u);
    EXPECT_EQ(fileCount(0), 0u);
}

TEST_F(ScheduleRecordTest, ExpiredOneTimeSlotsAreFreedWithoutCuttingTheRecording) {
    schedules.table[0] = OneTime(0, At(14, 8, 0, 0), At(14, 9, 0, 0));  // running
    schedules.table[5] = OneTime(0, At(13, 8, 0, 0), At(13, 9, 0, 0));  // stale
    AviRecorder rec(0, RecordKind::Schedule, env);
    ScheduleRecordThread thread(0, rec, schedules, context());
    env.clock = At(14, 8, 0, 0);
    runUntil(thread, rec, At(14, 8, 0, 5));
    EXPECT_TRUE(rec.isRecording());
    EXPECT_EQ(schedules.cleared, std::vector<int>{5});
    EXPECT_EQ(fileCount(0), 1u);
    // The thread ends after the running entry's end: its slot is freed too.
    thread.finish(At(14, 9, 0, 1));
    EXPECT_FALSE(rec.isRecording());
    // Slot 5 was freed while the recording ran on, slot 0 only by finish(), with one save for
    // each.
    EXPECT_EQ(schedules.cleared, (std::vector<int>{5, 0}));
    EXPECT_EQ(schedules.saves, 2);
}

TEST_F(ScheduleRecordTest, ThreadWaitsBeforeItsFirstPassAndStopsAtOnce) {
    schedules.table[0] = Weekly(0, 0x7F, 0, 23);
    env.clock = At(14, 10, 0, 0);
    AviRecorder rec(0, RecordKind::Schedule, env);
    ScheduleRecordThread::Timing slow{std::chrono::hours(1), std::chrono::hours(1)};
    ScheduleRecordThread thread(0, rec, schedules, context(), slow);
    thread.start();
    EXPECT_TRUE(thread.running());
    // Both waits last an hour, so stop() has to wake the thread or the test would hang here. No
    // file appears although the slot covers 10:00, because no pass has run.
    thread.stop();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(fileCount(0), 0u);
}

TEST_F(ScheduleRecordTest, ManualThreadEndsWhenNoFileCanStartAndRollsOver) {
    perFileMb = 1;
    AviRecorder rec(0, RecordKind::Manual, env);
    ManualRecordThread thread(rec, context());
    EXPECT_TRUE(thread.pass());
    ASSERT_TRUE(rec.isRecording());
    frame.assign(600000, 0x33);
    // Two frames make 1,200,000 bytes, past the limit of 1,000,000 that perFileMb = 1 sets. As
    // with schedules, one pass closes the file and the next opens another.
    rec.WriteVideoFrame(frame.data(), frame.size(), true);
    rec.WriteVideoFrame(frame.data(), frame.size(), true);
    ++env.clock;
    EXPECT_TRUE(thread.pass());
    EXPECT_FALSE(rec.isRecording());
    EXPECT_TRUE(thread.pass());
    EXPECT_TRUE(rec.isRecording());
    rec.StopManualRecord();
    // Without a folder no file can be opened; pass() then returns false, which tells the manual
    // recording to end, and leaves one message.
    env.folder.reset();
    EXPECT_FALSE(thread.pass());
    EXPECT_EQ(env.takeMessages(),
              std::vector<std::string>{"MessageBox/Message_RecordingSpaceFull"});
}

// Lengths beyond a minute are not simply added: 90 seconds count as 60 and 3700 as 3600. File
// sizes are in units of 1,000,000 bytes and the limit itself counts as reached; 3,000,000,000 does
// not fit a signed 32-bit integer.
TEST(ScheduleMathTest, MotionLengthsAndFileSize) {
    EXPECT_EQ(MotionEnd(1000, 10), 1010);
    EXPECT_EQ(MotionEnd(1000, 60), 1060);
    EXPECT_EQ(MotionEnd(1000, 90), 1060);
    EXPECT_EQ(MotionEnd(1000, 3700), 4600);
    EXPECT_FALSE(FileSizeReached(2999999999, 3000));
    EXPECT_TRUE(FileSizeReached(3000000000, 3000));  // beyond 32 bits
}

class MotionRecordTest : public ScheduleRecordTest {
  protected:
    // Returns silently after 30 real seconds, so a caller has to check the condition again. The
    // limit uses the steady clock because env.clock stands still during the wait.
    void waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_F(MotionRecordTest, OneEventOneFileOneMailAndOneAlarm) {
    MotionAviRecorder rec(0, env);
    std::vector<std::filesystem::path> mails;
    int alarms = 0;
    // The callbacks use alarms, mails and m, so these are declared before the thread object and
    // destroyed after it.
    std::mutex m;
    MotionRecordThread thread(
        rec, context(), [this] { return env.folder; }, [&] { ++alarms; },
        [&](const std::filesystem::path& p) {
            std::lock_guard lock(m);
            mails.push_back(p);
        },
        std::chrono::milliseconds(1));
    EXPECT_TRUE(thread.startEvent({10, true, true}));
    EXPECT_FALSE(thread.startEvent({10, true, true}));  // a second signal during the event
    // The file has to be open before the clock moves; otherwise the ten seconds could be over
    // before the recording starts.
    waitUntil([&] { return rec.isRecording(); });
    ASSERT_TRUE(rec.isRecording());
    env.clock += 10;
    waitUntil([&] { return !thread.IsMotionRecordThreadActive(); });
    EXPECT_FALSE(rec.isRecording());
    EXPECT_EQ(alarms, 1);
    std::lock_guard lock(m);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0], rec.filePath());
    EXPECT_TRUE(std::filesystem::exists(mails[0]));
}

TEST_F(MotionRecordTest, FailedStartSendsNoMailAndEndsAtTheEndTime) {
    // Without the camera's folder the start fails, and the message awaited below shows that it
    // has. The event still lasts until its end time 20 seconds later, and no mail is sent because
    // there is no file to report.
    std::filesystem::remove_all(CameraRecordFolder(root.path(), 0));
    MotionAviRecorder rec(0, env);
    int mails = 0;
    MotionRecordThread thread(
        rec, context(), [this] { return env.folder; }, nullptr,
        [&](const std::filesystem::path&) { ++mails; }, std::chrono::milliseconds(1));
    ASSERT_TRUE(thread.startEvent({20, false, true}));
    waitUntil([&] { return env.messageCount() > 0; });
    env.clock += 20;
    waitUntil([&] { return !thread.IsMotionRecordThreadActive(); });
    EXPECT_FALSE(thread.IsMotionRecordThreadActive());
    EXPECT_EQ(mails, 0);
    // No event is running any more, so the refusal below comes from the missing permission.
    env.allowed = false;
    EXPECT_FALSE(thread.startEvent({20, false, true}));
}

}  // namespace
}  // namespace ws::recording
