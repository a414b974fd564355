#pragma once
#include "platform/linux/BlockDeviceEnvironment.h"
#include "platform/linux/LinuxDrive.h"
#include "platform/linux/MountEntry.h"
#include "platform/linux/UniqueFd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kfw {

// Drive letters D: to Z: for the mounted volumes of block devices, read from
// the mount table. What gets a letter: a mount of a real block device
// (major number not 0) whose mounted root is the volume's root, not the root
// filesystem, not a pseudo or image filesystem, and only its first mount
// when a device is mounted twice (bind mounts of folders and files, as
// containers have, never count). New volumes take the lowest free letter in
// mount-point order; a volume keeps its letter for as long as it stays
// mounted at the same place, even while others come and go.
//
// Type: Removable when sysfs marks the whole disk removable or a USB device
// lies above it in the device tree; NoRootDir when sysfs no longer knows the
// device (a disk unplugged under a mount that stays); Fixed otherwise.
//
// Changes: the kernel marks an open mountinfo of procfs with POLLPRI|POLLERR
// after every mount or unmount in the namespace, so MayHaveChanged is one
// poll with no wait. Any other file (a test's fixture) cannot tell and always
// counts as changed.
class MountTableDriveSource : public IDriveSource {
public:
    // The drives' backends look at this machine, with sysfs at `sysfsRoot`.
    explicit MountTableDriveSource(std::string mountInfoPath = "/proc/self/mountinfo", std::string sysfsRoot = "/sys");
    // The drives' backends look and act where `environment` says.
    MountTableDriveSource(std::string mountInfoPath, std::shared_ptr<const BlockDeviceEnvironment> environment);

    std::vector<LinuxDrive> Drives() override;
    bool MayHaveChanged() override;

    // The type of the block device MAJ:MIN as the sysfs topology walk finds it.
    static DriveType TypeFromSysfs(const std::string& sysfsRoot, uint32_t major, uint32_t minor);

private:
    std::vector<MountEntry> Volumes() const;

    std::string m_mountInfoPath;
    std::shared_ptr<const BlockDeviceEnvironment> m_environment;
    // Open for the change notice only; invalid when the file is not procfs.
    UniqueFd m_notice;
    std::mutex m_mutex;
    // "MAJ:MIN mountpoint" -> letter, for the volumes seen last time.
    std::map<std::string, char> m_letters;
};

} // namespace kfw
