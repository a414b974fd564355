#pragma once
#include "platform/linux/BlockDeviceEnvironment.h"
#include "platform/linux/DriveBackend.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kfw {

// A mounted volume of a block device: SCSI commands go through the generic
// node of its whole disk (SG_IO), its USB device and disk number come from
// the device tree, its removal goes through the disk manager or sysfs.
class BlockDeviceBackend : public DriveBackend {
public:
    BlockDeviceBackend(uint32_t major, uint32_t minor, std::string mountPoint,
                       std::shared_ptr<const BlockDeviceEnvironment> environment);

    uint32_t Major() const { return m_major; }
    uint32_t Minor() const { return m_minor; }

    std::string Identity() const override;
    std::unique_ptr<IDeviceHandle> OpenScsi() const override;
    std::optional<uint32_t> DiskNumber() const override;
    UsbIds Usb() const override;
    std::unique_ptr<IVolumeHandle> OpenVolume() const override;
    bool Eject() const override;
    bool DeviceGone() const override;
    bool MediumPresent() const override;
    bool Answers() const override;

private:
    uint32_t m_major;
    uint32_t m_minor;
    std::string m_mountPoint;
    std::shared_ptr<const BlockDeviceEnvironment> m_environment;
};

} // namespace kfw
