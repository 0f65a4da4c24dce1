// The recording side of the real program at start-up: the recording folders, the space
// watcher, the sound check and Start Record without a connected camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MainWindowHarness.h"

namespace {

namespace fs = std::filesystem;
using wstest::EnglishText;
using wstest::ViewerRun;
using wstest::WindowState;

constexpr int kStartTimeoutMs = 60000;
constexpr int kStartRecordX = 515 + 42;
constexpr int kStartRecordY = 625 + 15;
// Message log lines are "<caption>\t<text>"; these boxes have no caption.
const std::string kNoSoundCard =
    "\tNo sound card found. Audio functions will be disabled. Press OK to continue.";

// Started, and the space watcher has checked the folders at least twice.
bool watcherChecked(const WindowState& state) {
    const std::vector<int> watcher = state.numbers("space_watcher");
    return state.number("started") == 1 && watcher.size() == 2 && watcher[0] == 1 &&
           watcher[1] >= 2;
}

// Waits until the message log holds at least count lines.
std::vector<std::string> waitForMessages(const ViewerRun& run, size_t count) {
    std::vector<std::string> lines;
    for (int waited = 0; waited < 30000; waited += 100) {
        lines = run.messages();
        if (lines.size() >= count) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lines;
}

// Clicks Start Record once the window is up (again when a click is lost under load) until
// the message log holds a second line; the lines read last.
std::vector<std::string> clickStartRecordForSecondMessage(const ViewerRun& run) {
    run.findWindow("^Wardenscope$", kStartTimeoutMs);
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 4 && lines.size() < 2; ++attempt) {
        run.click(kStartRecordX, kStartRecordY);
        lines = waitForMessages(run, 2);
    }
    return lines;
}

TEST(RecordingStartupTest, FreshStartPreparesTheRecordingFolderAndTheWatcherAllowsRecording) {
    ViewerRun run;
    run.start();
    const auto state = run.waitForState(watcherChecked, kStartTimeoutMs);
    ASSERT_TRUE(state.has_value() && watcherChecked(*state));

    EXPECT_EQ(state->number("recording_allowed"), 1);
    EXPECT_EQ(state->number("sound_available"), 1);
    // A fresh home records into the user's documents folder.
    const fs::path folder = state->values.at("record_path");
    EXPECT_EQ(folder, run.root() / "home" / "Documents");
    for (const char* kind : {"Record", "Snapshot"}) {
        for (const char* camera : {"Camera 1", "Camera 16"}) {
            EXPECT_TRUE(fs::is_directory(folder / "Data" / kind / camera)) << kind << camera;
        }
    }
    EXPECT_EQ(state->numbers("record_buttons"), (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(run.messages().empty());  // neither "no space" nor "no sound card"
}

TEST(RecordingStartupTest, NoSoundCardIsReportedOnceAndRecordingStaysAllowed) {
    ViewerRun run;
    run.withoutSoundCard();
    run.start();
    const auto state = run.waitForState(watcherChecked, kStartTimeoutMs);
    ASSERT_TRUE(state.has_value() && watcherChecked(*state));

    EXPECT_EQ(state->number("sound_available"), 0);
    EXPECT_EQ(state->number("recording_allowed"), 1);
    EXPECT_EQ(run.messages(), std::vector<std::string>{kNoSoundCard});
}

TEST(RecordingStartupTest, StartRecordWithoutConnectedChannelKeepsTheButtons) {
    ViewerRun run;
    run.start();
    ASSERT_TRUE(run.waitForState(watcherChecked, kStartTimeoutMs).has_value());
    run.findWindow("^Wardenscope$", kStartTimeoutMs);
    run.click(kStartRecordX, kStartRecordY);

    // Every channel is unconfigured: nothing starts, nothing is said.
    const auto state = run.waitForState(
        [](const WindowState& s) { return s.number("manual_threads") == 0; }, 10000);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->numbers("record_buttons"), (std::vector<int>{1, 0, 0}));
    EXPECT_TRUE(run.messages().empty());
}

TEST(RecordingStartupTest, UnwritablePrimaryFolderIsReportedAndStartRecordRefuses) {
    ViewerRun run;
    const fs::path blocked = run.root() / "not-a-folder";
    fs::create_directories(run.root());
    std::ofstream(blocked) << "a file where the recording folder should be\n";
    run.writeSettings("[Global]\r\nrec_path1=" + blocked.string() + "\r\n");
    run.start();
    const auto state = run.waitForState(watcherChecked, kStartTimeoutMs);
    ASSERT_TRUE(state.has_value() && watcherChecked(*state));
    const std::string cannotWrite =
        "\t" + EnglishText("ErrorMessage", "Message_Cannot_write_into_the_Primary_Folder");
    ASSERT_GT(cannotWrite.size(), 1u);
    ASSERT_EQ(waitForMessages(run, 1), std::vector<std::string>{cannotWrite});

    const std::vector<std::string> lines = clickStartRecordForSecondMessage(run);
    ASSERT_GE(lines.size(), 2u);
    const std::string refusal = lines[1];
    EXPECT_TRUE(refusal == "\t" + EnglishText("ErrorMessage", "Path_Error") ||
                refusal == "\t" + EnglishText("MessageBox", "Message_RecordingSpaceFull"))
        << refusal;
    EXPECT_EQ(run.state()->numbers("record_buttons"), (std::vector<int>{1, 0, 0}));
}

TEST(RecordingStartupTest, FoldersWithoutRoomStopRecordingAndSayItOnce) {
    ViewerRun run;
    // Sixteen files of this size fit on no disk: no folder has usable space.
    run.writeSettings("[Global]\r\nperfileSize=1000000\r\n");
    run.start();
    const auto state = run.waitForState(
        [](const WindowState& s) {
            const std::vector<int> watcher = s.numbers("space_watcher");
            return s.number("started") == 1 && watcher.size() == 2 && watcher[1] >= 3;
        },
        kStartTimeoutMs);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->number("recording_allowed"), 0);
    EXPECT_EQ(state->values.at("record_path"), "-");
    const std::string spaceFull = "\t" + EnglishText("MessageBox", "Message_RecordingSpaceFull");
    ASSERT_GT(spaceFull.size(), 1u);
    EXPECT_EQ(waitForMessages(run, 1), std::vector<std::string>{spaceFull});  // once only

    const std::vector<std::string> lines = clickStartRecordForSecondMessage(run);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], spaceFull);
    EXPECT_EQ(run.state()->numbers("record_buttons"), (std::vector<int>{1, 0, 0}));
}

}  // namespace
