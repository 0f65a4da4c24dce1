/*
 * Tests the link between the settings store and the recording code, and the RecordingHub that runs
 * the recording threads. The first test reads schedule slots and space settings from a
 * CameraConfig, saves a cleared slot and publishes the measured space back into the config. The
 * others start real recording threads on a FakeEnvironment, wait for them to reach a state, then
 * stop them and check the hub's answers, its messages and the hook for stopped manual recordings.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/recording/RecordTestSupport.h"
#include "viewer/recording/RecordingConfig.h"
#include "viewer/recording/RecordingHub.h"

namespace ws::recording {
namespace {

using namespace test;

// Reports 60000 MB free of 500000 MB for whatever folder is asked, so the published figures do not
// depend on the machine running the test.
class FixedDisk : public DiskInfo {
  public:
    std::optional<DiskUsage> query(const std::filesystem::path&) const override {
        return DiskUsage{uint64_t{60000} << 20, uint64_t{500000} << 20};
    }
};

class NoControl : public RecordingControl {
  public:
    void stopAllManualRecordings() override {}
    void stopAllScheduleRecordings() override {}
    bool isCurrentRecording(const std::string&) const override { return false; }
};

TEST(RecordConfigTest, ScheduleSlotsAndSpaceFiguresOfTheSettingsStore) {
    TempFolder dir;
    CameraConfig config;
    // The file name must be set before clearSlotAndSave, which writes the settings there; the test
    // reads the same file back below.
    config.working.m_strFileName = (dir.path() / "rivud.ini").string();
    config.loaded = 1;
    ScheduleEntry& e = config.working.schedules[4];
    e.rec_camid = 2;
    e.rec_mode = REC_MODE_DOW;
    e.rec_dow = 0x22;
    e.rec_beg_hour = 22;
    e.rec_end_hour = 23;
    e.rec_end_min = 30;
    ConfigScheduleSource source(config);
    const auto slots = source.scheduleSlots();
    EXPECT_EQ(slots[4].camId, 2);
    EXPECT_EQ(slots[4].mode, REC_MODE_DOW);
    EXPECT_EQ(slots[4].dowMask, 0x22);
    EXPECT_EQ(slots[4].endMinute, 30);
    // Clearing must show in both places: the slot in memory reads -1 as its camera, and the saved
    // file has a section for that slot.
    source.clearSlotAndSave(4);
    EXPECT_EQ(source.scheduleSlots()[4].camId, -1);
    const std::vector<uint8_t> saved = ReadFileBytes(config.working.m_strFileName.get());
    EXPECT_NE(std::string(saved.begin(), saved.end()).find("[record4]"), std::string::npos);

    config.working.rec_path[0] = dir.path().string();
    config.working.perfileSize = 100;
    config.working.rec_cycle = 1;
    config.working.cycle_recording_time_threshold = 7;
    const RecordSpaceSettings s = RecordSpaceSettingsFrom(config.working);
    EXPECT_EQ(s.recordFolders[0], dir.path().string());
    EXPECT_EQ(s.perFileSizeMb, 100);
    EXPECT_EQ(s.thresholdDays, 7);
    FixedDisk disk;
    NoControl control;
    RecordSpace space([&] { return RecordSpaceSettingsFrom(config.working); }, disk, control,
                      [] { return std::time(nullptr); });
    space.RefreshFreeSpace();
    PublishRecordSpaceFigures(config.working, space);
    // 60000 MB free, less a tenth of the 500000 MB capacity, less 16 files of 100 MB, is 60000 -
    // 50000 - 1600 = 8400. Just the first folder is set here, so the total is the same figure.
    EXPECT_EQ(config.working.recordSpace[ConfigBlock::kUsableFolder1].load(), 8400);
    EXPECT_EQ(config.working.recordSpace[ConfigBlock::kTotalUsable].load(), 8400);
}

// The recording threads' view of the fake environment: its flag, clock and boxes.
RecordingThreadContext HubContext(FakeEnvironment& env) {
    // The lambdas hold env by reference and are called from recording threads, so env must outlive
    // the hub. The tests declare env before the hub, which makes the hub go first at the end of
    // the test.
    return {[&env] { return env.allowed.load(); }, [] { return true; }, [] { return int64_t{50}; },
            [&env] { return env.clock.load(); },
            [&env](std::string a, std::string b) { env.showMessage(std::move(a), std::move(b)); }};
}

TEST(RecordConfigTest, HubStopsManualRecordingsAndKnowsTheCurrentFiles) {
    TempFolder root;
    MakeCameraFolders(root.path());
    FakeEnvironment env;
    env.folder = root.path();
    env.traits = {0, false, false, 0, false, 64, 48};
    RecordingHub hub(env, HubContext(env));
    int stoppedHooks = 0;  // the record buttons follow the stop
    hub.setManualRecordingsStoppedHook([&] { ++stoppedHooks; });
    hub.startManualRecording(3);
    // Recording begins on the hub's own thread, some time after startManualRecording returns. The
    // deadline turns a start that never comes into a failed assertion instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!hub.manual(3).isRecording() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(hub.channelRecording(3));
    EXPECT_TRUE(hub.anyManualRecording());
    // The path is taken while the recording runs, because the test needs it again after the stop
    // to show that the hub has forgotten the file.
    const auto file = hub.manual(3).currentFile();
    EXPECT_TRUE(hub.isCurrentRecording(file.string()));
    const std::vector<uint8_t> jpeg(100, 1);
    EXPECT_TRUE(hub.recorders(3).manual->WriteVideoFrame(jpeg.data(), jpeg.size(), true));
    hub.stopAllManualRecordings();
    EXPECT_FALSE(hub.manualThreadRunning(3));
    EXPECT_FALSE(hub.channelRecording(3));
    EXPECT_FALSE(hub.isCurrentRecording(file.string()));
    // The stop must have finished the file by now: ffprobe has to open it and find the single
    // frame written above. Probe returns its values as text, hence the quoted number.
    EXPECT_EQ(Probe(file)["streams.stream.0.nb_frames"], "1");
    hub.stopAllManualRecordings();  // nothing left to stop: no second word
    EXPECT_EQ(stoppedHooks, 1);
}

// A full disk: the manual thread cannot start its next file and ends by itself before the
// space check stops the manual recordings; the record buttons must follow all the same.
TEST(RecordConfigTest, AManualThreadThatEndedByItselfStillCountsAsStopped) {
    FakeEnvironment env;  // no record folder: no file can be started
    env.traits = {0, false, false, 0, false, 64, 48};
    RecordingHub hub(env, HubContext(env));
    int stoppedHooks = 0;
    hub.setManualRecordingsStoppedHook([&] { ++stoppedHooks; });
    hub.startManualRecording(5);
    // The thread has to be gone before the stop is called, otherwise this would test the ordinary
    // stop of a running thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hub.manualThreadRunning(5) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(hub.manualThreadRunning(5));
    // The first call reports the recording that was started and has since ended; the second finds
    // nothing new, so the hook count stays at one.
    hub.stopAllManualRecordings();
    hub.stopAllManualRecordings();
    EXPECT_EQ(stoppedHooks, 1);
}

TEST(RecordConfigTest, StartRecordChecksSpaceAndFolderAndStartsConnectedChannels) {
    TempFolder root;
    FakeEnvironment env;
    env.traits = {0, false, false, 0, false, 64, 48};
    RecordingHub hub(env, HubContext(env));
    const auto connected = [](int ch) { return ch == 1 || ch == 4; };
    const auto none = [](int) { return false; };

    env.folder = root.path();
    // Three refusals follow, each with one message, in the order compared below: a folder without
    // the camera tree gives the path error, while a cleared allowed flag and a missing record
    // folder both give the message about full space.
    EXPECT_EQ(hub.StartRecord(connected), 0);  // no "Data" folder yet
    MakeCameraFolders(root.path());
    env.allowed = false;
    EXPECT_EQ(hub.StartRecord(connected), 0);
    env.allowed = true;
    env.folder.reset();
    EXPECT_EQ(hub.StartRecord(connected), 0);
    EXPECT_EQ(env.takeMessages(),
              (std::vector<std::string>{"ErrorMessage/Path_Error",
                                        "MessageBox/Message_RecordingSpaceFull",
                                        "MessageBox/Message_RecordingSpaceFull"}));
    env.folder = root.path();
    EXPECT_EQ(hub.StartRecord(none), 0);
    // The result counts the threads started by this call: channels 1 and 4 are connected, so 2.
    // Repeating the call gives 0 because both already run.
    EXPECT_EQ(hub.StartRecord(connected), 2);
    EXPECT_TRUE(hub.manualThreadRunning(1));
    EXPECT_TRUE(hub.manualThreadRunning(4));
    EXPECT_FALSE(hub.manualThreadRunning(0));
    EXPECT_EQ(hub.StartRecord(connected), 0);  // already recording
    hub.stopAllManualRecordings();

    // The first signal starts the motion thread and returns true. The second arrives while that
    // thread is active and returns false, so no second thread is started for the channel.
    EXPECT_TRUE(hub.OnMotionSignal(2, {10, false, false}));
    EXPECT_TRUE(hub.IsMotionRecordThreadActive(2));
    EXPECT_FALSE(hub.OnMotionSignal(2, {10, false, false}));
    hub.stopEverything();
    EXPECT_FALSE(hub.IsMotionRecordThreadActive(2));
    EXPECT_FALSE(hub.channelRecording(2));
}

}  // namespace
}  // namespace ws::recording
