#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

// A firmware or contents version: major, minor and a revision letter
// (0 = none, 1 = "a" ... 26 = "z"). Versions order field by field, so no
// letter sorts before "a".
struct FIRM_VERSION {
    uint16_t wMajor = 0;
    uint16_t wMinor = 0;
    uint16_t wLetter = 0;

    friend auto operator<=>(const FIRM_VERSION&, const FIRM_VERSION&) = default;
    friend bool operator==(const FIRM_VERSION&, const FIRM_VERSION&) = default;
};

// Text to record. Never fails: a text without exactly one "." reads as 1.00.
void ParseVersion(std::string_view text, FIRM_VERSION& version);

// "%d.%02d", or "%d.%02d%c" with the letter when there is one.
std::string FormatVersion(const FIRM_VERSION& version);
