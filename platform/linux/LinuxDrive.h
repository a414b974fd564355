#pragma once
#include "platform/IFileSystem.h"
#include "platform/linux/DriveBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace kfw {

// One drive letter as the Linux adapters see it. The file adapter uses the
// mount point; the device, USB and volume adapters ask the backend.
struct LinuxDrive {
    char letter = 0;         // 'C'..'Z'
    std::string mountPoint;  // Unix path of the drive's root directory
    DriveType type = DriveType::Fixed;
    // Null for the system's root: nothing to pass commands to, never released.
    std::shared_ptr<const DriveBackend> backend;
};

// Something that knows drives: the mount table, a recorder's own folder. A
// source reports letters it wants; the table settles conflicts.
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
