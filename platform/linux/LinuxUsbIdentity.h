#pragma once
#include "platform/IUsbIdentity.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <optional>

namespace kfw {

// USB vendor and product ID of the device behind a drive letter. Mounted
// block devices go through libudev and sysfs; the virtual recorder's volumes
// through the function given for them. (Removal: LinuxVolumeControl.)
class LinuxUsbIdentity : public IUsbIdentity {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;
    using SimResolver = std::function<UsbIds(const LinuxDrive&)>;

    LinuxUsbIdentity(DriveLookup lookup, SimResolver simResolver);

    UsbIds Resolve(const std::string& drive) override;

private:
    std::optional<LinuxDrive> Lookup(const std::string& drive) const;

    DriveLookup m_lookup;
    SimResolver m_simResolver;
};

} // namespace kfw
