/*
 * Turns a POSIX locale name, passed in or taken from the environment, into a Windows language
 * identifier by way of a constant table. The name is split into language, script, territory and
 * modifier, with the case normalised to that of the table. Two script cases are settled first,
 * then language with territory is looked up, then the language alone, and US English is the last
 * resort. Nothing is cached, so a changed environment shows at the next call.
 */
#include "viewer/shell/SystemLanguage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>

namespace ws::shell {

namespace {

struct LocaleId {
    std::string_view name;  // "ll" or "ll_CC", lower-case language, upper-case country
    uint16_t languageId;
};

// A language alone maps to its primary country's identifier.
constexpr std::array kLocaleIds = std::to_array<LocaleId>({
    {"af", 0x0436},    {"af_ZA", 0x0436}, {"ar", 0x0401},    {"ar_SA", 0x0401}, {"ar_IQ", 0x0801},
    {"ar_EG", 0x0C01}, {"ar_LY", 0x1001}, {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01},
    {"ar_OM", 0x2001}, {"ar_YE", 0x2401}, {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001},
    {"ar_KW", 0x3401}, {"ar_AE", 0x3801}, {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"be", 0x0423},
    {"be_BY", 0x0423}, {"bg", 0x0402},    {"bg_BG", 0x0402}, {"ca", 0x0403},    {"ca_ES", 0x0403},
    {"cs", 0x0405},    {"cs_CZ", 0x0405}, {"da", 0x0406},    {"da_DK", 0x0406}, {"de", 0x0407},
    {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407},
    {"el", 0x0408},    {"el_GR", 0x0408}, {"en", 0x0409},    {"en_US", 0x0409}, {"en_GB", 0x0809},
    {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09},
    {"en_JM", 0x2009}, {"en_BZ", 0x2809}, {"en_TT", 0x2C09}, {"en_ZW", 0x3009}, {"en_PH", 0x3409},
    {"en_IN", 0x4009}, {"en_MY", 0x4409}, {"en_SG", 0x4809}, {"es", 0x0C0A},    {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A},
    {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A},
    {"es_CL", 0x340A}, {"es_UY", 0x380A}, {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A},
    {"es_HN", 0x480A}, {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"es_US", 0x540A}, {"et", 0x0425},
    {"et_EE", 0x0425}, {"eu", 0x042D},    {"eu_ES", 0x042D}, {"fa", 0x0429},    {"fa_IR", 0x0429},
    {"fi", 0x040B},    {"fi_FI", 0x040B}, {"fo", 0x0438},    {"fo_FO", 0x0438}, {"fr", 0x040C},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"fr_LU", 0x140C},
    {"fr_MC", 0x180C}, {"he", 0x040D},    {"he_IL", 0x040D}, {"hi", 0x0439},    {"hi_IN", 0x0439},
    {"hr", 0x041A},    {"hr_HR", 0x041A}, {"hu", 0x040E},    {"hu_HU", 0x040E}, {"hy", 0x042B},
    {"hy_AM", 0x042B}, {"id", 0x0421},    {"id_ID", 0x0421}, {"is", 0x040F},    {"is_IS", 0x040F},
    {"it", 0x0410},    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja", 0x0411},    {"ja_JP", 0x0411},
    {"ko", 0x0412},    {"ko_KR", 0x0412}, {"lt", 0x0427},    {"lt_LT", 0x0427}, {"lv", 0x0426},
    {"lv_LV", 0x0426}, {"nb", 0x0414},    {"nb_NO", 0x0414}, {"nl", 0x0413},    {"nl_NL", 0x0413},
    {"nl_BE", 0x0813}, {"nn", 0x0814},    {"nn_NO", 0x0814}, {"no", 0x0414},    {"no_NO", 0x0414},
    {"pl", 0x0415},    {"pl_PL", 0x0415}, {"pt", 0x0416},    {"pt_BR", 0x0416}, {"pt_PT", 0x0816},
    {"rm", 0x0417},    {"rm_CH", 0x0417}, {"ro", 0x0418},    {"ro_RO", 0x0418}, {"ru", 0x0419},
    {"ru_RU", 0x0419}, {"sk", 0x041B},    {"sk_SK", 0x041B}, {"sl", 0x0424},    {"sl_SI", 0x0424},
    {"sq", 0x041C},    {"sq_AL", 0x041C}, {"sr", 0x0C1A},    {"sr_RS", 0x0C1A}, {"sv", 0x041D},
    {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"th", 0x041E},    {"th_TH", 0x041E}, {"tr", 0x041F},
    {"tr_TR", 0x041F}, {"uk", 0x0422},    {"uk_UA", 0x0422}, {"ur", 0x0420},    {"ur_PK", 0x0420},
    {"vi", 0x042A},    {"vi_VN", 0x042A}, {"zh", 0x0804},    {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404},
});

// Serbian in Latin script has an identifier of its own.
constexpr uint16_t kSerbianLatin = 0x081A;
// Chinese in traditional script without a territory reads as Taiwan.
constexpr uint16_t kChineseTraditional = 0x0404;

std::string toLower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char matters: a negative char passed to std::tolower is undefined
    // behaviour.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string toUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Scans the table for an exact, case-sensitive match, so callers normalise the case first. The
// pointer refers to static data and stays valid; null means the name is not listed.
const LocaleId* findLocale(std::string_view name) {
    for (const LocaleId& entry : kLocaleIds) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

}  // namespace

// Narrows the name step by step: "pt-BR" becomes "pt" and "BR", is joined as "pt_BR" and gives
// 0x0416. An empty name finds no entry and ends at the US English default.
uint16_t SystemLanguage::LanguageIdFromLocaleName(std::string_view localeName) {
    // language[_TERRITORY][.codeset][@modifier]; '-' is accepted as the separator too.
    const size_t modifierAt = localeName.find('@');
    // Without the test, npos + 1 would wrap to 0 and the whole name would pass as the modifier.
    const std::string_view modifier = modifierAt == std::string_view::npos
                                          ? std::string_view{}
                                          : localeName.substr(modifierAt + 1);
    // Cuts at whichever of '.' and '@' comes first; npos is the largest size_t, so an absent mark
    // never wins the minimum. "sr_RS@latin" leaves "sr_RS".
    std::string_view name = localeName.substr(0, std::min(localeName.find('.'), modifierAt));
    const size_t separatorAt = name.find_first_of("_-");
    const std::string language = toLower(name.substr(0, separatorAt));
    std::string script;
    std::string territory;
    if (separatorAt != std::string_view::npos) {
        std::string_view rest = name.substr(separatorAt + 1);
        // A four-letter script subtag ("zh-Hant-TW", "sr_Latn_RS") comes before the territory.
        const std::string_view first = rest.substr(0, rest.find_first_of("_-"));
        // Length alone tells a script from a territory: in "zh-Hant-TW" the first part has four
        // letters, so it becomes the script and "TW" remains.
        if (first.size() == 4) {
            script = toLower(first);
            // The minimum keeps substr from throwing when the script ends the name: for "zh-Hant"
            // 4 + 1 exceeds the size 4, so rest becomes empty.
            rest = rest.substr(std::min(first.size() + 1, rest.size()));
        }
        // Stops at the next separator, so further subtags are ignored.
        territory = toUpper(rest.substr(0, rest.find_first_of("_-")));
    }
    // Has to come before the table lookup, where "sr_RS" would give 0x0C1A whatever the script.
    // The territory plays no part here.
    if (language == "sr" && (script == "latn" || toLower(modifier) == "latin")) {
        return kSerbianLatin;
    }
    // Only without a territory: "zh-Hant-HK" goes on to the table and gets 0x0C04 from "zh_HK".
    if (language == "zh" && script == "hant" && territory.empty()) {
        return kChineseTraditional;
    }

    if (!territory.empty()) {
        // An unlisted pair falls through to the language alone: "de_BE" gives 0x0407 from "de".
        if (const LocaleId* exact = findLocale(language + "_" + territory)) {
            return exact->languageId;
        }
    }
    if (const LocaleId* primary = findLocale(language)) {
        return primary->languageId;
    }
    return kEnglishUnitedStates;
}

// The first non-empty variable decides, even if its locale is not in the table: LC_ALL=C gives
// 0x0409 although LANG may be "de_DE".
uint16_t SystemLanguage::DefaultLanguageId() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return LanguageIdFromLocaleName(value);
        }
    }
    return kEnglishUnitedStates;
}

}  // namespace ws::shell
