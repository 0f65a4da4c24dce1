// The playback dialog driven through its widgets over real recording folders; the opener is
// replaced, so nothing is launched.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QHeaderView>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <cstdlib>
#include <fstream>

#include "tests/recording/RecordTestSupport.h"
#include "tests/support/Prerequisite.h"
#include "tests/support/TestApplication.h"
#include "viewer/recording/AviWriter.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/gui/CPlayBackDialog.h"

namespace {

namespace fs = std::filesystem;
using ws::recording::CameraRecordFolder;
using ws::recording::RecordingListSort;
using ws::recording::test::TempFolder;

// One text store shared by the tests of this program, built on the first call from the language
// files under WS_BIN_DIR.
ws::shell::LanguageTextStore& englishTexts() {
    static ws::shell::LanguageTextStore store{fs::path(WS_BIN_DIR)};
    // The static initialiser runs once, so the language is loaded on the first call and not again
    // for each text looked up.
    static const bool loaded = [] {
        store.SwitchLanguage(0x0409);
        return true;
    }();
    (void)loaded;
    return store;
}

// Writes a closed AVI with a single frame under the given name. The searches go by folder and
// name, so the content hardly matters. A failed ASSERT here leaves this helper but not the calling
// test.
void WriteRecording(const fs::path& root, int camera, const std::string& name) {
    // Cameras count from 1 here, as in the dialog's list, while CameraRecordFolder counts from 0:
    // camera 2 is index 1.
    const fs::path file = CameraRecordFolder(root, camera - 1) / name;
    fs::create_directories(file.parent_path());
    ws::recording::AviWriter writer;
    ASSERT_TRUE(writer.create(file, {ws::recording::FourCC("MJPG"), 160, 120}, std::nullopt));
    const uint8_t frame[] = {0xFF, 0xD8, 0xFF, 0xD9};
    ASSERT_TRUE(writer.writeVideo(frame, sizeof frame, true));
    ASSERT_TRUE(writer.close(std::nullopt));
}

// The dialog opened at 2026-12-19 08:15:30 over three recording folders, the first with a
// name that a shell would split and expand.
class PlaybackDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Widgets need a running QApplication, so it has to exist before a test makes its dialog.
        wstest::TestApplication();
        folders_[0] = root_.path() / "rec one $HOME;x'";
        folders_[1] = root_.path() / "two";
        folders_[2] = root_.path() / "three";
        // The same camera and file name in all three folders: only the folder tells the rows
        // apart, so opening the wrong one shows up in the path.
        for (const fs::path& folder : folders_) {
            WriteRecording(folder, 2, "Motion_2026-12-18_10-00-00.avi");
        }
        // One second outside and exactly on each end of the default period, which shows that both
        // ends belong to it.
        WriteRecording(folders_[0], 1, "Motion_2026-11-19_08-15-29.avi");    // before "from"
        WriteRecording(folders_[0], 1, "Motion_2026-11-19_08-15-30.avi");    // at "from"
        WriteRecording(folders_[0], 5, "Schedule_2026-12-19_08-15-30.avi");  // at "to"
        WriteRecording(folders_[0], 5, "Manual_2026-12-19_08-15-31.avi");    // after "to"
    }

    // Opens a dialog on the three folders with a fixed clock and an opener that just records. Its
    // callbacks capture the fixture, so the dialog must go before the fixture does.
    std::unique_ptr<CPlayBackDialog> makeDialog(RecordingListSort* order = nullptr) {
        CPlayBackDialog::Setup setup;
        for (size_t i = 0; i < folders_.size(); ++i) {
            setup.recordFolders[i] = folders_[i].string();
        }
        // The fixed time makes the default period, and so the expected rows, the same on any day
        // the test runs.
        setup.now = kNow;
        setup.opener = [this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        };
        setup.text = [](std::string_view section, std::string_view key) {
            return englishTexts().GetText(section, key);
        };
        // The dialog works on the caller's sort order through this pointer, so that object must
        // outlive it. Without one, the fixture's own order is used.
        setup.sortOrder = order ? order : &order_;
        auto dialog = std::make_unique<CPlayBackDialog>(std::move(setup), messages_);
        dialog->show();
        // Simulated clicks need a window that is really on the screen with its layout done.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    template <class W>
    static W* control(const CPlayBackDialog& dialog, int id) {
        // The dialog's controls carry their numeric ID as object name, in decimal, which is how
        // they are found here.
        W* widget = dialog.findChild<W*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }

    static void click(const CPlayBackDialog& dialog, int id) {
        QTest::mouseClick(control<QPushButton>(dialog, id), Qt::LeftButton);
    }

    // The list as "folder/camera/name" rows.
    static std::vector<std::string> listed(const CPlayBackDialog& dialog) {
        std::vector<std::string> rows;
        const QTableWidget* list = dialog.resultList();
        for (int r = 0; r < list->rowCount(); ++r) {
            rows.push_back((list->item(r, 0)->text() + "/" + list->item(r, 1)->text() + "/" +
                            list->item(r, 2)->text())
                               .toStdString());
        }
        return rows;
    }

    // The middle of the file name cell, in viewport coordinates; the click must therefore go to
    // the list's viewport, not to the list.
    static QPoint rowPoint(const QTableWidget* list, int row) {
        return list->visualRect(list->model()->index(row, 2)).center();
    }

    static void clickHeader(const CPlayBackDialog& dialog, int column) {
        QHeaderView* header = dialog.resultList()->horizontalHeader();
        // The middle of the section, away from its edges, where a press would resize the column
        // instead of sorting.
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // Path of the i-th file handed to the opener. ASSERT cannot be used in a function that returns
    // a value, so a missing entry is reported and an empty string comes back, before the vector is
    // indexed.
    std::string openedFile(size_t i) const {
        EXPECT_GT(opened_.size(), i);
        if (opened_.size() <= i) {
            return {};
        }
        EXPECT_TRUE(opened_[i].isLocalFile()) << opened_[i].toString().toStdString();
        return opened_[i].toLocalFile().toStdString();
    }

    // Folder and camera count from 1, as the list shows them; both are lowered by one for the
    // array and for CameraRecordFolder.
    std::string fileOf(int folder, int camera, const std::string& name) const {
        return (CameraRecordFolder(folders_[static_cast<size_t>(folder - 1)], camera - 1) / name)
            .string();
    }

    // Thirty days before this is 2026-11-19 08:15:30, the start of the default period.
    const QDateTime kNow{QDate(2026, 12, 19), QTime(8, 15, 30)};
    TempFolder root_;
    std::array<fs::path, 3> folders_;
    ws::HeadlessMessageBoxService messages_;
    RecordingListSort order_;
    std::vector<QUrl> opened_;
};

TEST_F(PlaybackDialogTest, OpensOnTheLastThirtyDaysWithTheLanguageTexts) {
    auto dialog = makeDialog();
    using D = CPlayBackDialog;
    // The time search and the motion search have their own four date and time fields; both sets
    // must open on the same period.
    for (auto [fromDate, fromTime, toDate, toTime] :
         {std::array<int, 4>{D::kTimeFromDate, D::kTimeFromTime, D::kTimeToDate, D::kTimeToTime},
          std::array<int, 4>{D::kMotionFromDate, D::kMotionFromTime, D::kMotionToDate,
                             D::kMotionToTime}}) {
        EXPECT_EQ(control<QDateEdit>(*dialog, fromDate)->date(), QDate(2026, 11, 19));
        EXPECT_EQ(control<QTimeEdit>(*dialog, fromTime)->time(), QTime(8, 15, 30));
        EXPECT_EQ(control<QDateEdit>(*dialog, toDate)->date(), QDate(2026, 12, 19));
        EXPECT_EQ(control<QTimeEdit>(*dialog, toTime)->time(), QTime(8, 15, 30));
    }
    EXPECT_EQ(dialog->windowTitle(), "Playback");
    const QTableWidget* list = dialog->resultList();
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), "Folder");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), "Camera");
    EXPECT_EQ(list->horizontalHeaderItem(2)->text(), "File Name");
    EXPECT_EQ(control<QPushButton>(*dialog, D::kTimeSearch)->text(), "Search");
    EXPECT_EQ(control<QPushButton>(*dialog, D::kPlay)->text(), "Play");
    EXPECT_EQ(control<QPushButton>(*dialog, D::kOk)->text(), "OK");
    // Opening the dialog does not search by itself.
    EXPECT_EQ(list->rowCount(), 0);
}

