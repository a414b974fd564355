#pragma once
#include <string>

namespace kfw {

// Texts of buttons and static controls mark their keyboard mnemonic with '&'
// before the letter; "&&" stands for a literal ampersand.

// The text as shown, without the marks.
inline std::string StripMnemonic(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 >= text.size())
                break; // a lone mark at the end marks nothing
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

// Where the mnemonic letter stands in StripMnemonic(text), or npos when the
// text marks none. The first mark counts.
inline size_t MnemonicPosition(const std::string& text) {
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++i, ++shown) {
        if (text[i] != '&')
            continue;
        if (i + 1 >= text.size())
            return std::string::npos;
        if (text[i + 1] != '&')
            return shown;
        ++i;
    }
    return std::string::npos;
}

} // namespace kfw
