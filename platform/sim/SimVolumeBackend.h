#pragma once
#include "platform/linux/DriveBackend.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kfw {

// A volume the virtual recorder publishes: its entry folder names the USB
// IDs and the disk number, and every command, lock and removal goes over
// the volume's endpoint (a Unix socket) to the recorder, which answers for
// itself.
class SimVolumeBackend : public DriveBackend {
public:
    struct Description {
        std::string entry;    // <dir>/volumes/<L>
        std::string endpoint; // the volume's SCSI endpoint
        UsbIds usb;
        std::optional<uint32_t> diskNumber;
        std::optional<uint64_t> capacity;
    };

    explicit SimVolumeBackend(Description description);

    const Description& Describe() const { return m_description; }

    std::string Identity() const override;
    std::unique_ptr<IDeviceHandle> OpenScsi() const override;
    std::optional<uint32_t> DiskNumber() const override;
    UsbIds Usb() const override;
    std::unique_ptr<IVolumeHandle> OpenVolume() const override;
    bool Eject() const override;
    // The recorder withdraws a volume by removing its entry, which takes the
    // letter with it; the medium is there while the entry is.
    bool DeviceGone() const override;
    bool MediumPresent() const override;

private:
    Description m_description;
};

} // namespace kfw
