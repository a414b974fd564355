#pragma once
#include "platform/OsVersion.h"

#include <cstdint>
#include <string>

namespace kfw {

// Facts about the running system and process.
class ISystemInfo {
public:
    virtual ~ISystemInfo() = default;
    virtual OsVersion GetVersion() = 0;
    // True when the process counts as run by a member of the administrators
    // (on Linux: effective uid 0 or CAP_SYS_RAWIO in the effective set).
    virtual bool IsMemberOfAdministrators() = 0;
    // The system's default language as a Windows language identifier.
    virtual uint16_t GetSystemDefaultLangId() = 0;
    // File name of the running executable, without any folder
    // ("kestrel-fwup"); also the application name and message-box caption.
    virtual std::string GetExecutableName() = 0;
};

} // namespace kfw
