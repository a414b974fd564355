/*
 * Reports USB IDs of, and ejects, drives backed by a virtual recorder's volume through the
 * recorder's endpoint.
 */
#include "platform/linux/SimUsb.h"

#include "platform/linux/SimDeviceHandle.h"

namespace kfw {

UsbIds SimUsb::Resolve(const LinuxDrive& drive) {
    if (drive.backing != LinuxDrive::Backing::SimVolume || drive.type != DriveType::Removable) return {};
    return drive.usb;
}

bool SimUsb::Eject(const LinuxDrive& drive) {
    // Non-removable drives are tested first, so they succeed even when not sim volumes.
    if (drive.type != DriveType::Removable) return true;
    if (drive.backing != LinuxDrive::Backing::SimVolume) return false;
    auto handle = SimDeviceHandle::Connect(drive.simEndpoint);
    return handle && handle->Eject();
}

} // namespace kfw