TEST_F(PlaybackDialogTest, TimeAndMotionSearchesListTheDefaultPeriod) {
    auto dialog = makeDialog();
    click(*dialog, CPlayBackDialog::kTimeSearch);
    // The time search takes recordings of all three kinds. Of the seven files written, the one
    // before the start and the manual one after the end are missing, which leaves five rows
    // ordered by folder, then camera.
    EXPECT_EQ(listed(*dialog),
              (std::vector<std::string>{
                  "1/1/Motion_2026-11-19_08-15-30.avi", "1/2/Motion_2026-12-18_10-00-00.avi",
                  "1/5/Schedule_2026-12-19_08-15-30.avi", "2/2/Motion_2026-12-18_10-00-00.avi",
                  "3/2/Motion_2026-12-18_10-00-00.avi"}));
    const fs::path artifacts = fs::path(WS_BIN_DIR).parent_path() / "artifacts";
    std::error_code ignored;  // other tests may make it at the same time
    fs::create_directories(artifacts, ignored);
    // Saving fails when the folder is absent, so an error ignored above still shows here.
    EXPECT_TRUE(
        dialog->grab().save(QString::fromStdString((artifacts / "PlaybackDialog.png").string())));
    click(*dialog, CPlayBackDialog::kMotionSearch);
    // The same period, but the schedule recording of camera 5 drops out, as its name does not
    // begin with Motion.
    EXPECT_EQ(listed(*dialog),
              (std::vector<std::string>{
                  "1/1/Motion_2026-11-19_08-15-30.avi", "1/2/Motion_2026-12-18_10-00-00.avi",
                  "2/2/Motion_2026-12-18_10-00-00.avi", "3/2/Motion_2026-12-18_10-00-00.avi"}));
    EXPECT_TRUE(messages_.records().empty());

    // A period without recordings empties the list and says nothing.
    control<QDateEdit>(*dialog, CPlayBackDialog::kMotionFromDate)->setDate(QDate(2026, 12, 19));
    // The start is now 2026-12-19 08:15:30, the same instant as the end. The one file at that
    // instant is a schedule recording, so the motion search finds nothing, and an equal start and
    // end is no error.
    click(*dialog, CPlayBackDialog::kMotionSearch);
    EXPECT_TRUE(listed(*dialog).empty());
    EXPECT_TRUE(messages_.records().empty());
}

