#pragma once
#include "platform/IVolumeMounter.h"

#include <string>
#include <vector>

namespace kfw {

// The block devices that udev found a filesystem on (ID_FS_USAGE), with what
// decides whether the updater mounts them: udev's UDISKS_AUTO hint; the USB
// IDs above them, their SCSI vendor and the disk's medium sequence number
// (from the one sysfs walk, SysfsTopology); and whether the mount table
// (MountTable) names their device number. Without udevd nothing has been
// probed and the list is empty.
class UdevBlockVolumes {
public:
    static std::vector<BlockVolume> List(const std::string& mountInfoPath = "/proc/self/mountinfo",
                                         const std::string& sysfsRoot = "/sys");
    // How udisks reads the hint: set and neither "1" nor "true" means off.
    static bool AutoMountOff(const char* hint);
};

} // namespace kfw
