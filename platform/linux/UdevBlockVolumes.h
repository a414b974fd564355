#pragma once
#include "platform/IVolumeMounter.h"

#include <string>
#include <vector>

namespace kfw {

// The block devices that udev found a filesystem on (ID_FS_USAGE), with what
// decides whether the updater mounts them: udev's UDISKS_AUTO hint, the USB
// IDs above them, their SCSI vendor, the disk's medium sequence number, and
// whether the mount table names their device number. Without udevd nothing
// has been probed and the list is empty.
class UdevBlockVolumes {
public:
    static std::vector<BlockVolume> List(const std::string& mountInfoPath = "/proc/self/mountinfo");

    // The device numbers ("8:17") the mount table names.
    static std::vector<std::string> MountedDeviceNumbers(const std::string& mountInfoPath);
    // How udisks reads the hint: set and neither "1" nor "true" means off.
    static bool AutoMountOff(const char* hint);
};

} // namespace kfw
