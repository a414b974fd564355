/*
 * Answers the two informational options with text. Every argument is checked through the app's
 * shared option matcher, so an argument's place in the list plays no part; only the order of the
 * two checks does.
 */
#include "app/InformationOptions.h"

#include "app/CFwUpBaseApp.h"

#include <algorithm>

namespace {

// The usage text, with the program name as called put into both synopsis lines and into the
// manual-page reference.
std::string Usage(const std::string& program) {
    return "Usage: " + program +
           " [-silent] [-nc1 | -nc2]\n"
           "       " +
           program +
           " --help | --version\n"
           "\n"
           "Updates a connected Kestrel dictation recorder with the update package\n"
           "this program carries. Needs administrator rights (root or CAP_SYS_RAWIO).\n"
           "\n"
           "  -silent     silent update: no window but the progress dialog\n"
           "  -nc1, -nc2  no-cancel modes; a completion marker is left in the\n"
           "              temporary folder after a successful update\n"
           "  --help      print this text and exit\n"
           "  --version   print the program's version and exit\n"
           "\n"
           "Options are matched whole and without regard to case; anything else is\n"
           "ignored. Exit code: 0 after a successful silent update and when another\n"
           "copy is already running, 1 otherwise. See " +
           program + "(1).\n";
}

} // namespace

std::optional<std::string> InformationOptions::Text(const std::vector<std::string>& arguments,
                                                    const std::string& programName, const std::string& version) {
    // True when any argument matches `option`; an empty argument list gives false for both
    // options, so Text returns nullopt.
    const auto given = [&arguments](const char* option) {
        return std::any_of(arguments.begin(), arguments.end(),
                           [option](const std::string& argument) { return CFwUpBaseApp::IsOption(argument, option); });
    };
    if (given("--help")) {
        return Usage(programName);
    }
    if (given("--version")) {
        // The answer is the name and the version on one line, ending in a newline like the usage
        // text.
        return programName + " " + version + "\n";
    }
    return std::nullopt;
}
