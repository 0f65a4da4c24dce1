/*
 * Checks how a POSIX locale name becomes a Windows language identifier, and which environment
 * variable supplies the name. The first test passes names directly; the second sets the variables
 * through a fixture that puts the old values back, since the environment is shared by the whole
 * process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "viewer/shell/SystemLanguage.h"

namespace {

using ws::shell::SystemLanguage;

TEST(SystemLanguage, MapsLocaleNamesToWindowsIdentifiers) {
    struct Case {
        const char* locale;
        uint16_t id;
    };
    // An identifier holds the language in its low ten bits and the region above them: 0x0C07 is
    // region 3 of German, 0x07. An unknown region falls back to the language's default, so "de_XX"
    // gives 0x0407, and an unknown language gives 0x0409. The part after "@" counts for Serbian,
    // where "latin" picks another script, but "@euro" changes nothing.
    const Case cases[] = {
        {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},       {"es_ES.UTF-8", 0x0C0A},
        {"es_MX", 0x080A},       {"es", 0x0C0A},          {"fr_FR.UTF-8", 0x040C},
        {"fr_CA", 0x0C0C},       {"de_DE.UTF-8", 0x0407}, {"de_AT", 0x0C07},
        {"de_CH.UTF-8", 0x0807}, {"zh_TW.UTF-8", 0x0404}, {"zh_CN.UTF-8", 0x0804},
        {"zh_HK", 0x0C04},       {"zh-Hant-TW", 0x0404},  {"zh_Hant", 0x0404},
        {"zh", 0x0804},          {"ja_JP.UTF-8", 0x0411}, {"pt_BR.UTF-8", 0x0416},
        {"pt_PT.UTF-8", 0x0816}, {"pt", 0x0416},          {"ru_RU.KOI8-R", 0x0419},
        {"uk_UA", 0x0422},       {"lv_LV", 0x0426},       {"lt_LT", 0x0427},
        {"et_EE", 0x0425},       {"nb_NO", 0x0414},       {"nn_NO", 0x0814},
        {"sv_FI", 0x081D},       {"nl_BE.UTF-8", 0x0813}, {"ro_RO", 0x0418},
        {"ko_KR.UTF-8", 0x0412}, {"hi_IN", 0x0439},       {"sr_RS@latin", 0x081A},
        {"sr_RS", 0x0C1A},       {"de_XX", 0x0407},       {"de-DE", 0x0407},
        {"DE_de", 0x0407},       {"it_IT@euro", 0x0410},  {"C", 0x0409},
        {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},     {"", 0x0409},
        {"xx_YY", 0x0409},       {"_", 0x0409},           {"@", 0x0409},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SystemLanguage::LanguageIdFromLocaleName(c.locale), c.id) << c.locale;
    }
}

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironment : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The text is copied because a later setenv may invalidate the pointer from getenv. An
            // unset variable is kept apart from an empty one.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        // saved_ was filled in the order of kNames, so the same index pairs a name with its old
        // value.
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (saved_[i]) {
                setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    static void set(const char* all, const char* messages, const char* lang) {
        // A null pointer unsets the variable, while "" sets it to an empty text.
        const char* values[] = {all, messages, lang};
        for (size_t i = 0; i < std::size(kNames); ++i) {
            if (values[i]) {
                setenv(kNames[i], values[i], 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }

    // Listed in order of precedence, which is also the order of the arguments of set.
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(LocaleEnvironment, FollowsTheFirstSetLocaleVariable) {
    set("fr_FR.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8");
    EXPECT_EQ(SystemLanguage::DefaultLanguageId(), 0x040C);
    set("", "de_DE.UTF-8", "ja_JP.UTF-8");
    // LC_ALL is set but empty here, and an empty variable is passed over like an unset one.
    EXPECT_EQ(SystemLanguage::DefaultLanguageId(), 0x0407);
    set(nullptr, nullptr, "ja_JP.UTF-8");
    EXPECT_EQ(SystemLanguage::DefaultLanguageId(), 0x0411);
    set(nullptr, nullptr, nullptr);
    EXPECT_EQ(SystemLanguage::DefaultLanguageId(), 0x0409);
}

}  // namespace
