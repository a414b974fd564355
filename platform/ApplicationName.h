#pragma once
#include <string>

namespace kfw {

// The application name, the caption of every message box the program shows:
// the executable's file name without folder and extension.
inline std::string ApplicationNameOf(std::string executable) {
    const size_t slash = executable.find_last_of("\\/");
    if (slash != std::string::npos)
        executable.erase(0, slash + 1);
    const size_t dot = executable.find_last_of('.');
    if (dot != std::string::npos && dot != 0)
        executable.erase(dot);
    return executable;
}

} // namespace kfw
