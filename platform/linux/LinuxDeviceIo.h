#pragma once
#include "platform/IDeviceIo.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kfw {

// Where the device adapters look; tests point them at fake trees.
struct LinuxSystemPaths {
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
    std::string procRoot = "/proc";
};

// "\\.\E:" for the Linux side: the drive letter is looked up in the drive
// table, a mounted block device is reached through the SCSI generic node of
// its whole disk, a virtual recorder's volume through its own opener.
class LinuxDeviceIo : public IDeviceIo {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;
    using SimHandleOpener = std::function<std::unique_ptr<IDeviceHandle>(const LinuxDrive&)>;

    LinuxDeviceIo(DriveLookup lookup, SimHandleOpener simOpener, LinuxSystemPaths paths = {});

    std::unique_ptr<IDeviceHandle> Open(const std::string& devicePath) override;

    // 'E' for "\\.\E:" (either case); nullopt for anything else.
    static std::optional<char> ParseDevicePath(const std::string& devicePath);

private:
    std::unique_ptr<IDeviceHandle> OpenBlockDevice(const LinuxDrive& drive);

    DriveLookup m_lookup;
    SimHandleOpener m_simOpener;
    LinuxSystemPaths m_paths;
};

} // namespace kfw
