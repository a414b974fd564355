#pragma once
#include "sim/RecorderConfig.h"

#include <string>
#include <vector>

namespace kfw::sim {

struct CommandLine {
    RecorderConfig config;
    std::string logPath; // empty: stdout
    bool help = false;
    std::string error; // set when the arguments cannot be used

    // Reads the arguments after the program name. Options take their value
    // as the next argument or after '='.
    static CommandLine Parse(const std::vector<std::string>& arguments);
    static std::string Usage();
};

} // namespace kfw::sim
