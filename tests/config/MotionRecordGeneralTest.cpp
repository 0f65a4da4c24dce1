/*
 * Drives the mail alert settings page and its address dialog through their real widgets and checks
 * what ends up in the in-memory working configuration. Controls are looked up by numeric id, so
 * the ids in the tests must match those the page and dialog assign. The page's field edits reach
 * the configuration when OnApply succeeds, while recipient changes made through the dialog or the
 * delete button take effect at once. Refusals are observed through the list of shown messages,
 * which grows during a test. Writing the ini file is a separate step, done by SaveINIConfig in the
 * password test.
 */
#include <gmock/gmock.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <fstream>
#include <sstream>

#include "OptionsSheetPagesFixture.h"
#include "viewer/config/CAddMailDlg.h"
#include "viewer/config/MotionRecordGeneral.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// Shares one configuration between the test body, the page and the dialogs, so a test prepares
// config_.working, acts on the widgets and then reads the same object back.
class MailAlertPageTest : public ws::test::OptionsSheetPagesTest {
  protected:
    // These are the baseline values that later assertions compare against when something must stay
    // unchanged. SMTPAuth is 0, so a page opened on them starts with its login controls disabled,
    // and a test that types an account or password must enable them first.
    MailAlertPageTest() {
        ConfigBlock& w = config_.working;
        w.MailSubject = "Motion";
        w.SenderMailAddress = "viewer@example.org";
        w.SMTPServer = "127.0.0.1";
        w.SMTPServerPort = 25;
        w.SMTPAuth = 0;
        w.SMTPAccount = "viewer";
        w.SMTPPassword = "old-secret";
    }

    // Returns a page that is already shown. Set the configuration before calling this, because the
    // tests expect the widgets to hold the values present at that moment.
    std::unique_ptr<MotionRecordGeneral> makePage() {
        auto page = std::make_unique<MotionRecordGeneral>(messages_, config_, texts_);
        showPage(*page);
        return page;
    }
    QLineEdit* edit(const QWidget& page, int id) { return control<QLineEdit>(page, id); }
    void click(const QWidget& page, int id) {
        QTest::mouseClick(control<QAbstractButton>(page, id), Qt::LeftButton);
    }
    // Reads the rows from top to bottom, so comparing the result with ElementsAre checks the
    // display order as well as the contents.
    static QStringList listed(const QWidget& page) {
        QStringList lines;
        const auto* list = control<QListWidget>(page, MotionRecordGeneral::kRecipientList);
        for (int i = 0; i < list->count(); ++i) {
            lines << list->item(i)->text();
        }
        return lines;
    }
    // Empties every slot before filling the given ones, which lets a table-driven test call it
    // once per case without leftovers. The slot number is used as an index without a check, so it
    // must lie within the recipient array; the tests use 0 to 15.
    void setRecipients(const std::vector<std::pair<int, std::string>>& filled) {
        for (auto& recipient : config_.working.RecipientMailAddress) {
            recipient = std::string();
        }
        for (const auto& [slot, address] : filled) {
            config_.working.RecipientMailAddress[static_cast<size_t>(slot)] = address;
        }
    }
    std::string recipient(int slot) const {
        return config_.working.RecipientMailAddress[static_cast<size_t>(slot)].get();
    }
    // Expected wording comes from the text lookup instead of a literal, so these assertions follow
    // the text source if a message is reworded.
    std::string mailText(const char* key) const { return text("AdvanceConfigEmailSetting", key); }
};

