/*
 * Drives the security page, and briefly the about page, as a user would: controls are found by
 * number, clicked and typed into, and the outcome is read from the working configuration, the
 * saved settings file and the list of shown messages. The page under test starts from an enable
 * flag and an MD5 digest placed in the configuration. OnApply either accepts the edits and stores
 * the flag and digest, or shows a message and leaves both as they were. Because pages share one
 * configuration and one message list within a test, each test depends on what was seeded or shown
 * before.
 */
#include <gmock/gmock.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <optional>

#include "OptionsSheetPagesFixture.h"
#include "viewer/config/CAdvanceConfigAbout.h"
#include "viewer/config/CAdvanceConfigSecurity.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Reference digests from md5sum.
constexpr const char* kDigestAbc = "900150983cd24fb0d6963f7d28e17f72";
// Nine characters is the longest password the edits take from typing, so this digest covers the
// upper limit.
constexpr const char* kDigestAbcdefghi = "8aa99b1f439ff71293e95357bac6fd94";
constexpr const char* kDigestPassWd9 = "11a98505f7ec951b5c0609bae7c4b99f";

// Radio 1191 switches security on and 1192 switches it off; edit 1230 takes the password and 1231
// its confirmation. The expected texts come from the same language lookup the page is given, so
// the tests don't depend on their wording.
class SecurityPageTest : public ws::test::OptionsSheetPagesTest {
  protected:
    // Seeds the working configuration before the page is built, so that the page starts from these
    // values. The digest is stored as given, not computed, and an empty one stands for no
    // password. The caller owns the page, which works on the fixture's configuration.
    std::unique_ptr<CAdvanceConfigSecurity> makePage(int enabled, const std::string& digest) {
        config_.working.EnableSecurity = enabled;
        config_.working.SurveillancePassword = digest;
        auto page = std::make_unique<CAdvanceConfigSecurity>(messages_, config_, texts_);
        showPage(*page);
        return page;
    }
    QLineEdit* edit(const QWidget& page, int id) { return control<QLineEdit>(page, id); }
    void click(const QWidget& page, int id) {
        QTest::mouseClick(control<QRadioButton>(page, id), Qt::LeftButton);
    }
    std::string securityText(const char* key) const { return text("AdvanceConfigSecurity", key); }
};

// Both edits start out holding the stored 32-digit digest. Applying must recognise it as
// unchanged: hashing it as if it were typed text would replace the password with the digest of a
// digest.
TEST_F(SecurityPageTest, AnUntouchedPageKeepsTheStoredDigest) {
    auto page = makePage(1, kDigestAbc);
    EXPECT_TRUE(control<QRadioButton>(*page, 1191)->isChecked());
    EXPECT_EQ(edit(*page, 1230)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(*page, 1230)->text(), kDigestAbc) << "the digest is held whole";
    EXPECT_EQ(edit(*page, 1231)->text(), kDigestAbc);
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(config_.working.EnableSecurity.load(), 1);
    EXPECT_EQ(config_.working.SurveillancePassword.get(), kDigestAbc);
    EXPECT_THAT(shownMessages(), IsEmpty());
}

// One run of the page: the stored state, the user's actions, and the expected result. An empty
// radio or typed value means that step is skipped, so the edits keep what the page put there. On a
// refusal the two "after" values equal the two "before" values.
struct SecurityCase {
    const char* name;
    int enabledBefore;
    std::string digestBefore;
    std::optional<int> radio;  // clicked before typing
    std::optional<std::pair<QString, QString>> typed;
    const char* message;  // nullptr: applied
    int enabledAfter;
    std::string digestAfter;
};

