/*
 * Checks FormatGlossText, which fills each %s in turn with the next argument and turns %% into %.
 * It leaves as they stand every other % sequence, a %s with no argument left, a lone trailing %,
 * and any spare argument.
 */
#include "ui/FormatGlossText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FormatGlossTextTest, FillsStringPlacesAndLeavesEverythingElse) {
    const struct {
        std::string format;
        std::vector<std::string> arguments;
        std::string expected;
    } cases[] = {
        {"The firmware has been successfully updated to version %s.",
         {"1.06"},
         "The firmware has been successfully updated to version 1.06."},
        {"%s then %s and %s", {"a", "b", "c"}, "a then b and c"},
        {"%s%s", {"x", "y"}, "xy"},
        {"100%% done", {}, "100% done"},
        {"%%s is literal, %s is not", {"this"}, "%s is literal, this is not"},
        {"%d files, %x, %08x, %n, %c", {"unused"}, "%d files, %x, %08x, %n, %c"},
        {"%s and %s", {"one"}, "one and %s"},
        {"%s", {}, "%s"},
        {"no places", {"spare"}, "no places"},
        {"", {"spare"}, ""},
        {"ends with %", {}, "ends with %"},
        {"%", {"a"}, "%"},
        // An argument is copied as it stands, never read as a format.
        {"[%s]", {"%s%%d"}, "[%s%%d]"},
        {"%s", {"\xE9\x8C\xB2\xE9\x9F\xB3"}, "\xE9\x8C\xB2\xE9\x9F\xB3"},
    };
    // The format string is printed on failure to name the failing row.
    for (const auto& c : cases) EXPECT_EQ(FormatGlossText(c.format, c.arguments), c.expected) << c.format;
}

} // namespace
