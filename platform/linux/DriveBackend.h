#pragma once
#include "platform/IDeviceIo.h"
#include "platform/IUsbIdentity.h"
#include "platform/IVolumeControl.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kfw {

// What stands behind a drive letter and how to reach it: a drive source
// gives each drive it reports one of these, and the device, USB, volume and
// file adapters ask it instead of knowing where the drive came from. A drive
// without a backend (the system's root) has no device to talk to.
class DriveBackend {
public:
    virtual ~DriveBackend() = default;

    // Tells volumes apart: the same letter with another identity is another
    // volume (a device swapped under a letter between two looks).
    virtual std::string Identity() const = 0;

    // SCSI pass-through to the device; null when it cannot be reached.
    virtual std::unique_ptr<IDeviceHandle> OpenScsi() const = 0;
    // Number of the physical disk; nullopt when it has none or is gone.
    virtual std::optional<uint32_t> DiskNumber() const = 0;
    // The USB device behind the volume; both 0 when it is not on USB.
    virtual UsbIds Usb() const = 0;

    // The volume device held open for a lock test; null when it cannot be
    // opened.
    virtual std::unique_ptr<IVolumeHandle> OpenVolume() const = 0;
    // Flushes and releases every volume of the device and powers it off;
    // true when the removal was accepted.
    virtual bool Eject() const = 0;

    // The device itself has vanished while the volume still shows (a mount
    // that outlived its disk): every query through it fails as not ready.
    virtual bool DeviceGone() const = 0;
    // A medium is there now; looks at the device, not at a cached answer.
    virtual bool MediumPresent() const = 0;
    // The device still answers a read of its own, past every cache. Asked
    // after an operation on the volume failed: an unplugged disk fails its
    // commands at once while the kernel still shows it for a while.
    virtual bool Answers() const { return true; }
};

} // namespace kfw
