#include "platform/linux/SyslogDiagnosticLog.h"

#include <syslog.h>

namespace kfw {

SyslogDiagnosticLog::SyslogDiagnosticLog(std::string tag) : m_tag(std::move(tag)) {}

void SyslogDiagnosticLog::Write(const std::string& line) {
    // The tag goes into the line rather than through openlog, which would
    // change the process's log identity for everybody else in it.
    syslog(LOG_USER | LOG_NOTICE, "%s: %s", m_tag.c_str(), line.c_str());
}

} // namespace kfw
