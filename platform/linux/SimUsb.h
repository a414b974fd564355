#pragma once
#include "platform/IUsbIdentity.h"
#include "platform/linux/LinuxDrive.h"

namespace kfw {

// USB identity and ejection of a virtual recorder's volume. The dispatching
// USB adapter calls these for drives backed by a SimVolume.
class SimUsb {
public:
    // The IDs the volume's entry names; both 0 when the drive is not a
    // removable sim volume.
    static UsbIds Resolve(const LinuxDrive& drive);
    // True when the drive is not removable (nothing to eject) or when the
    // recorder accepted the removal; false when it refused or is gone.
    static bool Eject(const LinuxDrive& drive);
};

} // namespace kfw