TEST_F(PlaybackDialogTest, APeriodThatEndsBeforeItBeginsShowsTheMessageAndListsNothing) {
    auto dialog = makeDialog();
    click(*dialog, CPlayBackDialog::kTimeSearch);
    // The list has to hold rows first, or the empty list below would not prove that the refused
    // search cleared it.
    ASSERT_FALSE(listed(*dialog).empty());
    // Same day, "to" one second before "from".
    control<QDateEdit>(*dialog, CPlayBackDialog::kTimeFromDate)->setDate(QDate(2026, 12, 19));
    control<QTimeEdit>(*dialog, CPlayBackDialog::kTimeToTime)->setTime(QTime(8, 15, 29));
    click(*dialog, CPlayBackDialog::kTimeSearch);
    EXPECT_TRUE(listed(*dialog).empty());
    const auto records = messages_.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "The end time must be later than the start time.");
}

TEST_F(PlaybackDialogTest, PlayOpensTheChosenFileOfItsFolder) {
    auto dialog = makeDialog();
    QTableWidget* list = dialog->resultList();
    click(*dialog, CPlayBackDialog::kMotionSearch);
    // Rows are now 0: folder 1 camera 1, 1: folder 1 camera 2, 2: folder 2, 3: folder 3. The
    // clicks below rely on this order.
    ASSERT_EQ(list->rowCount(), 4);

    click(*dialog, CPlayBackDialog::kPlay);  // nothing chosen: nothing happens
    EXPECT_TRUE(opened_.empty());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 3));
    // Row 3 shares its file name with rows 1 and 2, so the path proves that the row's own folder
    // was used.
    click(*dialog, CPlayBackDialog::kPlay);
    EXPECT_EQ(openedFile(0), fileOf(3, 2, "Motion_2026-12-18_10-00-00.avi"));

    // A double click: the first click, then the second press that the system reports as one.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 1));
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 1));
    EXPECT_EQ(openedFile(1), fileOf(1, 2, "Motion_2026-12-18_10-00-00.avi"));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 2));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(openedFile(2), fileOf(2, 2, "Motion_2026-12-18_10-00-00.avi"));
    EXPECT_TRUE(dialog->isVisible());  // Enter in the list plays and leaves the dialog open
    // Play, the double click and Enter have opened one file apiece; a double click that also
    // counted as two openings would show here.
    EXPECT_EQ(opened_.size(), 3u);

    // The path with a space, '$', ';' and a quote arrives as it is.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 0));
    click(*dialog, CPlayBackDialog::kPlay);
    EXPECT_EQ(openedFile(3), fileOf(1, 1, "Motion_2026-11-19_08-15-30.avi"));

    // OK closes the dialog as accepted, unlike Enter in the list above.
    click(*dialog, CPlayBackDialog::kOk);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(PlaybackDialogTest, HeaderClicksSortAndTheOrderCarriesToTheNextDialog) {
    // Declared before both dialogs, which use it by pointer, so it is destroyed after them.
    RecordingListSort shared;
    auto first = makeDialog(&shared);
    QTableWidget* list = first->resultList();
    click(*first, CPlayBackDialog::kMotionSearch);
    // Choose the row of folder 2, then sort by folder twice: descending, the choice follows.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowPoint(list, 2));
    clickHeader(*first, RecordingListSort::kFolderColumn);
    clickHeader(*first, RecordingListSort::kFolderColumn);
    // Folders run 3, 2, 1, while the two rows of folder 1 stay in camera order: the descending
    // sort does not turn round rows with equal folders.
    EXPECT_EQ(listed(*first),
              (std::vector<std::string>{
                  "3/2/Motion_2026-12-18_10-00-00.avi", "2/2/Motion_2026-12-18_10-00-00.avi",
                  "1/1/Motion_2026-11-19_08-15-30.avi", "1/2/Motion_2026-12-18_10-00-00.avi"}));
    // The chosen row has moved from place 2 to place 1. Play must follow the recording and not the
    // old row number, which now holds a file of folder 1.
    click(*first, CPlayBackDialog::kPlay);
    EXPECT_EQ(openedFile(0), fileOf(2, 2, "Motion_2026-12-18_10-00-00.avi"));
    // A first click on this column sorts it ascending. The state is kept in shared, so the click
    // in the next dialog counts as the second one.
    clickHeader(*first, RecordingListSort::kCameraColumn);
    first->accept();

    // The next dialog's first click on the camera column sorts descending.
    auto second = makeDialog(&shared);
    click(*second, CPlayBackDialog::kTimeSearch);
    clickHeader(*second, RecordingListSort::kCameraColumn);
    // Cameras run 5, 2, 2, 2, 1, and the three rows of camera 2 keep their folder order 1, 2, 3.
    EXPECT_EQ(listed(*second),
              (std::vector<std::string>{
                  "1/5/Schedule_2026-12-19_08-15-30.avi", "1/2/Motion_2026-12-18_10-00-00.avi",
                  "2/2/Motion_2026-12-18_10-00-00.avi", "3/2/Motion_2026-12-18_10-00-00.avi",
                  "1/1/Motion_2026-11-19_08-15-30.avi"}));
    // By file name: by the start time in the name.
    clickHeader(*second, RecordingListSort::kFileNameColumn);
    // A first click on another column starts ascending again: 19 November comes first and 19
    // December last.
    EXPECT_EQ(listed(*second).front(), "1/1/Motion_2026-11-19_08-15-30.avi");
    EXPECT_EQ(listed(*second).back(), "1/5/Schedule_2026-12-19_08-15-30.avi");
}

}  // namespace

