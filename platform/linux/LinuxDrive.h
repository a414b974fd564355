#pragma once
#include "platform/IFileSystem.h"
#include "platform/IUsbIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfw {

// One drive letter as the Linux adapters see it. The file adapter uses the
// mount point; the device and USB adapters use the backing.
struct LinuxDrive {
    enum class Backing {
        RootFilesystem, // C:
        BlockDevice,    // a mounted volume of a block device (mount table, sysfs)
        SimVolume,      // a volume published by the virtual recorder
    };

    char letter = 0;         // 'C'..'Z'
    std::string mountPoint;  // Unix path of the drive's root directory
    DriveType type = DriveType::Fixed;
    Backing backing = Backing::BlockDevice;

    // BlockDevice: the mounted device's major:minor.
    uint32_t major = 0;
    uint32_t minor = 0;

    // SimVolume: the entry directory and its SCSI endpoint (a Unix socket).
    std::string simEntry;
    std::string simEndpoint;
    std::optional<uint32_t> diskNumber;
    UsbIds usb;
    std::optional<uint64_t> capacity;
};

// Something that knows drives: the mount table, the virtual recorder's
// directory. A source reports letters it wants; the table settles conflicts.
class IDriveSource {
public:
    virtual ~IDriveSource() = default;
    virtual std::vector<LinuxDrive> Drives() = 0;
    // Whether Drives() may answer differently than at its last call; asking
    // resets the notice. A source that cannot tell says yes, and the table
    // asks it again every time.
    virtual bool MayHaveChanged() { return true; }
};

} // namespace kfw
