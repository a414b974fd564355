/*
 * Maps between three-letter language codes and numeric language identifiers by a linear search of
 * one fixed table, so the first entry with a matching code or identifier wins.
 */
#include "GlossLanguages.h"

namespace gloss {
namespace {

const LanguageEntry kLanguages[] = {
    {"JPN", 0x0411}, {"ENU", 0x0409}, {"DEU", 0x0407}, {"FRA", 0x040C}, {"ITA", 0x0410}, {"ESP", 0x040A},
    {"CHT", 0x0404}, {"CHS", 0x0804}, {"KOR", 0x0412}, {"RUS", 0x0419}, {"CSY", 0x0405}, {"DAN", 0x0406},
    {"NLD", 0x0413}, {"FIN", 0x040B}, {"ELL", 0x0408}, {"HUN", 0x040E}, {"ISL", 0x040F}, {"NOR", 0x0414},
    {"PLK", 0x0415}, {"PTG", 0x0416}, {"SKY", 0x041B}, {"SVE", 0x041D}, {"TRK", 0x041F}, {"NEU", 0x0000},
};

} // namespace

const char* LanguageCodeOf(uint16_t langId) {
    for (const LanguageEntry& entry : kLanguages) {
        if (entry.langId == langId)
            return entry.code;
    }
    return nullptr;
}

bool LanguageIdOf(std::string_view code, uint16_t& langId) {
    for (const LanguageEntry& entry : kLanguages) {
        // The comparison is exact, so lowercase or longer codes are not found.
        if (code == entry.code) {
            langId = entry.langId;
            return true;
        }
    }
    return false;
}

} // namespace gloss
