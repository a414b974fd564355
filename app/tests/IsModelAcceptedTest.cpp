#include "app/IsModelAccepted.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(IsModelAcceptedTest, ModelMustEqualAListItemExactly) {
    const struct {
        std::vector<std::string> models;
        std::string model;
        bool accepted;
    } cases[] = {
        {{}, "DR-100", true},
        {{}, "", true}, // a recorder whose read failed still passes an empty list
        {{"A", "B"}, "A", true},
        {{"A", "B"}, "B", true},
        {{"A", "B"}, "a", false},
        {{"A", "B"}, "A ", false}, // the caller trims; the comparison does not
        {{"A", "B"}, "", false},
        {{"A", "B"}, "AB", false},
        {{"DR-100"}, "DR-10", false},
        {{"DR-10"}, "DR-100", false},
        // UTF-8 names: whole byte sequences, no prefix or case folding.
        {{"\xE9\x8C\xB2\xE9\x9F\xB3\xE6\xA9\x9F", "DR"}, "\xE9\x8C\xB2\xE9\x9F\xB3\xE6\xA9\x9F", true},
        {{"\xE9\x8C\xB2\xE9\x9F\xB3\xE6\xA9\x9F"}, "\xE9\x8C\xB2\xE9\x9F\xB3", false},
        {{"\xC3\x89T\xC3\x89"}, "\xC3\xA9t\xC3\xA9", false},
        {{"\xC3\x89T\xC3\x89"}, "\xC3\x89T\xC3\x89", true},
    };
    for (const auto& c : cases) {
        std::string list;
        for (const std::string& item : c.models) list += "[" + item + "]";
        EXPECT_EQ(IsModelAccepted(c.models, c.model), c.accepted) << list << " model [" << c.model << "]";
    }
}

TEST(TrimWhiteSpaceTest, OnlyLeadingAndTrailingBlanksGo) {
    const std::pair<std::string, std::string> cases[] = {
        {"DR-100  ", "DR-100"},
        {" \t\r\nDR-100\n\v\f", "DR-100"},
        {"DR 100", "DR 100"},
        {"", ""},
        {"    ", ""},
        {"A", "A"},
        // Bytes of a multi-byte character are never white space.
        {" \xE9\x8C\xB2\xE9\x9F\xB3 ", "\xE9\x8C\xB2\xE9\x9F\xB3"},
        {"\xC2\xA0"
         "A"
         "\xC2\xA0",
         "\xC2\xA0"
         "A"
         "\xC2\xA0"},
        {std::string("A\0", 2), std::string("A\0", 2)},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(TrimWhiteSpace(text), trimmed) << "[" << text << "]";
}

} // namespace