TEST_F(MailAlertPageTest, ThePageShowsTheWorkingValuesWithTheRecipientsSorted) {
    // In slot order the addresses would read Amy (2), zed (5), bob (9). The expected list is Amy,
    // bob, zed, so a page that merely listed the slots in order would fail.
    setRecipients({{5, "zed@example.org"}, {2, "Amy@example.org"}, {9, "bob@example.org"}});
    config_.working.SMTPServerPort = 2525;
    auto page = makePage();

    EXPECT_EQ(page->windowTitle().toStdString(),
              text("AdvanceConfig", "PropertyPage_EMailSetting"));
    EXPECT_EQ(edit(*page, 1217)->text(), "Motion");
    EXPECT_EQ(edit(*page, 1219)->text(), "viewer@example.org");
    EXPECT_EQ(edit(*page, 1211)->text(), "127.0.0.1");
    EXPECT_EQ(edit(*page, 1224)->text(), "2525");
    EXPECT_EQ(edit(*page, 1213)->text(), "viewer");
    EXPECT_EQ(edit(*page, 1215)->echoMode(), QLineEdit::Password);
    EXPECT_THAT(listed(*page),
                ElementsAre("Amy@example.org", "bob@example.org", "zed@example.org"));
    // With SMTPAuth at 0 the radio button 1223 is the checked one, and the login labels and fields
    // 1212 to 1215 are disabled with it.
    EXPECT_TRUE(control<QRadioButton>(*page, 1223)->isChecked());
    for (int id : {1212, 1213, 1214, 1215}) {
        EXPECT_FALSE(control<QWidget>(*page, id)->isEnabled()) << id;
    }
    EXPECT_EQ(control<QAbstractButton>(*page, 1076)->text().toStdString(), mailText("Button_New"));
    EXPECT_EQ(control<QLabel>(*page, 1210)->text().toStdString(), mailText("Static_SMTPServer"));
}

TEST_F(MailAlertPageTest, ApplyStoresEveryFieldAndAPageNotAppliedStoresNothing) {
    {
        // The inner scope destroys this page without OnApply, so the checks after it prove that
        // neither typing nor closing the page stores anything.
        auto unapplied = makePage();
        typeInto(edit(*unapplied, 1217), "Not kept");
        // Choosing 1222 switches the login on and enables the password field, which has to happen
        // before text can be typed into it.
        click(*unapplied, 1222);
        typeInto(edit(*unapplied, 1215), "not-kept");
    }
    EXPECT_EQ(config_.working.MailSubject.get(), "Motion");
    EXPECT_EQ(config_.working.SMTPAuth.load(), 0);
    EXPECT_EQ(config_.working.SMTPPassword.get(), "old-secret");

    auto page = makePage();
    typeInto(edit(*page, 1217), "Camera alarm: door (1)");
    typeInto(edit(*page, 1219), "alarm@example.net");
    typeInto(edit(*page, 1211), "localhost");
    typeInto(edit(*page, 1224), "587");
    click(*page, 1222);
    for (int id : {1212, 1213, 1214, 1215}) {
        EXPECT_TRUE(control<QWidget>(*page, id)->isEnabled()) << id;
    }
    typeInto(edit(*page, 1213), "alarm");
    typeInto(edit(*page, 1215), "n3w-Secret");
    ASSERT_TRUE(page->OnApply());

    const ConfigBlock& w = config_.working;
    EXPECT_EQ(w.MailSubject.get(), "Camera alarm: door (1)");
    EXPECT_EQ(w.SenderMailAddress.get(), "alarm@example.net");
    EXPECT_EQ(w.SMTPServer.get(), "localhost");
    EXPECT_EQ(w.SMTPServerPort.load(), 587);
    EXPECT_EQ(w.SMTPAuth.load(), 1);
    EXPECT_EQ(w.SMTPAccount.get(), "alarm");
    EXPECT_EQ(w.SMTPPassword.get(), "n3w-Secret");
    EXPECT_THAT(shownMessages(), IsEmpty());
    EXPECT_FALSE(fs::exists(iniPath())) << "the page itself writes no file";
}

TEST_F(MailAlertPageTest, DisabledLoginFieldsAreStillStored) {
    // The login starts switched on so that the account field accepts typing. Clicking 1223
    // afterwards disables the field, and the apply must still store the text it holds.
    config_.working.SMTPAuth = 1;
    auto page = makePage();
    typeInto(edit(*page, 1213), "kept-account");
    click(*page, 1223);
    EXPECT_FALSE(edit(*page, 1213)->isEnabled());
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(config_.working.SMTPAuth.load(), 0);
    EXPECT_EQ(config_.working.SMTPAccount.get(), "kept-account");
    EXPECT_EQ(config_.working.SMTPPassword.get(), "old-secret");
}

