#include "package/FirmVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return text;
}

// atoi with a defined result for every text: strtol clamps what does not fit
// and the result keeps its low 16 bits, as the record's fields do.
uint16_t LeadingNumber(std::string_view text) {
    const std::string copy(text);
    return static_cast<uint16_t>(static_cast<unsigned long>(std::strtol(copy.c_str(), nullptr, 10)));
}

} // namespace

void ParseVersion(std::string_view text, FIRM_VERSION& version) {
    version = FIRM_VERSION{};
    const size_t dot = text.find('.');
    if (text.empty() || dot == std::string_view::npos || std::count(text.begin(), text.end(), '.') != 1) {
        version.wMajor = 1;
        return;
    }

    std::string_view left = TrimSpace(text.substr(0, dot));
    // A prefix such as "V" in "V1.00" is dropped with everything before it.
    for (size_t i = left.size(); i > 0; --i) {
        if (IsLetter(left[i - 1])) {
            left.remove_prefix(i);
            break;
        }
    }
    version.wMajor = LeadingNumber(left);

    std::string_view right = TrimSpace(text.substr(dot + 1));
    version.wMinor = LeadingNumber(right);
    auto letter = std::find_if(right.begin(), right.end(), IsLetter);
    if (letter != right.end())
        version.wLetter = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(*letter)) - 64);
}

std::string FormatVersion(const FIRM_VERSION& version) {
    char text[32];
    if (version.wLetter == 0)
        std::snprintf(text, sizeof text, "%u.%02u", unsigned{version.wMajor}, unsigned{version.wMinor});
    else
        std::snprintf(text, sizeof text, "%u.%02u%c", unsigned{version.wMajor}, unsigned{version.wMinor},
                      static_cast<char>(version.wLetter + 96));
    return text;
}
