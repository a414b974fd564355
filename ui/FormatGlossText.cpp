/*
 * Copies a glossary text character by character, putting the next argument in place of each "%s"
 * and one "%" in place of "%%".
 */
#include "ui/FormatGlossText.h"

std::string FormatGlossText(const std::string& format, const std::vector<std::string>& arguments) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A "%" as the final character has nothing after it and is copied as it stands.
        if (format[i] == '%' && i + 1 < format.size()) {
            // With arguments run out, "%s" stays: "%s v%s" with {"A"} gives "A v%s".
            if (format[i + 1] == 's' && next < arguments.size()) {
                out += arguments[next++];
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}
