/*
 * Tests the mapping from POSIX locale names and locale environment variables to 16-bit language
 * identifiers. Names are compared as language, then an optional region after "_" or "-". A codeset
 * after "." and a modifier after "@" do not change the result. Unknown names fall back to 0x0409.
 */
#include "platform/linux/LocaleLangId.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kfw {
namespace {

struct LocaleCase {
    const char* locale;
    uint16_t langId;
};

TEST(LocaleLangId, MapsLocaleNamesToLanguageIdentifiers) {
    // "C", "POSIX", an empty name and "@euro" all have no known language part, so they give the
    // fallback 0x0409.
    const LocaleCase cases[] = {
        {"de_CH.UTF-8", 0x0807},
        {"de_DE", 0x0407},
        {"de_DE.UTF-8@euro", 0x0407},
        {"zh_TW.UTF-8", 0x0404},
        {"zh_CN.GB18030", 0x0804},
        {"zh_HK", 0x0C04},
        {"en_GB.UTF-8", 0x0809},
        {"en_US.UTF-8", 0x0409},
        {"nl_NL", 0x0413},
        {"C", 0x0409},
        {"C.UTF-8", 0x0409},
        {"POSIX", 0x0409},
        {"", 0x0409},
        {"ja_JP.eucJP", 0x0411},
        {"fr_FR", 0x040C},
        {"fr_CA.UTF-8", 0x0C0C},
        {"it_IT", 0x0410},
        {"es_ES.UTF-8", 0x0C0A},
        {"ru_RU.KOI8-R", 0x0419},
        {"ko_KR.UTF-8", 0x0412},
        {"cs_CZ", 0x0405},
        {"da_DK", 0x0406},
        {"fi_FI", 0x040B},
        {"el_GR", 0x0408},
        {"hu_HU", 0x040E},
        {"is_IS", 0x040F},
        {"nb_NO.UTF-8", 0x0414},
        {"no_NO", 0x0414},
        {"pl_PL", 0x0415},
        {"pt_BR.UTF-8", 0x0416},
        {"pt_PT", 0x0816},
        {"sk_SK", 0x041B},
        {"sv_SE", 0x041D},
        {"tr_TR.UTF-8", 0x041F},
        // letter case of language and region does not matter
        {"DE_ch", 0x0807},
        {"en-gb", 0x0809},
        // a known language in a region without its own entry: the language's default
        {"de_BE", 0x0407},
        {"fr", 0x040C},
        {"es_AR", 0x040A},
        {"en_IN.UTF-8", 0x0409},
        {"ja", 0x0411},
        // unknown languages fall back to English (US)
        {"xx_YY", 0x0409},
        {"tlh", 0x0409},
        {"@euro", 0x0409},
    };
    for (const LocaleCase& entry : cases) {
        EXPECT_EQ(LocaleLangId::FromLocaleName(entry.locale), entry.langId) << "locale '" << entry.locale << "'";
    }
}

TEST(LocaleLangId, FirstNonEmptyOfLcAllLcMessagesLang) {
    struct EnvCase {
        std::map<std::string, std::string> env;
        uint16_t langId;
    };
    // The variables are tried in the order LC_ALL, LC_MESSAGES, LANG. An empty value counts as
    // unset and moves on to the next one.
    const EnvCase cases[] = {
        {{{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}, 0x0407},
        {{{"LC_ALL", ""}, {"LC_MESSAGES", "fr_FR"}, {"LANG", "ja_JP"}}, 0x040C},
        {{{"LANG", "ja_JP.UTF-8"}}, 0x0411},
        {{{"LC_ALL", ""}, {"LANG", ""}}, 0x0409},
        {{}, 0x0409},
    };
    for (const EnvCase& entry : cases) {
        // The lookup behaves like getenv and returns nullptr for absent names, so the test never
        // touches the real environment.
        const auto lookup = [&](const char* name) -> const char* {
            const auto found = entry.env.find(name);
            return found == entry.env.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(LocaleLangId::FromEnvironment(lookup), entry.langId);
    }
}

} // namespace
} // namespace kfw
