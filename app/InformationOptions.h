#pragma once
#include <optional>
#include <string>
#include <vector>

// "--help" and "--version": the two arguments that answer with text and end
// the program at once (exit code 0) before anything else starts, so that
// they work without administrator rights, a display or a recorder. Matched
// whole and without regard to case like the other options; every other
// argument stays as the updater treats it.
class InformationOptions {
public:
    // The text to print for the arguments after the program name, or nullopt
    // when neither option is among them. "--help" wins over "--version".
    static std::optional<std::string> Text(const std::vector<std::string>& arguments, const std::string& programName,
                                           const std::string& version);
};
