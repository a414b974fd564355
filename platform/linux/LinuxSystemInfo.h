#pragma once
#include "platform/ISystemInfo.h"

#include <string>
#include <string_view>

namespace kfw {

// Facts about this process on Linux. The version is fixed at 10.0 so the
// update logic takes the path of current Windows releases.
class LinuxSystemInfo : public ISystemInfo {
public:
    // `argv0` names the executable when /proc/self/exe cannot be read.
    explicit LinuxSystemInfo(std::string argv0 = {});

    OsVersion GetVersion() override;
    bool IsMemberOfAdministrators() override;
    uint16_t GetSystemDefaultLangId() override;
    std::string GetExecutableName() override;

    // Whether the CapEff line of a /proc/<pid>/status text grants
    // CAP_SYS_RAWIO, the capability raw SCSI commands need.
    static bool StatusGrantsRawIo(std::string_view statusText);
    // The last component of a Unix path.
    static std::string BaseName(std::string_view path);

private:
    std::string m_argv0;
};

} // namespace kfw
