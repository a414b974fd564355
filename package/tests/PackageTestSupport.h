#pragma once
// The UTF-16LE text of a contents list for the package tests.
#include <cstdint>
#include <string>
#include <vector>

// ASCII text as UTF-16LE bytes, optionally after a byte-order mark.
inline std::vector<uint8_t> Utf16Le(const std::string& text, std::vector<uint8_t> prefix = {}) {
    std::vector<uint8_t> bytes = std::move(prefix);
    for (unsigned char c : text) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    return bytes;
}
