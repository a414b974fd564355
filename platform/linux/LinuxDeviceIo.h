#pragma once
#include "platform/IDeviceIo.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kfw {

// "\\.\E:" for the Linux side: the drive letter is looked up in the drive
// table and its backend opens the device.
class LinuxDeviceIo : public IDeviceIo {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;

    explicit LinuxDeviceIo(DriveLookup lookup);

    std::unique_ptr<IDeviceHandle> Open(const std::string& devicePath) override;

    // 'E' for "\\.\E:" (either case); nullopt for anything else.
    static std::optional<char> ParseDevicePath(const std::string& devicePath);

private:
    DriveLookup m_lookup;
};

} // namespace kfw