TEST_F(MailAlertPageTest, ASubjectOutsidePrintableAsciiIsRefusedAndNothingStored) {
    // The refused subjects cover both sides of the printable range: the accented letter (U+00E9)
    // and the euro sign (U+20AC) lie above it, the tab (0x09) below it. An empty subject contains
    // no illegal character and is accepted.
    const struct {
        QString subject;
        bool accepted;
    } cases[] = {
        {"Motion on camera 3 (door) #1: 50% [ok] ~/_", true},
        {QString::fromUtf8("Caf\xc3\xa9 door"), false},
        {"tab\there", false},
        {QString::fromUtf8("\xe2\x82\xac 5"), false},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        // Accepted cases overwrite both values, so they are reset for each round; otherwise the
        // unchanged checks would compare against the previous case.
        config_.working.MailSubject = "Motion";
        config_.working.SenderMailAddress = "viewer@example.org";
        // Messages accumulate over the loop, so each case counts from its own start. The first
        // refusal moves the total from 0 to 2, the next from 2 to 4.
        const size_t before = shownMessages().size();
        auto page = makePage();
        edit(*page, 1217)->setText(c.subject);  // as pasted
        typeInto(edit(*page, 1219), "other@example.org");
        EXPECT_EQ(page->CheckValues(), c.accepted);
        EXPECT_EQ(config_.working.SenderMailAddress.get(), "viewer@example.org")
            << "a check stores nothing";
        EXPECT_EQ(page->OnApply(), c.accepted);
        const std::vector<std::string> shown = shownMessages();
        if (c.accepted) {
            EXPECT_EQ(shown.size(), before);
            EXPECT_EQ(config_.working.MailSubject.get(), c.subject.toStdString());
            EXPECT_EQ(config_.working.SenderMailAddress.get(), "other@example.org");
        } else {
            ASSERT_EQ(shown.size(), before + 2) << "once by the check, once by apply";
            EXPECT_EQ(shown[before], shown.back());
            EXPECT_EQ(shown.back(),
                      "Illegal character has been found in the E-Mail subject, please correct it.");
            EXPECT_EQ(config_.working.MailSubject.get(), "Motion");
            EXPECT_EQ(config_.working.SenderMailAddress.get(), "viewer@example.org");
        }
    }
}

