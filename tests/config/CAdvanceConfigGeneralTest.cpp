/*
 * Drives the General options page through its widgets and checks the results in the working
 * configuration, the saved settings file and the messages shown. Tests fill config_.working and
 * the fake disk before they build the page, because the boxes take their first values from there.
 * Free space runs from FakeDiskInfo through a RecordSpace inside FakeHost, which also plays the
 * folder chooser and records the page's requests. The size box, Browse and Reset change the
 * configuration at once, while the other boxes wait for OnApply, which also writes the settings
 * file. PrepareDataDirectories is tested on pages that are never shown.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <fstream>
#include <map>
#include <optional>

#include "OptionsSheetPagesFixture.h"
#include "viewer/config/CAdvanceConfigGeneral.h"
#include "viewer/recording/RecordSpace.h"
#include "viewer/recording/RecordingConfig.h"

namespace {

namespace fs = std::filesystem;
using ws::recording::DiskUsage;

// Tests give free space in MB, while query() returns it in bytes.
constexpr uint64_t kMb = 1ULL << 20;

// Free space by folder; no total size, so a folder's usable MB is its free MB less 16 files.
class FakeDiskInfo : public ws::recording::DiskInfo {
  public:
    // The lookup uses the exact path string, so a test must key freeMb with the same spelling it
    // stores in rec_path. A folder without an entry gets defaultFreeMb, and no query fails.
    std::optional<DiskUsage> query(const fs::path& folder) const override {
        const auto at = freeMb.find(folder.string());
        return DiskUsage{(at == freeMb.end() ? defaultFreeMb : at->second) * kMb, 0};
    }
    // Read at each query, so a test may change an entry after the page is built and see the effect
    // at the next refresh.
    std::map<std::string, uint64_t> freeMb;
    // Plenty for folders a test does not care about: with 50 MB files, 100000 - 16 * 50 leaves
    // 99200 MB usable.
    uint64_t defaultFreeMb = 100000;
};

// Gives RecordSpace a recording control with nothing to stop and no file in use, so the space
// figures depend only on the disk and the settings.
class NoRecordings : public ws::recording::RecordingControl {
  public:
    void stopAllManualRecordings() override {}
    void stopAllScheduleRecordings() override {}
    bool isCurrentRecording(const std::string&) const override { return false; }
};

// Plays the page's host: answers come from public fields that a test sets beforehand, and requests
// are counted or stored for checking afterwards.
class FakeHost : public GeneralOptionsPageHost {
  public:
    // The settings lambda captures config by reference and converts config.working anew at each
    // call, so a file size picked in the page counts in the next space calculation. config must
    // therefore outlive this host. The clock is fixed, which keeps the results independent of the
    // day the tests run.
    explicit FakeHost(CameraConfig& config)
        : space_([&config] { return ws::recording::RecordSpaceSettingsFrom(config.working); }, disk,
                 control_, [] { return std::time_t{1700000000}; }) {}

    ws::recording::RecordSpace& recordSpace() override { return space_; }
    bool anyManualOrScheduleRecording() const override { return recording; }
    void setScanPeriod(int seconds) override { scanPeriods.push_back(seconds); }
    void resetSetupButtonImage() override { ++setupImageResets; }
    // Opens no window. It returns the prepared answer and keeps the arguments, so a test can tell
    // whether the chooser ran and with what.
    QString chooseFolder(QWidget*, const QString& title, const QString& start) override {
        ++chooserRuns;
        chooserTitle = title;
        chooserStart = start;
        return chosen;
    }

    FakeDiskInfo disk;
    // Answers anyManualOrScheduleRecording() only; control_ goes on reporting no recording
    // whatever is set here.
    bool recording = false;
    std::vector<int> scanPeriods;
    int setupImageResets = 0;
    // An empty string stands for a cancelled chooser, which is also the default.
    QString chosen;
    int chooserRuns = 0;
    QString chooserTitle;
    QString chooserStart;

  private:
    // disk and control_ are declared before space_ because members are built in declaration order
    // and space_ receives both in the constructor. Moving them below it would pass objects that do
    // not exist yet.
    NoRecordings control_;
    ws::recording::RecordSpace space_;
};

// Adds the fake host and widget shortcuts to the shared options page fixture. config_ comes from
// the base class, so it is built before host_ and destroyed after it, as the reference held in the
// host requires.
class GeneralOptionsPageTest : public ws::test::OptionsSheetPagesTest {
  protected:
    // These values are all offered by the boxes, so a page opened on them has nothing to correct.
    // Tests with other needs overwrite them before makePage(). With 50 MB files a folder keeps
    // back 16 * 50 = 800 MB.
    GeneralOptionsPageTest() : host_(config_) {
        config_.working.perfileSize = 50;
        config_.working.scan_time = 3;
        config_.working.rec_cycle = 1;
        config_.working.documentsPath = (root_ / "documents").string();
    }

    // The page is returned hidden; tests that click or type call showPage() first.
    std::unique_ptr<CAdvanceConfigGeneral> makePage() {
        return std::make_unique<CAdvanceConfigGeneral>(host_, messages_, config_, texts_);
    }
    QComboBox* box(const QWidget& page, int id) { return control<QComboBox>(page, id); }
    QLineEdit* edit(const QWidget& page, int id) { return control<QLineEdit>(page, id); }
    void click(const QWidget& page, int id) {
        QTest::mouseClick(control<QPushButton>(page, id), Qt::LeftButton);
    }
    // Chooses an entry as the user does, with the keyboard on the closed box.
    static void choose(QComboBox* combo, int index) {
        // Home gives a known start whatever is selected, then each Down moves one entry. The box
        // passes through the entries in between, so a box that acts at once may react more than
        // once for a higher index.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i) {
            QTest::keyClick(combo, Qt::Key_Down);
        }
    }
    // Creates missing parents too, so name may hold several path parts, as the overlong path in
    // the Browse test does.
    fs::path makeFolder(const fs::path& base, const std::string& name) {
        fs::create_directories(base / name);
        return base / name;
    }

    FakeHost host_;
};

// The four settings behind the boxes, used both for what is stored before the page opens and for
// what Apply must leave.
struct StoredBoxes {
    int perfileSize;
    int scanTime;
    int recCycle;
    int threshold;
};

// One round trip: stored values, what the boxes then show, and what Apply stores.
struct BoxCase {
    StoredBoxes before;
    QString sizeShown;
    QString scanShown;
    int cycleIndex;
    int deleteAfterIndex;
    StoredBoxes afterApply;
};

TEST_F(GeneralOptionsPageTest, BoxesShowTheStoredValuesAndApplyStoresWhatTheyShow) {
    // Values the boxes do not offer fall back: 150 shows as 50, a scan time of 2 or 0 as 3, and 60
    // days as entry 0, which stores 0. A rec_cycle of 5 counts as on and is stored as 1. In the
    // second case recycling is off, yet the 180 days must survive Apply although their box is
    // disabled.
    const BoxCase cases[] = {
        {{150, 2, 1, 14}, "50", "3", 1, 2, {50, 3, 1, 14}},
        {{300, 10, 0, 180}, "300", "10", 0, 5, {300, 10, 0, 180}},
        {{500, 0, 5, 60}, "500", "3", 1, 0, {500, 3, 1, 0}},
        {{100, 1, 1, 0}, "100", "1", 1, 0, {100, 1, 1, 0}},
    };
    config_.working.rec_path[0] = makeFolder(root_, "rec").string();
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "perfileSize " << c.before.perfileSize);
        config_.working.perfileSize = c.before.perfileSize;
        config_.working.scan_time = c.before.scanTime;
        config_.working.rec_cycle = c.before.recCycle;
        config_.working.cycle_recording_time_threshold = c.before.threshold;
        // host_ lives through the whole loop, so without this the last scan period of the previous
        // case could satisfy the check below.
        host_.scanPeriods.clear();
        auto page = makePage();
        showPage(*page);

        EXPECT_EQ(box(*page, 1237)->currentText(), c.sizeShown);
        EXPECT_EQ(box(*page, 1224)->currentText(), c.scanShown);
        EXPECT_EQ(box(*page, 1242)->currentIndex(), c.cycleIndex);
        EXPECT_EQ(box(*page, 1245)->currentIndex(), c.deleteAfterIndex);
        EXPECT_EQ(box(*page, 1245)->isEnabled(), c.cycleIndex == 1);

        EXPECT_TRUE(page->OnApply());
        const ConfigBlock& w = config_.working;
        EXPECT_EQ(w.perfileSize.load(), c.afterApply.perfileSize);
        EXPECT_EQ(w.scan_time.load(), c.afterApply.scanTime);
        EXPECT_EQ(w.rec_cycle.load(), c.afterApply.recCycle);
        EXPECT_EQ(w.cycle_recording_time_threshold.load(), c.afterApply.threshold);
        ASSERT_FALSE(host_.scanPeriods.empty());
        EXPECT_EQ(host_.scanPeriods.back(), c.afterApply.scanTime);

        const ws::platform::IniFile ini = savedIni();
        // The default of -1 is no valid setting here, so a key missing from the file fails the
        // check.
        EXPECT_EQ(ini.getInt("Global", "perfileSize", -1), c.afterApply.perfileSize);
        EXPECT_EQ(ini.getInt("Global", "scan_time", -1), c.afterApply.scanTime);
        EXPECT_EQ(ini.getInt("Global", "rec_cycle", -1), c.afterApply.recCycle);
        EXPECT_EQ(ini.getInt("Global", "cycle_recording_time_threshold", -1),
                  c.afterApply.threshold);
    }
    // One reset for each of the four applies, since the count is not cleared between cases.
    EXPECT_EQ(host_.setupImageResets, 4);
    EXPECT_THAT(shownMessages(), testing::IsEmpty());
}

TEST_F(GeneralOptionsPageTest, TheSizeBoxActsAtOnceAndTheOtherBoxesOnlyAtApply) {
    config_.working.cycle_recording_time_threshold = 7;
    auto page = makePage();
    showPage(*page);

    choose(box(*page, 1237), 1);  // "100"
    choose(box(*page, 1242), 0);  // "Option_Disable"
    choose(box(*page, 1224), 2);  // "5"
    EXPECT_EQ(box(*page, 1242)->currentText(),
              QString::fromStdString(text("AdvanceConfigGeneral", "Option_Disable")));
    EXPECT_FALSE(box(*page, 1245)->isEnabled());
    EXPECT_EQ(config_.working.perfileSize.load(), 100);
    EXPECT_EQ(config_.working.rec_cycle.load(), 1);
    EXPECT_EQ(config_.working.scan_time.load(), 3);
    EXPECT_FALSE(fs::exists(iniPath())) << "nothing is written before apply";

    // The days box has to be enabled again before it can take keys. Switching recycling off
    // afterwards shows that Apply still stores the 90 days chosen while it was on.
    choose(box(*page, 1242), 1);
    EXPECT_TRUE(box(*page, 1245)->isEnabled());
    choose(box(*page, 1245), 4);  // "Option_90_days"
    choose(box(*page, 1242), 0);
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(config_.working.rec_cycle.load(), 0);
    EXPECT_EQ(config_.working.scan_time.load(), 5);
    EXPECT_EQ(config_.working.cycle_recording_time_threshold.load(), 90);
    EXPECT_EQ(savedIni().getInt("Global", "perfileSize", -1), 100);
}

TEST_F(GeneralOptionsPageTest, AFileSizeWarnsWhenTheUsableTotalIsNotAboveThreeFiles) {
    // With 100 MB files a folder keeps 1600 MB back: 1900 MB free leave 300 MB usable.
    const struct {
        uint64_t freeMb;
        bool warned;
    } cases[] = {{1900, true}, {1901, false}};
    const fs::path folder = makeFolder(root_, "rec");
    config_.working.rec_path[0] = folder.string();
    // The limit is 3 * 100 = 300 MB. 1900 free leaves exactly 300, which still warns; 1901 leaves
    // 301, which does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freeMb);
        host_.disk.freeMb[folder.string()] = c.freeMb;
        // The previous pass left 100 here, because the size box stores at once. Starting from 50,
        // the first entry, Home changes nothing and a single Down makes the only change, so at
        // most one warning can come.
        config_.working.perfileSize = 50;
        // Messages pile up over the passes, so only those added after this point belong to this
        // one.
        const size_t before = shownMessages().size();
        auto page = makePage();
        showPage(*page);
        choose(box(*page, 1237), 1);
        EXPECT_EQ(config_.working.perfileSize.load(), 100) << "the size stays chosen";
        const std::vector<std::string> shown = shownMessages();
        ASSERT_EQ(shown.size() - before, c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(shown.back(), text("AdvanceConfigGeneral", "Message_FreeSpaceMayNotEnough"));
        }
    }
}

// What the fake chooser returns in a Browse case; the switch in the test turns each into a path.
enum class Choice {
    Cancelled,
    Relative,
    Missing,
    LineBreak,
    TooLong,
    SameDisk,
    OtherDisk,
    FullFolder
};

// button is the Browse button clicked and folder the index it fills: 1027 fills 0, 1029 fills 1
// and 1030 fills 2. message holds a fixed text only; the full folder case builds its own, because
// that text starts with the path.
struct BrowseCase {
    const char* name;
    int button;
    int folder;
    bool recording;
    Choice choice;
    std::optional<std::pair<const char*, const char*>> message;  // section, key
    bool folderSet;
};

TEST_F(GeneralOptionsPageTest, BrowseTakesAUsableFolderAtOnceAndRefusesTheOthers) {
    const fs::path first = makeFolder(root_, "first");
    const fs::path full = makeFolder(root_, "full");
    host_.disk.freeMb[full.string()] = 100;  // less than the 16 files kept back
    std::optional<fs::path> otherDisk;
    std::string shmPattern = "/dev/shm/options-pages-XXXXXX";
    // mkdtemp fills in the X characters of the string itself, so shmPattern afterwards names the
    // new folder.
    if (::mkdtemp(shmPattern.data()) != nullptr) {
        struct stat a {};
        struct stat b {};
        // Differing device numbers mean different file systems, which is how this test gets its
        // second disk. If the folder cannot be made or the device is the same, otherDisk stays
        // empty and the accepting case is skipped.
        if (::stat(shmPattern.c_str(), &a) == 0 && ::stat(root_.c_str(), &b) == 0 &&
            a.st_dev != b.st_dev) {
            otherDisk = shmPattern;
        }
    }

    const BrowseCase cases[] = {
        {"recording", 1029, 1, true, Choice::OtherDisk,
         std::pair{"AdvanceConfigGeneral", "Message_NoChangePath"}, false},
        {"cancelled", 1029, 1, false, Choice::Cancelled, std::nullopt, false},
        {"relative", 1029, 1, false, Choice::Relative, std::pair{"ErrorMessage", "Path_Error"},
         false},
        {"missing", 1030, 2, false, Choice::Missing, std::pair{"ErrorMessage", "Path_Error"},
         false},
        {"line break", 1029, 1, false, Choice::LineBreak, std::pair{"ErrorMessage", "Path_Error"},
         false},
        {"longer than the settings file keeps", 1029, 1, false, Choice::TooLong,
         std::pair{"ErrorMessage", "Path_Error"}, false},
        {"same disk", 1029, 1, false, Choice::SameDisk,
         std::pair{"AdvanceConfigGeneral", "Message_Some_recording_path_in_the_same_partition"},
         false},
        {"full folder", 1027, 0, false, Choice::FullFolder, std::nullopt, true},
        {"other disk", 1030, 2, false, Choice::OtherDisk, std::nullopt, true},
    };
    for (const BrowseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The recording case also names OtherDisk but runs everywhere, since the page must refuse
        // it before any folder is chosen.
        if (c.choice == Choice::OtherDisk && !c.recording && !otherDisk) {
            continue;  // this machine has no second filesystem for the folders
        }
        // An accepted folder goes straight into the configuration, so every case starts again from
        // one primary folder and nothing else.
        config_.working.rec_path[0] = first.string();
        config_.working.rec_path[1] = std::string();
        config_.working.rec_path[2] = std::string();
        for (auto& snapshot : config_.working.snapshotPaths) {
            snapshot = std::string();
        }
        host_.recording = c.recording;
        host_.chooserRuns = 0;
        switch (c.choice) {
            case Choice::Cancelled:
                host_.chosen.clear();
                break;
            case Choice::Relative:
                host_.chosen = "relative/folder";
                break;
            case Choice::Missing:
                host_.chosen = QString::fromStdString((root_ / "gone").string());
                break;
            case Choice::LineBreak:
                // The folder is really created, so the refusal can only come from the line break
                // in its name and not from a missing folder.
                host_.chosen = QString::fromStdString(makeFolder(root_, "line\nbreak").string());
                break;
            case Choice::TooLong:
                // Two parts of 120 and 140 characters give 261 with the slash, on top of root_. A
                // single name of that length could not be created, as common file systems allow
                // 255 bytes for one name.
                host_.chosen = QString::fromStdString(
                    makeFolder(root_, std::string(120, 'a') + "/" + std::string(140, 'b'))
                        .string());
                break;
            case Choice::SameDisk:
                // Lies under root_ beside the primary folder, so both share a partition.
                host_.chosen = QString::fromStdString(makeFolder(root_, "same").string());
                break;
            case Choice::OtherDisk:
                // The root_ fallback is reached only in the recording case, where the chooser must
                // not run and the value is never used.
                host_.chosen = QString::fromStdString(otherDisk.value_or(root_).string());
                break;
            case Choice::FullFolder:
                host_.chosen = QString::fromStdString(full.string());
                break;
        }
        const size_t before = shownMessages().size();
        auto page = makePage();
        showPage(*page);
        click(*page, c.button);

        EXPECT_EQ(host_.chooserRuns, c.recording ? 0 : 1);
        const std::vector<std::string> all = shownMessages();
        const std::vector<std::string> shown(all.begin() + static_cast<long>(before), all.end());
        const auto index = static_cast<size_t>(c.folder);
        const std::string chosen = host_.chosen.toStdString();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], text(c.message->first, c.message->second));
        } else if (c.choice == Choice::FullFolder) {
            // The folder is taken even though it is full: 100 - 800 MB is below zero, which only
            // earns a notice. Being on the same disk as the old primary folder does not matter,
            // because it replaces that one and the other two are empty.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0],
                      chosen + " , " +
                          text("AdvanceConfigGeneral", "Message_Primary_Folder_space_is_full"));
        } else {
            EXPECT_TRUE(shown.empty());
        }
        if (c.folderSet) {
            EXPECT_EQ(config_.working.rec_path[index].get(), chosen);
            EXPECT_EQ(config_.working.snapshotPaths[index].get(), chosen);
            EXPECT_EQ(page->Folder(c.folder), chosen);
            // The edit ids are not consecutive, so the array maps folder index 0, 1, 2 to its box.
            EXPECT_EQ(edit(*page, std::array{1022, 1024, 1025}[index])->text().toStdString(),
                      chosen);
            EXPECT_TRUE(page->IsModified());
        } else {
            EXPECT_EQ(config_.working.rec_path[0].get(), first.string());
            EXPECT_TRUE(config_.working.rec_path[1].empty());
            EXPECT_TRUE(config_.working.rec_path[2].empty());
            EXPECT_FALSE(page->IsModified());
        }
        EXPECT_FALSE(fs::exists(iniPath())) << "Browse writes no file";
    }
    // This folder lies outside root_, so the test removes it itself.
    if (otherDisk) {
        fs::remove_all(*otherDisk);
    }
}

TEST_F(GeneralOptionsPageTest, TheChooserStartsInTheFolderWithTheStorageTitle) {
    const fs::path first = makeFolder(root_, "first");
    config_.working.rec_path[0] = first.string();
    auto page = makePage();
    showPage(*page);
    // host_.chosen is empty, so this counts as cancelled and only the arguments given to the
    // chooser matter.
    click(*page, 1027);
    EXPECT_EQ(host_.chooserTitle.toStdString(),
              text("AdvanceConfigGeneral", "Message_ScheduledRecordingStoragePath"));
    EXPECT_EQ(host_.chooserStart.toStdString(), first.string());
}

TEST_F(GeneralOptionsPageTest, TheFreeSpaceShownIsEachFolderUsableSpaceWhileTheTotalSuffices) {
    const fs::path first = makeFolder(root_, "first");
    const fs::path second = makeFolder(root_, "second");
    config_.working.rec_path[0] = first.string();
    config_.working.rec_path[1] = second.string();
    host_.disk.freeMb[first.string()] = 5000;  // 4200 usable with 50 MB files
    host_.disk.freeMb[second.string()] = 500;  // -300
    // The first folder shows 5000 - 800 = 4200. The second would be negative and shows 0, as does
    // the third, which has no path.
    auto page = makePage();
    showPage(*page);
    EXPECT_EQ(edit(*page, 1026)->text(), "4200");
    EXPECT_EQ(edit(*page, 1033)->text(), "0");
    EXPECT_EQ(edit(*page, 1035)->text(), "0");

    host_.disk.freeMb[first.string()] = 900;  // 100 usable: not above three files
    // 100 MB usable is not above 3 * 50 = 150, so the first folder shows 0 too, although a little
    // room is left.
    page->SetAllDataDirectory_FreeDiskSpaceValue();
    EXPECT_EQ(page->FreeSpaceMb(0), 0);
}

TEST_F(GeneralOptionsPageTest, ResetEmptiesTheSecondAndThirdFolderAtOnce) {
    const fs::path first = makeFolder(root_, "first");
    config_.working.rec_path[0] = first.string();
    // Neither folder exists; the page still shows such a path and Reset can still clear it.
    config_.working.rec_path[1] = "/elsewhere/second";
    config_.working.rec_path[2] = "/elsewhere/third";
    auto page = makePage();
    showPage(*page);
    EXPECT_EQ(edit(*page, 1024)->text(), "/elsewhere/second");

    click(*page, 1039);
    EXPECT_TRUE(config_.working.rec_path[1].empty());
    // The first Reset button must leave the third folder alone.
    EXPECT_EQ(config_.working.rec_path[2].get(), "/elsewhere/third");
    EXPECT_TRUE(edit(*page, 1024)->text().isEmpty());
    EXPECT_EQ(edit(*page, 1033)->text(), "0");
    click(*page, 1040);
    EXPECT_TRUE(config_.working.rec_path[2].empty());
    EXPECT_EQ(config_.working.rec_path[0].get(), first.string());
    EXPECT_FALSE(fs::exists(iniPath()));
}

// Expects Data with Record and Snapshot below it, each with folders for cameras 1 to 16. The last
// two checks catch a loop that starts at 0 or runs one too far.
void ExpectFolderTree(const fs::path& folder) {
    EXPECT_TRUE(fs::is_directory(folder / "Data"));
    for (const char* kind : {"Record", "Snapshot"}) {
        EXPECT_TRUE(fs::is_directory(folder / "Data" / kind));
        for (int camera = 1; camera <= 16; ++camera) {
            EXPECT_TRUE(
                fs::is_directory(folder / "Data" / kind / ("Camera " + std::to_string(camera))))
                << kind << " camera " << camera;
        }
    }
    EXPECT_FALSE(fs::exists(folder / "Data" / "Record" / "Camera 0"));
    EXPECT_FALSE(fs::exists(folder / "Data" / "Record" / "Camera 17"));
}

TEST_F(GeneralOptionsPageTest, ApplyPreparesTheFolderTreeUnderEveryFolderAndWritesThem) {
    // The parent is missing as well, so Apply has to create the whole path and cope with a space
    // in it.
    const fs::path first = root_ / "not yet" / "rec";
    const fs::path third = makeFolder(root_, "third");
    config_.working.rec_path[0] = first.string();
    config_.working.rec_path[2] = third.string();
    auto page = makePage();
    showPage(*page);
    ASSERT_TRUE(page->OnApply());
    ExpectFolderTree(first);
    ExpectFolderTree(third);
    const ws::platform::IniFile ini = savedIni();
    EXPECT_EQ(ini.getString("Global", "rec_path1"), first.string());
    // An empty folder is skipped when the trees are made, but its key must read back as empty.
    // Indexes 0 to 2 are saved under the names rec_path1 to rec_path3.
    EXPECT_EQ(ini.getString("Global", "rec_path2"), "");
    EXPECT_EQ(ini.getString("Global", "rec_path3"), third.string());
}

TEST_F(GeneralOptionsPageTest, AnEmptyFirstFolderBecomesTheDocumentsFolder) {
    const fs::path documents = config_.working.documentsPath.get();
    auto page = makePage();  // prepared at start-up: never shown
    page->PrepareDataDirectories();
    // The fallback is written back to both the recording and the snapshot path, so later readers
    // find the folder actually used.
    EXPECT_EQ(config_.working.rec_path[0].get(), documents.string());
    EXPECT_EQ(config_.working.snapshotPaths[0].get(), documents.string());
    ExpectFolderTree(documents);
    EXPECT_TRUE(shownMessages().empty());
}

TEST_F(GeneralOptionsPageTest, AFolderWithoutItsDataFolderStopsTheTreeButNotTheScanAndSizeFixes) {
    // A plain file as parent makes creating the folder fail for any user, which denied permissions
    // would not do for root.
    const fs::path blocker = root_ / "plain file";
    std::ofstream(blocker) << "not a folder";
    const fs::path second = makeFolder(root_, "second");
    config_.working.rec_path[0] = (blocker / "rec").string();
    config_.working.rec_path[1] = second.string();
    config_.working.scan_time = 0;
    config_.working.perfileSize = 0;
    auto page = makePage();
    page->PrepareDataDirectories();

    const std::vector<std::string> shown = shownMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], text("ErrorMessage", "Message_Cannot_write_into_the_Primary_Folder"));
    // A key missing from the language file would give the same placeholder on both sides and let
    // the comparison above pass.
    EXPECT_NE(shown[0], ws::shell::LanguageTextStore::kNoValueFound);
    EXPECT_FALSE(fs::exists(second / "Data")) << "later folders are not prepared";
    // The zeros are replaced by 3 seconds and 50 MB despite the failed folder, and the new scan
    // period also reaches the host.
    EXPECT_EQ(config_.working.scan_time.load(), 3);
    EXPECT_EQ(config_.working.perfileSize.load(), 50);
    ASSERT_FALSE(host_.scanPeriods.empty());
    EXPECT_EQ(host_.scanPeriods.back(), 3);
}

TEST_F(GeneralOptionsPageTest, TextsComeFromTheLanguageFile) {
    auto page = makePage();
    showPage(*page);
    EXPECT_EQ(page->windowTitle().toStdString(), text("AdvanceConfig", "PropertyPage_General"));
    const struct {
        int id;
        const char* key;
    } labels[] = {{1015, "Static_PrimaryFolder"},
                  {1017, "Static_SecondaryFolder"},
                  {1018, "Static_TertiaryFolder"},
                  {1021, "Staitc_FreeDiskSpace"},
                  {1019, "Static_MaxVideoFileSize"},
                  {1225, "Static_ScanTime"},
                  {1226, "Static_Seconds"},
                  {1243, "Static_CycleRecording"},
                  {1244, "Static_Delete_files_recorded_more_than"},
                  {1031, "Static_MB"}};
    for (const auto& l : labels) {
        const std::string expected = text("AdvanceConfigGeneral", l.key);
        // Proves that the key exists before the label is compared with its text; the keys are used
        // exactly as spelled in the table.
        EXPECT_NE(expected, ws::shell::LanguageTextStore::kNoValueFound) << l.key;
        EXPECT_EQ(control<QLabel>(*page, l.id)->text().toStdString(), expected) << l.key;
    }
    EXPECT_EQ(control<QPushButton>(*page, 1027)->text().toStdString(),
              text("AdvanceConfigGeneral", "Button_SnapShotDirectory"));
    EXPECT_EQ(control<QPushButton>(*page, 1039)->text(), "Reset");
    // Entry 2 is the one the box test expects for 14 days, so this ties the visible text to that
    // value.
    EXPECT_EQ(box(*page, 1245)->itemText(2).toStdString(),
              text("AdvanceConfigGeneral", "Option_2_weeks"));
}

}  // namespace
