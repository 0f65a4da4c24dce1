// The recording side of the main window in this process: the folder preparation, the
// space watcher and a manual recording fed with pictures through the hub.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/TestApplication.h"
#include "tests/support/TestFolder.h"
#include "viewer/core/ViewerRecording.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/core/WindowMessages.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/gui/WardenscopeDlg.h"
#include "viewer/shell/gui/WindowMessageHub.h"

namespace {

namespace fs = std::filesystem;

// Encodes the picture in memory through a buffer on bytes, then copies it into the returned
// vector, as bytes ends with the function. The shade has to stay within 0 to 255, since 255 -
// shade is used as a colour part too; the ten pictures below use 0 to 180.
std::vector<uint8_t> jpegPicture(int shade) {
    // The channel has no session here: the recording takes the default frame size.
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(shade, 255 - shade, 128));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return {bytes.begin(), bytes.end()};
}

// Asks check at once and then every 20 ms. The time counted is the sleeping alone, so a slow check
// stretches the limit: the default of 30000 allows 1500 sleeps. The final check after the loop
// catches a condition that came true during the last sleep.
template <class Check>
bool waitFor(Check check, int timeoutMs = 30000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return check();
}

// Points the global camera configuration at a scratch folder and makes hub_ the sink for window
// messages. The sink is a raw pointer into the fixture, so TearDown takes it out before hub_ is
// destroyed. Windows and recordings are locals of the test bodies and are gone by then.
class RecordingWiringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wstest::TestApplication();
        ASSERT_TRUE(scratch_.made());
        folder_ = scratch_.path();
        // The block is global and outlives a test, so what one test wrote is still there for the
        // next. The paths and the file size are set afresh here; scan_time is not, and a test that
        // depends on it sets it itself.
        ConfigBlock& block = m_CameraConfig.working;
        block.documentsPath = folder_.string();
        block.rec_path[0] = folder_.string();
        block.perfileSize = 0;  // the preparation sets the default
        ws::core::InstallWindowMessageSink(&hub_);
    }
    void TearDown() override { ws::core::InstallWindowMessageSink(nullptr); }

    // Under $TMPDIR: the recording needs a tenth of its disk free, which a busy shared /tmp
    // may not have.
    wstest::TestFolder scratch_{"ws-recording"};
    fs::path folder_;
    ws::gui::WindowMessageHub hub_;
    ws::HeadlessMessageBoxService messages_;
};

TEST_F(RecordingWiringTest, PreparedFolderIsTheRecordFolderAndTakesAManualRecording) {
    ws::core::PrepareDataDirectories(messages_);
    EXPECT_EQ(m_CameraConfig.working.perfileSize.load(), 50);
    EXPECT_TRUE(fs::is_directory(folder_ / "Data" / "Record" / "Camera 16"));

    // The recording is built on the window and so is declared after it, which makes it go first at
    // the end of the test.
    WardenscopeDlg window(hub_, messages_);
    ws::core::ViewerRecording recording(window, messages_);
    recording.StartSpaceWatcher();
    // The permission and the record folder are read only once the watcher has counted a pass;
    // before that they might not yet reflect the disk.
    ASSERT_TRUE(waitFor([&] { return recording.SpaceWatcherPasses() >= 1; }));
    EXPECT_TRUE(recording.RecordingAllowed());
    EXPECT_EQ(recording.Environment().recordFolder(), std::optional<fs::path>(folder_));

    ws::recording::AviRecorder& manual = recording.Hub().manual(0);
    ASSERT_TRUE(manual.StartManualRecord());
    EXPECT_NE(ws::core::CurrentEventLine().find("Camera 01, Start"), std::string::npos)
        << ws::core::CurrentEventLine();
    EXPECT_TRUE(recording.Hub().channelRecording(0));
    // Ten pictures with shades 0, 20, up to 180. The count comes back in the ffprobe line at the
    // end, so the two must change together.
    for (int shade = 0; shade < 10; ++shade) {
        const std::vector<uint8_t> picture = jpegPicture(shade * 20);
        EXPECT_TRUE(manual.WriteVideoFrame(picture.data(), picture.size(), true));
    }
    const fs::path file = manual.currentFile();
    recording.Stop();  // the exit finalises the file
    EXPECT_FALSE(recording.Hub().channelRecording(0));
    EXPECT_NE(ws::core::CurrentEventLine().find("Camera 01, Stop"), std::string::npos);
    ASSERT_TRUE(fs::exists(file));
    // Channel 0 is written as "Camera 01" in the event line but as "Camera 1", without the zero,
    // in the folder name.
    EXPECT_EQ(file.parent_path(), folder_ / "Data" / "Record" / "Camera 1");

    // With -count_frames ffprobe decodes the stream, so nb_read_frames is what could really be
    // read, while nb_frames is what the container states. Both being 10 shows that the file was
    // closed with a correct count.
    const std::string command =
        "/usr/bin/ffprobe -v error -select_streams v:0 "
        "-count_frames -show_entries stream=codec_name,nb_frames,nb_read_frames "
        "-of csv=p=0 '" +
        file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    // The result is kept and asserted after pclose, because a failed ASSERT returns at once and
    // would leave the pipe open. A probe that prints nothing gives false here.
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "mjpeg,10,10\n");  // every frame decodes
}

TEST_F(RecordingWiringTest, AnUnwritableFolderStillLeavesUsableDefaults) {
    ConfigBlock& block = m_CameraConfig.working;
    // Directories cannot be created under /proc, even by root, so the preparation fails here
    // whichever user runs the test.
    block.rec_path[0] = "/proc/ws-no-such-folder";
    block.scan_time = 0;
    block.perfileSize = 0;
    ws::core::PrepareDataDirectories(messages_);
    EXPECT_EQ(block.scan_time.load(), 3);
    EXPECT_EQ(block.perfileSize.load(), 50);
    EXPECT_EQ(messages_.records().size(), 1u);  // one box for the folder that failed
}

TEST_F(RecordingWiringTest, StartRecordWithoutConnectedChannelStartsNothing) {
    ws::core::PrepareDataDirectories(messages_);
    WardenscopeDlg window(hub_, messages_);
    ws::core::ViewerRecording recording(window, messages_);
    EXPECT_EQ(recording.Hub().StartRecord([](int) { return false; }), 0);
    EXPECT_EQ(recording.Hub().StartRecord([](int channel) { return channel == 3; }), 1);
    EXPECT_TRUE(recording.Hub().manualThreadRunning(3));
    // The recording begins on the channel's own thread, so the thread can be running while
    // isRecording is still false. The stop below is checked without waiting: it has to return with
    // the thread already ended.
    ASSERT_TRUE(waitFor([&] { return recording.Hub().manual(3).isRecording(); }));
    recording.Hub().stopAllManualRecordings();
    EXPECT_FALSE(recording.Hub().manualThreadRunning(3));
    EXPECT_FALSE(recording.Hub().manual(3).isRecording());
}

}  // namespace