TEST_F(MailAlertPageTest, APortOutsideOneTo65535IsRefusedWithTheRangeMessage) {
    // Text that parses as an integer but falls outside the range gets the range message, so "-25"
    // belongs there, while "25a" and the empty text fail to parse and get the other one. Zero can
    // mark a refusal in the stored column because it is not a valid port itself.
    const struct {
        const char* typed;
        int stored;  // 0: refused
        const char* message;
    } cases[] = {
        {"1", 1, nullptr},
        {"65535", 65535, nullptr},
        {"0", 0, "Please enter an integer between 1 and 65535."},
        {"65536", 0, "Please enter an integer between 1 and 65535."},
        {"-25", 0, "Please enter an integer between 1 and 65535."},
        {"25a", 0, "Please enter an integer."},
        {"", 0, "Please enter an integer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        config_.working.SMTPServerPort = 25;
        config_.working.MailSubject = "Motion";
        const size_t before = shownMessages().size();
        auto page = makePage();
        typeInto(edit(*page, 1224), c.typed);
        typeInto(edit(*page, 1217), "changed");
        // Leaving the page and applying it both validate, hence two messages per refused port. The
        // subject typed above is valid on its own, yet it must stay "Motion", so validation has to
        // finish before the first field is stored.
        EXPECT_EQ(page->OnKillActive(), c.stored != 0);
        EXPECT_EQ(page->OnApply(), c.stored != 0);
        const std::vector<std::string> shown = shownMessages();
        if (c.message) {
            ASSERT_EQ(shown.size(), before + 2);
            EXPECT_EQ(shown.back(), c.message);
            EXPECT_EQ(config_.working.SMTPServerPort.load(), 25);
            EXPECT_EQ(config_.working.MailSubject.get(), "Motion");
        } else {
            EXPECT_EQ(shown.size(), before);
            EXPECT_EQ(config_.working.SMTPServerPort.load(), c.stored);
        }
    }
}

TEST_F(MailAlertPageTest, TypingStopsAtTheFieldLimitButAStoredLongerValueStaysWhole) {
    // Forty characters is more than the password field lets a user type, so this value can only
    // come from the configuration. It must be shown and stored back whole, since cutting it would
    // silently change a working password.
    const std::string longPassword(40, 'p');
    config_.working.SMTPPassword = longPassword;
    config_.working.SMTPAuth = 1;
    auto page = makePage();
    typeInto(edit(*page, 1217), QString(60, 's'));
    typeInto(edit(*page, 1219), QString(40, 'a'));
    EXPECT_EQ(edit(*page, 1217)->text().size(), 47);
    EXPECT_EQ(edit(*page, 1219)->text().size(), 31);

    QLineEdit* password = edit(*page, 1215);
    EXPECT_EQ(password->text().toStdString(), longPassword);
    // Moves the cursor to the end without selecting, so the keys that follow would append. With
    // text selected they would replace it, and the length limit would not be what is tested.
    password->end(false);
    QTest::keyClicks(password, "more");
    EXPECT_EQ(password->text().toStdString(), longPassword) << "no typing beyond the limit";
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(config_.working.SMTPPassword.get(), longPassword);

    // This takes the text from 40 to 39 characters, which is still not below the limit, so the
    // next key is ignored.
    QTest::keyClick(password, Qt::Key_Backspace);

    QTest::keyClicks(password, "x");
    EXPECT_EQ(password->text().size(), 39) << "a shortened value cannot grow again";
}

TEST_F(MailAlertPageTest, TheSmtpPasswordReachesTheFileOnlyInProtectedForm) {
    config_.working.SMTPAuth = 1;
    auto page = makePage();
    typeInto(edit(*page, 1215), "Sm7p-Secret");
    ASSERT_TRUE(page->OnApply());

    // OnApply changed the working values in memory; this call is what creates the file examined
    // below.
    config_.SaveINIConfig();

    // The raw text of the whole file is searched, so the plain password would be found under any
    // key or section.
    std::ifstream file(iniPath());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str().find("Sm7p-Secret"), std::string::npos);
    const std::string stored = savedIni().getString("MotionRecordGeneral", "SMTPPassword");
    // Calling rfind with position 0 can match only at the start, which makes this a test that the
    // stored value begins with the marker.
    EXPECT_EQ(stored.rfind(CameraConfig::ProtectedPasswordMarker(), 0), 0u) << stored;

    // A fresh configuration object loads the same file, so the password can come only from what
    // was saved, proving that the protected form can be turned back. The file name must be set
    // before Load.
    CameraConfig reloaded;
    reloaded.working.m_strFileName = iniPath().string();
    reloaded.Load();
    EXPECT_EQ(reloaded.working.SMTPPassword.get(), "Sm7p-Secret");
}

// One row of the add test: the slots filled beforehand, the address typed and the expected
// outcome. A storedSlot of -1 equals no index from 0 to 15, so in such a row every slot is
// compared with its earlier content.
struct AddCase {
    const char* name;
    std::vector<std::pair<int, std::string>> filled;
    std::string address;
    const char* message;  // nullptr: none
    int storedSlot;       // -1: nothing stored
};

