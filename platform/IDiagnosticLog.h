#pragma once
#include <string>

namespace kfw {

// Lines for whoever looks after the machine (the system log), never shown
// to the user.
class IDiagnosticLog {
public:
    virtual ~IDiagnosticLog() = default;
    virtual void Write(const std::string& line) = 0;
};

} // namespace kfw
