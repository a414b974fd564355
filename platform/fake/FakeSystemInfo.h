/*
 * Each query answers from a field the test can overwrite through the matching setter, so code
 * under test sees whatever OS version, administrator membership, language id and executable name
 * the test chooses. Nothing is read from the machine, and a setter affects every later query.
 */
#pragma once
#include "platform/ISystemInfo.h"

#include <cstdint>
#include <string>

namespace kfw {

// A system whose every fact a test sets. Defaults: version 10.0, an
// administrator, English (US), "kestrel-fwup".
class FakeSystemInfo : public ISystemInfo {
public:
    OsVersion GetVersion() override { return m_version; }
    bool IsMemberOfAdministrators() override { return m_administrator; }
    uint16_t GetSystemDefaultLangId() override { return m_langId; }
    std::string GetExecutableName() override { return m_executableName; }

    void SetVersion(uint32_t major, uint32_t minor) { m_version = OsVersion{major, minor}; }
    void SetAdministrator(bool administrator) { m_administrator = administrator; }
    void SetLangId(uint16_t langId) { m_langId = langId; }
    void SetExecutableName(std::string name) { m_executableName = std::move(name); }

private:
    OsVersion m_version{10, 0};
    bool m_administrator = true;
    uint16_t m_langId = 0x0409;
    std::string m_executableName = "kestrel-fwup";
};

} // namespace kfw