// The table covers both ways to change state and both refusals. Switching off changes just the
// flag: the case that starts with flag 1 and the digest of "abc" ends with flag 0 and the same
// digest.
TEST_F(SecurityPageTest, ApplySetsChangesOrSwitchesOffThePassword) {
    const SecurityCase cases[] = {
        {"switched on with a new password", 0, "", 1191,
         std::pair{QString("abcdefghi"), QString("abcdefghi")}, nullptr, 1, kDigestAbcdefghi},
        {"changed", 1, kDigestAbc, std::nullopt,
         std::pair{QString("Pass-wd_9"), QString("Pass-wd_9")}, nullptr, 1, kDigestPassWd9},
        {"confirmation differs", 1, kDigestAbc, std::nullopt,
         std::pair{QString("abcdefghi"), QString("abcdefgh")}, "Message_PasswordError", 1,
         kDigestAbc},
        {"switched on without a password", 0, "", 1191, std::nullopt, "Message_PasswordError", 0,
         ""},
        {"switched off", 1, kDigestAbc, 1192, std::nullopt, nullptr, 0, kDigestAbc},
    };
    for (const SecurityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages pile up over the cases, so the count taken here marks where this case's own
        // messages begin.
        const size_t before = shownMessages().size();
        auto page = makePage(c.enabledBefore, c.digestBefore);
        if (c.radio) {
            click(*page, *c.radio);
        }
        // The two edits and their two labels must follow the radio button, both when the page
        // opens and after a click. Comparing with its checked state lets one loop serve the
        // enabled and disabled cases.
        for (int id : {1230, 1231, 1233, 1234}) {
            EXPECT_EQ(control<QWidget>(*page, id)->isEnabled(),
                      control<QRadioButton>(*page, 1191)->isChecked())
                << id;
        }
        if (c.typed) {
            typeInto(edit(*page, 1230), c.typed->first);
            typeInto(edit(*page, 1231), c.typed->second);
        }
        // CheckValues runs on its own first, to show that it gives the same verdict as OnApply
        // without touching the configuration.
        EXPECT_EQ(page->CheckValues(), c.message == nullptr);
        EXPECT_EQ(config_.working.EnableSecurity.load(), c.enabledBefore)
            << "a check stores nothing";
        const bool applied = page->OnApply();
        EXPECT_EQ(applied, c.message == nullptr);
        std::vector<std::string> shown = shownMessages();
        shown.erase(shown.begin(), shown.begin() + static_cast<long>(before));
        if (c.message) {
            // A refused case shows its message twice: once from the CheckValues call and once from
            // OnApply, which validates again.
            EXPECT_THAT(shown, ElementsAre(securityText(c.message), securityText(c.message)));
        } else {
            EXPECT_THAT(shown, IsEmpty());
        }
        EXPECT_EQ(config_.working.EnableSecurity.load(), c.enabledAfter);
        EXPECT_EQ(config_.working.SurveillancePassword.get(), c.digestAfter);
    }
}

// Clicking 1192 empties the edits, so the old digest can't come back by clicking 1191 again. The
// refused apply leaves the flag at 1; the digest in the configuration survives, even after
// switching off is applied.
TEST_F(SecurityPageTest, SwitchingOffClearsTheEditsSoSwitchingOnAgainNeedsAPassword) {
    auto page = makePage(1, kDigestAbc);
    click(*page, 1192);
    EXPECT_TRUE(edit(*page, 1230)->text().isEmpty());
    EXPECT_TRUE(edit(*page, 1231)->text().isEmpty());
    click(*page, 1191);
    EXPECT_FALSE(page->OnApply());
    EXPECT_THAT(shownMessages(), ElementsAre(securityText("Message_PasswordError")));
    EXPECT_EQ(config_.working.EnableSecurity.load(), 1);

    // Empty edits are no obstacle here, since switching off needs no password.
    click(*page, 1192);
    ASSERT_TRUE(page->OnApply());
    EXPECT_EQ(config_.working.EnableSecurity.load(), 0);
    EXPECT_EQ(config_.working.SurveillancePassword.get(), kDigestAbc) << "the digest is kept";
}

