#pragma once
#include "platform/IUsbIdentity.h"
#include "platform/linux/LinuxDrive.h"

#include <functional>
#include <optional>

namespace kfw {

// USB vendor and product ID of the device behind a drive letter, as the
// drive's backend finds it. (Removal: LinuxVolumeControl.)
class LinuxUsbIdentity : public IUsbIdentity {
public:
    using DriveLookup = std::function<std::optional<LinuxDrive>(char letter)>;

    explicit LinuxUsbIdentity(DriveLookup lookup);

    UsbIds Resolve(const std::string& drive) override;

private:
    std::optional<LinuxDrive> Lookup(const std::string& drive) const;

    DriveLookup m_lookup;
};

} // namespace kfw
