#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

namespace kfw {

// Turns a POSIX locale name ("de_CH.UTF-8", "pt_BR", "C") into the Windows
// language identifier the glossary's language choice expects.
class LocaleLangId {
public:
    using EnvironmentLookup = std::function<const char*(const char* name)>;

    static constexpr uint16_t kEnglishUs = 0x0409;

    // Language and region are matched case-insensitively; codeset and
    // modifier are ignored. An unknown language gives English (US); a known
    // language in an unknown region gives that language's default.
    static uint16_t FromLocaleName(std::string_view locale);

    // The locale that decides message language: the first non-empty of
    // LC_ALL, LC_MESSAGES and LANG.
    static uint16_t FromEnvironment(const EnvironmentLookup& lookup);
};

} // namespace kfw
