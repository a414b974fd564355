#pragma once
#include <cstdint>
#include <string_view>

namespace gloss {

// The library's language table: three-letter codes and Windows language
// identifiers. "NEU" (0) is the language before any is set.
struct LanguageEntry {
    const char* code;
    uint16_t langId;
};

// The code of a LANGID in the table, or null.
const char* LanguageCodeOf(uint16_t langId);
// The LANGID of a code (exact letters), or false when the table lacks it.
bool LanguageIdOf(std::string_view code, uint16_t& langId);

} // namespace gloss
