/*
 * Checks that InformationOptions::Text gives text only for the whole options --version and --help,
 * matched regardless of case, and returns nothing for any other arguments so that the updater
 * runs. TextFor supplies the name "kestrel-fwup" and version "1.2.3".
 */
#include "app/InformationOptions.h"

#include <gtest/gtest.h>

namespace {

std::optional<std::string> TextFor(std::vector<std::string> arguments) {
    return InformationOptions::Text(arguments, "kestrel-fwup", "1.2.3");
}

TEST(InformationOptions, VersionAndHelpAnswerWholeAndCaseless) {
    EXPECT_EQ(TextFor({"--version"}), "kestrel-fwup 1.2.3\n");
    // An unrelated option such as -silent may come first, and "--VERSION" still matches.
    EXPECT_EQ(TextFor({"-silent", "--VERSION"}), "kestrel-fwup 1.2.3\n");
    for (const char* help : {"--help", "--Help"}) {
        const auto text = TextFor({help});
        ASSERT_TRUE(text) << help;
        // rfind from position 0 returns 0 only when the text starts with the usage line.
        EXPECT_EQ(text->rfind("Usage: kestrel-fwup [-silent] [-nc1 | -nc2]\n", 0), 0u) << *text;
        EXPECT_NE(text->find("kestrel-fwup(1)"), std::string::npos);
    }
    // When both options are given, the help text is returned.
    EXPECT_EQ(TextFor({"--version", "--help"}), TextFor({"--help"})) << "help wins";
}

TEST(InformationOptions, EverythingElseIsLeftToTheUpdater) {
    // Near misses (single dash, short forms, extra letters, an attached value, no dash) give no
    // text.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{{},
                                                                                           {"-silent"},
                                                                                           {"-nc1", "-nc2"},
                                                                                           {"-help"},
                                                                                           {"-h"},
                                                                                           {"-version"},
                                                                                           {"--versions"},
                                                                                           {"--help=1"},
                                                                                           {"help"}}) {
        EXPECT_FALSE(TextFor(arguments)) << (arguments.empty() ? "(none)" : arguments.front());
    }
}

} // namespace