TEST_F(MailAlertPageTest, AddingAnAddressFillsTheHighestFreeSlotOrSaysWhyNot) {
    // These lists produce the full and nearly full tables. With slots 2 and 9 free the new address
    // must go to 9, the higher one; with the first fifteen filled, 15 is the only choice.
    std::vector<std::pair<int, std::string>> all16;
    std::vector<std::pair<int, std::string>> first15;
    for (int slot = 0; slot < 16; ++slot) {
        all16.push_back({slot, "user" + std::to_string(slot) + "@example.org"});
        if (slot < 15) {
            first15.push_back(all16.back());
        }
    }
    std::vector<std::pair<int, std::string>> allBut2And9;
    for (const auto& entry : all16) {
        if (entry.first != 2 && entry.first != 9) {
            allBut2And9.push_back(entry);
        }
    }
    const AddCase cases[] = {
        {"empty list", {}, "new@example.org", nullptr, 15},
        {"only slot 15 free", first15, "new@example.org", nullptr, 15},
        {"filled 2 and 9 free", allBut2And9, "new@example.org", nullptr, 9},
        {"already listed",
         {{3, "dup@example.org"}},
         "dup@example.org",
         "Message_MailAddressExisted",
         -1},
        {"list full", all16, "new@example.org", "Message_MailListFull", -1},
        {"no at sign", {}, "nobody", "Message_MailAddressError", -1},
        {"empty", {}, "", "Message_MailAddressError", -1},
        {"space", {}, "a b@example.org", "Message_MailAddressError", -1},
        {"angle brackets", {}, "<a@example.org>", "Message_MailAddressError", -1},
    };
    for (const AddCase& c : cases) {
        SCOPED_TRACE(c.name);
        setRecipients(c.filled);
        // This has to be a copy, taken after the slots are filled and before the dialog runs,
        // because the dialog writes into config_.working itself.
        const ConfigBlock before = config_.working;
        const size_t shownBefore = shownMessages().size();
        // The slot argument does not choose the target when adding: 0 is passed here, yet the
        // address is expected in slot 15 or 9.
        CAddMailDlg dialog(CAddMailDlg::kAdd, 0, nullptr, messages_, config_, texts_);
        showPage(dialog);
        QTest::keyClicks(edit(dialog, 1209), QString::fromStdString(c.address));
        QTest::mouseClick(control<QPushButton>(dialog, 1), Qt::LeftButton);

        EXPECT_EQ(dialog.result(), QDialog::Accepted) << "an add closes in every case";
        EXPECT_FALSE(dialog.isVisible());
        const std::vector<std::string> shown = shownMessages();
        if (c.message) {
            ASSERT_EQ(shown.size(), shownBefore + 1);
            EXPECT_EQ(shown.back(), mailText(c.message));
        } else {
            EXPECT_EQ(shown.size(), shownBefore);
        }
        for (int slot = 0; slot < 16; ++slot) {
            const std::string expected =
                slot == c.storedSlot ? c.address
                                     : before.RecipientMailAddress[static_cast<size_t>(slot)].get();
            EXPECT_EQ(recipient(slot), expected) << "slot " << slot;
        }
    }
}

