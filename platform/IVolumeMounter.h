#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kfw {

// A block device that holds a filesystem, as the machine's device manager
// describes it.
struct BlockVolume {
    uint32_t major = 0;
    uint32_t minor = 0;
    // Counts the media a disk has carried since the system started (a new
    // disk or a new medium gets a new number); 0 when the system keeps none.
    // Device numbers come back after an unplug; this one does not.
    uint64_t diskSequence = 0;
    std::string name; // the kernel's name ("sdb1"), for messages
    bool mounted = false;
    // The device manager told desktops not to mount it by themselves.
    bool autoMountOff = false;
    // Of the USB device it belongs to; both 0 when it is on none.
    uint16_t usbVendorId = 0;
    uint16_t usbProductId = 0;
    // The vendor its SCSI device reports (INQUIRY), without the blanks at
    // the end; empty without a SCSI device.
    std::string scsiVendor;
};

enum class MountResult {
    Mounted,
    AlreadyMounted, // somebody else was quicker: just as good
    NotKnownYet,    // the disk manager has not taken the device up (yet)
    NoService,      // no disk manager answers
    Failed,
};

// Mounting volumes the way a desktop does when it mounts a medium it finds:
// through the machine's disk manager, in its usual place, on behalf of the
// process.
class IVolumeMounter {
public:
    virtual ~IVolumeMounter() = default;
    // Every block device with a filesystem now, mounted or not.
    virtual std::vector<BlockVolume> Volumes() = 0;
    // `detail` receives the mount point, or why it failed.
    virtual MountResult Mount(const BlockVolume& volume, std::string& detail) = 0;
};

} // namespace kfw