// Two separate limits are tested. Typing twelve letters keeps the first nine, "abcdefghi", in
// place of the digest. The limit can't be the edit's maxLength, because setText is cut to that as
// well and the 32-digit digest has to fit.
TEST_F(SecurityPageTest, TypingStopsAtNineCharactersAndALongerPasswordIsRefused) {
    auto page = makePage(1, kDigestAbc);
    typeInto(edit(*page, 1230), "abcdefghijkl");
    EXPECT_EQ(edit(*page, 1230)->text(), "abcdefghi");

    // A text that did not come from typing (the edits accept no more than nine keys).
    edit(*page, 1230)->setText(QString(17, 'x'));
    // Both edits get the same 17 characters, so the refusal is about length and not about a
    // differing confirmation.
    edit(*page, 1231)->setText(QString(17, 'x'));
    EXPECT_FALSE(page->OnApply());
    EXPECT_THAT(shownMessages(), ElementsAre(securityText("Message_PasswordTooLong")));
    EXPECT_EQ(config_.working.SurveillancePassword.get(), kDigestAbc);
}

// The block destroys the page without OnApply, so valid input alone must not reach the
// configuration.
TEST_F(SecurityPageTest, APageNotAppliedStoresNothing) {
    {
        auto page = makePage(0, kDigestAbc);
        click(*page, 1191);
        typeInto(edit(*page, 1230), "abcdefghi");
        typeInto(edit(*page, 1231), "abcdefghi");
    }
    EXPECT_EQ(config_.working.EnableSecurity.load(), 0);
    EXPECT_EQ(config_.working.SurveillancePassword.get(), kDigestAbc);
}

// OnApply changes the configuration in memory; SaveINIConfig must follow before the file can be
// read back. The default of -1 tells a missing key from a stored 0.
TEST_F(SecurityPageTest, TheStoredDigestIsWrittenToTheSettingsFile) {
    auto page = makePage(0, "");
    click(*page, 1191);
    typeInto(edit(*page, 1230), "abc");
    typeInto(edit(*page, 1231), "abc");
    ASSERT_TRUE(page->OnApply());
    config_.SaveINIConfig();
    const ws::platform::IniFile ini = savedIni();
    EXPECT_EQ(ini.getInt("SurveillanceSecurity", "EnableSecurity", -1), 1);
    EXPECT_EQ(ini.getString("SurveillanceSecurity", "SurveillancePassword"), kDigestAbc);
}

TEST_F(SecurityPageTest, TextsComeFromTheLanguageFile) {
    auto page = makePage(0, "");
    EXPECT_EQ(page->windowTitle().toStdString(), text("AdvanceConfig", "PropertyPage_Security"));
    EXPECT_EQ(control<QGroupBox>(*page, 1246)->title().toStdString(),
              securityText("Static_Security"));
    EXPECT_EQ(control<QLabel>(*page, 1233)->text().toStdString(), securityText("Static_Password"));
    EXPECT_EQ(control<QLabel>(*page, 1234)->text().toStdString(),
              securityText("Static_ConfirmPassword"));
    EXPECT_EQ(control<QRadioButton>(*page, 1192)->text().toStdString(),
              securityText("Static_Disable"));
}

// This page is built from the texts alone and needs no configuration.
TEST_F(SecurityPageTest, TheAboutPageShowsTheVersion) {
    CAdvanceConfigAbout page(texts_);
    showPage(page);
    EXPECT_EQ(page.windowTitle().toStdString(), text("AdvanceConfig", "PropertyPage_About"));
    EXPECT_EQ(control<QLabel>(page, 1100)->text().toStdString(),
              text("AdvanceConfigAbout", "Static_Informatin"));
    EXPECT_EQ(control<QLabel>(page, 1101)->text().toStdString(),
              text("AdvanceConfigAbout", "Static_Version") + ": v3.0.4.4");
    // A missing key would put the same placeholder on both sides of the comparison above and let
    // it pass, so the text must be shown to exist.
    EXPECT_NE(text("AdvanceConfigAbout", "Static_Version"),
              ws::shell::LanguageTextStore::kNoValueFound);
}

}  // namespace
