/*
 * Checks how a snapshot gets its file name and reaches the disk, from the plain name functions
 * through the two save functions up to a tile that takes a snapshot while it draws. SnapshotFolder
 * gives the file tests a temporary recording folder, fake services and a target with a fixed time,
 * so the expected paths can be written out in full. What the user would be told is read back from
 * the messages the fake services collect. The decoded-picture test also runs ffprobe and djpeg as
 * outside programs, so both must be installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/LocalTime.h"
#include "tests/connections/DecoderFixtures.h"
#include "tests/gui/TileFakes.h"
#include "viewer/shell/gui/CViewerElement.h"
#include "viewer/shell/gui/Snapshot.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace ws {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The dot is replaced as well, so a camera named ".." cannot lead out of its folder; spaces stay
// as they are.
TEST(SnapshotName, ForbiddenAndControlCharactersBecomeUnderscores) {
    EXPECT_EQ(SnapshotNamePart("a/b\\c.d"), "a_b_c_d");
    EXPECT_EQ(SnapshotNamePart("*|:\"<>?"), "_______");
    EXPECT_EQ(SnapshotNamePart("Gate: North"), "Gate_ North");
    // The length of 5 is needed because the text contains a zero byte: built from the literal
    // alone, the string would end after "y".
    EXPECT_EQ(SnapshotNamePart(std::string("x\ny\0z", 5)), "x_y_z");
    EXPECT_EQ(SnapshotNamePart(".."), "__");
}

// Channels count from 0 and folders from 1, so channel 15 goes to "Camera 16". A slash at the end
// of the recording path is not doubled, and an empty camera name leaves just the underscore before
// the date.
TEST(SnapshotName, FollowsFolderChannelNameAndTime) {
    EXPECT_EQ(SnapshotFileName("/rec", 1, "Gate: North", CalendarTime(2011, 3, 24, 14, 5, 9)),
              "/rec/Data/Snapshot/Camera 2/Gate_ North_2011-03-24_14-05-09.jpg");
    EXPECT_EQ(SnapshotFileName("/rec/", 15, "", CalendarTime(2026, 12, 1, 0, 0, 0)),
              "/rec/Data/Snapshot/Camera 16/_2026-12-01_00-00-00.jpg");
}

struct SnapshotFolder {
    SnapshotFolder() {
        folder = dir.path() / "Data" / "Snapshot" / "Camera 1";
        fs::create_directories(folder);
        services.recordPath = dir.path().string();
        target.channel = 0;
        target.cameraName = "Door";
        std::tm t = CalendarTime(2011, 3, 24, 14, 5, 9);
        // mktime reads the fields as local time and may adjust them in place, so it needs a
        // variable of its own, not the temporary.
        target.when = std::mktime(&t);
    }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
        // directory_iterator gives the files in no fixed order.
        std::sort(files.begin(), files.end());
        return files;
    }
    test::AppReady app;
    TempDir dir;
    fs::path folder;
    test::FakeServices services;
    SnapshotTarget target;
};

// Both saves use the same target and so ask for the same name; the second has to move on to " (2)"
// and leave the first file's bytes alone.
TEST(SnapshotFile, ExistingNameIsNeverOverwritten) {
    SnapshotFolder f;
    const std::string first = "first picture";
    const std::string second = "second picture";
    std::string path1;
    std::string path2;
    ASSERT_EQ(SaveSnapshotBytes(reinterpret_cast<const uint8_t*>(first.data()), first.size(),
                                f.target, f.services, &path1),
              0);
    ASSERT_EQ(SaveSnapshotBytes(reinterpret_cast<const uint8_t*>(second.data()), second.size(),
                                f.target, f.services, &path2),
              0);
    EXPECT_EQ(path1, (f.folder / "Door_2011-03-24_14-05-09.jpg").string());
    EXPECT_EQ(path2, (f.folder / "Door_2011-03-24_14-05-09 (2).jpg").string());
    EXPECT_EQ(f.Files().size(), 2U);  // no temporary file left behind
    std::stringstream a;
    a << std::ifstream(path1).rdbuf();
    EXPECT_EQ(a.str(), first);
    const auto messages = f.services.Messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0], "<WardenscopeDlg/Button_SnapShot> : " + path1);
}

// An empty recordPath stands for having no folder with space. Both save functions then return 0,
// not an error, and each shows the message once, hence two equal entries.
TEST(SnapshotFile, NoFolderWithSpaceWritesNothing) {
    SnapshotFolder f;
    f.services.recordPath.reset();
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(SaveSnapshotBytes(bytes, sizeof bytes, f.target, f.services), 0);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    EXPECT_EQ(SaveSnapshotPicture(picture, 64, 48, f.target, f.services), 0);
    EXPECT_TRUE(f.Files().empty());
    const auto messages = f.services.Messages();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0], "<MessageBox/Message_RecordingSpaceFull>");
    EXPECT_EQ(messages[1], "<MessageBox/Message_RecordingSpaceFull>");
}

// The save does not create the channel's folder: it returns -1 and shows a different message from
// the one for a full disk.
TEST(SnapshotFile, MissingChannelFolderShowsThePathError) {
    SnapshotFolder f;
    f.target.channel = 5;  // "Camera 6" does not exist
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(SaveSnapshotBytes(bytes, sizeof bytes, f.target, f.services), -1);
    ASSERT_EQ(f.services.Messages().size(), 1U);
    EXPECT_EQ(f.services.Messages()[0], "<ErrorMessage/Path_Error>");
}

// A decoded picture with a snapshot request: the file is a JPEG of the picture's size,
// taken before the overlays.
TEST(SnapshotFile, DecodedPictureSnapshotHasThePictureSizeAndNoOverlays) {
    SnapshotFolder f;
    test::FakeControl control;
    control.name = "Door";
    control.snapshotRequest = true;
    control.recording = true;
    CViewerElement tile(0, nullptr);
    tile.SetServices(&f.services);
    tile.SetChannelControl(&control);
    tile.InitRenderer();
    const int w = 640;
    const int h = 360;
    test::FlatPicture picture(w, h);
    const PicturePlanes& planes = picture.planes;
    ASSERT_EQ(tile.DrawPictureGdi(0, w, h, AV_PIX_FMT_YUV420P, planes, 1), DrawResult::Drawn);
    // Drawing the picture uses up the request, which is why the second draw below adds no file.
    EXPECT_FALSE(control.snapshotRequest);
    const std::string path = tile.LastSnapshotPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(test::Capture("ffprobe -v error -select_streams v:0 -show_entries "
                            "stream=width,height -of csv=p=0 '" +
                            path + "'"),
              "640,360\n");
    const std::string ppm = f.dir.file("snap.ppm");
    // djpeg turns the file into a plain pixel picture, so the check does not depend on the code
    // that wrote it.
    ASSERT_TRUE(test::Run("djpeg -pnm -outfile " + ppm + " '" + path + "'"));
    const QImage decoded(QString::fromStdString(ppm));
    ASSERT_EQ(decoded.size(), QSize(w, h));
    // The motion frame would be red at (2, 180); the snapshot was taken before it.
    const QRgb edge = decoded.pixel(2, 180);
    // Nearly equal red and green near 128 mean the flat grey picture, with 16 levels left for JPEG
    // loss. Pure red (255, 0, 0) would fail both checks, with differences of 255 and 127.
    EXPECT_LT(std::abs(qRed(edge) - qGreen(edge)), 16);
    EXPECT_LT(std::abs(qRed(edge) - 128), 16);
    // A new snapshot needs a new request.
    ASSERT_EQ(tile.DrawPictureGdi(0, w, h, AV_PIX_FMT_YUV420P, planes, 1), DrawResult::Drawn);
    EXPECT_EQ(f.Files().size(), 1U);
}

// A camera's JPEG has to reach the disk byte for byte; decoding and encoding it again would change
// the bytes even if the picture looked the same.
TEST(SnapshotFile, ReceivedJpegBytesAreSavedUnchanged) {
    SnapshotFolder f;
    test::FakeControl control;
    control.name = "Door";
    CViewerElement tile(0, nullptr);
    tile.SetServices(&f.services);
    tile.SetChannelControl(&control);
    const std::string stream = f.dir.file("in.mjpeg");
    ASSERT_TRUE(test::MakeStream(stream, 320, 240, 1, test::MjpegOptions()));
    const auto jpeg = test::ReadPackets(stream).at(0);
    ASSERT_EQ(tile.SaveSnapshot(jpeg.data(), jpeg.size()), 0);
    const auto saved = test::ReadFile(tile.LastSnapshotPath());
    EXPECT_EQ(saved, jpeg);
}

}  // namespace
}  // namespace ws