// One real hand-over: the desktop's opener (xdg-open) starts the program registered for AVI
// files, here a script in a private data folder that writes down its arguments.
TEST(PlaybackOpenerTest, TheDesktopOpenerGetsThePathIntact) {
    // The event loop that qWait runs below needs the application object.
    wstest::TestApplication();
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty()) {
        WS_SKIP_UNLESS_CI("xdg-open is not installed (scripts/install-deps)");
    }
    TempFolder root;
    const fs::path data = root.path() / "data";
    const fs::path config = root.path() / "config";
    const fs::path argvFile = root.path() / "argv.txt";
    const fs::path handler = root.path() / "handler.sh";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    // The script writes one argument per line, so a path split at its space would leave just a
    // piece on the first line. It writes to a .part file and renames it when done, so the waiting
    // loop cannot read half a result.
    std::ofstream(handler) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                           << ws::recording::test::Quote(argvFile) << ".part && mv "
                           << ws::recording::test::Quote(argvFile) << ".part "
                           << ws::recording::test::Quote(argvFile) << "\n";
    // The temporary stream above has closed the script by now; it must be complete and executable
    // before the opener starts it.
    fs::permissions(handler, fs::perms::owner_all);
    // Registers the script as a program for AVI files; the opener puts the path of the file in
    // place of %f.
    std::ofstream(data / "applications" / "ws-recording-check.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording check\nExec=" << handler.string()
        << " %f\nMimeType=video/x-msvideo;\n";
    // Makes that entry the default for the type, ahead of any player installed on the machine.
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\nvideo/x-msvideo=ws-recording-check.desktop\n";
    const fs::path folder = root.path() / "rec one $HOME;x'";
    WriteRecording(folder, 4, "Motion_2026-12-18_10-00-00.avi");
    // Index 3 is the camera 4 written above.
    const fs::path file = CameraRecordFolder(folder, 3) / "Motion_2026-12-18_10-00-00.avi";

    // The environment of a plain X session without a desktop environment.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
    // xdg-open looks at these to choose a desktop's own opener. Without them it takes its generic
    // way, which uses the private folders set above.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"}) {
        qunsetenv(name);
    }
    const bool started =
        CPlayBackDialog::OpenWithDesktop(QUrl::fromLocalFile(QString::fromStdString(file)));
    std::string argv;
    // The handler runs in another process, so a successful start does not mean the file is there
    // yet. Looks every 100 ms for up to 30 seconds, and not at all if the start failed.
    for (int waited = 0; started && waited < 30000 && argv.empty(); waited += 100) {
        QTest::qWait(100);
        std::ifstream in(argvFile);
        // Reads the first argument alone. While the file does not exist, argv stays empty and the
        // loop goes on.
        std::getline(in, argv);
    }
    // Restored before the assertions, since a failed ASSERT_TRUE leaves the test at once and would
    // keep the private folders in force.
    for (auto [name, saved] :
         {std::pair{"XDG_DATA_HOME", savedData}, std::pair{"XDG_CONFIG_HOME", savedConfig}}) {
        // qgetenv gives an empty array for an unset variable, so an empty value is put back by
        // unsetting.
        if (saved.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, saved);
        }
    }
    ASSERT_TRUE(started);
    // Equal to the whole path, with its space, dollar sign, semicolon and quote neither split nor
    // expanded on the way.
    EXPECT_EQ(argv, file.string());
}
