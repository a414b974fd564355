#include "platform/linux/LinuxDeviceIo.h"

#include "platform/linux/EjectBlockers.h"
#include "platform/linux/SgIoDeviceHandle.h"
#include "platform/linux/SysfsTopology.h"

#include <cctype>
#include <fcntl.h>

namespace kfw {

LinuxDeviceIo::LinuxDeviceIo(DriveLookup lookup, SimHandleOpener simOpener, LinuxSystemPaths paths)
    : m_lookup(std::move(lookup)), m_simOpener(std::move(simOpener)), m_paths(std::move(paths)) {}

std::optional<char> LinuxDeviceIo::ParseDevicePath(const std::string& devicePath) {
    if (devicePath.size() != 6 || devicePath.compare(0, 4, "\\\\.\\") != 0 || devicePath[5] != ':')
        return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(devicePath[4])));
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    return letter;
}

std::unique_ptr<IDeviceHandle> LinuxDeviceIo::Open(const std::string& devicePath) {
    const auto letter = ParseDevicePath(devicePath);
    if (!letter || !m_lookup) return nullptr;
    const auto drive = m_lookup(*letter);
    if (!drive) return nullptr;
    switch (drive->backing) {
    case LinuxDrive::Backing::BlockDevice: return OpenBlockDevice(*drive);
    case LinuxDrive::Backing::SimVolume: return m_simOpener ? m_simOpener(*drive) : nullptr;
    case LinuxDrive::Backing::RootFilesystem: break;
    }
    // The system volume is never a recorder; nothing to pass commands to.
    return nullptr;
}

std::unique_ptr<IDeviceHandle> LinuxDeviceIo::OpenBlockDevice(const LinuxDrive& drive) {
    const SysfsTopology topology(m_paths.sysfsRoot, m_paths.devRoot);
    const auto disk = topology.Describe(drive.major, drive.minor);
    if (!disk || disk->sgDevNode.empty()) return nullptr;
    // The generic node, not /dev/sdX: sd lets vendor opcodes through only
    // with CAP_SYS_RAWIO and a partition refuses SG_IO. O_NONBLOCK keeps an
    // empty card slot from failing the open.
    const int fd = ::open(disk->sgDevNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<SgIoDeviceHandle>(fd, disk->diskNumber, drive.mountPoint,
                                              EjectBlockers(m_paths.procRoot));
}

} // namespace kfw
