#pragma once
#include "platform/IDiagnosticLog.h"

#include <string>

namespace kfw {

// The system log (the journal on most machines), facility "user", tagged
// with the program's name. Nothing reaches the terminal, where the console
// views draw.
class SyslogDiagnosticLog : public IDiagnosticLog {
public:
    explicit SyslogDiagnosticLog(std::string tag);
    void Write(const std::string& line) override;

private:
    std::string m_tag;
};

} // namespace kfw
