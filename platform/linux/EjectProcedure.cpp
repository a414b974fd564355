#include "platform/linux/EjectProcedure.h"

#include "platform/linux/EjectBlockers.h"
#include "platform/linux/EjectUdisksClient.h"
#include "platform/linux/SysfsTopology.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace kfw {

namespace {

int SyncFilesystem(const std::string& mountPoint) {
    const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int rc = ::syncfs(fd);
    const int error = rc < 0 ? errno : 0;
    ::close(fd);
    return error;
}

int Unmount(const std::string& mountPoint) {
    // No MNT_DETACH: a lazy unmount would let the device go while files are
    // still being written.
    return ::umount2(mountPoint.c_str(), UMOUNT_NOFOLLOW) < 0 ? errno : 0;
}

int RemoveUsbDevice(const std::string& usbSysPath) {
    const std::string path = usbSysPath + "/remove";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = ::write(fd, "1", 1) == 1 ? 0 : (errno != 0 ? errno : EIO);
    ::close(fd);
    return error;
}

} // namespace

EjectOperations EjectOperations::System() {
    EjectOperations ops;
    ops.syncFilesystem = SyncFilesystem;
    ops.unmount = Unmount;
    ops.serviceAvailable = [] { return EjectUdisksClient::Available(); };
    ops.unmountByService = [](const std::string& blockName) { return EjectUdisksClient::Unmount(blockName); };
    ops.powerOffByService = [](const std::string& diskName) { return EjectUdisksClient::PowerOff(diskName); };
    ops.removeUsbDevice = RemoveUsbDevice;
    return ops;
}

EjectProcedure::EjectProcedure(EjectOperations operations, std::string sysfsRoot, std::string procRoot)
    : m_operations(std::move(operations)), m_sysfsRoot(std::move(sysfsRoot)), m_procRoot(std::move(procRoot)) {}

bool EjectProcedure::Run(uint32_t major, uint32_t minor) const {
    const SysfsTopology topology(m_sysfsRoot);
    const auto disk = topology.Describe(major, minor);
    if (!disk || !disk->usb)
        return false;
    const std::string usbPath = disk->usb->sysPath;

    // Every mounted volume of the same USB device goes, deepest first: the
    // device is powered off as a whole, and the disk manager refuses while
    // any of its LUNs is mounted.
    struct Volume {
        std::string mountPoint;
        std::string blockName; // "sdb1"
    };
    std::vector<Volume> volumes;
    for (const MountEntry& mount : EjectBlockers(m_procRoot).ReadMounts()) {
        const auto other = topology.Describe(mount.major, mount.minor);
        if (other && other->usb && other->usb->sysPath == usbPath)
            volumes.push_back({mount.mountPoint, std::filesystem::path(other->blockSysPath).filename().string()});
    }
    std::sort(volumes.begin(), volumes.end(), [](const Volume& a, const Volume& b) {
        return a.mountPoint.size() != b.mountPoint.size() ? a.mountPoint.size() > b.mountPoint.size()
                                                          : a.mountPoint < b.mountPoint;
    });
    volumes.erase(std::unique(volumes.begin(), volumes.end(),
                              [](const Volume& a, const Volume& b) { return a.mountPoint == b.mountPoint; }),
                  volumes.end());

    const bool byService = m_operations.serviceAvailable && m_operations.serviceAvailable();
    for (const Volume& volume : volumes) {
        // A failed sync is reported by the unmount that follows if it
        // matters; vfat has no sync_fs hook, the unmount writes the rest.
        m_operations.syncFilesystem(volume.mountPoint);
        if (byService) {
            if (!m_operations.unmountByService(volume.blockName))
                return false;
            continue;
        }
        const int error = m_operations.unmount(volume.mountPoint);
        if (error != 0 && error != EINVAL && error != ENOENT)
            return false; // EBUSY: still in use
    }

    if (byService)
        return m_operations.powerOffByService(disk->diskName);
    return m_operations.removeUsbDevice(usbPath) == 0;
}

} // namespace kfw