TEST_F(MailAlertPageTest, EditingChangesItsSlotOnlyToAValidAddress) {
    setRecipients({{1, "dup@example.org"}, {4, "old@example.org"}});
    {
        // In edit mode the slot argument does matter: the dialog opens with the address from slot
        // 4 and writes back to that slot.
        CAddMailDlg dialog(CAddMailDlg::kEdit, 4, nullptr, messages_, config_, texts_);
        showPage(dialog);
        EXPECT_EQ(edit(dialog, 1209)->text(), "old@example.org");
        typeInto(edit(dialog, 1209), "nope");
        QTest::mouseClick(control<QPushButton>(dialog, 1), Qt::LeftButton);
        EXPECT_TRUE(dialog.isVisible()) << "an invalid edit keeps the dialog open";
        EXPECT_THAT(shownMessages(), ElementsAre(mailText("Message_MailAddressError")));
        EXPECT_EQ(recipient(4), "old@example.org");

        // The same dialog is used again after the refusal. Slot 1 already holds this address;
        // adding it would be refused as a duplicate, but an edit accepts it.
        typeInto(edit(dialog, 1209), "dup@example.org");
        QTest::mouseClick(control<QPushButton>(dialog, 1), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(recipient(4), "dup@example.org") << "two equal filled are allowed";
    EXPECT_EQ(recipient(1), "dup@example.org");

    CAddMailDlg cancelled(CAddMailDlg::kEdit, 4, nullptr, messages_, config_, texts_);
    showPage(cancelled);
    typeInto(edit(cancelled, 1209), "other@example.org");
    QTest::mouseClick(control<QPushButton>(cancelled, 2), Qt::LeftButton);
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(recipient(4), "dup@example.org");
}

TEST_F(MailAlertPageTest, NewEditAndDeleteChangeTheSlotsAtOnce) {
    setRecipients({{0, "first@example.org"}, {7, "second@example.org"}});
    auto page = makePage();
    QStringList typed = {"third@example.org", "changed@example.org"};
    int dialogs = 0;
    // Stands in for running the dialog modally, which would otherwise wait for a user. It shows
    // the dialog, types the next prepared address, presses OK and hands the result back to the
    // page. Each call takes one entry from the typed list, so the test must open no more dialogs
    // than there are entries.
    page->SetDialogRunner([&](QDialog& dialog) {
        ++dialogs;
        dialog.show();
        typeInto(edit(dialog, 1209), typed.takeFirst());
        QTest::mouseClick(control<QPushButton>(dialog, 1), Qt::LeftButton);
        return dialog.result();
    });

    // Slots 0 and 7 are taken, so the new address goes to 15, the highest free slot.
    click(*page, 1076);
    EXPECT_EQ(recipient(15), "third@example.org");
    EXPECT_THAT(listed(*page),
                ElementsAre("first@example.org", "second@example.org", "third@example.org"));

    auto* list = control<QListWidget>(*page, 1198);
    // Rows follow the sorted order, not the slot numbers, so the page has to map row 1 to slot 7.
    // After the edit "changed" sorts ahead of "first", and the same row 1 then stands for slot 0.
    list->setCurrentRow(1);  // "second@example.org", slot 7
    click(*page, 1077);
    EXPECT_EQ(recipient(7), "changed@example.org");
    EXPECT_THAT(listed(*page),
                ElementsAre("changed@example.org", "first@example.org", "third@example.org"));

    list->setCurrentRow(1);  // "first@example.org", slot 0
    click(*page, 1078);
    EXPECT_TRUE(recipient(0).empty());
    EXPECT_THAT(listed(*page), ElementsAre("changed@example.org", "third@example.org"));
    // New and edit account for the two dialogs; deleting opens none.
    EXPECT_EQ(dialogs, 2);
    EXPECT_THAT(shownMessages(), IsEmpty());
    EXPECT_FALSE(fs::exists(iniPath()));
}

TEST_F(MailAlertPageTest, EditAndDeleteWithoutASelectionSayWhatToDo) {
    setRecipients({{3, "only@example.org"}});  // filled are free, so an empty text has a slot
    auto page = makePage();
    int dialogs = 0;
    // The runner only counts its calls. The count must stay 0, which shows that the page checks
    // the selection before it opens a dialog.
    page->SetDialogRunner([&](QDialog&) { return ++dialogs, int(QDialog::Rejected); });
    click(*page, 1077);
    click(*page, 1078);
    EXPECT_EQ(dialogs, 0);
    EXPECT_THAT(shownMessages(), ElementsAre(mailText("Message_SelectAddressToEdit"),
                                             mailText("Message_SelectAddressToRemove")));
    EXPECT_EQ(recipient(3), "only@example.org");
}

}  // namespace

namespace {

TEST_F(MailAlertPageTest, EnterInTheAddressDialogIsOkAndEscapeIsCancel) {
    setRecipients({});
    {
        CAddMailDlg dialog(CAddMailDlg::kAdd, 0, nullptr, messages_, config_, texts_);
        showPage(dialog);
        QTest::keyClicks(edit(dialog, 1209), "enter@example.org");
        // The key goes to the line edit, not to a button, so this checks that Enter pressed while
        // typing confirms the dialog.
        QTest::keyClick(edit(dialog, 1209), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(recipient(15), "enter@example.org");

    // Edits the slot that the first dialog filled, so the final check would reveal an Escape that
    // stored the typed text.
    CAddMailDlg dialog(CAddMailDlg::kEdit, 15, nullptr, messages_, config_, texts_);
    showPage(dialog);
    typeInto(edit(dialog, 1209), "escape@example.org");
    QTest::keyClick(edit(dialog, 1209), Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(recipient(15), "enter@example.org");
}

}  // namespace
