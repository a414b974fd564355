/*
 * Helpers that match a recorder's model answer against a package's target models.
 */
#include "app/IsModelAccepted.h"

#include <algorithm>

bool IsModelAccepted(const std::vector<std::string>& models, const std::string& model) {
    if (models.empty())
        return true;
    return std::find(models.begin(), models.end(), model) != models.end();
}

std::string TrimWhiteSpace(const std::string& text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t first = 0;
    while (first < text.size() && isSpace(text[first])) ++first;
    // For "  AB \t", first stops at 2 and last at 4, giving "AB"; an all-blank text leaves first
    // equal to last and yields an empty string.
    size_t last = text.size();
    while (last > first && isSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// Without a NUL, find returns npos and substr keeps the whole answer.
std::string ModelFromAnswer(const std::string& answer) { return TrimWhiteSpace(answer.substr(0, answer.find('\0'))); }
