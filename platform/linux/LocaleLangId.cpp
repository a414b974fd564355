/*
 * Maps a locale name to a Windows-style language identifier by table lookup. An exact
 * language-and-region pair wins, then the language alone with the default sublanguage, and English
 * (US) covers the rest. FromEnvironment only chooses which variable's value is fed in.
 */
#include "platform/linux/LocaleLangId.h"

#include <array>
#include <cctype>
#include <string>

namespace kfw {

namespace {

// The sublanguage goes in the bits above the lowest ten and the primary language in those ten:
// sublanguage 1 with primary 0x07 gives 0x0407.
constexpr uint16_t MakeLangId(uint16_t primary, uint16_t sublanguage) {
    return static_cast<uint16_t>((sublanguage << 10) | primary);
}

constexpr uint16_t kSublangDefault = 1;

struct LanguageEntry {
    const char* language;
    uint16_t primary;
};

// Primary language numbers of the languages the glossary can show, and a few
// neighbours whose speakers read one of them.
constexpr std::array<LanguageEntry, 26> kLanguages{{
    {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0A},
    {"fi", 0x0B}, {"fr", 0x0C}, {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12},
    {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"nn", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19},
    {"sk", 0x1B}, {"sv", 0x1D}, {"tr", 0x1F}, {"uk", 0x22}, {"ca", 0x03},
}};

// A pair matched before the language-only table; its identifier is returned as stored.
struct RegionEntry {
    const char* language;
    const char* region;
    uint16_t langId;
};

// Regions whose identifier is not the language's default one.
constexpr std::array<RegionEntry, 33> kRegions{{
    {"zh", "TW", 0x0404}, {"zh", "CN", 0x0804}, {"zh", "HK", 0x0C04}, {"zh", "SG", 0x1004}, {"zh", "MO", 0x1404},
    {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007}, {"de", "LI", 0x1407},
    {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009}, {"en", "NZ", 0x1409},
    {"en", "IE", 0x1809}, {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A}, {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C},
    {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C}, {"fr", "LU", 0x140C}, {"it", "IT", 0x0410}, {"it", "CH", 0x0810},
    {"nl", "NL", 0x0413}, {"nl", "BE", 0x0813}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816}, {"sv", "SE", 0x041D},
    {"sv", "FI", 0x081D}, {"nn", "NO", 0x0814}, {"ru", "RU", 0x0419},
}};

// Case is folded byte by byte; the cast to unsigned char keeps bytes above 127 valid arguments to
// tolower and toupper.
std::string Lower(std::string_view text) {
    std::string result;
    for (char c : text) {
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

std::string Upper(std::string_view text) {
    std::string result;
    for (char c : text) {
        result += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

} // namespace

uint16_t LocaleLangId::FromLocaleName(std::string_view locale) {
    // language[_region][.codeset][@modifier]
    const size_t cut = locale.find_first_of(".@");
    // The codeset and modifier are cut first, so "de_CH.UTF-8" becomes "de_CH"; an underscore or a
    // hyphen then splits that into "de" and "CH".
    std::string_view base = cut == std::string_view::npos ? locale : locale.substr(0, cut);
    std::string_view languagePart = base;
    std::string_view regionPart;
    const size_t underscore = base.find_first_of("_-");
    if (underscore != std::string_view::npos) {
        languagePart = base.substr(0, underscore);
        regionPart = base.substr(underscore + 1);
    }
    const std::string language = Lower(languagePart);
    const std::string region = Upper(regionPart);

    // "C" and "POSIX" lower to these, and an empty language, as in a name that starts with "_" or
    // ".", lands here too.
    if (language.empty() || language == "c" || language == "posix") {
        return kEnglishUs;
    }
    // Pairs are checked first: "de_CH" finds 0x0807, while "de_BE" has no pair, falls to the
    // language table and gives MakeLangId(0x07, 1) = 0x0407.
    for (const RegionEntry& entry : kRegions) {
        if (language == entry.language && region == entry.region) {
            return entry.langId;
        }
    }
    for (const LanguageEntry& entry : kLanguages) {
        if (language == entry.language) {
            return MakeLangId(entry.primary, kSublangDefault);
        }
    }
    return kEnglishUs;
}

uint16_t LocaleLangId::FromEnvironment(const EnvironmentLookup& lookup) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A missing lookup function is treated like unset variables. An empty value also counts as
        // unset, so LANG decides when LC_ALL is set but empty.
        const char* value = lookup ? lookup(name) : nullptr;
        if (value != nullptr && *value != '\0') {
            return FromLocaleName(value);
        }
    }
    return kEnglishUs;
}

} // namespace kfw
