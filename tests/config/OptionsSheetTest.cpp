/*
 * Runs the options sheet against pages that write their calls to a shared log, so the order of
 * init, validate, apply and cancel across the tabs can be compared as one list of strings. The
 * fixture builds the sheet from three page factories and shows it; a test then switches tabs,
 * changes a page's answers and presses a button by its object name. Whether settings were stored
 * is judged by the ini file appearing in a fresh folder. The last test hosts the program's own
 * pages instead and checks that confirming them leaves the security settings as they were.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/config/ConfigTestSupport.h"
#include "tests/support/TestFolder.h"
#include "viewer/config/OptionsSheet.h"

namespace {

class SheetPage : public configtest::LoggingPage {
  public:
    using LoggingPage::LoggingPage;
    // The answers the sheet gets from Validate and OnKillActive. A test clears one after the sheet
    // is built to make that page refuse.
    bool valid = true;
    bool mayLeave = true;
    void OnInitDialog() override { Log("init"); }
    // Adds nothing to the log, so the lists expected below hold no entry for leaving a tab.
    bool OnKillActive() override { return mayLeave; }
    bool Validate() override {
        Log("validate");
        return valid;
    }
};

class OptionsSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wstest::TestApplication();
        ASSERT_TRUE(folder_.made());
        config.working.m_strFileName = (folder_ / "rivud.ini").string();
        config.loaded = 1;
        OptionsSheetPageSlots pages;
        pages.generalPage = [this](QWidget* parent) {
            // The assignment's value goes to the sheet, while the fixture keeps the same pointer
            // to change the page's answers later.
            return general = new SheetPage("general", log, parent);
        };
        pages.emailPage = [this](QWidget* parent) {
            return email = new SheetPage("email", log, parent);
        };
        pages.aboutPage = [this](QWidget* parent) {
            return about = new SheetPage("about", log, parent);
        };
        sheet = std::make_unique<OptionsSheet>(config, configtest::englishTexts(), pages);
        sheet->show();
        tabs = sheet->findChild<QTabWidget*>();
    }
    // folder_ is declared after sheet and would be destroyed before it. Resetting here ends the
    // sheet while the folder, the log and the settings still exist.
    void TearDown() override { sheet.reset(); }
    void press(const char* button) {
        // Buttons are found by object name: "1" confirms and "2" cancels.
        QTest::mouseClick(sheet->findChild<QPushButton*>(QString::fromUtf8(button)),
                          Qt::LeftButton);
    }
    bool fileWritten() const { return std::filesystem::exists(folder_ / "rivud.ini"); }

    CameraConfig config;
    std::vector<std::string> log;
    SheetPage* general = nullptr;
    SheetPage* email = nullptr;
    SheetPage* about = nullptr;
    std::unique_ptr<OptionsSheet> sheet;
    QTabWidget* tabs = nullptr;
    const wstest::TestFolder folder_{"options-sheet"};
};

TEST_F(OptionsSheetTest, TabsInPageOrderWithoutApply) {
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("E-mail"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("About"));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("General Options"));
    // findChildren searches the whole tree, so two push buttons leave no room for an Apply button
    // beside OK and Cancel.
    EXPECT_EQ(sheet->findChildren<QPushButton*>().size(), 2);
    // Pages are initialised when first shown, so only the first tab has an entry here.
    EXPECT_EQ(log, std::vector<std::string>{"general.init"});
}

TEST_F(OptionsSheetTest, OkAppliesTheShownPagesInOrderAndWritesOnce) {
    // Going from tab 0 straight to tab 2 leaves the e-mail page unshown, which is why it is
    // missing from the list below.
    tabs->setCurrentIndex(2);
    log.clear();
    press("1");
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    // Both validations come before the first apply, so a late refusal cannot leave half of the
    // pages applied.
    EXPECT_EQ(log, (std::vector<std::string>{"general.validate", "about.validate", "general.apply",
                                             "about.apply"}));
    EXPECT_TRUE(fileWritten());
}

TEST_F(OptionsSheetTest, ARefusingPageStopsEveryApply) {
    tabs->setCurrentIndex(1);
    email->valid = false;
    log.clear();
    press("1");
    EXPECT_NE(sheet->result(), QDialog::Accepted);
    // The general page passed its check but is still not applied, because the e-mail page refused
    // after it.
    EXPECT_EQ(log, (std::vector<std::string>{"general.validate", "email.validate"}));
    EXPECT_FALSE(fileWritten());
    EXPECT_EQ(tabs->currentIndex(), 1);
}

TEST_F(OptionsSheetTest, CancelAppliesNothing) {
    tabs->setCurrentIndex(1);
    log.clear();
    press("2");
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // Cancel reaches the shown pages only and skips validation.
    EXPECT_EQ(log, (std::vector<std::string>{"general.cancel", "email.cancel"}));
    EXPECT_FALSE(fileWritten());
}

TEST_F(OptionsSheetTest, APageThatMayNotBeLeftKeepsItsTab) {
    general->mayLeave = false;
    tabs->setCurrentIndex(1);
    // The refused switch has to end on tab 0 again, and the e-mail page must not count as shown,
    // or OK would include it.
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_FALSE(sheet->pageShown(OptionsSheet::kEmailPage));
    // The page's Validate would still pass here; mayLeave alone keeps OK from closing the sheet.
    press("1");
    EXPECT_NE(sheet->result(), QDialog::Accepted);
}

TEST(OptionsSheetProgramPages, HostsTheProgramsOptionsPages) {
    wstest::TestApplication();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/options-pages-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    CameraConfig config;
    config.working.m_strFileName = (folder / "rivud.ini").string();
    config.loaded = 1;
    config.working.SMTPServerPort = 25;
    config.working.EnableSecurity = 1;
    config.working.SurveillancePassword = "9098b617171e5464c43a69093fed6963";
    ws::HeadlessMessageBoxService messages;
    {
        OptionsSheet sheet(
            config, configtest::englishTexts(),
            OptionsSheetPages(config, configtest::englishTexts(), messages, nullptr));
        sheet.show();
        auto* tabs = sheet.findChild<QTabWidget*>();
        ASSERT_EQ(tabs->count(), 3);
        EXPECT_EQ(tabs->tabText(0), QStringLiteral("E-mail"));
        EXPECT_EQ(tabs->tabText(1), QStringLiteral("Security"));
        EXPECT_EQ(tabs->tabText(2), QStringLiteral("About"));
        // Visits the remaining tabs so that the security page takes part in OK although nothing on
        // it was edited.
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(2);
        QTest::mouseClick(sheet.findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    // An untouched security page keeps the stored password.
    EXPECT_EQ(config.working.SurveillancePassword.get(), "9098b617171e5464c43a69093fed6963");
    EXPECT_EQ(config.working.EnableSecurity, 1);
    EXPECT_TRUE(std::filesystem::exists(folder / "rivud.ini"));
    std::filesystem::remove_all(folder);
}

}  // namespace
